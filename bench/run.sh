#!/usr/bin/env bash
# Builds the benchmarks and runs the whole table: the program (its own window and server, run
# headless by bench_server) and the yardstick streamer, one after the other on the same port,
# each measured by the load client. Prints Markdown tables of medians and ratios.
#
# Settings (environment):
#   PORT=4242            loopback port for both streamers (one at a time)
#   DURATION=20          seconds of steady streaming per run
#   REPS=3               repetitions per configuration; the tables give medians
#   DRIFT_DURATION=60    seconds of the single N=10, T=1 ms drift run (0 skips it)
#   BIG_N=1000           clients of the single large run at T=100 ms (0 skips it)
#   BUILD_DIR=build-bench
#   KEEP=dir             keep every run's raw figures in dir
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=${PORT:-4242}
DURATION=${DURATION:-20}
REPS=${REPS:-3}
DRIFT_DURATION=${DRIFT_DURATION:-60}
BIG_N=${BIG_N:-1000}
BUILD_DIR=${BUILD_DIR:-build-bench}

tools/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_load bench_yardstick bench_server bench_linebuilder \
    >/dev/null
BIN="$BUILD_DIR/bench"

if [ -n "${KEEP:-}" ]; then
    OUT=$KEEP
    mkdir -p "$OUT"
else
    OUT=$(mktemp -d)
fi

