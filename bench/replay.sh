#!/usr/bin/env bash
# Replaying a capture through the program (bench_replay, see bench/replay_main.cpp): how
# punctually the records come on the real clock beside the walks, how long a capture lasts at
# --speed 10, what a large capture replayed to many clients adds to the program's memory, and
# how fast an advance of the virtual clock runs through a capture beside bench/advance.sh's
# plain write loop and the least a replay that reads the file must do (bench/ReplayFloor.h).
# Prints Markdown tables; figures are medians of REPS runs.
#
# Settings (environment):
#   REPS=3               repetitions of each measurement
#   RECORDS=6000         records of the paced capture, GAP_US apart (6000 at 10 ms: 60 s)
#   GAP_US=10000
#   WALKS_MS=10          the walks' interval beside the replay at --speed 1
#   MEMORY_MB=1024       size of the capture for the memory run (0 skips it)
#   MEMORY_CLIENTS=10
#   MEMORY_REPS=1        the memory run writes MEMORY_MB × MEMORY_CLIENTS over loopback
#   ADVANCE_RECORDS=3600000  records of the capture advanced through, 1 ms apart (an hour)
#   BEFORE=PATH          another build of the program (an earlier revision's, say), measured in
#                        the same runs of the advance as a streamer of its own
#   TMP=/tmp             where the captures are made (deleted at the end)
#   KEEP=                a directory to keep every run's raw figures in
#   BUILD_DIR=build-bench
set -euo pipefail
cd "$(dirname "$0")/.."

REPS=${REPS:-3}
RECORDS=${RECORDS:-6000}
GAP_US=${GAP_US:-10000}
WALKS_MS=${WALKS_MS:-10}
MEMORY_MB=${MEMORY_MB:-1024}
MEMORY_CLIENTS=${MEMORY_CLIENTS:-10}
MEMORY_REPS=${MEMORY_REPS:-1}
ADVANCE_RECORDS=${ADVANCE_RECORDS:-3600000}
BEFORE=${BEFORE:-}
TMP=${TMP:-/tmp}
KEEP=${KEEP:-}
BUILD_DIR=${BUILD_DIR:-build-bench}

tools/install-deps.sh run
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_replay bench_advance orvix-test-server >/dev/null
BIN="$BUILD_DIR/bench/bench_replay"
ADVANCE_BIN="$BUILD_DIR/bench/bench_advance"
PROGRAM="$BUILD_DIR/app/orvix-test-server"
# shellcheck source=bench/stats.sh
. bench/stats.sh

