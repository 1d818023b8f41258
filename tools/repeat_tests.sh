#!/usr/bin/env bash
# Runs the test suite RUNS times against one build (R's default flags) and
# prints, for every test, in how many runs it failed: a verdict that depends
# on the machine shows up here as a test that fails in some runs only. Every
# second run is pinned with taskset to two cores while each other core runs a
# busy loop, as on a loaded two-core machine; the busy loops run only during
# those runs. Exits non-zero on any failure.
#
#   bash tools/repeat_tests.sh [RUNS [FILTER]]     (default 10 runs)
#
# FILTER, if given, restricts the test files as in tools/run_tests.R.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
. tools/private_build.sh
need_debian_packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-future r-cran-future.apply \
    util-linux
runs=${1:-10}
filter=${2:-}

work=$(mktemp -d)
load_pids=()
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
start=$(now)

# The cores this script may use, one number each (from ranges such as 0-3,8).
cpus=()
allowed=$(grep '^Cpus_allowed_list:' /proc/self/status | awk '{ print $2 }')
IFS=, read -r -a ranges <<< "$allowed"
for range in "${ranges[@]}"; do
    first=${range%-*}
    last=${range#*-}
    for ((cpu = first; cpu <= last; cpu++)); do cpus+=("$cpu"); done
done
pinned_to="${cpus[0]}"
[ ${#cpus[@]} -gt 1 ] && pinned_to="${cpus[0]},${cpus[1]}"
loaded=("${cpus[@]:2}")
echo "== $runs runs; every second one on cores $pinned_to, with ${#loaded[@]} other cores busy"

lib=$(install_private "$work" default "")
echo "== build: $(( $(now) - start )) s"

failed_runs=0
for ((run = 1; run <= runs; run++)); do
    step=$(now)
    pinned=$(( run % 2 == 0 ))
    prefix=()
    if [ "$pinned" -eq 1 ]; then
        for cpu in "${loaded[@]}"; do
            taskset -c "$cpu" yes > /dev/null &
            load_pids+=($!)
        done
        prefix=(taskset -c "$pinned_to")
    fi
    log="$work/run-$run.log"
    KESTOVANE_TEST_RESULTS="$work/run-$run.tsv" \
        "${prefix[@]}" Rscript tools/run_tests.R "$lib" $filter > "$log" 2>&1 || true
    stop_load
    [ -f "$work/run-$run.tsv" ] || : > "$work/run-$run.tsv"
    summary=$(grep '^tests: ' "$log" | tail -n 1 || true)
    label=$([ "$pinned" -eq 1 ] && echo "pinned, loaded" || echo "free")
    echo "run $run ($label): ${summary:-did not finish}; $(( $(now) - step )) s"
    if [ -z "$summary" ] || ! grep -q -E '^tests: [0-9]+ passed, 0 failed' <<< "$summary"; then
        failed_runs=$((failed_runs + 1))
        cp "$log" "$work/failed-$run.log"
    fi
done

# One line per test: runs in which it failed, of them pinned, and skipped.
echo "== failures per test over $runs runs ($(( runs / 2 )) pinned to two cores under load)"
for ((run = 1; run <= runs; run++)); do
    awk -v run="$run" -v pinned=$(( run % 2 == 0 )) -F '\t' \
        'NR > 1 { print run "\t" pinned "\t" $1 "\t" $2 "\t" $4 "\t" $5 }' "$work/run-$run.tsv"
done | awk -F '\t' -v runs="$runs" '
    { key = $3 ": " $4
      if (!(key in seen)) { seen[key] = 1; order[++count] = key }
      if ($5 > 0) { failed[key]++; if ($2 == 1) failed_pinned[key]++ }
      if ($6 > 0) skipped[key]++
      ran[key]++ }
    END {
      for (i = 1; i <= count; i++) {
        key = order[i]
        printf "%3d failed (%d pinned), %3d skipped, of %3d runs: %s\n",
            failed[key], failed_pinned[key], skipped[key], ran[key], key
      }
    }'
for ((run = 1; run <= runs; run++)); do
    if [ -f "$work/failed-$run.log" ]; then
        echo "== run $run failed:"
        sed -n '/^══ Failed/,$p' "$work/failed-$run.log"
        grep -q '^tests: ' "$work/failed-$run.log" || tail -n 30 "$work/failed-$run.log"
    fi
done
echo "repeat_tests: $failed_runs of $runs runs failed; $(( $(now) - start )) s"
[ "$failed_runs" -eq 0 ]
