#!/usr/bin/env bash
# The CI recipe of the reference (docs/reference.md) with nothing but the program, nc and grep:
# start a headless server on a free port, learn the port, pause it, change its rate, read its
# status, stop it with status 0.
# Two run side by side, as two CI jobs on one machine would.
#   tests/ci-recipe.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL [$job]: $*" >&2; exit 1; }

recipe() {
    job=$1
    local out="$work/$job.out" control server port
    # The control port is one this job picks; if it is taken, the program ends with status 1,
    # so try another.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        control=$((20000 + RANDOM % 30000))
        "$program" -platform offscreen --port 0 --control-port "$control" >"$out" 2>"$work/$job.err" &
        server=$!
        until grep -q '^listening on ' "$out"; do
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
        grep -q '^listening on ' "$out" && break
        wait "$server"
        [ $? -eq 1 ] || fail "the program ended before it listened: $(cat "$work/$job.err")"
    done
    port=$(grep -o '[0-9]*$' "$out")
    if [ -z "$port" ] || [ "$port" = 0 ]; then
        fail "no port in: $(cat "$out")"
    fi

    ctl() { printf '%s\n' "$*" | nc -N 127.0.0.1 "$control"; }

    [ "$(ctl pause)" = ok ] || fail "pause"
    [ "$(ctl rate 20)" = ok ] || fail "rate"
    status=$(ctl status)
    [ "$status" = "port=$port rate=20 paused=true clients=0 lines=0 seed=5489 walks=shared clock=real faults=0 fired=0" ] || fail "status: $status"
    # The last command needs no line end: the end of the input ends it.
    last=$(printf status | nc -N 127.0.0.1 "$control")
    [ "$last" = "$status" ] || fail "a last command without a line end: '$last'"
    ctl rate 0 | grep -q '^error: ' || fail "a bad rate was not refused"
    [ "$(ctl resume)" = ok ] || fail "resume"

    # A client gets the stream (nc ends when the reader has had its lines).
    lines=$(nc -d 127.0.0.1 "$port" | grep -m 5 'Key[12]' | grep -c ', ')
    [ "$lines" -eq 5 ] || fail "$lines lines"
    ctl status | grep -q ' lines=[1-9]' || fail "no lines counted"

    [ "$(ctl quit)" = ok ] || fail "quit"
    wait "$server"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    [ "$(wc -l <"$out")" -eq 1 ] || fail "more than the readiness line on standard output"
    echo "PASS [$job]: port $port, control port $control"
}

recipe first &
first=$!
recipe second &
second=$!
wait $first && wait $second
