#!/usr/bin/env bash
# Installs what building and running need (if missing; the tests' packages are test.sh's),
# builds and starts the server. Arguments go to the program (for example:
# ./run.sh -platform offscreen).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target orvix-test-server
exec build/app/orvix-test-server "$@"
