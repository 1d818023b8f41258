#!/usr/bin/env bash
# Builds and runs bench/divider_probe.cpp pinned to one core
# (KESTOVANE_BENCH_CORE, default the highest-numbered one this shell may use;
# "none" for no pinning), with the flags R builds the package with.
#
#   bash bench/divider_probe.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d -t kestovane-divider.XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=gnu++17 $(R CMD config CXX17FLAGS) -o "$work/probe" bench/divider_probe.cpp
core=${KESTOVANE_BENCH_CORE:-$(grep '^Cpus_allowed_list:' /proc/self/status |
    awk '{ print $2 }' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
pin=()
[ "$core" = none ] || pin=(taskset -c "$core")
"${pin[@]}" "$work/probe"
