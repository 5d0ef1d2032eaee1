#!/usr/bin/env bash
# Builds the benchmarks and runs the whole table: the program (its own window and server, run
# headless by bench_server), the yardstick streamer and a Python asyncio streamer (what a user
# might pick instead), one after the other on the same port, each measured by the load client.
# Prints Markdown tables of medians and ratios and draws the figures into PLOTS.
#
# Settings (environment):
#   PORT=4242            loopback port for both streamers (one at a time)
#   DURATION=20          seconds of steady streaming per run
#   REPS=3               repetitions per configuration; the tables give medians
#   DRIFT_DURATION=60    seconds of the single N=10, T=1 ms drift run (0 skips it)
#   BIG_N=2000           clients of the single large run at T=100 ms (0 skips it)
#   BUILD_DIR=build-bench
#   PLOTS=bench          where the PNG figures go ("" draws none)
#   KEEP=dir             keep every run's raw figures in dir
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=${PORT:-4242}
DURATION=${DURATION:-20}
REPS=${REPS:-3}
DRIFT_DURATION=${DRIFT_DURATION:-60}
BIG_N=${BIG_N:-2000}
BUILD_DIR=${BUILD_DIR:-build-bench}
PLOTS=${PLOTS-bench}
PYTHON=/usr/bin/python3

tools/install-deps.sh
# The asyncio streamer runs on Debian's python3; the figures are drawn with gnuplot.
need=(python3)
[ -z "$PLOTS" ] || need+=(gnuplot-nox)
tools/install-packages.sh "${need[@]}"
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
    case "$kind" in
    program)
        "$BIN/bench_server" -platform offscreen --port "$PORT" --interval "$t" "$@" \
            >"$file.streamer" 2>"$file.streamer.err" &
        ;;
    yardstick)
        "$BIN/bench_yardstick" --port "$PORT" --period "$t" \
            --max-seconds $((secs + n / 5 + 120)) >"$file.streamer" 2>"$file.streamer.err" &
        ;;
    asyncio)
        "$PYTHON" bench/asyncio_streamer.py --port "$PORT" --period "$t" \
            --max-seconds $((secs + n / 5 + 120)) >"$file.streamer" 2>"$file.streamer.err" &
        ;;
    esac
    streamer=$!
    # The load client waits for the port itself; bounded by its own deadline and this one.
    timeout $((secs + n / 5 + 60)) "$BIN/bench_load" --port "$PORT" --clients "$n" \
        --period "$t" --duration "$secs" --pid "$streamer" --jitter-file "$file.jitter" \
        >"$file" 2>"$file.err" || true
    stop_streamer
    cat "$file.streamer" >>"$file"
}

# get, median, worst and ratio.
source bench/stats.sh

fmt() {
    awk -v v="$1" -v d="${2:-2}" 'BEGIN { if (v == "-") print "-"; else printf "%.*f\n", d, v }'
}

# holds "expr": prints yes or no for an awk condition.
holds() {
    awk "BEGIN { exit !($1) }" 2>/dev/null && echo yes || echo no
}

kinds=(program yardstick asyncio)
declare -A files
configs=("50 100" "200 100" "1000 100" "10 1")
echo "Running ${#configs[@]} configurations x $REPS repetitions x ${DURATION} s, the streamers" \
    "(${kinds[*]}) in turn ..." >&2
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    for rep in $(seq "$REPS"); do
        # Each repetition starts with another streamer, so that none always runs first.
        order=("${kinds[@]:$(((rep - 1) % 3))}" "${kinds[@]:0:$(((rep - 1) % 3))}")
        for kind in "${order[@]}"; do
            f="$OUT/$kind-n$n-t$t-r$rep"
            echo "  $kind N=$n T=$t ms, run $rep" >&2
            run_one "$kind" "$n" "$t" "$DURATION" "$f"
            files["$kind $n $t"]+="$f "
        done
    done
done
if [ "$DRIFT_DURATION" -gt 0 ]; then
    for kind in "${kinds[@]}"; do
        echo "  $kind N=10 T=1 ms, ${DRIFT_DURATION} s drift run" >&2
        run_one "$kind" 10 1 "$DRIFT_DURATION" "$OUT/$kind-drift"
    done
