#!/usr/bin/env bash
# kestovane on another processor: builds a checkout for arm64, s390x (IBM Z,
# big-endian) or ppc64el (POWER, little-endian) with Debian's R and Rcpp for
# that architecture (run under qemu user-mode emulation) and the matching cross
# compiler, and compares its results with those of an x86-64 build, case by
# case and bit by bit (tools/cross_cases.R, beside this script, whose inputs
# are drawn on x86-64 and whose comparison runs on x86-64).
#
#   CROSS_ARCH=s390x bash tools/cross_bits.sh [CHECKOUT]
#
# CHECKOUT defaults to the checkout this script is in.
#
# CROSS_ARCH is one of arm64, s390x, ppc64el (no default).
#
# Needs Debian 12 with apt and root. What the host lacks of qemu-user, the
# cross compiler and binutils for the architecture, R (r-base-dev) and Rcpp is
# installed with apt-get, after any apt-get or dpkg already running has
# finished. The packages of the architecture (r-base-core, r-cran-rcpp,
# r-cran-testthat, r-cran-future.apply, libc-bin and their dependencies) are only
# downloaded, with a private apt configuration, and unpacked into a sysroot;
# nothing of that architecture is installed on the host. The sysroot is kept in
# ${TMPDIR:-/tmp}/kestovane-cross-ARCH-sysroot for the next run (delete it to
# rebuild it).
#
# What it does, for each flavour of build:
#   - installs the checkout with the guest R's own R CMD INSTALL (under qemu;
#     only the compiler is replaced by the cross g++, through R_MAKEVARS_USER),
#     so the guest R also byte-compiles, stamps and test-loads the package;
#   - counts fused multiply-add instructions in libs/kestovane.so, by whole
#     mnemonics (see fused_mnemonics below) and by a plain grep of objdump -d;
#   - controls: a * b + c (and its vector and negated forms) compiled with the
#     same flags must give fused instructions, and the package's sources with
#     their #pragma GCC optimize("fp-contract=off") removed must give some,
#     and (for the first flavour) different values in the comparison;
#   - computes every case of cross_cases.R under qemu, from inputs drawn and
#     saved on x86-64 (saveRDS writes XDR, big-endian, which R reads on either
#     byte order), and compares on x86-64 with the results of an x86-64 install
#     made with R's default flags. The comparison looks at the doubles' bits
#     through writeBin with an explicit byte order, so it sees bits, not bytes
#     in memory order;
#   - runs the package's test suite (tools/run_tests.R) under qemu, for the
#     flavours in CROSS_TESTS.
#
# Flavours (R's default flags come from the guest's Makeconf):
#   arm64    default; o3 = -O3 -mcpu=neoverse-n1; sve = -O3 -mcpu=neoverse-v1
#   s390x    default; o3 = -O3 -march=z15; z16 = -O3 -march=z16 (the newest
#            that gcc 12 knows)
#   ppc64el  default; o3 = -O3 -mcpu=power9; p10 = -O3 -mcpu=power10 (run
#            with QEMU_CPU=power10; the others with qemu's default POWER9)
#
# Environment:
#   CROSS_ARCH      arm64 | s390x | ppc64el
#   CROSS_FLAVOURS  the builds (default: all three of the architecture)
#   CROSS_TESTS     flavours whose test suite runs under qemu (default
#                   "default"; "none" to skip; "all" for every flavour)
#   CROSS_GATE      identical (default) | promise | bits: which cases pass,
#                   see tools/cross_cases.R
#   CROSS_KEEP=1    keep the work directory (about 1 GB of inputs and results)
#   CROSS_QEMU_CPU  a qemu CPU model for every guest process, instead of the
#                   flavour's own
#
# Exits 0 only if, for every flavour, the library has no fused instruction,
# every case passes the gate, the controls behave and the test suites run
# pass. The last line is "ARCH: N/M cases bit-identical", over all flavours.
set -euo pipefail