OUT=$(mktemp -d)
CAPTURES=$(mktemp -d "$TMP/replay-bench.XXXXXX")
keep() {
    if [ -n "$KEEP" ]; then
        mkdir -p "$KEEP"
        cp "$OUT"/* "$KEEP"/ 2>/dev/null || true
    fi
    rm -rf "$OUT" "$CAPTURES"
}
trap keep EXIT

# worstabs key files...: the value furthest from zero, with its sign.
worstabs() {
    local key=$1
    shift
    for f in "$@"; do get "$f" "$key"; done | grep -v '^-$' |
        awk '{ a = $1 < 0 ? -$1 : $1; if (NR == 1 || a > m) { m = a; v = $1 } }
             END { print (NR == 0 ? "-" : v) }'
}
# met value limit: "yes" when |value| <= limit.
met() {
    awk -v v="$1" -v l="$2" 'BEGIN { if (v == "-") print "-"; else print ((v < 0 ? -v : v) <= l ? "yes" : "no") }'
}

paced="$CAPTURES/paced.cap"
"$BIN" make --out "$paced" --records "$RECORDS" --gap-us "$GAP_US" >/dev/null
recorded_s=$(awk -v r="$RECORDS" -v g="$GAP_US" 'BEGIN { printf "%.2f", (r - 1) * g / 1e6 }')

# --- Pacing on the real clock: the replay at --speed 1, the walks beside it in the same run.
for rep in $(seq "$REPS"); do
    "$BIN" pacing --program "$PROGRAM" --file "$paced" --speed 1 --walks "$WALKS_MS" \
        >"$OUT/pacing-1-$rep"
done
files=("$OUT"/pacing-1-*)
echo
echo "Pacing on the real clock: $RECORDS records ${GAP_US} µs apart (${recorded_s} s) at --speed 1," \
    "the walks at $WALKS_MS ms beside it; median of $REPS (worst end drift: the furthest from 0)."
echo "Error: |arrival − first arrival − (offset − first offset)| (walks: from line 2, as run.sh)," \
    "by the kernel's receive stamp; \"as read\": when this process read it."
echo
echo "| streamer | lines | err p50 (ms) | err p99 (ms) | err max (ms) | signed err p50 (ms) | end drift (ms) | worst end drift (ms) | err p99 as read (ms) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
echo "| replay, --speed 1 | $(get "${files[0]}" records) | $(median replay_err_p50_ms "${files[@]}") |" \
    "$(median replay_err_p99_ms "${files[@]}") | $(median replay_err_max_ms "${files[@]}") |" \
    "$(median replay_signed_err_p50_ms "${files[@]}") | $(median replay_end_drift_ms "${files[@]}") |" \
    "$(worstabs replay_end_drift_ms "${files[@]}") | $(median replay_read_err_p99_ms "${files[@]}") |"
echo "| walks, $WALKS_MS ms | $(get "${files[0]}" walks_lines) | $(median walks_err_p50_ms "${files[@]}") |" \
    "$(median walks_err_p99_ms "${files[@]}") | $(median walks_err_max_ms "${files[@]}") |" \
    "$(median walks_signed_err_p50_ms "${files[@]}") | $(median walks_end_drift_ms "${files[@]}") |" \
    "$(worstabs walks_end_drift_ms "${files[@]}") | $(median walks_read_err_p99_ms "${files[@]}") |"
echo "| **replay ÷ walks** | | $(ratio "$(median replay_err_p50_ms "${files[@]}")" "$(median walks_err_p50_ms "${files[@]}")") |" \
    "$(ratio "$(median replay_err_p99_ms "${files[@]}")" "$(median walks_err_p99_ms "${files[@]}")") | | | | | |"
echo
echo "Lines the kernel had not stamped (their time as read instead), worst run: $(worst unstamped "${files[@]}")."
p99_1=$(median replay_err_p99_ms "${files[@]}")
drift_1=$(median replay_end_drift_ms "${files[@]}")

# --- --speed 10: the capture lasts a tenth; the walks at the same spacing beside it.
fast_ms=$(awk -v g="$GAP_US" 'BEGIN { v = g / 10000; print (v < 1 ? 1 : int(v)) }')
for rep in $(seq "$REPS"); do
    "$BIN" pacing --program "$PROGRAM" --file "$paced" --speed 10 --walks "$fast_ms" \
        >"$OUT/pacing-10-$rep"
done
files=("$OUT"/pacing-10-*)
expected=$(median replay_expected_last_s "${files[@]}")
echo
echo "--speed 10: first to last record (kernel stamps) and first record to the end of the stream" \
    "(as read); due $expected s; median of $REPS, the run furthest from due beside it."
echo
echo "| streamer | first to last record (s) | furthest from due (s) | to the end of the stream (s) | err p99 (ms) | end drift (ms) |"
echo "|---|---:|---:|---:|---:|---:|"
far=$(for f in "${files[@]}"; do get "$f" replay_last_s; done |
    awk -v e="$expected" '{ d = $1 - e; a = d < 0 ? -d : d; if (NR == 1 || a > m) { m = a; v = $1 } } END { print v }')
echo "| replay, --speed 10 | $(median replay_last_s "${files[@]}") | $far |" \
    "$(median replay_end_of_stream_s "${files[@]}") | $(median replay_err_p99_ms "${files[@]}") |" \
    "$(median replay_end_drift_ms "${files[@]}") |"
echo "| walks, $fast_ms ms | | | | $(median walks_err_p99_ms "${files[@]}") | $(median walks_end_drift_ms "${files[@]}") |"
echo
echo "Lines the kernel had not stamped (their time as read instead), worst run: $(worst unstamped "${files[@]}")."
last_10=$(median replay_last_s "${files[@]}")

# --- Memory: a large capture replayed to many clients in own mode.
if [ "$MEMORY_MB" -gt 0 ]; then
    big="$CAPTURES/big.cap"
    # About 80 bytes a record (a 71-byte line, its offset, a tab, a line feed).
    "$BIN" make --out "$big" --records $((MEMORY_MB * 1048576 / 80)) --gap-us 100 >/dev/null
    for rep in $(seq "$MEMORY_REPS"); do
        "$BIN" memory --program "$PROGRAM" --file "$big" --clients "$MEMORY_CLIENTS" \
            >"$OUT/memory-$rep"
    done
    rm -f "$big"
    files=("$OUT"/memory-*)
    added=$(median anon_added_kb "${files[@]}")
    echo
    echo "Memory: the capture replayed to $MEMORY_CLIENTS clients in own mode, as fast as they read" \
        "(virtual clock, one advance); anonymous resident memory (RssAnon), median of $MEMORY_REPS."
    echo
    echo "| file (MiB) | records | clients | seconds | RssAnon before (MiB) | at its peak (MiB) | added (MiB) | most added (MiB) |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
    echo "| $(get "${files[0]}" file_mb) | $(get "${files[0]}" records) | $MEMORY_CLIENTS |" \
        "$(median seconds "${files[@]}") |" \
        "$(awk -v k="$(median anon_before_kb "${files[@]}")" 'BEGIN { printf "%.1f", k / 1024 }') |" \
        "$(awk -v k="$(median anon_peak_kb "${files[@]}")" 'BEGIN { printf "%.1f", k / 1024 }') |" \
        "$(awk -v k="$added" 'BEGIN { printf "%.1f", k / 1024 }') |" \
        "$(awk -v k="$(worst anon_added_kb "${files[@]}")" 'BEGIN { printf "%.1f", k / 1024 }') |"
fi

# --- An advance of the virtual clock through a capture against the plain write loop, one
# client, with the least a replay must do beside them (ReplayFloor); the order turns each time.
long="$CAPTURES/hour.cap"
"$BIN" make --out "$long" --records "$ADVANCE_RECORDS" --gap-us 1000 >/dev/null
streamers=(replay plain floor floor_mapped)
[ -z "$BEFORE" ] || streamers+=(before)
for rep in $(seq "$REPS"); do
    for k in "${!streamers[@]}"; do
        streamer=${streamers[$(((rep + k) % ${#streamers[@]}))]}
        case $streamer in
        replay) "$BIN" advance --program "$PROGRAM" --file "$long" ;;
        before) "$BIN" advance --program "$BEFORE" --file "$long" ;;
        plain) "$ADVANCE_BIN" --plain --clients 1 --interval 1 --advance "$ADVANCE_RECORDS" ;;
        floor) "$BIN" floor --file "$long" ;;
        floor_mapped) "$BIN" floor --file "$long" --mapped 1 ;;
        esac >"$OUT/advance-$streamer-$rep"
    done
done
rm -f "$long"
echo
echo "An advance of the virtual clock through a capture ($ADVANCE_RECORDS records 1 ms apart)," \
    "one client, beside the plain write loop of bench/advance.sh with as many lines, and the" \
    "least a replay that reads the file must do (floor: read, split and write, flat out;" \
    "floor_mapped: the same through a mapping of the file); median of $REPS."
echo
echo "| streamer | lines | lines/s | seconds | MB/s | ÷ plain |"
echo "|---|---:|---:|---:|---:|---:|"
plain_rate=$(median lines_per_s "$OUT"/advance-plain-*)
for streamer in "${streamers[@]}"; do
    files=("$OUT/advance-$streamer-"*)
    rate=$(median lines_per_s "${files[@]}")
    echo "| $streamer | $(get "${files[0]}" lines) | $rate |" \
        "$(median seconds "${files[@]}") | $(median mb_per_s "${files[@]}") |" \
        "$(ratio "$rate" "$plain_rate") |"
done
advance_ratio=$(ratio "$(median lines_per_s "$OUT"/advance-replay-*)" "$plain_rate")
echo
echo "replay ÷ floor: $(ratio "$(median lines_per_s "$OUT"/advance-replay-*)" \
    "$(median lines_per_s "$OUT"/advance-floor-*)")."
[ -z "$BEFORE" ] || echo "replay ÷ before: $(ratio "$(median lines_per_s "$OUT"/advance-replay-*)" \
    "$(median lines_per_s "$OUT"/advance-before-*)")."
echo
echo "| target | figure | met |"
echo "|---|---|---|"
echo "| --speed 1: error p99 ≤ 1 ms | $p99_1 ms | $(met "$p99_1" 1) |"
echo "| --speed 1: end drift ≤ 1 ms | $drift_1 ms | $(met "$drift_1" 1) |"
echo "| --speed 10: the capture ends within $expected ± 0.01 s | $last_10 s (furthest $far s) |" \
    "$(met "$(awk -v a="$far" -v b="$expected" 'BEGIN { print a - b }')" 0.01) |"
if [ "$MEMORY_MB" -gt 0 ]; then
    echo "| ${MEMORY_MB} MiB to $MEMORY_CLIENTS clients adds ≤ 64 MiB RssAnon |" \
        "$(awk -v k="$added" 'BEGIN { printf "%.1f", k / 1024 }') MiB | $(met "$added" 65536) |"
fi
echo "| advance at ≥ 0.5× the plain loop | ${advance_ratio}× |" \
    "$(awk -v r="$advance_ratio" 'BEGIN { print (r == "-" ? "-" : (r >= 0.5 ? "yes" : "no")) }') |"
