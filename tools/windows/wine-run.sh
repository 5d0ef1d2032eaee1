#!/usr/bin/env bash
# Runs a Windows executable under Wine for CTest. Wine hands a Windows program none of the QT_*
# variables, and a GUI program's messages go to the debugger channel: forward the first and
# send the second to standard error.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvix-test-server/wineprefix}"
exec wine "$@"