die() { printf 'cross-bits: %s\n' "$*" >&2; exit 2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

arch=${CROSS_ARCH:-}
# ---------------------------------------------------------------- the architectures
# triplet, qemu, what readelf calls the machine and the byte order, what R
# calls the platform, the flavours, and the fused multiply-add mnemonics: a
# whole-mnemonic pattern (after the first "." of the mnemonic is cut off) and a
# plain grep pattern.
case $arch in
    arm64)
        triplet=aarch64-linux-gnu; qemu=qemu-aarch64
        elf_machine='AArch64'; elf_data='little endian'; r_platform=aarch64
        all_flavours="default o3 sve"
        fused_mnemonics='fn?m(add|sub)|fn?ml[as]|fn?m(ad|sb)|fml[as]l[bt2]?|fcmla|bfml[as][a-z]*'
        grep_mnemonics='\b(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\b'
        ;;
    s390x)
        triplet=s390x-linux-gnu; qemu=qemu-s390x
        elf_machine='IBM S/390'; elf_data='big endian'; r_platform=s390x
        all_flavours="default o3 z16"
        # IEEE madbr madb msdbr msdb (and the short maebr maeb msebr mseb);
        # hexadecimal-float madr mad maer mae msdr msd mser mse and the
        # unnormalised may mayr mayh mayhr mayl maylr; vector wfmadb vfmadb
        # wfmsdb vfmsdb wfnmadb vfnmadb wfnmsdb vfnmsdb, their short (sb) and
        # extended (xb) kinds and the generic vfma vfms vfnma vfnms. (Not the
        # integer msy msg msr..., nor vfmsb, the vector multiply, nor vfmax,
        # the maximum.)
        fused_mnemonics='m[as][de]br?|m[as][de]r?|may[hl]?r?|[vw]fn?m[as]([sdx]b)?'
        grep_mnemonics='\b(madbr|madb|msdbr|msdb|wfmadb|wfmsdb|vfmadb|vfmsdb|wfnmadb|wfnmsdb|vfnmadb|vfnmsdb)\b'
        ;;
    ppc64el)
        triplet=powerpc64le-linux-gnu; qemu=qemu-ppc64le
        elf_machine='PowerPC64'; elf_data='little endian'; r_platform=powerpc64le
        all_flavours="default o3 p10"
        # scalar fmadd fmsub fnmadd fnmsub (and their s and record forms);
        # VSX xsmaddadp xsmaddmdp xsmsubadp xsmsubmdp xsnmaddadp xsnmaddmdp
        # xsnmsubadp xsnmsubmdp, their sp kinds and the vector xv... kinds;
        # quad xsmaddqp...; VMX vmaddfp vnmsubfp; MMA ...ger...
        fused_mnemonics='fn?m(add|sub)s?|x[sv]n?m(add|sub)[am][ds]p|xsn?m(add|sub)qpo?|vmaddfp|vnmsubfp|p?m?xv(bf16|f16|f32|f64)ger[a-z0-9]*'
        grep_mnemonics='\b(fmadds?|fmsubs?|fnmadds?|fnmsubs?|xsn?m(add|sub)[am][ds]p|xvn?m(add|sub)[am][ds]p)\b'
        ;;
    *) die "CROSS_ARCH must be arm64, s390x or ppc64el (it is '${arch}')" ;;
