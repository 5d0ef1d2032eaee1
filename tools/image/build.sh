#!/usr/bin/env bash
# Builds the container image of the program without a window, as an OCI image archive that
# `podman load` and `docker load` take, from Debian's archive alone: no registry, no base image.
#   tools/image/build.sh --output FILE [--build DIR] [--tag NAME:TAG]
# --build: the CMake build to take the program from (default build/, configured and built here
# if it is not); --tag: the name the loaded image gets (default orvix-test-server:VERSION).
#
# The root file system is the Debian package's headless program and the Debian packages of the
# libraries it links, extracted by mmdebstrap (no shell, no package manager), plus a user of its
# own. Two builds of one commit on one machine give the same digest while the archive serves
# the same package versions: file times are clamped to SOURCE_DATE_EPOCH (the commit's time
# unless set), entries sorted, owners fixed, apt's state and logs left out.
# Exit status 77: what the build needs (the tools, Debian's archive) cannot be had here.
set -euo pipefail
umask 022
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

usage() {
    echo "usage: tools/image/build.sh --output FILE [--build DIR] [--tag NAME:TAG]" >&2
    exit 2
}
output="" build="$repo/build" tag=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
    --output) output=$2 ;;
    --build) build=$2 ;;
    --tag) tag=$2 ;;
    *) usage ;;
    esac
    shift 2
done
[ -n "$output" ] || usage
output="$(realpath -m "$output")"
build="$(realpath -m "$build")"

# What the image is, here and nowhere else (tools/image/Containerfile says the same for an
# engine's build, and the image test holds the two together).
program=/usr/bin/orvix-test-server-headless
uid=10001
stream_port=4242
control_port=4243
# The control channel listens beyond the container's loopback, so that a CI job outside can
# drive the server through the published port; the container's network is the job's own.
entrypoint=("$program" --port "$stream_port" --control-port "$control_port"
    --control-listen 0.0.0.0)
health=("$program" --probe "$control_port")

stage_start=$SECONDS
stage() {
    echo "=== $1 (after $((SECONDS - stage_start)) s) ===" >&2
}

stage "Tools"
# mmdebstrap makes the root, dpkg-shlibdeps names the libraries' packages, Python writes the
# archive. As root mmdebstrap extracts directly; otherwise it needs user namespaces (uidmap).
tools=(mmdebstrap dpkg-dev python3)
[ "$(id -u)" -eq 0 ] || tools+=(uidmap)
if ! "$repo/tools/install-packages.sh" "${tools[@]}"; then
    echo "tools/image/build.sh: cannot install ${tools[*]}" >&2
    exit 77
fi

stage "Program and Debian package"
if [ ! -f "$build/CMakeCache.txt" ]; then
    "$repo/tools/install-deps.sh" run
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# What the package installs; nothing when it is built already.
cmake --build "$build" --target orvix-test-server orvix-test-server-headless \
    orvix_desktop_icons orvix_linux_docs
