#!/usr/bin/env bash
# Runs the test suite, then a shorter randomized-input run (tools/fuzz.R),
# under valgrind's memcheck against a private build of kestovane (R's flags
# with -O1 -g for exact line numbers). Fails on any memcheck error, a test
# failure or a run that does not finish.
#
#   bash tools/valgrind.sh [FILTER] [FUZZ_CALLS]
#
# FILTER, if given and not empty, restricts the test files as in
# tools/run_tests.R (e.g. solve-tridiag); FUZZ_CALLS defaults to 1000 (0 skips
# the randomized run).
#
# Only memory that R gets from malloc is checked: R keeps vectors of up to
# 128 bytes in its own pages, so an overrun of a short R vector shows here
# only if it leaves the page; C++ arrays are always checked.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-future r-cran-future.apply valgrind
filter=${1:-}
fuzz_calls=${2:-1000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(now)
lib=$(install_private "$work" valgrind "CXX17FLAGS = -g -O1")
echo "== build: $(( $(now) - start )) s"

# Leaks are R's business (its heap is live at exit); errors are ours.
valgrind="valgrind --error-exitcode=1 --leak-check=no --track-origins=yes"
failed=0
run_memcheck() {
    local log=$1
    shift
    local rc=0
    R -d "$valgrind" --vanilla --slave -f "$@" > "$log" 2>&1 || rc=$?
    cat "$log"
    [ "$rc" -eq 0 ] || { echo "FAILED: exit status $rc"; failed=1; }
    local summary
    summary=$(grep 'ERROR SUMMARY:' "$log" | tail -n 1 || true)
    if [ -z "$summary" ] || ! grep -q 'ERROR SUMMARY: 0 errors' <<< "$summary"; then
        echo "FAILED: memcheck reported errors (${summary:-no summary})"
        failed=1
    fi
}

step=$(now)
echo "== test suite under memcheck"
if [ -n "$filter" ]; then
    run_memcheck "$work/tests.log" tools/run_tests.R --args "$lib" "$filter"
else
    run_memcheck "$work/tests.log" tools/run_tests.R --args "$lib"
fi
tests=$(test_summary "$work/tests.log") || { echo "FAILED: $tests"; failed=1; }
errors=$(grep 'ERROR SUMMARY:' "$work/tests.log" | tail -n 1 | sed 's/^==[0-9]*== //' || true)
echo "== test suite: $(( $(now) - step )) s"

fuzz="fuzz: skipped"
if [ "$fuzz_calls" -gt 0 ]; then
    step=$(now)
    echo "== randomized inputs under memcheck"
    run_memcheck "$work/fuzz.log" tools/fuzz.R --args "$lib" "$fuzz_calls"
    fuzz=$(grep '^fuzz: ' "$work/fuzz.log" | tail -n 1 || true)
    [ -n "$fuzz" ] || { echo "FAILED: the randomized run did not finish"; failed=1; }
    fuzz="$fuzz, memcheck $(grep 'ERROR SUMMARY:' "$work/fuzz.log" | tail -n 1 | sed 's/^==[0-9]*== //' || true)"
    echo "== randomized inputs: $(( $(now) - step )) s"
fi

echo "valgrind: ${tests:-tests: did not finish}, memcheck ${errors:-no summary}; ${fuzz:-fuzz: did not finish}; $(( $(now) - start )) s"
if [ "$failed" -ne 0 ]; then
    echo "valgrind: FAILED"
    exit 1
fi
echo "valgrind: OK"