esac
flavour_flags() {
    case $arch/$1 in
        */default) sed -n 's/^CXX17FLAGS = //p' "$sysroot/etc/R/Makeconf" | sed 's/\$(LTO)//; s/ *$//' ;;
        arm64/o3) echo "-O3 -mcpu=neoverse-n1" ;;
        arm64/sve) echo "-O3 -mcpu=neoverse-v1" ;;
        s390x/o3) echo "-O3 -march=z15" ;;
        s390x/z16) echo "-O3 -march=z16" ;;
        ppc64el/o3) echo "-O3 -mcpu=power9" ;;
        ppc64el/p10) echo "-O3 -mcpu=power10" ;;
        *) die "unknown flavour $1 for $arch (known: $all_flavours)" ;;
    esac
}
# The CPU qemu emulates for a flavour ("" for qemu's default).
flavour_cpu() {
    if [ -n "${CROSS_QEMU_CPU:-}" ]; then echo "$CROSS_QEMU_CPU"; return; fi
    case $arch/$1 in
        ppc64el/p10) echo power10 ;;
        *) echo "" ;;
    esac
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "${1:-$here/..}" && pwd)
cases_r=$here/cross_cases.R
[ -f "$cases_r" ] || die "no $cases_r"
grep -q '^Package: kestovane$' "$checkout/DESCRIPTION" 2>/dev/null || die "$checkout is not a kestovane checkout"
base=${TMPDIR:-/tmp}
sysroot=$base/kestovane-cross-$arch-sysroot
aptdir=$base/kestovane-cross-$arch-apt
flavours=${CROSS_FLAVOURS:-$all_flavours}
tests=${CROSS_TESTS:-default}
[ "$tests" = all ] && tests=$flavours
export CROSS_GATE=${CROSS_GATE:-identical}
for fl in $flavours; do
    case " $all_flavours " in *" $fl "*) ;; *) die "unknown flavour $fl for $arch (known: $all_flavours)" ;; esac
done
t_start=$(now)