fi
if [ "$BIG_N" -gt 0 ]; then
    for kind in "${kinds[@]}"; do
        echo "  $kind N=$BIG_N T=100 ms" >&2
        # Only here does the window's event loop get probed: the probe's own timer would
        # weigh on the CPU figures of the light configurations.
        extra=()
        [ "$kind" = program ] && extra=(--gui-probe)
        run_one "$kind" "$BIG_N" 100 "$DURATION" "$OUT/$kind-big" "${extra[@]}"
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
    [ "$label" = program ] || thr="1"
    echo "| $n | $t | $label | $(fmt "$(median lines_per_client_s "$@")" 2) |" \
        "$(worst missing "$@") | $(worst malformed "$@") |" \
        "$(fmt "$(median err_p99_ms "$@")") | $(fmt "$(median err_signed_p50_ms "$@")") |" \
        "$(fmt "$(median interarrival_p99_ms "$@")") | $(fmt "$(median drift_ms_per_min "$@")") |" \
        "$(fmt "$(median cpu_pct "$@")") | $(fmt "$(median cpu_us_per_client_s "$@")" 1) |" \
        "$thr | $rss | $(fmt "$(median gui_late_max_ms "$@")" 1) |"
}

ratio_row() { # ratio_row label N T programfiles -- otherfiles
    local label=$1 n=$2 t=$3
    shift 3
    local p=() o=()
    while [ "$1" != -- ]; do p+=("$1"); shift; done
    shift
    o=("$@")
    echo "| $n | $t | **$label** | | | |" \
        "$(ratio "$(median err_p99_ms "${p[@]}")" "$(median err_p99_ms "${o[@]}")") | |" \
        "$(ratio "$(median interarrival_p99_ms "${p[@]}")" "$(median interarrival_p99_ms "${o[@]}")") | |" \
        "$(ratio "$(median cpu_pct "${p[@]}")" "$(median cpu_pct "${o[@]}")") |" \
        "$(ratio "$(median cpu_us_per_client_s "${p[@]}")" \
            "$(median cpu_us_per_client_s "${o[@]}")") | | | |"
}

header='| N | T (ms) | streamer | lines/client/s | missing | cut/malformed | err p99 (ms) | signed err p50 (ms) | inter-arrival jitter p99 (ms) | drift (ms/min) | CPU (% of a core) | CPU µs per client-s | threads | peak RSS (MiB) | GUI late max (ms) |'
rule='|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|'

echo
echo "## Results $(date -u +%Y-%m-%d), $(nproc) cores, ${DURATION} s per run, median of $REPS runs"
echo
echo "$header"
echo "$rule"
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    read -r -a pf <<<"${files["program $n $t"]}"
    read -r -a yf <<<"${files["yardstick $n $t"]}"
    read -r -a af <<<"${files["asyncio $n $t"]}"
    row program "$n" "$t" "${pf[@]}"
    row yardstick "$n" "$t" "${yf[@]}"
    row asyncio "$n" "$t" "${af[@]}"
    ratio_row "program ÷ yardstick" "$n" "$t" "${pf[@]}" -- "${yf[@]}"
    ratio_row "program ÷ asyncio" "$n" "$t" "${pf[@]}" -- "${af[@]}"
done
if [ "$DRIFT_DURATION" -gt 0 ] || [ "$BIG_N" -gt 0 ]; then
    echo
    echo "Single runs:"
    echo
    echo "$header"
    echo "$rule"
    if [ "$DRIFT_DURATION" -gt 0 ]; then
        for kind in "${kinds[@]}"; do
            row "$kind, ${DRIFT_DURATION} s" 10 1 "$OUT/$kind-drift"
        done
    fi
    if [ "$BIG_N" -gt 0 ]; then
        for kind in "${kinds[@]}"; do
            row "$kind" "$BIG_N" 100 "$OUT/$kind-big"
        done
        ratio_row "program ÷ yardstick" "$BIG_N" 100 "$OUT/program-big" -- "$OUT/yardstick-big"
        ratio_row "program ÷ asyncio" "$BIG_N" 100 "$OUT/program-big" -- "$OUT/asyncio-big"
    fi
