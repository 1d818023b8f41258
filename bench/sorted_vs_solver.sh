#!/usr/bin/env bash
# Times ng_pseudo_response_rcpp on sorted x (weighted and unweighted) against
# solve_tridiag() on a tridiagonal system of the same n, in one R process
# pinned to one core, the three interleaved round by round
# (bench/sorted_vs_solver.R does the timing and prints the ratios). The
# revision is built in a temporary directory, removed at the end.
#
#   bash bench/sorted_vs_solver.sh [REV [SIZES]]
#
# REV is a git revision or `worktree` (the default: the working tree as it is
# now); SIZES a comma-separated list of n (default 1e5,1e6,1e7). Environment:
#   KESTOVANE_COMPARE_ROUNDS  rounds per size (default 21)
#   KESTOVANE_BENCH_CORE      the core to pin to (default the highest-numbered
#                             one this shell may use; "none" for no pinning)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: bash bench/sorted_vs_solver.sh [REV [SIZES]]" >&2; exit 2; }
[ $# -le 2 ] || usage
rev=${1:-worktree}
sizes=${2:-1e5,1e6,1e7}
[ "$rev" = worktree ] || git rev-parse --verify --quiet "$rev^{commit}" >/dev/null ||
    { echo "not a revision: $rev" >&2; exit 2; }
[[ $sizes =~ ^[0-9.e]+(,[0-9.e]+)*$ ]] || { echo "bad sizes: $sizes" >&2; usage; }
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-bench util-linux

work=$(mktemp -d -t kestovane-sorted-vs-solver.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

. tools/build_revision.sh
build_revision "$(pwd)" "$rev" "$work/build" "$rev"

core=${KESTOVANE_BENCH_CORE:-$(grep '^Cpus_allowed_list:' /proc/self/status |
    awk '{ print $2 }' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=()
[ "$core" = none ] || pin=(taskset -c "$core")
echo "timing on core $core"
"${pin[@]}" Rscript bench/sorted_vs_solver.R "$work/build/lib" "$sizes" "$rev"