# ---------------------------------------------------------------- host tools
need=()
command -v "$qemu" >/dev/null || need+=(qemu-user)
command -v "$triplet-g++" >/dev/null || need+=("g++-$triplet")
command -v "$triplet-objdump" >/dev/null || need+=("binutils-$triplet")
dpkg -s r-base-dev >/dev/null 2>&1 || need+=(r-base-dev)
dpkg -s r-cran-rcpp >/dev/null 2>&1 || need+=(r-cran-rcpp)
command -v dpkg-deb >/dev/null || die "no dpkg-deb: this needs Debian"
if [ ${#need[@]} -gt 0 ]; then
    # another apt-get or dpkg on the machine: wait for it, never take its lock
    while pgrep -x apt-get >/dev/null || pgrep -x dpkg >/dev/null; do
        echo "waiting for a running apt-get or dpkg to finish"; sleep 10
    done
    echo "installing on the host: ${need[*]}"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"; } >/dev/null ||
        die "could not install ${need[*]}"
fi

# ---------------------------------------------------------------- the sysroot
# libc-bin for the C.UTF-8 locale: glibc's locale files are in the byte order
# of the machine they are made for, so a big-endian guest cannot use the
# host's (qemu falls back to the host's path when the sysroot lacks one).
guest_packages="r-base-core r-cran-rcpp r-cran-testthat r-cran-future.apply libc-bin"
layout="kestovane-cross-$arch-sysroot v1: $guest_packages"
stamp=$sysroot/.kestovane-cross-sysroot
libdirs="usr/lib/R/lib usr/lib/$triplet lib/$triplet usr/lib/$triplet/blas usr/lib/$triplet/lapack"
ldpath=$(for d in $libdirs; do printf '%s:' "$sysroot/$d"; done); ldpath=${ldpath%:}

build_sysroot() {
    echo "building the $arch sysroot in $sysroot"
    mkdir -p "$aptdir/state/lists/partial" "$aptdir/cache/archives/partial"
    : > "$aptdir/status"
    cat > "$aptdir/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Dir::State "$aptdir/state";
Dir::State::status "$aptdir/status";
Dir::Cache "$aptdir/cache";
APT::Install-Recommends "false";
APT::Install-Suggests "false";
EOF
    APT_CONFIG=$aptdir/apt.conf apt-get update -qq > "$aptdir/update.log" 2>&1 ||
        { cat "$aptdir/update.log"; die "apt-get update for $arch failed"; }
    rm -f "$aptdir"/cache/archives/*.deb
    # With an empty status file apt resolves the whole dependency closure and
    # downloads it; nothing is installed.
    APT_CONFIG=$aptdir/apt.conf apt-get install --download-only -y $guest_packages > "$aptdir/download.log" 2>&1 ||
        { tail -20 "$aptdir/download.log"; die "apt would not download the $arch packages"; }
    local tmp=$sysroot.tmp.$$ deb link target
    rm -rf "$tmp"; mkdir -p "$tmp"
    for deb in "$aptdir"/cache/archives/*.deb; do
        dpkg-deb -x "$deb" "$tmp"
        dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb" >> "$tmp/.packages"
    done
    # qemu -L looks a path up in the sysroot first, but the kernel resolves an
    # absolute symbolic link on the host (R_HOME/etc -> /etc/R would give the
    # host's x86-64 Makeconf): make them relative.
    find "$tmp" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$tmp$target")" "$link"
    done
    # What r-base-core's postinst would make; an empty site library so that
    # qemu does not fall back to the host's /usr/local/lib/R/site-library.
    cp "$tmp/usr/lib/R/etc/Renviron.ucf" "$tmp/etc/R/Renviron"
    mkdir -p "$tmp/usr/local/lib/R/site-library"
    # R's front ends, so that R CMD INSTALL, Rscript and the R processes that
    # they and the tests start are the guest R under qemu: the R script with
    # the sysroot's paths, and Rscript as the guest binary under qemu. The CPU
    # that qemu emulates comes from QEMU_CPU in the environment, when set.
    local bin=$tmp/usr/lib/R/bin final_bin=$sysroot/usr/lib/R/bin
    mv "$bin/R" "$bin/R.debian"
    sed -e "s|^R_HOME_DIR=/usr/lib/R\$|R_HOME_DIR=$sysroot/usr/lib/R|" \
        -e "s|^R_SHARE_DIR=/usr/share/R/share\$|R_SHARE_DIR=$sysroot/usr/share/R/share|" \
        -e "s|^R_INCLUDE_DIR=/usr/share/R/include\$|R_INCLUDE_DIR=$sysroot/usr/share/R/include|" \
        -e "s|^R_DOC_DIR=/usr/share/R/doc\$|R_DOC_DIR=$sysroot/usr/share/R/doc|" \
        -e "s|^  exec \"\${R_binary}\"  \${args} \"\${@}\"\$|  exec $qemu -L $sysroot -E LD_LIBRARY_PATH=$ldpath \"\${R_binary}\"  \${args} \"\${@}\"|" \
        "$bin/R.debian" > "$bin/R"
    chmod +x "$bin/R"
    [ "$(diff "$bin/R.debian" "$bin/R" | grep -c '^>')" -eq 5 ] ||
        die "the $arch R front end is not the one this script knows (see $bin/R)"
    mv "$bin/Rscript" "$bin/Rscript.guest"
    cat > "$bin/Rscript" <<EOF
#!/bin/sh
# The $arch Rscript under qemu. It starts \$RHOME/bin/R, which runs R under qemu.
RHOME=$sysroot/usr/lib/R
export RHOME
exec $qemu -L $sysroot -E LD_LIBRARY_PATH=$ldpath $final_bin/Rscript.guest "\$@"
EOF
    chmod +x "$bin/Rscript"
    printf '%s\n' "$layout" > "$tmp/.layout"
    rm -rf "$sysroot"
    mv "$tmp" "$sysroot"
    mv "$sysroot/.layout" "$stamp"
}

mkdir -p "$base"
exec 9> "$base/kestovane-cross-$arch.lock"
flock 9
if [ ! -f "$stamp" ] || [ "$(head -n 1 "$stamp")" != "$layout" ]; then
    t=$(now); build_sysroot; echo "sysroot built in $(since "$t") s"
else
    echo "using the $arch sysroot in $sysroot"
fi
flock -u 9

work=$(mktemp -d "$base/kestovane-cross-$arch-run.XXXXXX")
cleanup() {
    local rc=$?
    if [ "${CROSS_KEEP:-}" = 1 ] || [ $rc -ne 0 ]; then
        echo "work directory kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/tmp"
# The same clean environment for both sides; the guest R sees only the
# sysroot's libraries, and QEMU_CPU only where a flavour asks for a CPU.
host_env=(env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 LC_ALL=C.UTF-8 TMPDIR="$work/tmp")
# (MAKEFLAGS, where set, passes on: MAKEFLAGS=-j2 compiles on two cores)
[ -z "${MAKEFLAGS:-}" ] || host_env+=(MAKEFLAGS="$MAKEFLAGS")
guest_env() { # flavour -> the array genv
    local cpu; cpu=$(flavour_cpu "$1")
    genv=("${host_env[@]}" R_LIBS_SITE="$sysroot/usr/lib/R/site-library" R_LIBS_USER="$sysroot/no-user-library")
    [ -z "$cpu" ] || genv+=(QEMU_CPU="$cpu")
}
guest_R=$sysroot/usr/lib/R/bin/R
guest_Rscript=$sysroot/usr/lib/R/bin/Rscript

guest_env default
smoke=$("${genv[@]}" "$guest_Rscript" --vanilla -e \
    'si <- sessionInfo(); b <- writeBin(1L, raw()); cat(R.version.string, "|", R.version$platform, "| 1+1 =", 1 + 1, "| endian", .Platform$endian, "| 1L in memory", paste(b, collapse = " "), "| BLAS", si$BLAS, "| Rcpp", format(packageVersion("Rcpp")), "\n")' 2>&1) ||
    { echo "$smoke"; die "the $arch R does not run under qemu"; }
echo "$arch R: $smoke"
case $smoke in *"$r_platform"*"1+1 = 2"*) ;; *) die "the $arch R did not answer as expected" ;; esac
echo "host R:  $(Rscript --vanilla -e 'cat(R.version.string, "|", R.version$platform, "| Rcpp", format(packageVersion("Rcpp")))')"
echo "$arch packages: $(grep -E '^(r-base-core|r-cran-rcpp|r-cran-testthat|libc6) ' "$sysroot/.packages" | paste -sd, -)"
echo "cross compiler: $("$triplet-g++" --version | head -n 1); qemu: $("$qemu" --version | head -n 1)"

# ---------------------------------------------------------------- the checkout
mkdir -p "$work/src"
if git -C "$checkout" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$checkout" && git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$work/src"
    revision="$(git -C "$checkout" rev-parse --short HEAD)$(git -C "$checkout" diff --quiet HEAD 2>/dev/null || echo ' (with local changes)')"
else
    cp -a "$checkout/." "$work/src"
    revision="(not a git checkout)"
fi
rm -f "$work/src"/src/*.o "$work/src"/src/*.so "$work/src"/src/*.dll
echo "checkout: $checkout $revision"

# ---------------------------------------------------------------- builds
count_fused() {
    "$triplet-objdump" -d --no-show-raw-insn "$@" |
        awk '/^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); split($0, w, /[ \t]/); m = w[1]; sub(/\..*/, "", m); print m }' |
        { grep -c -x -E "$fused_mnemonics" || true; }
}
list_fused() { # the fused mnemonics found, with their counts
    "$triplet-objdump" -d --no-show-raw-insn "$@" |
        awk '/^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); split($0, w, /[ \t]/); m = w[1]; sub(/\..*/, "", m); print m }' |
        { grep -x -E "$fused_mnemonics" || true; } | sort | uniq -c | awk '{ printf "%s%s %s", s, $2, $1; s = ", " }'
}
grep_fused() {
    "$triplet-objdump" -d "$@" | { grep -c -E "$grep_mnemonics" || true; }
}