fi
echo
echo "Missing and cut/malformed: the worst run. Ratios: of the medians. Err: the schedule error"
echo "|a_n - a_2 - (n-2)T| (signed: negative is early). Inter-arrival jitter: |a_n - a_(n-1) - T|."
echo "Wall clock against the monotonic clock during the runs: median" \
    "$(fmt "$(median wall_vs_mono_ms_per_min "$OUT"/program-*)" 3) ms/min."

# Targets. cfgfig kind N T key: the median of a configuration.
cfgfig() {
    local -a f
    read -r -a f <<<"${files["$1 $2 $3"]}"
    median "$4" "${f[@]}"
}
# peer_rows N T key what unit factor: the program against the yardstick (at most factor ×) and
# against the asyncio streamer (below it).
peer_rows() {
    local n=$1 t=$2 key=$3 what=$4 unit=$5 factor=$6 p y a
    p=$(cfgfig program "$n" "$t" "$key")
    y=$(cfgfig yardstick "$n" "$t" "$key")
    a=$(cfgfig asyncio "$n" "$t" "$key")
    echo "| N=$n, T=$t: $what ≤ ${factor}× yardstick | $(ratio "$p" "$y")× ($(fmt "$p") $unit against $(fmt "$y") $unit) |" \
        "$(holds "\"$p\" != \"-\" && \"$y\" != \"-\" && $p <= $factor * $y") |"
    echo "| N=$n, T=$t: $what below asyncio | $(ratio "$p" "$a")× ($(fmt "$p") $unit against $(fmt "$a") $unit) |" \
        "$(holds "\"$p\" != \"-\" && \"$a\" != \"-\" && $p < $a") |"
}
echo
echo "## Targets"
echo
echo "| target | figure | met |"
echo "|---|---|---|"
for cfg in "200 100" "10 1"; do
    read -r n t <<<"$cfg"
    peer_rows "$n" "$t" cpu_pct CPU % 1.3
    peer_rows "$n" "$t" interarrival_p99_ms "jitter p99" ms 1.5
done
peer_rows 1000 100 cpu_pct CPU % 1.3
c200=$(cfgfig program 200 100 cpu_us_per_client_s)
c1000=$(cfgfig program 1000 100 cpu_us_per_client_s)
echo "| cost per client-second at N=1000 at most 15 % above N=200 | $(fmt "$c1000" 1) against" \
    "$(fmt "$c200" 1) µs ($(ratio "$c1000" "$c200")×) |" \
    "$(holds "\"$c200\" != \"-\" && \"$c1000\" != \"-\" && $c1000 <= 1.15 * $c200") |"
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    read -r -a pf <<<"${files["program $n $t"]}"
    pm=$(worst missing "${pf[@]}")
    pc=$(worst malformed "${pf[@]}")
    pd=$(median drift_ms_per_min "${pf[@]}")
    echo "| N=$n, T=$t: every line delivered, no drift (\|drift\| ≤ 1 ms/min) |" \
        "missing $pm, cut/malformed $pc, drift $(fmt "$pd") ms/min |" \
        "$(holds "\"$pm\" == \"0\" && \"$pc\" == \"0\" && \"$pd\" != \"-\" && $pd <= 1 && $pd >= -1") |"
done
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

