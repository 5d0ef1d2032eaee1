#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libbenchmark-dev
          locales dpkg-dev file
          # the packaging test: the package, its metadata and the man page checked
          lintian appstream desktop-file-utils man-db groff-base
          netcat-openbsd) # the CI recipe's test drives the program with nc
"$(dirname "$0")/install-packages.sh" "${packages[@]}"

# A comma-decimal locale, so that the tests can show the output does not depend on the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
