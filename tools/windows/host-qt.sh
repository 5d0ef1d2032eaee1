# shellcheck shell=bash
# The build machine's own Qt, whose tools (moc, rcc, uic) the Windows builds run: Debian's
# qt6-base-dev-tools. Sourced by build.sh and build-qt.sh, which pass these to CMake.
# shellcheck disable=SC2034 # used by the scripts that source this file
qt_host_options=(
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
)
