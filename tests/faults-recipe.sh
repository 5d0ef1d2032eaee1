#!/usr/bin/env bash
# The fault recipe of the reference (docs/reference.md) with nothing but the program, nc and
# grep: arm "cut after=10 on next 1", connect a client, which receives exactly nine whole lines
# and half of the tenth, then the end of the stream; a watcher reads ">fault ... kind=cut
# line=10". The client that comes back gets whole lines: the fault was for the next client only.
#   tests/faults-recipe.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits up to 10 s until FILE has a line matching PATTERN.
await() {
    for ((i = 0; i < 100; i++)); do grep -q -e "$2" "$1" && return 0; sleep 0.1; done
    fail "no line matching '$2' in $1: $(cat "$1")"
}

"$program" -platform offscreen --port 0 --control-port 0 --interval 10 >"$work/out" 2>"$work/err" &
server=$!
until grep -q '^listening on ' "$work/out"; do
    kill -0 "$server" 2>/dev/null || fail "the program ended before it listened: $(cat "$work/err")"
    sleep 0.1
done
control=$(grep '^control on ' "$work/out" | grep -o '[0-9]*$')
port=$(grep '^listening on ' "$work/out" | grep -o '[0-9]*$')
ctl() { printf '%s\n' "$*" | nc -N 127.0.0.1 "$control"; }

# A watcher: one control connection kept open while the work folder is there (a lone sleep would
# outlive the script and hold its output open).
{ echo watch; while [ -d "$work" ]; do sleep 0.2; done; } 2>/dev/null |
    nc 127.0.0.1 "$control" >"$work/events" 2>/dev/null &
await "$work/events" '^ok$'
[ "$(ctl fault cut after=10 on next 1)" = "ok id=1" ] || fail "fault not armed"

# nc ends when the server ends the stream.
nc -d 127.0.0.1 "$port" >"$work/first" || fail "nc: $?"
line='[0-9]\{5\}\.[0-9]\{8\},   Key[12],\( *-\{0,1\}[0-9]\{1,\}\.[0-9][0-9],\)\{3\} *-\{0,1\}[0-9]\{1,\}\.[0-9][0-9]$'
[ "$(grep -c '' "$work/first")" -eq 10 ] || fail "not ten lines: $(cat "$work/first")"
[ "$(grep -c "^$line" "$work/first")" -eq 9 ] || fail "not nine whole lines: $(cat "$work/first")"
received=$(<"$work/first")
tenth=${received##*$'\n'}
# Half of a line of 71 bytes: its time stamp, its key and its first value, up to the comma.
[ ${#tenth} -eq 35 ] || fail "the tenth line is not cut in half: '$tenth'"
echo "$tenth" | grep -q '^[0-9]\{5\}\.[0-9]\{8\},   Key1, *-\{0,1\}[0-9]*\.[0-9][0-9],$' ||
    fail "the tenth line is not the beginning of a line: '$tenth'"
[ ${#received} -eq $((9 * 71 + 35)) ] || fail "${#received} bytes"

await "$work/events" '^>fault id=1 port=[0-9]* n=1 kind=cut line=10$'
first=$(grep -o '^>open port=[0-9]* n=1$' "$work/events" | grep -o 'port=[0-9]*')
await "$work/events" "^>close $first n=1 reason=fault$"
ctl client "${first#port=}" | grep -q "^ok $first n=1 lines=9 bytes=674 fired=1 last=cut@10 state=closed$" ||
    fail "client: $(ctl client "${first#port=}")"

# The client comes back: whole lines again.
[ "$(nc -d 127.0.0.1 "$port" | grep -m 20 -c "^$line")" -eq 20 ] || fail "no whole lines after"
await "$work/events" '^>open port=[0-9]* n=2$'
ctl faults | grep -q '^ok faults=1; id=1 fired=1 fault=cut after=10 on next 1$' || fail "faults: $(ctl faults)"

[ "$(ctl quit)" = ok ] || fail "quit"
wait "$server"
status=$?
[ $status -eq 0 ] || fail "exit status $status"
echo "PASS: port $port, control port $control"