# Figures: the distribution of the inter-arrival jitter (all runs of a configuration pooled,
# cut to 2000 points) and the CPU cost per client-second against N.
if [ -n "$PLOTS" ]; then
    mkdir -p "$PLOTS"
    plot_head() { # plot_head FILE TITLE XLABEL YLABEL: what both figures share, log x axis
        printf '%s\n' "set terminal pngcairo size 800,500 font 'sans,11'" \
            "set output '$PLOTS/$1'" "set title '$2'" "set xlabel '$3'" "set ylabel '$4'" \
            'set logscale x'
    }
    cdf() { # cdf files...: "jitter_ms fraction" lines; jitter floored at 1 µs for the log axis
        cat "$@" 2>/dev/null | sort -g | awk '{ v[NR] = $1 } END {
            step = NR > 2000 ? NR / 2000 : 1
            for (i = step; i <= NR + 0.5; i += step) { k = int(i + 0.5); if (k > NR) k = NR
                x = v[k] < 0.001 ? 0.001 : v[k]; print x, k / NR } }'
    }
    for cfg in "200 100" "10 1"; do
        read -r n t <<<"$cfg"
        plot=()
        for kind in "${kinds[@]}"; do
            read -r -a f <<<"${files["$kind $n $t"]}"
            jf=()
            for x in "${f[@]}"; do jf+=("$x.jitter"); done
            cdf "${jf[@]}" >"$OUT/cdf-$kind-n$n-t$t.dat"
            plot+=("'$OUT/cdf-$kind-n$n-t$t.dat' using 1:2 with lines lw 2 title '$kind'")
        done
        { plot_head "jitter-cdf-n$n-t$t.png" \
              "Inter-arrival jitter |a_n - a_{n-1} - T|, N = $n clients, T = $t ms" \
              'jitter (ms, log scale)' 'fraction of lines'
          cat <<GP
set xrange [0.001:*]
set yrange [0:1]
set grid
set key bottom right
plot $(IFS=,; echo "${plot[*]}")
GP
        } | gnuplot
    done
    plot=()
    for kind in "${kinds[@]}"; do
        : >"$OUT/cpu-$kind.dat"
        for n in 50 200 1000; do
            read -r -a f <<<"${files["$kind $n 100"]}"
            echo "$n $(median cpu_us_per_client_s "${f[@]}")" >>"$OUT/cpu-$kind.dat"
        done
        [ "$BIG_N" -gt 0 ] && echo "$BIG_N $(get "$OUT/$kind-big" cpu_us_per_client_s)" >>"$OUT/cpu-$kind.dat"
        plot+=("'$OUT/cpu-$kind.dat' using 1:2 with linespoints lw 2 pt 7 title '$kind'")
    done
    { plot_head cpu-per-client.png \
          'CPU per client-second against the number of clients, T = 100 ms' \
          'clients (log scale)' 'CPU µs per client-second'
      cat <<GP
set yrange [0:*]
set grid
set key top right
set datafile missing '-'
plot $(IFS=,; echo "${plot[*]}")
GP
    } | gnuplot
    echo
    echo "Figures: $PLOTS/jitter-cdf-n200-t100.png, $PLOTS/jitter-cdf-n10-t1.png, $PLOTS/cpu-per-client.png"
fi

echo
echo "## Building one line (Google Benchmark, median of $REPS)"
echo
# The builders side by side, then once the check of LineBuilder against the reference over 100
# million values (about a minute).
"$BIN/bench_linebuilder" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$OUT/linebuilder.csv" || true
# With one repetition there is no median row, only the run itself.
csvtime() {
    awk -F, -v n="\"$1\"" -v m="\"$1_median\"" '$1 == n || $1 == m { v = $4 } END { print v }' \
        "$OUT/linebuilder.csv"
}
lb=$(csvtime BM_LineBuilderLine)
rf=$(csvtime BM_ReferenceLine)
ys=$(csvtime BM_YardstickLine)
identity=$(awk -F, '$1 ~ /^"BM_LineIdentity/ { gsub(/"/, "", $8); print $8 }' "$OUT/linebuilder.csv")
echo "| line builder | ns per line (CPU) |"
echo "|---|---:|"
echo "| LineBuilder::line | $(fmt "${lb:--}" 1) |"
echo "| reference (std::to_chars for every number) | $(fmt "${rf:--}" 1) |"
echo "| yardstick (snprintf) | $(fmt "${ys:--}" 1) |"
echo "| **LineBuilder ÷ reference** | $(ratio "${lb:--}" "${rf:--}") |"
echo "| **LineBuilder ÷ yardstick** | $(ratio "${lb:--}" "${ys:--}") |"
echo
echo "LineBuilder against the reference: ${identity:-not run}"
