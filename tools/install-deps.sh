#!/usr/bin/env bash
# Installs the Debian packages that are missing; quiet and quick when all are present.
#   tools/install-deps.sh run          what building and running the program needs (./run.sh)
#   tools/install-deps.sh [test]       that, and what the tests, the packaging check and the
#                                      benchmarks need on top (./test.sh)
#   tools/install-deps.sh --list WHAT  prints the packages of run or test, one a line, and
#                                      installs nothing
set -euo pipefail
here="$(dirname "$0")"
list=""
if [ "${1:-}" = "--list" ]; then
    list=1
    shift
fi
what="${1:-test}"

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev)
case "$what" in
run) ;;
test)
    packages+=(libbenchmark-dev locales
        # the packaging test: the package, its metadata and the manual page checked
        dpkg-dev file lintian appstream desktop-file-utils man-db groff-base
        # the CI recipes' tests drive the program with nc and with Python; so do the
        # reproducibility tests
        netcat-openbsd python3
        # the container image's test: mmdebstrap builds the image, podman loads it
        mmdebstrap podman
        # the Python kit's tests: pytest, and its xdist plugin for tests run in parallel
        python3-pytest python3-pytest-xdist
        # the sources' checks: the shell scripts and the C++ format
        shellcheck clang-format)
    ;;
*)
    echo "usage: tools/install-deps.sh [--list] [run|test]" >&2
    exit 2
    ;;
esac
if [ -n "$list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi
"$here/install-packages.sh" "${packages[@]}"

# A comma-decimal locale, so that the tests can show the output does not depend on the locale.
if [ "$what" = test ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    "$here/install-packages.sh" --root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
