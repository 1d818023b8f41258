#!/usr/bin/env bash
# Installs what the tests need, builds the package twice (with R's default
# compiler flags, then with -O3 -march=native) and runs the whole test suite
# against each build. The results compare bit for bit with plain-R references,
# so passing on both builds shows that the flags change no result. Ends with
# the line "N passed, N failed" and exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-matrix binutils

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f src/*.o src/*.so' EXIT
printf 'CXX17FLAGS = -O3 -march=native\n' > "$work/native.mk"

total_passed=0
total_failed=0
for build in default native; do
    lib="$work/lib-$build"
    mkdir -p "$lib"
    makevars=/dev/null
    [ "$build" = native ] && makevars="$work/native.mk"
    echo "== build: $build"
    if ! R_MAKEVARS_USER="$makevars" R CMD INSTALL --preclean --no-test-load \
            --library="$lib" . > "$work/install-$build.log" 2>&1; then
        cat "$work/install-$build.log"
        total_failed=$((total_failed + 1))
        continue
    fi
    # Each operation must be rounded on its own: no fused multiply-add may
    # appear in the library, whatever the flags.
    fused=$(objdump -d "$lib/kestovane/libs/kestovane.so" | grep -c -E 'vf(n)?m(add|sub)' || true)
    if [ "$fused" -ne 0 ]; then
        echo "FAILED: $fused fused multiply-add instructions in the $build build"
        total_failed=$((total_failed + 1))
    else
        total_passed=$((total_passed + 1))
    fi
    Rscript tools/run_tests.R "$lib" > "$work/tests-$build.log" 2>&1 || true
    cat "$work/tests-$build.log"
    summary=$(grep '^tests: ' "$work/tests-$build.log" | tail -n 1 || true)
    if [ -z "$summary" ]; then
        echo "FAILED: the $build test run did not finish"
        total_failed=$((total_failed + 1))
        continue
    fi
    read -r _ p _ f _ _ _ <<< "${summary//,/}"
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
done

echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
