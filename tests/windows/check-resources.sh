#!/usr/bin/env bash
# Reads the resources of the built Windows program with wrestool (icoutils) and checks what
# Explorer and the loader use: icon group 102 with the picture at the usual sizes, and the
# manifest (resource 1) asking to run as the invoking user without UI access.
#   check-resources.sh orvix-test-server.exe <source folder>
set -euo pipefail
exe="$1"
src="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "no program at $exe"

list="$(wrestool --list "$exe")"
echo "$list"
grep -q -- '--type=14 --name=102 --language=1033' <<<"$list" || fail "no icon group 102 (language 1033)"
grep -q -- '--type=24 --name=1 ' <<<"$list" || fail "no manifest resource 1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The icon group as an .ico file: which sizes it holds, each a 32-bit picture.
wrestool --extract --type=group_icon --name=102 --output="$work/group.ico" "$exe"
sizes="$(icotool --list "$work/group.ico")"
echo "$sizes"
for size in 16 24 32 48 256; do
    grep -q -- "--width=$size --height=$size --bit-depth=32" <<<"$sizes" ||
        fail "icon group 102 has no ${size}x${size} 32-bit picture"
done
# The whole picture is icon resource 1.
wrestool --extract --type=icon --name=1 --raw "$exe" >"$work/icon1"
[ "$(head -c 8 "$work/icon1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "icon resource 1 is not a PNG"
[ "$(od -An -tu1 -j16 -N8 "$work/icon1" | tr -s ' ' | sed 's/^ //')" = "0 0 1 81 0 0 1 81" ] ||
    fail "icon resource 1 is not the 337 x 337 picture"

# The small sizes are the pictures drawn for them, not the big one scaled.
for size in 16 24; do
    found=""
    for name in $(wrestool --list --type=icon "$exe" | sed -n 's/.*--name=\([0-9]*\).*/\1/p'); do
        wrestool --extract --type=icon --name="$name" --raw "$exe" >"$work/icon"
        if cmp -s "$work/icon" "$src/app/images/orvix_$size.png"; then
            found=1
        fi
    done
    [ -n "$found" ] || fail "the ${size}x${size} icon is not app/images/orvix_$size.png"
done

wrestool --extract --type=24 --name=1 --raw "$exe" >"$work/manifest.xml"
tr -s ' \t\r\n' ' ' <"$work/manifest.xml" |
    grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' ||
    fail "the manifest does not ask for asInvoker without UI access"
echo "resources OK"
