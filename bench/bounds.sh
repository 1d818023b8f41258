#!/usr/bin/env bash
# Times ng_pseudo_response_rcpp of the working tree next to the parts of it
# that no route can avoid (bench/bounds.R), in one R process pinned to one
# core (KESTOVANE_BENCH_CORE, default the highest-numbered one this shell may
# use; "none" for no pinning). The package is built in a temporary directory.
#
#   bash bench/bounds.sh [SIZES [SHAPES]]
#
# SIZES comma-separated (default 1e6,1e7), SHAPES the benchmark's names of
# input shapes (bench/common.R) separated by semicolons (default normal).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-bench util-linux
work=$(mktemp -d -t kestovane-bounds.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
mkdir -p "$work/src" "$work/lib"
tar --exclude='*.o' --exclude='*.so' -cf - DESCRIPTION NAMESPACE R src | tar -xf - -C "$work/src"
if ! R CMD INSTALL --no-test-load --library="$work/lib" "$work/src" > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    exit 1
fi
core=${KESTOVANE_BENCH_CORE:-$(grep '^Cpus_allowed_list:' /proc/self/status |
    awk '{ print $2 }' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=()
[ "$core" = none ] || pin=(taskset -c "$core")
"${pin[@]}" Rscript bench/bounds.R "$work/lib" "${1:-1e6,1e7}" "${2:-normal}"
