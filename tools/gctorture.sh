#!/usr/bin/env bash
# Runs the small core of calls in tools/gctorture.R with gctorture(TRUE)
# against two private builds: R's default flags, and the sanitizer build of
# tools/sanitize.sh. Under the sanitizers' allocator, memory that the collector
# frees too early is handed out again in a way that corrupts results far more
# often, so an unprotected object shows up on that build even where the plain
# one happens to survive. Fails if any case fails, on either build.
#
#   bash tools/gctorture.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(now)
failed=0
lines=()
for build in default sanitized; do
    step=$(now)
    echo "== build: $build"
    if [ "$build" = default ]; then
        lib=$(install_private "$work" default "")
        run=()
    else
        lib=$(install_sanitized "$work")
        run=(with_sanitizers)
    fi
    rc=0
    "${run[@]}" Rscript tools/gctorture.R "$lib" > "$work/$build.log" 2>&1 || rc=$?
    cat "$work/$build.log"
    [ "$rc" -eq 0 ] || { echo "FAILED: exit status $rc"; failed=1; }
    reports=$(sanitizer_reports "$work/$build.log")
    [ "$reports" -eq 0 ] || { echo "FAILED: $reports sanitizer report lines"; failed=1; }
    summary=$(grep '^gctorture: ' "$work/$build.log" | tail -n 1 || true)
    [ -n "$summary" ] || { echo "FAILED: the $build run did not finish"; failed=1; }
    lines+=("$build: ${summary#gctorture: }")
    echo "== $build: $(( $(now) - step )) s"
done

echo "gctorture: ${lines[0]}; ${lines[1]}; $(( $(now) - start )) s"
if [ "$failed" -ne 0 ]; then
    echo "gctorture: FAILED"
    exit 1
fi
echo "gctorture: OK"
