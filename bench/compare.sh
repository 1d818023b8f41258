#!/usr/bin/env bash
# Times ng_pseudo_response_rcpp of two revisions side by side, in one R
# process pinned to one core, against order(x, method = "radix") as a yardstick
# (bench/compare.R does the timing and prints the table). Each revision is
# built in a temporary directory, which is removed at the end: nothing is
# compiled in src/ of the working tree.
#
#   bash bench/compare.sh OLD NEW [SIZES] [SHAPES]
#
# OLD and NEW are git revisions, or `worktree` for the working tree as it is
# now, uncommitted changes included. SIZES is a comma-separated list of n
# (default 1000,3162,10000,31623,1e5,316228,1e6,1e7; 1e8 only if asked, it
# needs several GB); SHAPES a comma-separated list of normal, sorted, almost,
# chunks, uniform (default normal). Environment:
#   KESTOVANE_COMPARE_ROUNDS  rounds per cell (default 15)
#   KESTOVANE_COMPARE_OUT     also write the table there, as TSV
#   KESTOVANE_BENCH_CORE      the core to pin to (default the highest-numbered
#                             one this shell may use; "none" for no pinning)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: bash bench/compare.sh OLD NEW [SIZES] [SHAPES]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 4 ] || usage
old=$1
new=$2
sizes=${3:-1000,3162,10000,31623,1e5,316228,1e6,1e7}
shapes=${4:-normal}
# Checked before anything is built: a typo should not cost two builds.
for rev in "$old" "$new"; do
    [ "$rev" = worktree ] || git rev-parse --verify --quiet "$rev^{commit}" >/dev/null ||
        { echo "not a revision: $rev" >&2; exit 2; }
done
[[ $sizes =~ ^[0-9.e]+(,[0-9.e]+)*$ ]] || { echo "bad sizes: $sizes" >&2; usage; }
for shape in ${shapes//,/ }; do
    case $shape in
        normal | sorted | almost | chunks | uniform) ;;
        *) echo "unknown shape: $shape (normal, sorted, almost, chunks, uniform)" >&2; exit 2 ;;
    esac
done
# (the benchmark's chunks are n / 1000 observations each)
if [[ ,$shapes, == *,chunks,* ]]; then
    for n in ${sizes//,/ }; do
        awk -v n="$n" 'BEGIN { exit (n % 1000 == 0) ? 0 : 1 }' ||
            { echo "chunks need sizes that are multiples of 1000: $n" >&2; exit 2; }
    done
fi
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-bench util-linux

work=$(mktemp -d -t kestovane-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
# R CMD INSTALL's and R's own temporary files go there too, and so are removed.
export TMPDIR=$work

. tools/build_revision.sh
build_revision "$(pwd)" "$old" "$work/old" old
build_revision "$(pwd)" "$new" "$work/new" new

core=${KESTOVANE_BENCH_CORE:-$(grep '^Cpus_allowed_list:' /proc/self/status |
    awk '{ print $2 }' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=()
[ "$core" = none ] || pin=(taskset -c "$core")
echo "timing on core $core"
"${pin[@]}" Rscript bench/compare.R "$work/old/lib" "$work/new/lib" "$sizes" "$shapes" "$old" "$new"
