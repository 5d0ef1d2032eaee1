#!/usr/bin/env bash
# Runs a Windows executable under Wine; CTest's emulator for the cross-built tests.
#   tools/windows/wine-run.sh program.exe [arguments...]
# Wine hands a Windows program none of the QT_* variables (it keeps them for Unix programs), but
# passes WINEQT_* on without the WINE prefix: forward every QT_* variable that way. A GUI
# program's messages go to the debugger channel unless Qt is told to use standard error.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvix-test-server/wineprefix}"
export QT_FORCE_STDERR_LOGGING="${QT_FORCE_STDERR_LOGGING:-1}"
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)

# The first run creates the prefix; runs started at the same time wait for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver --wait
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
