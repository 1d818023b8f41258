#!/usr/bin/env bash
# Installs what the tests need, builds the package twice (with R's default
# compiler flags, then with -O3 -march=native) and runs the whole test suite
# against each build, after the ordering's own check (tools/ordering_check.cpp).
# The results compare bit for bit with plain-R references, so passing on both
# builds shows that the flags change no result. Ends with
# the line "N passed, N failed" and exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
# (knitr, rmarkdown and pandoc build the vignette, in R CMD check and the
# documentation site)
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-future r-cran-future.apply binutils \
    r-cran-knitr r-cran-rmarkdown pandoc

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f src/*.o src/*.so' EXIT
printf 'CXX17FLAGS = -O3 -march=native\n' > "$work/native.mk"

# Fused multiply-add mnemonics of the architectures R runs on, matched against
# the whole mnemonic (the first word of objdump's instruction column, less any
# suffix after a dot, such as RISC-V's .d), so that symbol names and operands
# never match: x86 vfmadd/vfmsub/vfnmadd/vfnmsub (and vfmaddsub...); arm64,
# ppc64, riscv64 and loongarch fmadd/fmsub/fnmadd/fnmsub, arm64's vector
# fmla/fmls and SVE's fmad/fmsb/fnmla/fnmls; ppc64's VSX xsmadd/xsmsub/
# xvmadd...; s390x madbr/msdbr/madb/msdb and the vector wfmadb/wfmsdb/vfma...;
# armhf vfma/vfms/vfnma/vfnms.
fused_mnemonics='vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub)[a-z]*|fn?ml[as]|fn?m(ad|sb)|x[sv]n?m(add|sub)[a-z]*|m[as][de]br?|[vw]fn?m[as]([dsx]b)?'
count_fused() {
    objdump -d --no-show-raw-insn "$1" |
        awk '/^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); split($0, w, /[ \t]/); m = w[1]; sub(/\..*/, "", m); print m }' |
        grep -c -x -E "$fused_mnemonics" || true
}

total_passed=0
total_failed=0

# add_counts LOG PREFIX WHAT: adds the counts of LOG's last line "PREFIX N
# passed, N failed..." to the totals and leaves the failures in
# counted_failed; a log without that line is one failure (WHAT did not
# finish).
add_counts() {
    local summary
    summary=$(grep "^$2" "$1" | tail -n 1 || true)
    if [ -z "$summary" ]; then
        echo "FAILED: $3 did not finish"
        total_failed=$((total_failed + 1))
        return 1
    fi
    local p f
    read -r p _ f _ <<< "${summary#"$2"}"
    p=${p%,}
    f=${f%,}
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
    counted_failed=$f
}

# The scan must see the fused instruction that a contracting compiler makes of
# a * b + c, or a library full of them would pass unseen.
printf 'double fused(double a, double b, double c) { return a * b + c; }\n' > "$work/fused.c"
fma_flags="-O2 -ffp-contract=fast"
case "$(uname -m)" in x86_64 | i?86) fma_flags="$fma_flags -mfma" ;; esac
if $(R CMD config CC) $fma_flags -c "$work/fused.c" -o "$work/fused.o" &&
        [ "$(count_fused "$work/fused.o")" -gt 0 ]; then
    total_passed=$((total_passed + 1))
else
    echo "FAILED: the fused multiply-add scan finds nothing in code compiled to fuse"
    total_failed=$((total_failed + 1))
fi
# The ordering's property check: a stand-alone driver of the ordering
# (src/ordering.cpp and the strategies it chooses among) against a stable
# reference sort, built with R's C++ compiler and flags.
echo "== ordering check"
if $(R CMD config CXX17) $(R CMD config CXX17STD) $(R CMD config CXX17FLAGS) -Isrc \
        tools/ordering_check.cpp src/ordering*.cpp \
        -o "$work/ordering_check" \
        > "$work/ordering-build.log" 2>&1; then
    rc=0
    "$work/ordering_check" > "$work/ordering.log" 2>&1 || rc=$?
    cat "$work/ordering.log"
    if add_counts "$work/ordering.log" "ordering: " "the ordering check" &&
            [ "$rc" -ne 0 ] && [ "$counted_failed" -eq 0 ]; then
        echo "FAILED: the ordering check exited with status $rc"
        total_failed=$((total_failed + 1))
    fi
else
    cat "$work/ordering-build.log"
    echo "FAILED: the ordering check did not compile"
    total_failed=$((total_failed + 1))
fi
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
    fused=$(count_fused "$lib/kestovane/libs/kestovane.so")
    if [ "$fused" -ne 0 ]; then
        echo "FAILED: $fused fused multiply-add instructions in the $build build"
        total_failed=$((total_failed + 1))
    else
        total_passed=$((total_passed + 1))
    fi
    Rscript tools/run_tests.R "$lib" > "$work/tests-$build.log" 2>&1 || true
    cat "$work/tests-$build.log"
    add_counts "$work/tests-$build.log" "tests: " "the $build test run" || true
done

echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
