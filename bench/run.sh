#!/usr/bin/env bash
# Runs the benchmark suite: installs what is missing (R's headers and
# compiler setup, Rcpp, bench and Matrix, from Debian's packages), installs
# kestovane from this working tree into a temporary library, then runs
# bench/bench.R, which prints the table and writes bench/results.md and
# man/figures/benchmark.png. Nothing else in the tree is written: the package
# is compiled in a copy, so no object files land in src/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-bench r-cran-matrix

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
