#!/usr/bin/env bash
# Builds a static, minimal Qt for x86_64-w64-mingw32 from Debian's source of the very Qt the
# Linux build uses, once per machine, into a cache folder outside the repository.
# Prints the install prefix as its last line of output.
#   tools/windows/build-qt.sh            build if missing, print the prefix
# ORVIX_CACHE_DIR moves the cache (default: ~/.cache/orvix-test-server).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

as_root() { "$here/../install-packages.sh" --root "$@"; }
# shellcheck source-path=SCRIPTDIR source=host-qt.sh
source "$here/host-qt.sh"

# The options the cache is keyed by; change one and a new Qt is built beside the old.
qt_options=(
    -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    # Without OpenGL, 6.4's Windows plugin still compiles its dynamic-GL path unless told not to.
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
    # The Schannel TLS backend builds even with SSL off, and then fails to compile.
    -DFEATURE_printsupport=OFF -DFEATURE_ssl=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON
    # Debian's source lacks wintab.h, which tablet support includes.
    -DFEATURE_tabletevent=OFF
    # Without Direct2D, 6.4 still enables directwrite3, whose static font database fails to link.
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
)

"$here/../install-packages.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake \
    ninja-build dpkg-dev qt6-base-dev qt6-base-dev-tools xz-utils

qt_package_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
qt_version="${qt_package_version%%[-+]*}"
key="$(printf '%s\n' "${qt_options[@]}" | sha256sum | cut -c1-8)"
cache="${ORVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvix-test-server}"
prefix="$cache/qt-$qt_version-mingw64-$key"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# One build per prefix at a time: a second run waits for the first and then finds its result.
mkdir -p "$cache"
exec 9>"$prefix.lock"
if ! flock -n 9; then
    echo "Another run is building Qt into $prefix; waiting for it" >&2
    flock 9
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work="$cache/qt-$qt_version-mingw64-$key.work"
mkdir -p "$work"
cd "$work"

# The source comes from the machine's own Debian archive: add a source entry for each binary
# entry already configured, in each of the two formats apt reads, where it has none yet.
if ! ls qt6-base-*/ >/dev/null 2>&1; then
    fetch_source() { apt-get source --download-only qt6-base="$qt_package_version" >/dev/null; }
    if ! fetch_source 2>/dev/null; then
        src_sources=/etc/apt/sources.list.d/orvix-deb-src.sources # deb822, from *.sources
        src_list=/etc/apt/sources.list.d/orvix-deb-src.list       # one-line, from sources.list
        added=""
        if [ ! -f "$src_sources" ]; then
            echo "Adding source entries for the configured Debian archive ($src_sources)" >&2
            {
                for f in /etc/apt/sources.list.d/*.sources; do
                    if [ -f "$f" ] && grep -q 'debian' "$f"; then
                        sed -n '/^Types:/,$p' "$f" | sed 's/^Types:.*/Types: deb-src/'
                        echo
                    fi
                done
            } | as_root tee "$src_sources.tmp" >/dev/null
            as_root mv "$src_sources.tmp" "$src_sources"
            added=1
        fi
        if [ -f /etc/apt/sources.list ] && [ ! -f "$src_list" ]; then
            echo "Adding source entries for the configured Debian archive ($src_list)" >&2
            { grep -E '^deb[[:space:]]' /etc/apt/sources.list || true; } |
                sed 's/^deb /deb-src /' | as_root tee "$src_list.tmp" >/dev/null
            as_root mv "$src_list.tmp" "$src_list"
            added=1
        fi
        if [ -n "$added" ]; then
            as_root apt-get update -qq
        fi
        fetch_source
    fi
    dpkg-source -x qt6-base_*.dsc >/dev/null
fi
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)"

echo "Configuring Qt $qt_version for Windows (x86_64-w64-mingw32) in $work/build" >&2
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
    "${qt_host_options[@]}" \
    "${qt_options[@]}" >"$work/configure.log" 2>&1 || {
    tail -50 "$work/configure.log" >&2
    exit 1
}
echo "Building Qt (about half an hour on two cores; once per machine)" >&2
cmake --build "$work/build" >"$work/build.log" 2>&1 || {
    tail -50 "$work/build.log" >&2
    exit 1
}
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
    tail -50 "$work/install.log" >&2
    exit 1
}
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
