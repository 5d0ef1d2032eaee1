#!/usr/bin/env bash
# The one place where the repository's scripts install Debian packages or run a command as root;
# quiet and quick when nothing is missing.
#   tools/install-packages.sh PACKAGE...      installs those of the packages not installed yet
#   tools/install-packages.sh --root CMD...   runs CMD as root
# As root it runs apt-get (or CMD) itself, otherwise through sudo. Without root and without sudo
# it says what to run as root instead, and fails.
set -euo pipefail
# apt-get and the package scripts it runs ask nothing, here and for the --root commands.
export DEBIAN_FRONTEND=noninteractive

# Sets `as_root` to the prefix that runs a command as root, or explains and fails.
become_root() {
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null; then
        as_root=(sudo)
    else
        printf '%s\n' "$1" "(Not running as root, and sudo is not installed.)" >&2
        exit 1
    fi
}

if [ "${1:-}" = "--root" ]; then
    shift
    become_root "This step needs root; run as root, then run this again:
  $*"
    exec "${as_root[@]}" "$@"
fi

missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
advice="Missing Debian packages: ${missing[*]}
Install them as root, then run this again:
  apt-get install ${missing[*]}"
become_root "$advice"
echo "Installing: ${missing[*]}" >&2
if ! "${as_root[@]}" apt-get update -qq ||
    ! "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "$advice" >&2
    exit 1
fi
