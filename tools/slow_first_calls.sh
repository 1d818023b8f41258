#!/usr/bin/env bash
# Runs test files with each routine's first call on given inputs made five
# times as slow (tools/slow_first_calls.R), as on a machine whose memory is
# touched for the first time: a test that sizes a call by one first run
# fails here. Ends with "N passed, N failed" and exits non-zero on any
# failure.
#
#   bash tools/slow_first_calls.sh [FILTER]     (default: long-calls)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-future r-cran-future.apply
filter=${1:-long-calls}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(install_private "$work" default "")
# The tests and the wrappers, as a helper sourced after the others.
mkdir -p "$work/tests"
cp -R tests/testthat "$work/tests/"
cp tools/slow_first_calls.R "$work/tests/testthat/helper-zz-slow-first-calls.R"
KESTOVANE_TEST_DIR="$work/tests/testthat" Rscript tools/run_tests.R "$lib" "$filter" \
    > "$work/tests.log" 2>&1 || true
cat "$work/tests.log"
test_summary "$work/tests.log" > /dev/null && status=0 || status=1
line=$(grep '^tests: ' "$work/tests.log" | tail -n 1 || true)
read -r _ passed _ failed _ <<< "${line:-tests: 0 passed, 1 failed}"
echo "${passed} passed, ${failed%,} failed"
exit "$status"