t=$(now)
cp -a "$work/src" "$work/build-x86"
mkdir -p "$work/lib-x86"
"${host_env[@]}" R_MAKEVARS_USER=/dev/null nice -n 10 R CMD INSTALL --library="$work/lib-x86" "$work/build-x86" \
    > "$work/install-x86.log" 2>&1 || { tail -30 "$work/install-x86.log"; die "x86-64 install failed"; }
echo "x86-64 reference installed with R's default flags ($(since "$t") s)"

rpath_link=""
for d in $libdirs; do rpath_link="$rpath_link -Wl,-rpath-link,$sysroot/$d"; done
cat > "$work/cross.mk" <<EOF
CC = $triplet-gcc
CXX = $triplet-g++ -std=gnu++14
CXX11 = $triplet-g++
CXX14 = $triplet-g++
CXX17 = $triplet-g++
CXX20 = $triplet-g++
LDFLAGS = -Wl,-z,relro$rpath_link
EOF

# The sources with the pragma that keeps the compiler from contracting, taken
# out: the control that shows what the scan and the comparison see without it.
cp -a "$work/src" "$work/src-nopragma"
pragma_files=$(grep -rl '^#pragma GCC optimize("fp-contract=off")' "$work/src-nopragma/src" || true)
if [ -n "$pragma_files" ]; then
    sed -i '/^#pragma GCC optimize("fp-contract=off")/d' $pragma_files
