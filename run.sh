#!/usr/bin/env bash
# Installs what building and running need (if missing; the tests' packages are test.sh's),
# builds and starts the server. Arguments go to the program (for example:
# ./run.sh -platform offscreen).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default --target orvix-test-server
exec build/app/orvix-test-server "$@"