streamer=""
cleanup() {
    if [ -n "$streamer" ]; then
        kill -KILL "$streamer" 2>/dev/null || true
        wait "$streamer" 2>/dev/null || true
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$OUT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_busy() {
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null
}

# Ends the streamer with SIGTERM (it prints its last figures then), or SIGKILL after 10 s.
stop_streamer() {
    [ -n "$streamer" ] || return 0
    kill -TERM "$streamer" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$streamer" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$streamer" 2>/dev/null || true
    wait "$streamer" 2>/dev/null || true
    streamer=""
}

# run_one program|yardstick N T seconds file [extra program options]
run_one() {
    local kind=$1 n=$2 t=$3 secs=$4 file=$5
    shift 5
    for _ in $(seq 50); do
        port_busy || break
        sleep 0.2
    done
    if port_busy; then
        echo "Port $PORT is in use by another program; set PORT to a free one." >&2
        exit 1
    fi
    if [ "$kind" = program ]; then
        "$BIN/bench_server" -platform offscreen --port "$PORT" --period "$t" "$@" \
            >"$file.streamer" 2>"$file.streamer.err" &
    else
        "$BIN/bench_yardstick" --port "$PORT" --period "$t" \
            --max-seconds $((secs + n / 5 + 120)) >"$file.streamer" 2>"$file.streamer.err" &
    fi
    streamer=$!
    # The load client waits for the port itself; bounded by its own deadline and this one.
    timeout $((secs + n / 5 + 60)) "$BIN/bench_load" --port "$PORT" --clients "$n" \
        --period "$t" --duration "$secs" --pid "$streamer" >"$file" 2>"$file.err" || true
    stop_streamer
    cat "$file.streamer" >>"$file"
}

# get file key: the value, or "-" when the run did not report it.
get() {
    awk -v k="$2" '$1 == k { v = $2 } END { print (v == "" ? "-" : v) }' "$1" 2>/dev/null || echo -
}

# median key files...: median of the values the files report.
median() {
    local key=$1
    shift
    for f in "$@"; do get "$f" "$key"; done | grep -v '^-$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# worst key files...: the largest value over the files (for counts of lost lines).
worst() {
    local key=$1
    shift
    for f in "$@"; do get "$f" "$key"; done | grep -v '^-$' | sort -g | tail -1 | grep . || echo -
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-";
                                     else printf "%.2f\n", a / b }'
}

fmt() {
    awk -v v="$1" -v d="${2:-2}" 'BEGIN { if (v == "-") print "-"; else printf "%.*f\n", d, v }'
}

# holds "expr": prints yes or no for an awk condition.
holds() {
    awk "BEGIN { exit !($1) }" 2>/dev/null && echo yes || echo no
}

declare -A files
configs=("1 100" "50 100" "200 100" "10 1")
echo "Running ${#configs[@]} configurations x $REPS repetitions x ${DURATION} s, program and" \
    "yardstick in turn ..." >&2
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    for rep in $(seq "$REPS"); do
        for kind in program yardstick; do
            f="$OUT/$kind-n$n-t$t-r$rep"
            echo "  $kind N=$n T=$t ms, run $rep" >&2
            run_one "$kind" "$n" "$t" "$DURATION" "$f"
            files["$kind $n $t"]+="$f "
        done
    done
done
if [ "$DRIFT_DURATION" -gt 0 ]; then
    for kind in program yardstick; do
        echo "  $kind N=10 T=1 ms, ${DRIFT_DURATION} s drift run" >&2
        run_one "$kind" 10 1 "$DRIFT_DURATION" "$OUT/$kind-drift"
    done
fi
if [ "$BIG_N" -gt 0 ]; then
    for kind in program yardstick; do
        echo "  $kind N=$BIG_N T=100 ms" >&2
        # Only here does the window's event loop get probed: the probe's own timer would
        # weigh on the CPU figures of the light configurations.
        run_one "$kind" "$BIG_N" 100 "$DURATION" "$OUT/$kind-big" --gui-probe
    done
fi

row() { # row label N T files...
    local label=$1 n=$2 t=$3
    shift 3
    local rss
    rss=$(median peak_rss_kb "$@")
    [ "$rss" = - ] || rss=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
    local thr
    thr=$(median threads "$@")
    [ "$label" = yardstick ] && thr="1"
    echo "| $n | $t | $label | $(fmt "$(median lines_per_client_s "$@")" 2) |" \
        "$(worst missing "$@") | $(worst malformed "$@") |" \
        "$(fmt "$(median err_p50_ms "$@")") | $(fmt "$(median err_p99_ms "$@")") |" \
        "$(fmt "$(median err_max_ms "$@")") | $(fmt "$(median err_signed_p50_ms "$@")") |" \
        "$(fmt "$(median jitter_p99_ms "$@")") | $(fmt "$(median drift_ms_per_min "$@")") |" \
        "$(fmt "$(median cpu_pct "$@")") | $(fmt "$(median cpu_us_per_client_s "$@")" 1) |" \
        "$thr | $rss | $(fmt "$(median gui_late_max_ms "$@")" 1) |"
}

ratio_row() { # ratio_row N T programfiles -- yardstickfiles
    local n=$1 t=$2
    shift 2
    local p=() y=()
    while [ "$1" != -- ]; do p+=("$1"); shift; done
    shift
    y=("$@")
    echo "| $n | $t | **ratio** | | | |" \
        "$(ratio "$(median err_p50_ms "${p[@]}")" "$(median err_p50_ms "${y[@]}")") |" \
        "$(ratio "$(median err_p99_ms "${p[@]}")" "$(median err_p99_ms "${y[@]}")") |" \
        "$(ratio "$(median err_max_ms "${p[@]}")" "$(median err_max_ms "${y[@]}")") | |" \
        "$(ratio "$(median jitter_p99_ms "${p[@]}")" "$(median jitter_p99_ms "${y[@]}")") | |" \
        "$(ratio "$(median cpu_pct "${p[@]}")" "$(median cpu_pct "${y[@]}")") |" \
        "$(ratio "$(median cpu_us_per_client_s "${p[@]}")" \
            "$(median cpu_us_per_client_s "${y[@]}")") | | | |"
}

header='| N | T (ms) | streamer | lines/client/s | missing | cut/malformed | err p50 (ms) | err p99 (ms) | err max (ms) | signed err p50 (ms) | jitter p99 (ms) | drift (ms/min) | CPU (% of a core) | CPU µs per client-s | threads | peak RSS (MiB) | GUI late max (ms) |'
rule='|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|'

echo
echo "## Results $(date -u +%Y-%m-%d), $(nproc) cores, ${DURATION} s per run, median of $REPS runs"
echo
echo "$header"
echo "$rule"
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    read -r -a pf <<<"${files["program $n $t"]}"
    read -r -a yf <<<"${files["yardstick $n $t"]}"
    row program "$n" "$t" "${pf[@]}"
    row yardstick "$n" "$t" "${yf[@]}"
    ratio_row "$n" "$t" "${pf[@]}" -- "${yf[@]}"
done
if [ "$DRIFT_DURATION" -gt 0 ] || [ "$BIG_N" -gt 0 ]; then
    echo
    echo "Single runs:"
    echo
    echo "$header"
    echo "$rule"
    if [ "$DRIFT_DURATION" -gt 0 ]; then
        row "program, ${DRIFT_DURATION} s" 10 1 "$OUT/program-drift"
        row yardstick 10 1 "$OUT/yardstick-drift"
    fi
    if [ "$BIG_N" -gt 0 ]; then
        row program "$BIG_N" 100 "$OUT/program-big"
        row yardstick "$BIG_N" 100 "$OUT/yardstick-big"
    fi
fi
echo
echo "Missing and cut/malformed: the worst run. Ratio: program / yardstick, of the medians."
echo "Signed err: negative is early. Jitter: |error - the client's own median error|."
echo "Wall clock against the monotonic clock during the runs: median" \
    "$(fmt "$(median wall_vs_mono_ms_per_min "$OUT"/program-*)" 3) ms/min."

# Targets.
read -r -a p200 <<<"${files["program 200 100"]}"
read -r -a y200 <<<"${files["yardstick 200 100"]}"
read -r -a p10 <<<"${files["program 10 1"]}"
pm=$(worst missing "${p200[@]}")
pc=$(worst malformed "${p200[@]}")
pd=$(median drift_ms_per_min "${p200[@]}")
pp=$(median err_p99_ms "${p200[@]}")
pj=$(median jitter_p99_ms "${p200[@]}")
ps=$(median err_signed_p50_ms "${p200[@]}")
yp=$(median err_p99_ms "${y200[@]}")
pu=$(median cpu_pct "${p200[@]}")
yu=$(median cpu_pct "${y200[@]}")
echo
echo "## Targets"
echo
echo "| target | figure | met |"
echo "|---|---|---|"
echo "| N=200, T=100: every line delivered | missing $pm, cut/malformed $pc |" \
    "$(holds "\"$pm\" == \"0\" && \"$pc\" == \"0\"") |"