fi

failures=()
declare -A fused fused_list grep_count control control_list nopragma nopragma_list install_time
# The control: scalar and vector a * b + c, a * b - c, -(a * b + c),
# -(a * b - c) and c - a * b, so that every kind of fused instruction the
# compiler makes with these flags shows up in its objdump.
cat > "$work/fused.cpp" <<'EOF'
double f1(double a, double b, double c) { return a * b + c; }
double f2(double a, double b, double c) { return a * b - c; }
double f3(double a, double b, double c) { return -(a * b + c); }
double f4(double a, double b, double c) { return -(a * b - c); }
double f5(double a, double b, double c) { return c - a * b; }
void v1(double* __restrict r, const double* a, const double* b, const double* c, int n) { for (int i = 0; i < n; ++i) r[i] = a[i] * b[i] + c[i]; }
void v2(double* __restrict r, const double* a, const double* b, const double* c, int n) { for (int i = 0; i < n; ++i) r[i] = a[i] * b[i] - c[i]; }
void v3(double* __restrict r, const double* a, const double* b, const double* c, int n) { for (int i = 0; i < n; ++i) r[i] = -(a[i] * b[i] + c[i]); }
void v4(double* __restrict r, const double* a, const double* b, const double* c, int n) { for (int i = 0; i < n; ++i) r[i] = -(a[i] * b[i] - c[i]); }
void v5(double* __restrict r, const double* a, const double* b, const double* c, int n) { for (int i = 0; i < n; ++i) r[i] = c[i] - a[i] * b[i]; }
EOF
first_flavour=${flavours%% *}
for fl in $flavours; do
    flags=$(flavour_flags "$fl")
    guest_env "$fl"
    mk=$work/cross-$fl.mk
    cp "$work/cross.mk" "$mk"
    [ "$fl" = default ] || echo "CXX17FLAGS = $flags" >> "$mk"
    t=$(now)
    cp -a "$work/src" "$work/build-$fl"
    mkdir -p "$work/lib-$fl"
    "${genv[@]}" R_MAKEVARS_USER="$mk" nice -n 10 "$guest_R" CMD INSTALL --library="$work/lib-$fl" "$work/build-$fl" \
        > "$work/install-$fl.log" 2>&1 || { tail -30 "$work/install-$fl.log"; die "$arch $fl install failed"; }
    install_time[$fl]=$(since "$t")
    so=$work/lib-$fl/kestovane/libs/kestovane.so
    "$triplet-readelf" -h "$so" | grep -q "Machine:.*$elf_machine" || die "$so is not an $arch library"
    "$triplet-readelf" -h "$so" | grep -q "Data:.*$elf_data" || die "$so is not $elf_data"
    grep -q "^Built: .*$r_platform" "$work/lib-$fl/kestovane/DESCRIPTION" || die "the $fl install was not stamped by the $arch R"
    fused[$fl]=$(count_fused "$so")
    fused_list[$fl]=$(list_fused "$so")
    grep_count[$fl]=$(grep_fused "$so")
    "$triplet-g++" -std=gnu++17 -fpic $flags -c "$work/fused.cpp" -o "$work/fused-$fl.o"
    control[$fl]=$(count_fused "$work/fused-$fl.o")
    control_list[$fl]=$(list_fused "$work/fused-$fl.o")
    cpu=$(flavour_cpu "$fl")
    echo "$arch $fl: installed by the $arch R CMD INSTALL in ${install_time[$fl]} s (qemu CPU ${cpu:-default}), compiled with: $(grep -m1 -o -E -- '-f(pic|PIC) .* -c solve_tridiag.cpp' "$work/install-$fl.log" | sed 's/ -c solve_tridiag.cpp$//')"
    echo "$arch $fl: fused instructions in kestovane.so: ${fused[$fl]} (whole mnemonics${fused_list[$fl]:+: ${fused_list[$fl]}}), ${grep_count[$fl]} (grep); control with the same flags: ${control[$fl]} (${control_list[$fl]}), grep $(grep_fused "$work/fused-$fl.o")"
    [ "${fused[$fl]}" -eq 0 ] && [ "${grep_count[$fl]}" -eq 0 ] || failures+=("$fl: ${fused[$fl]} fused instructions")
    [ "${control[$fl]}" -gt 0 ] || failures+=("$fl: the scan finds no fused instruction in a*b+c")
    if [ -n "$pragma_files" ]; then
        mkdir -p "$work/lib-nopragma-$fl"
        cp -a "$work/src-nopragma" "$work/build-nopragma-$fl"
        "${genv[@]}" R_MAKEVARS_USER="$mk" nice -n 10 "$guest_R" CMD INSTALL --no-test-load --no-docs --library="$work/lib-nopragma-$fl" \
            "$work/build-nopragma-$fl" > "$work/install-nopragma-$fl.log" 2>&1 ||
            { tail -30 "$work/install-nopragma-$fl.log"; die "$arch $fl install without the pragma failed"; }
        nopragma[$fl]=$(count_fused "$work/lib-nopragma-$fl/kestovane/libs/kestovane.so")
        nopragma_list[$fl]=$(list_fused "$work/lib-nopragma-$fl/kestovane/libs/kestovane.so")
        echo "$arch $fl: control without the fp-contract pragma: ${nopragma[$fl]} fused instructions (${nopragma_list[$fl]})"
        [ "${nopragma[$fl]}" -gt 0 ] || failures+=("$fl: the sources without their pragma give no fused instruction")
    fi
