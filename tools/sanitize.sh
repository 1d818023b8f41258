#!/usr/bin/env bash
# Builds kestovane with AddressSanitizer and UndefinedBehaviorSanitizer (gcc)
# into a private library and runs the test suite and the randomized-input
# driver (tools/fuzz.R) against it, after the ordering's check
# (tools/ordering_check.cpp) built with the same flags. R itself is not
# instrumented, so the sanitizer runtimes are preloaded into it and leak
# detection is off (R's own allocations would be reported). Fails on a test
# failure, a non-zero exit or any sanitizer report in the output.
#
#   bash tools/sanitize.sh [FUZZ_CALLS]     (default 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-future r-cran-future.apply
fuzz_calls=${1:-10000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(now)

lib=$(install_sanitized "$work")
echo "== sanitizer build: $(( $(now) - start )) s"

failed=0
# Runs one command under the sanitizers; its output goes to LOG and is shown.
run_sanitized() {
    local log=$1
    shift
    local rc=0
    with_sanitizers "$@" > "$log" 2>&1 || rc=$?
    cat "$log"
    if [ "$rc" -ne 0 ]; then
        echo "FAILED: exit status $rc"
        failed=1
    fi
    local reports
    reports=$(sanitizer_reports "$log")
    if [ "$reports" -ne 0 ]; then
        echo "FAILED: $reports sanitizer report lines"
        failed=1
    fi
}

step=$(now)
echo "== ordering check"
ordering="ordering: did not finish"
# -fno-sanitize-recover: any undefined behaviour ends the check, as a report.
if $(R CMD config CXX17) $(R CMD config CXX17STD) $sanitizer_cxxflags -fno-sanitize-recover=all \
        -Isrc tools/ordering_check.cpp src/ordering*.cpp \
        -o "$work/ordering_check" \
        > "$work/ordering-build.log" 2>&1; then
    run_sanitized "$work/ordering.log" "$work/ordering_check"
    line=$(grep '^ordering: ' "$work/ordering.log" | tail -n 1 || true)
    [ -n "$line" ] && ordering=$line
    grep -q -E '^ordering: [0-9]+ passed, 0 failed' <<< "$ordering" || { echo "FAILED: $ordering"; failed=1; }
else
    cat "$work/ordering-build.log"
    echo "FAILED: the ordering check did not compile"
    ordering="ordering: did not compile"
    failed=1
fi
echo "== ordering check: $(( $(now) - step )) s"

step=$(now)
echo "== test suite"
run_sanitized "$work/tests.log" Rscript tools/run_tests.R "$lib"
tests=$(test_summary "$work/tests.log") || { echo "FAILED: $tests"; failed=1; }
echo "== test suite: $(( $(now) - step )) s"

step=$(now)
echo "== randomized inputs"
run_sanitized "$work/fuzz.log" Rscript tools/fuzz.R "$lib" "$fuzz_calls"
fuzz=$(grep '^fuzz: ' "$work/fuzz.log" | tail -n 1 || true)
[ -n "$fuzz" ] || { echo "FAILED: the randomized run did not finish"; failed=1; }
echo "== randomized inputs: $(( $(now) - step )) s"

echo "sanitize: $ordering; ${tests:-tests: did not finish}; ${fuzz:-fuzz: did not finish}; $(( $(now) - start )) s"
if [ "$failed" -ne 0 ]; then
    echo "sanitize: FAILED"
    exit 1
fi
echo "sanitize: OK"