work="$build/image"
mkdir -p "$work/deb"
debs=("$work"/deb/*.deb)
if [ ! -f "${debs[0]}" ] || [ "$build/app/orvix-test-server-headless" -nt "${debs[0]}" ]; then
    rm -f "$work"/deb/*.deb
    cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; exit 1; }
    debs=("$work"/deb/*.deb)
fi
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
[ -n "$tag" ] || tag="orvix-test-server:$version"

# The packages of the libraries the program links, as Debian names them: dpkg-shlibdeps reads
# the package unpacked where a source package would have built it.
package="$work/shlibs/debian/orvix-test-server"
rm -rf "$work/shlibs"
mkdir -p "$work/shlibs/debian"
dpkg-deb -R "$deb" "$package"
printf 'Source: orvix-test-server\n\nPackage: orvix-test-server\nArchitecture: any\n' \
    >"$work/shlibs/debian/control"
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O "debian/orvix-test-server$program")"
depends="${depends#shlibs:Depends=}"
packages="$(sed -e 's/([^)]*)//g' -e 's/|[^,]*//g' -e 's/ //g' <<<"$depends")"
echo "libraries from: $packages" >&2

stage "Root file system"
root="$work/root"
rm -rf "$root"
# shellcheck source=/dev/null
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
# Packages already fetched are kept beside the build and offered again, so that a second
# build downloads nothing that has not changed. ORVIX_IMAGE_MIRROR: another Debian mirror (or
# a sources.list file), as mmdebstrap takes it; by default Debian's, with updates and security.
mkdir -p "$work/apt-cache"
mirrors=()
[ -z "${ORVIX_IMAGE_MIRROR:-}" ] || mirrors=("$ORVIX_IMAGE_MIRROR")
# The hooks' "$1" is the root, for mmdebstrap to fill in.
# shellcheck disable=SC2016
if ! mmdebstrap --variant=extract --include="$packages" \
    --aptopt='APT::Install-Recommends "false"' \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
    --setup-hook="sync-in '$work/apt-cache' /var/cache/apt/archives" \
    --customize-hook="sync-out /var/cache/apt/archives '$work/apt-cache'" \
    "$suite" "$root" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1; then
    cat "$work/mmdebstrap.log" >&2
    unreachable='apt-get update .*failed\|Could not resolve\|Failed to fetch'
    if grep -q "$unreachable" "$work/mmdebstrap.log"; then
        echo "tools/image/build.sh: Debian's archive cannot be reached from here" >&2
        exit 77
    fi
    exit 1
fi
rm -f "$work"/apt-cache/lock
rm -rf "$work"/apt-cache/partial

# What the program never reads: apt's and dpkg's state (nothing here installs), logs, the
# host's name and resolver (the engine provides both), documentation but the copyright
# files, translations, manual pages, the debugger's and build tools' helpers; iconv's
# converters (Qt converts text with ICU, and the program writes ASCII) and the MIME database
# (it never asks for a file's type), which would take the image past its size. The device
# nodes come from the engine too.
(
    cd "$root"
    rm -rf etc/apt etc/dpkg etc/fstab etc/hostname etc/resolv.conf var/cache var/lib/apt \
        var/lib/dpkg var/log dev/* \
        usr/share/man usr/share/info usr/share/locale usr/share/lintian usr/share/doc-base \
        usr/share/gdb usr/share/gcc usr/share/bug usr/share/pkgconfig usr/share/mime \
        usr/lib/*/gconv
    find usr/share/doc -mindepth 1 ! -type d ! -name copyright -delete
    find usr/share/doc -mindepth 1 -type d -empty -delete
)
install -D -m 0755 "$package$program" "$root$program"
install -D -m 0644 "$package/usr/share/doc/orvix-test-server/copyright" \
    "$root/usr/share/doc/orvix-test-server/copyright"
mkdir -p "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/etc"
chmod 1777 "$root/tmp"
# The user the program runs as; no shell, no home.
cat >"$root/etc/passwd" <<EOF
root:x:0:0:root:/root:/usr/sbin/nologin
orvix:x:$uid:$uid:ORVIX Test Server:/nonexistent:/usr/sbin/nologin
EOF
cat >"$root/etc/group" <<EOF
root:x:0:
orvix:x:$uid:
EOF

stage "Archive"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}"
revision="$(git -C "$repo" rev-parse HEAD)"
json_list() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$@"; }
cat >"$work/config.json" <<EOF
{
  "architecture": "$(dpkg --print-architecture)",
  "os": "linux",
  "config": {
    "User": "$uid:$uid",
    "Entrypoint": $(json_list "${entrypoint[@]}"),
    "Env": ["PATH=/usr/bin:/bin"],
    "WorkingDir": "/",
    "ExposedPorts": {"$stream_port/tcp": {}, "$control_port/tcp": {}},
    "StopSignal": "SIGTERM",
    "Healthcheck": {
      "Test": $(json_list CMD "${health[@]}"),
      "Interval": 10000000000,
      "Timeout": 3000000000,
      "StartPeriod": 2000000000,
      "Retries": 3
    },
    "Labels": {
      "org.opencontainers.image.title": "ORVIX Test Server",
      "org.opencontainers.image.version": "$version",
      "org.opencontainers.image.revision": "$revision"
    }
  }
}
EOF
digest="$(python3 "$here/oci-archive.py" --root "$root" --config "$work/config.json" \
    --epoch "$epoch" --tag "$tag" --output "$output")"
stage "Done"
echo "image: $output ($tag, $(stat -c %s "$output") bytes)"
echo "digest: $digest"