done
[ -n "$pragma_files" ] || echo "no-pragma control skipped: no '#pragma GCC optimize(\"fp-contract=off\")' in src/"

# ---------------------------------------------------------------- cases
t=$(now)
"${host_env[@]}" nice -n 10 Rscript --vanilla "$cases_r" inputs "$work/inputs.rds"
"${host_env[@]}" nice -n 10 Rscript --vanilla "$cases_r" run "$work/lib-x86" "$work/inputs.rds" "$work/res-x86.rds"
echo "inputs and x86-64 results in $(since "$t") s"
total_pass=0; total_cases=0
declare -A run_time
run_guest() { # flavour-for-the-CPU label library result
    local t0; t0=$(now)
    guest_env "$1"
    "${genv[@]}" nice -n 10 "$guest_R" --vanilla --no-echo --file="$cases_r" --args run "$3" "$work/inputs.rds" "$4" ||
        die "the $arch run ($2) failed"
    run_time[$2]=$(since "$t0")
}
for fl in $flavours; do
    run_guest "$fl" "$fl" "$work/lib-$fl" "$work/res-$fl.rds"
    echo "== $arch $fl against x86-64 ($arch run: ${run_time[$fl]} s under qemu)"
    out=$("${host_env[@]}" CROSS_GATE="$CROSS_GATE" Rscript --vanilla "$cases_r" compare "$work/res-x86.rds" "$work/res-$fl.rds" \
        "$arch-$fl" "$work/details-$fl.txt") && ok=1 || ok=0
    echo "$out"
    last=$(tail -n 1 <<< "$out")
    read -r pass cases < <(sed -E 's|^[^:]*: ([0-9]+)/([0-9]+) cases.*|\1 \2|' <<< "$last")
    total_pass=$((total_pass + pass)); total_cases=$((total_cases + cases))
    [ "$ok" = 1 ] || failures+=("$fl: $((cases - pass)) of $cases cases fail the $CROSS_GATE gate (see $work/details-$fl.txt)")
