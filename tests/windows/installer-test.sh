#!/usr/bin/env bash
# Installs the NSIS installer silently into a Wine prefix of its own, runs the installed program
# until its first lines have come over TCP, and uninstalls it again.
#   installer-test.sh <build folder holding orvix-test-server-*-win64.exe>
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
shopt -s nullglob
installers=("$1"/orvix-test-server-*-win64.exe)
[ ${#installers[@]} -eq 1 ] || fail "expected one installer in $1 (build the 'package' target)"
installer="${installers[0]}"
# Otherwise the lines read below could come from another server.
if (exec 3<>/dev/tcp/127.0.0.1/4242) 2>/dev/null; then
    fail "port 4242 is in use: stop the running server first"
fi

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1

# NSIS reads /D= and _?= to the end of the command line and allows no quotes in them, and Wine
# quotes an argument that holds a space: a folder without one.
dir='C:\OrvixTestServer'
unixdir="$WINEPREFIX/drive_c/OrvixTestServer"
wine "$installer" /S "/D=$dir" || fail "the installer failed ($?)"
[ -f "$unixdir/bin/orvix-test-server.exe" ] || fail "the program was not installed"
[ -f "$unixdir/bin/orvix-test-server-headless.exe" ] || fail "the program without a window was not installed"
[ -f "$unixdir/Uninstall.exe" ] || fail "no uninstaller"
shortcut="$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'ORVIX Test Server.lnk' | head -1)"
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
echo "installed; shortcut: ${shortcut#"$WINEPREFIX/"}"

wine "$dir\\bin\\orvix-test-server.exe" -platform offscreen >"$work/server.log" 2>&1 &
server=$!
connected=""
for _ in $(seq 1 200); do
    if exec 3<>/dev/tcp/127.0.0.1/4242; then
        connected=1
        break
    fi 2>/dev/null
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
[ -n "$connected" ] || fail "the installed program never listened on 4242: $(cat "$work/server.log")"
lines="$(timeout 10 head -n 3 <&3 || true)"
exec 3<&-
echo "$lines"
first="$(sed -n 1p <<<"$lines")"
# The process's first line, after its 14-character time stamp.
[ "${first:14}" = ",   Key2,    4454.96,   -4454.96,     104.45,    9554.50" ] ||
    fail "unexpected first line: $first"
[ "$(wc -l <<<"$lines")" -eq 3 ] || fail "fewer than three lines came"
wineserver -k
wait "$server" 2>/dev/null || true
# The program without a window runs from where it was installed.
emitted="$(wine "$dir\\bin\\orvix-test-server-headless.exe" --emit 2 | tr -d '\r' | wc -l)"
[ "$emitted" -eq 2 ] || fail "the installed program without a window wrote $emitted lines, not 2"

# _?= runs the uninstaller in place, so that it is done when it returns.
wine "$dir\\Uninstall.exe" /S "_?=$dir" || fail "the uninstaller failed ($?)"
[ ! -e "$unixdir/bin/orvix-test-server.exe" ] || fail "the program is still there after uninstalling"
[ ! -e "$unixdir/bin/orvix-test-server-headless.exe" ] ||
    fail "the program without a window is still there after uninstalling"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there after uninstalling"
echo "installer OK"
