#!/usr/bin/env bash
# Measures the program as built from another revision against the working tree's, side by side
# (one after the other on the same port, in rotating order), with the same load client as
# bench/run.sh, and the yardstick (bench_yardstick) in the same runs. Prints a Markdown table of
# medians and ratios (after / before, and each against the yardstick).
#
#   bench/before-after.sh REV        e.g. bench/before-after.sh HEAD~3
#
# Settings (environment): PORT (24242), DURATION (15 s), REPS (3),
# CONFIGS ("200 100,10 1,1000 100": N and T in ms), BUILD_DIR (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/before-after.sh REV}
PORT=${PORT:-24242}
DURATION=${DURATION:-15}
REPS=${REPS:-3}
CONFIGS=${CONFIGS:-200 100,10 1,1000 100}
BUILD_DIR=${BUILD_DIR:-build-bench}

tools/install-deps.sh
before_tree=$(mktemp -d)
out=$(mktemp -d)
server=""
cleanup() {
    [ -z "$server" ] || kill -KILL "$server" 2>/dev/null || true
    git worktree remove --force "$before_tree" 2>/dev/null || rm -rf "$before_tree"
    rm -rf "$out"
}
trap cleanup EXIT

git worktree add -q --detach "$before_tree" "$rev"
for tree in "$before_tree" .; do
    cmake -S "$tree" -B "$tree/$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DORVIX_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree/$BUILD_DIR" --target bench_server bench_load >/dev/null
done
cmake --build "$BUILD_DIR" --target bench_yardstick >/dev/null
load="$BUILD_DIR/bench/bench_load"

# The option that sets the period: the program's own --interval, or --period in revisions whose
# benchmark server had options of its own.
interval_option() {
    if "$1" -platform offscreen --help 2>/dev/null | grep -q -- --interval; then
        echo --interval
    else
        echo --period
    fi
}

# run before|after|yardstick N T file
run() {
    local bin=$BUILD_DIR/bench/bench_server
    [ "$1" = before ] && bin=$before_tree/$BUILD_DIR/bench/bench_server
    if [ "$1" = yardstick ]; then
        "$BUILD_DIR/bench/bench_yardstick" --port "$PORT" --period "$3" \
            --max-seconds $((DURATION + $2 / 5 + 120)) >/dev/null 2>&1 &
    else
        "$bin" -platform offscreen --port "$PORT" "$(interval_option "$bin")" "$3" >/dev/null 2>&1 &
    fi
    server=$!
    timeout $((DURATION + $2 / 5 + 60)) "$load" --port "$PORT" --clients "$2" --period "$3" \
        --duration "$DURATION" --pid "$server" >"$4" 2>/dev/null || true
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
}

# median, worst and ratio.
source bench/stats.sh

echo "| N | T (ms) | build | CPU (% of a core) | CPU µs per client-s | inter-arrival jitter p99 (ms) | err p99 (ms) | missing |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|"
IFS=, read -r -a configs <<<"$CONFIGS"
for cfg in "${configs[@]}"; do
    read -r n t <<<"$cfg"
    for rep in $(seq "$REPS"); do
        order=(before after yardstick)
        [ $((rep % 3)) -eq 2 ] && order=(after yardstick before)
        [ $((rep % 3)) -eq 0 ] && order=(yardstick before after)
        for which in "${order[@]}"; do
            echo "  $which N=$n T=$t, run $rep" >&2
            run "$which" "$n" "$t" "$out/$which-$n-$t-$rep"
        done
    done
    for which in before after yardstick; do
        f=("$out/$which-$n-$t-"*)
        label=$which
        [ "$which" = before ] && label="before ($rev)"
        [ "$which" = after ] && label="after (working tree)"
        echo "| $n | $t | $label |" \
            "$(median cpu_pct "${f[@]}") | $(median cpu_us_per_client_s "${f[@]}") |" \
            "$(median interarrival_p99_ms "${f[@]}") | $(median err_p99_ms "${f[@]}") |" \
            "$(worst missing "${f[@]}") |"
    done
    # ratio_row what files -- files
    ratio_row() {
        local what=$1 a=() b=()
        shift
        while [ "$1" != -- ]; do a+=("$1"); shift; done
        shift
        b=("$@")
        echo "| $n | $t | **$what** | $(ratio "$(median cpu_pct "${a[@]}")" "$(median cpu_pct "${b[@]}")") |" \
            "$(ratio "$(median cpu_us_per_client_s "${a[@]}")" "$(median cpu_us_per_client_s "${b[@]}")") |" \
            "$(ratio "$(median interarrival_p99_ms "${a[@]}")" "$(median interarrival_p99_ms "${b[@]}")") |" \
            "$(ratio "$(median err_p99_ms "${a[@]}")" "$(median err_p99_ms "${b[@]}")") | |"
    }
    b=("$out/before-$n-$t-"*)
    a=("$out/after-$n-$t-"*)
    y=("$out/yardstick-$n-$t-"*)
    ratio_row "after ÷ before" "${a[@]}" -- "${b[@]}"
    ratio_row "before ÷ yardstick" "${b[@]}" -- "${y[@]}"
    ratio_row "after ÷ yardstick" "${a[@]}" -- "${y[@]}"
done
