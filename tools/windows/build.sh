#!/usr/bin/env bash
# Cross-builds the Windows program, its tests and its installer into build-windows/, from this
# Linux machine: installs what is missing from Debian, builds the static Qt for MinGW-w64 once
# (tools/windows/build-qt.sh, cached outside the repository) and reuses it afterwards.
#   tools/windows/build.sh           build-windows/orvix-test-server.exe and the installer
#                                    build-windows/orvix-test-server-<version>-win64.exe
#   tools/windows/build.sh --test    the same, then the Windows tests under Wine through CTest
#                                    (further arguments go to ctest)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tools/windows

run_tests=""
if [ "${1:-}" = "--test" ]; then
    run_tests=1
    shift
fi

stage_start=$SECONDS
stage() {
    echo "=== $1 (after $((SECONDS - stage_start)) s) ===" >&2
}

stage "Packages"
# The host build of the build-time helpers needs the Linux build's packages; the cross-build
# needs MinGW-w64 (build-qt.sh installs it), Wine to run tests, NSIS for the installer, icoutils
# to read the program's resources and Xvfb for the window under Wine.
tools/install-deps.sh run
tools/install-packages.sh wine wine64 nsis icoutils xvfb xauth

stage "Qt for Windows"
qt_prefix="$("$here/build-qt.sh" | tail -1)"
echo "Qt: $qt_prefix" >&2

stage "Configure"
# shellcheck source-path=SCRIPTDIR source=host-qt.sh
source "$here/host-qt.sh"
cmake -S . -B build-windows -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$here/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    "${qt_host_options[@]}" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null

stage "Build"
cmake --build build-windows --parallel 2

stage "Installer"
cmake --build build-windows --target package >/dev/null
ls build-windows/orvix-test-server-*-win64.exe >&2

if [ -n "$run_tests" ]; then
    stage "Tests under Wine"
    ctest --test-dir build-windows --output-on-failure -j2 "$@"
fi
stage "Done"
