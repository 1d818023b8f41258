#!/usr/bin/env bash
# Builds the documentation site with pkgdown into docs/ (offline) and checks it
# in headless Chromium (tools/site_check.py): every page must load, log no
# console error and decode every image, and no internal link may point at a
# missing page. The package is installed first into a private library from a
# copy of the sources, so that no object file lands in src/.
#
#   bash tools/site.sh               build and check (about 1 minute)
#   bash tools/site.sh --check-only  check the site already in docs/
#
# pkgdown's Bootstrap 5 template loads several libraries from a CDN; the
# site's own head (pkgdown/templates/head.html) leaves them out, and MathJax,
# for the formulas of the help pages and the article, is copied into
# docs/mathjax from Debian's libjs-mathjax, so the site needs nothing from
# outside itself.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-pkgdown r-cran-knitr r-cran-rmarkdown pandoc \
    libjs-mathjax chromium python3-websocket
export LANG=C.UTF-8 LC_ALL=C.UTF-8
site=docs

if [ "${1:-}" != --check-only ]; then
    start=$(now)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    lib=$(install_private "$work" site "")
    echo "== kestovane installed into a private library: $(( $(now) - start )) s"
    rm -rf "$site"
    # (pkgdown.internet = FALSE: offline, no look-up of the package on CRAN;
    # install = FALSE: pkgdown would otherwise install from the checkout
    # itself, compiling in src/)
    R_LIBS="$lib" Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE)' \
        > "$work/pkgdown.log" 2>&1 || { cat "$work/pkgdown.log"; echo "FAILED: pkgdown did not build the site"; exit 1; }
    if grep -E -i '^(!|warning|Missing)|missing images' "$work/pkgdown.log"; then
        echo "FAILED: pkgdown warned (the lines above; the whole log follows)"
        cat "$work/pkgdown.log"
        exit 1
    fi
    # MathJax 2 with TeX input and HTML output: the parts that configuration
    # loads, fonts included (their files are links into fonts-mathjax).
    mathjax=/usr/share/javascript/mathjax
    mkdir -p "$site/mathjax"
    (cd "$mathjax" && cp -RL --parents MathJax.js config/TeX-AMS_CHTML.js extensions jax/input/TeX \
        jax/output/CommonHTML jax/element localization/en fonts/HTML-CSS/TeX/woff "$OLDPWD/$site/mathjax/")
    echo "== site built in $site/: $(( $(now) - start )) s, $(du -sh "$site" | cut -f1)"
fi

[ -f "$site/index.html" ] || { echo "FAILED: no $site/index.html (run without --check-only first)"; exit 1; }
# (Debian's python3, which has python3-websocket, whatever python3 comes first
# on PATH)
/usr/bin/python3 tools/site_check.py "$site"