done
if [ -n "$pragma_files" ]; then
    fl=$first_flavour
    run_guest "$fl" "nopragma-$fl" "$work/lib-nopragma-$fl" "$work/res-nopragma-$fl.rds"
    out=$("${host_env[@]}" CROSS_GATE=identical Rscript --vanilla "$cases_r" compare "$work/res-x86.rds" "$work/res-nopragma-$fl.rds" \
        "control" "$work/details-nopragma-$fl.txt" || true)
    differ=$(sed -n 's/^same bytes: .*values differ: \([0-9]*\);.*/\1/p' <<< "$out")
    echo "control: the $fl build without the pragma differs from x86-64 in the values of ${differ:-?} cases ($(tail -n 1 <<< "$out"))"
    [ "${differ:-0}" -gt 0 ] || failures+=("control: the build without the pragma gives the same values; the cases cannot see fused arithmetic")
fi

# ---------------------------------------------------------------- test suite
declare -A suite
for fl in $tests; do
    [ "$fl" = none ] && continue
    [ -f "$work/src/tools/run_tests.R" ] || { echo "no tools/run_tests.R: test suite skipped"; break; }
    [ -d "$work/lib-$fl" ] || { echo "test suite: no $fl build"; continue; }
    t=$(now)
    guest_env "$fl"
    (cd "$work/src" && "${genv[@]}" nice -n 10 "$guest_Rscript" tools/run_tests.R "$work/lib-$fl") > "$work/tests-$fl.log" 2>&1 || true
    line=$(grep '^tests: ' "$work/tests-$fl.log" | tail -n 1 || true)
    suite[$fl]="${line#tests: }"
    suite[$fl]="${suite[$fl]:-did not finish} ($(since "$t") s)"
    echo "$arch $fl test suite under qemu (tools/run_tests.R): ${line:-no closing line} ($(since "$t") s)"
    if [ -z "$line" ]; then
        tail -20 "$work/tests-$fl.log"; failures+=("$fl: the test suite did not finish")
    else
        read -r _ p _ f _ _ _ <<< "${line//,/}"
        [ "$f" -eq 0 ] || { grep -E -A5 'Failure|Error' "$work/tests-$fl.log" | head -40; failures+=("$fl: $f tests failed"); }
    fi
done

# ---------------------------------------------------------------- summary
echo "== summary ($arch, $revision, gate $CROSS_GATE, $(since "$t_start") s in all)"
for fl in $flavours; do
    echo "  $fl: fused ${fused[$fl]} (grep ${grep_count[$fl]}), control a*b+c ${control[$fl]}, without pragma ${nopragma[$fl]:-n/a}; $arch run ${run_time[$fl]} s; tests ${suite[$fl]:-not run}"
done
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$arch: $total_pass/$total_cases cases bit-identical"
[ ${#failures[@]} -eq 0 ]
