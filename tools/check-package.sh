#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as a distribution would: lintian
# on the package, then the desktop entry, the AppStream metadata and the manual page as the
# package installs them. Any finding fails the check.
# Usage: check-package.sh <cpack> <build dir> [lintian tags to accept, comma-separated]
# The run_ functions below are called through check, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -euo pipefail
cpack=$1
build=$2
accepted=${3:-}

for tool in lintian appstreamcli desktop-file-validate man dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing: $tool (tools/install-deps.sh installs it)"
        exit 1
    fi
done

out=$build/package-check
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
debs=("$out"/*.deb)
deb=${debs[0]}
root=$out/root
dpkg-deb -x "$deb" "$root"

failed=0
# Runs a check; its output, if any, is a finding.
check() {
    local name=$1
    shift
    local output status=0
    output=$("$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ] || [ -n "$output" ]; then
        echo "--- $name: findings (exit status $status)"
        echo "$output"
        failed=1
    else
        echo "--- $name: clean"
    fi
}

# Each runs one tool and prints only what it found.
run_lintian() {
    local args=(--fail-on 'error,warning') output status=0
    [ -z "$accepted" ] || args+=(--suppress-tags "$accepted")
    output=$(lintian "${args[@]}" "$deb" 2>&1) || status=$?
    # Said when run as root; nothing to do with the package.
    grep -v '^running with root privileges' <<<"$output" || true
    return "$status"
}
run_appstream() {
    local output status=0
    output=$(appstreamcli validate --no-net --strict \
        "$root"/usr/share/metainfo/*.metainfo.xml 2>&1) || status=$?
    # A clean result still says so in one line, its mark spelt as the locale allows.
    grep -v -e '^[^[:space:]]* *Validation was successful\.$' -e '^$' <<<"$output" || true
    return "$status"
}
run_appstream_tree() {
    # The metadata together with what it names: the desktop entry and its icon.
    local output status=0
    output=$(appstreamcli validate-tree --no-net --strict "$root" 2>&1) || status=$?
    grep -v -e '^[^[:space:]]* *Validation was successful\.$' -e '^$' <<<"$output" || true
    return "$status"
}
run_man() {
    # As lintian renders manual pages, every groff warning reported.
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$root"/usr/share/man/man1/orvix-test-server.1.gz >/dev/null
}

check lintian run_lintian
check desktop-file-validate desktop-file-validate "$root"/usr/share/applications/*.desktop
check "appstreamcli validate --no-net" run_appstream
check "appstreamcli validate-tree --no-net" run_appstream_tree
check "man --warnings" run_man

# The release named by the changelog, the metadata and the manual page is the package's version.
version=$(dpkg-deb -f "$deb" Version)
changelogVersion=$(zcat "$root"/usr/share/doc/orvix-test-server/changelog.gz | head -n1 |
    sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
metainfoVersion=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$root"/usr/share/metainfo/*.metainfo.xml | head -n1)
manVersion=$(zcat "$root"/usr/share/man/man1/orvix-test-server.1.gz |
    sed -n 's/^\.TH .*"orvix-test-server \([^"]*\)".*/\1/p')
for found in "changelog $changelogVersion" "metainfo $metainfoVersion" "manual page $manVersion"; do
    if [ "${found##* }" != "$version" ]; then
        echo "--- version: the $found, the package $version"
        failed=1
    fi
done

exit "$failed"
