#!/usr/bin/env bash
# How fast an advance of the virtual clock runs, against a plain write loop: for 1, 10 and 100
# clients, one hour advanced at 100 ms and at 1 ms between lines. Prints a Markdown table of
# medians (lines per second, seconds) and the ratio program ÷ plain loop.
#
# Settings (environment):
#   REPS=3               repetitions per configuration; the table gives medians
#   CLIENTS="1 10 100"   the numbers of clients
#   INTERVALS="100 1"    the intervals in ms
#   ADVANCE=3600000      the advance in ms (one hour)
#   BUILD_DIR=build-bench
#   BEFORE=PATH          another build of the program (an earlier revision's, say), measured in
#                        the same runs: rows "before" and the ratio program ÷ before
set -euo pipefail
cd "$(dirname "$0")/.."

REPS=${REPS:-3}
CLIENTS=${CLIENTS:-"1 10 100"}
INTERVALS=${INTERVALS:-"100 1"}
ADVANCE=${ADVANCE:-3600000}
BUILD_DIR=${BUILD_DIR:-build-bench}
BEFORE=${BEFORE:-}

tools/install-deps.sh run
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_advance orvix-test-server >/dev/null
BIN="$BUILD_DIR/bench/bench_advance"
PROGRAM="$BUILD_DIR/app/orvix-test-server"
# shellcheck source=bench/stats.sh
. bench/stats.sh

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

echo "| clients | interval (ms) | lines | streamer | lines/s | seconds | MB/s |"
echo "|---:|---:|---:|---|---:|---:|---:|"
streamers="program plain"
[ -z "$BEFORE" ] || streamers="before program plain"
for interval in $INTERVALS; do
    for n in $CLIENTS; do
        for rep in $(seq "$REPS"); do
            # Rotate which goes first, so that none always meets a cold machine.
            order=$(echo "$streamers" | tr ' ' '\n' | awk -v r="$rep" '{ a[NR] = $0 }
                END { for (i = 0; i < NR; i++) print a[(i + r - 1) % NR + 1] }')
            for streamer in $order; do
                case $streamer in
                program) what=(--program "$PROGRAM") ;;
                before) what=(--program "$BEFORE") ;;
                plain) what=(--plain) ;;
                esac
                "$BIN" "${what[@]}" --clients "$n" --interval "$interval" \
                    --advance "$ADVANCE" >"$OUT/$streamer-$n-$interval-$rep"
            done
        done
        for streamer in $streamers; do
            files=("$OUT/$streamer-$n-$interval-"*)
            echo "| $n | $interval | $(get "${files[0]}" lines) | $streamer |" \
                "$(median lines_per_s "${files[@]}") | $(median seconds "${files[@]}") |" \
                "$(median mb_per_s "${files[@]}") |"
        done
        echo "| $n | $interval | | **program ÷ plain** |" \
            "$(ratio "$(median lines_per_s "$OUT/program-$n-$interval-"*)" \
                "$(median lines_per_s "$OUT/plain-$n-$interval-"*)") |" \
            "$(ratio "$(median seconds "$OUT/program-$n-$interval-"*)" \
                "$(median seconds "$OUT/plain-$n-$interval-"*)") | |"
        [ -z "$BEFORE" ] || echo "| $n | $interval | | **before ÷ plain** |" \
            "$(ratio "$(median lines_per_s "$OUT/before-$n-$interval-"*)" \
                "$(median lines_per_s "$OUT/plain-$n-$interval-"*)") |" \
            "$(ratio "$(median seconds "$OUT/before-$n-$interval-"*)" \
                "$(median seconds "$OUT/plain-$n-$interval-"*)") | |"
        [ -z "$BEFORE" ] || echo "| $n | $interval | | **program ÷ before** |" \
            "$(ratio "$(median lines_per_s "$OUT/program-$n-$interval-"*)" \
                "$(median lines_per_s "$OUT/before-$n-$interval-"*)") |" \
            "$(ratio "$(median seconds "$OUT/program-$n-$interval-"*)" \
                "$(median seconds "$OUT/before-$n-$interval-"*)") | |"
    done
done
