#!/usr/bin/env bash
# Installs what is missing (R, Rcpp and a compiler from Debian's packages),
# installs kestovane into the user's R library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp
lib=$(user_library)
log=$(mktemp)
trap 'rm -f "$log"; rm -f src/*.o src/*.so' EXIT
R CMD INSTALL --preclean --library="$lib" . > "$log" 2>&1 || { cat "$log"; exit 1; }
R_LIBS_USER="$lib" Rscript tools/demo.R
