#!/usr/bin/env bash
# Installs what is missing (R, Rcpp and a compiler, and knitr, rmarkdown and
# pandoc for the vignette, from Debian's packages), builds the package with
# its vignette, installs it into the user's R library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-knitr r-cran-rmarkdown pandoc
lib=$(user_library)
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f src/*.o src/*.so' EXIT
repo=$(pwd)
# (R CMD build writes the tarball where it runs, and builds the vignette,
# so that vignette("kestovane") finds it)
(cd "$work" && R CMD build --no-manual "$repo" > build.log 2>&1) || { cat "$work/build.log"; exit 1; }
R CMD INSTALL --library="$lib" "$work"/kestovane_*.tar.gz > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
R_LIBS_USER="$lib" Rscript tools/demo.R
