#!/usr/bin/env bash
# Installs what is missing (the build's packages and the tests' own), builds everything and runs
# the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default
# Headless, output of failures, two at a time: the preset's settings.
ctest --preset default "$@"
