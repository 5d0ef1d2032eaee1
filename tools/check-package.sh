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

run_man_reading() {
    # The page as a reader sees it in an 80-column terminal. Its displays (the examples) stand
    # apart at one indentation, each introduced by a sentence ending in a colon; the shell
    # examples read as shell; one that starts the program in the background waits for the
    # readiness line before it goes on. An indentation or display left open swallows what
    # follows it, which no groff warning reports.
    local page=$out/manual-page.txt
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l \
        "$root"/usr/share/man/man1/orvix-test-server.1.gz 2>/dev/null | col -bx >"$page"
    grep -q '^EXAMPLES$' "$page" || echo "the page did not render: $(head -c 300 "$page")"
    rm -rf "$out/displays"
    mkdir -p "$out/displays"
    awk -v dir="$out/displays" '
        function indent(line) { match(line, /^ */); return RLENGTH }
        /^$/ { blank = 1; shown = 0; next }
        /^[^ ]/ { section = $0; intro = ""; blank = 0; next } # a heading, the header, the footer
        indent($0) <= 7 { intro = $0; blank = 0; next }
        blank && !shown {
            shown = ++n
            file = sprintf("%s/%02d", dir, n)
            if (section == "EXAMPLES" || section == "STARTING WITHOUT A DISPLAY")
                file = file ".sh"
            if (indent($0) != 11)
                printf "display %d (%s) is indented by %d, not 11: %s\n", n, section, indent($0), $0
            if (intro !~ /:$/)
                printf "display %d (%s) is not introduced by a sentence ending in a colon: %s\n",
                    n, section, $0
            intro = ""
        }
        shown { print substr($0, 12) > file }
        { blank = 0 }
    ' "$page"
    local display
    for display in "$out"/displays/*.sh; do
        [ -e "$display" ] || continue
        local name="display $((10#$(basename "$display" .sh)))"
        bash -n "$display" 2>&1 | sed "s|^$display: |$name, not shell: |"
        if grep -q '^orvix-test-server ' "$display" && grep -q '&$' "$display" &&
            ! grep -q "^until grep -q '^listening on '" "$display"; then
            echo "$name starts the program and goes on without waiting for its readiness line"
        fi
    done
}

check lintian run_lintian
check desktop-file-validate desktop-file-validate "$root"/usr/share/applications/*.desktop
check "appstreamcli validate --no-net" run_appstream
check "appstreamcli validate-tree --no-net" run_appstream_tree
check "man --warnings" run_man
check "manual page as read" run_man_reading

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