echo "| N=200, T=100: no drift (\|drift\| ≤ 1 ms/min) | $(fmt "$pd") ms/min |" \
    "$(holds "\"$pd\" != \"-\" && $pd <= 1 && $pd >= -1") |"
echo "| N=200, T=100: p99 error ≤ 2 ms | $(fmt "$pp") ms (of which constant: $(fmt "$ps") ms;" \
    "jitter p99 $(fmt "$pj") ms) | $(holds "\"$pp\" != \"-\" && $pp <= 2") |"
echo "| N=200, T=100: p99 error ≤ 2× yardstick | $(ratio "$pp" "$yp")× |" \
    "$(holds "\"$pp\" != \"-\" && \"$yp\" != \"-\" && $pp <= 2 * $yp") |"
echo "| N=200, T=100: CPU ≤ 2× yardstick | $(ratio "$pu" "$yu")× |" \
    "$(holds "\"$pu\" != \"-\" && \"$yu\" != \"-\" && $pu <= 2 * $yu") |"
lr=$(median lines_per_client_s "${p10[@]}")
lm=$(worst missing "${p10[@]}")
lc=$(worst malformed "${p10[@]}")
echo "| N=10, T=1: one line per ms per client (±1 %) | $(fmt "$lr" 1) lines/s |" \
    "$(holds "\"$lr\" != \"-\" && $lr >= 990 && $lr <= 1010") |"
echo "| N=10, T=1: nothing lost | missing $lm, cut/malformed $lc |" \
    "$(holds "\"$lm\" == \"0\" && \"$lc\" == \"0\"") |"
if [ "$DRIFT_DURATION" -gt 0 ]; then
    dd=$(get "$OUT/program-drift" drift_ms_per_min)
    dm=$(get "$OUT/program-drift" missing)
    echo "| N=10, T=1: no drift over ${DRIFT_DURATION} s (\|drift\| ≤ 1 ms/min) |" \
        "$(fmt "$dd") ms/min, missing $dm | $(holds "\"$dd\" != \"-\" && $dd <= 1 && $dd >= -1 && \"$dm\" == \"0\"") |"
fi
if [ "$BIG_N" -gt 0 ]; then
    bc=$(get "$OUT/program-big" connected)
    bm=$(get "$OUT/program-big" missing)
    bx=$(get "$OUT/program-big" malformed)
    bg=$(get "$OUT/program-big" gui_late_max_ms)
    echo "| N=$BIG_N, T=100: every line delivered | connected $bc, missing $bm, cut/malformed $bx |" \
        "$(holds "\"$bc\" == \"$BIG_N\" && \"$bm\" == \"0\" && \"$bx\" == \"0\"") |"
    echo "| N=$BIG_N, T=100: GUI responsive (event loop late ≤ 100 ms) | $(fmt "$bg" 1) ms |" \
        "$(holds "\"$bg\" != \"-\" && $bg <= 100") |"
fi

echo
echo "## Building one line (Google Benchmark, median of $REPS)"
echo
"$BIN/bench_linebuilder" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$OUT/linebuilder.csv" || true
# With one repetition there is no median row, only the run itself.
csvtime() {
    awk -F, -v n="\"$1\"" -v m="\"$1_median\"" '$1 == n || $1 == m { v = $4 } END { print v }' \
        "$OUT/linebuilder.csv"
}
lb=$(csvtime BM_LineBuilderLine)
ys=$(csvtime BM_YardstickLine)
echo "| line builder | ns per line (CPU) |"
echo "|---|---:|"
echo "| LineBuilder::line | $(fmt "${lb:--}" 1) |"
echo "| yardstick (snprintf) | $(fmt "${ys:--}" 1) |"
echo "| **ratio** | $(ratio "${lb:--}" "${ys:--}") |"
