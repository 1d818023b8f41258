#!/usr/bin/env bash
# Builds two revisions of kestovane and compares, bit for bit, what their
# ng_pseudo_response_rcpp and solve_tridiag give on a few thousand generated
# inputs, with both builds loaded side by side in one R process
# (tools/same_bits.R makes the inputs and compares). Each revision is built in
# a temporary directory, which is removed at the end: nothing is compiled in
# src/ of any working tree.
#
#   bash tools/same_bits.sh OLD NEW [CASES]
#
# OLD and NEW are git revisions of the repository of the current directory, or
# `worktree` for that checkout's working tree as it is now, uncommitted
# changes included. CASES sizes the run (default 3000, which makes 4080
# cases; 300 for a quick look; tools/same_bits.R says how). Ends with the
# line "same bits: N cases, N differ" and exits non-zero if any case
# differs, after printing the first that do and how many differ in each
# family of cases.
# R_MAKEVARS_USER, where set, applies to both builds (to compare them built
# with -O3 -march=native, say, or with clang). The package builds as C++17,
# so such a file sets CXX17FLAGS (CXX17FLAGS = -O3 -march=native, as
# tools/test.sh does): CXXFLAGS does not reach its compiler.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: bash tools/same_bits.sh OLD NEW [CASES]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
old=$1
new=$2
cases=${3:-3000}
[[ $cases =~ ^[1-9][0-9]*$ ]] || { echo "bad number of cases: $cases" >&2; usage; }
checkout=$(git rev-parse --show-toplevel 2>/dev/null) ||
    { echo "not inside a checkout of the repository: $(pwd)" >&2; exit 2; }
# Checked before anything is built: a typo should not cost two builds.
for rev in "$old" "$new"; do
    [ "$rev" = worktree ] || git -C "$checkout" rev-parse --verify --quiet "$rev^{commit}" >/dev/null ||
        { echo "not a revision: $rev" >&2; exit 2; }
done
. "$tools/deps.sh"
need_debian_packages r-base-dev r-cran-rcpp

work=$(mktemp -d -t kestovane-same-bits.XXXXXX)
trap 'rm -rf "$work"' EXIT
# R CMD INSTALL's and R's own temporary files go there too, and so are removed.
export TMPDIR=$work

. "$tools/build_revision.sh"
build_revision "$checkout" "$old" "$work/old" old
build_revision "$checkout" "$new" "$work/new" new

Rscript "$tools/same_bits.R" "$work/old/lib" "$work/new/lib" "$cases"
