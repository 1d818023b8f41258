#!/usr/bin/env bash
# Runs the benchmark suite: installs what is missing (R's headers and
# compiler setup, Rcpp, bench and Matrix, from Debian's packages), installs
# kestovane from this working tree into a temporary library, then runs
# bench/bench.R, which prints the tables and writes bench/results.md, the
# figure man/figures/benchmark.png and the short table of README.md's performance
# section (the lines between <!-- performance:start --> and
# <!-- performance:end -->), all three from the same run. Nothing else in the
# tree is written: the package is compiled in a copy, so no object files land
# in src/.
#
#   bash bench/run.sh            the full run: about 30 minutes
#   bash bench/run.sh --quick    fewer rounds, up to n = 10^7, no time against n
#                                and no figure: a few minutes; writes
#                                bench/results-quick.md instead, README.md untouched
#
# The full run times the call at n = 10^8 as well, last: those processes
# need about 7 GB of memory each (one at a time). Where MemAvailable in
# /proc/meminfo is below that when that part starts, it is left out and the
# run says so.
#
# Every process that times or measures memory is pinned with taskset to one
# core: the highest-numbered one this shell may use, or KESTOVANE_BENCH_CORE
# (a core number, or "none"). KESTOVANE_BENCH_MAX_ROUNDS=N caps the rounds of
# every figure at N, to try the suite itself end to end; such a run says in
# what it writes that its figures are not to be published.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    "") ;;
    --quick) export KESTOVANE_BENCH_QUICK=1 ;;
    *) echo "usage: bash bench/run.sh [--quick]" >&2; exit 2 ;;
esac
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-bench r-cran-matrix util-linux

started=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/kestovane" "$work/lib"
tar --exclude=./.git --exclude=./bench --exclude='./src/*.o' --exclude='./src/*.so' -cf - . |
    tar -xf - -C "$work/kestovane"
echo "installing kestovane into a temporary library"
if ! R CMD INSTALL --preclean --library="$work/lib" "$work/kestovane" > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    exit 1
fi
# The C++ peers are compiled once, by the first R process, and found in this
# cache by the others; sourceCpp's build files stay in the temporary directory.
export KESTOVANE_BENCH_CACHE="$work/peers"
TMPDIR="$work" Rscript bench/bench.R "$work/lib" .
echo "benchmark suite: $(( $(date +%s) - started )) s in all"
