#!/usr/bin/env bash
# The install scripts in a fake system where nothing is installed: ./run.sh asks only for what
# building and running need, ./test.sh for the tests' packages too; without root and without
# sudo the one install helper names the packages and fails; with sudo it goes through sudo, as
# root straight to apt-get.
#   install-scripts-test.sh <source folder>
# The fakes' bodies expand when they run, not here.
# shellcheck disable=SC2016
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A PATH of its own: the few real tools the scripts use, and fakes for the rest.
bin=$work/bin
mkdir -p "$bin"
for tool in bash env dirname grep cat; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
fake() { # name, body
    printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$bin/$1"
    chmod +x "$bin/$1"
}
fake dpkg-query 'exit 1'                      # nothing is installed
fake locale 'exit 0'                          # no locales
fake apt-get 'echo "apt-get $*" >>"$LOG"'
fake id 'echo "${FAKE_UID:-1000}"'
export LOG=$work/log
run() { # what to run, in the fake system, from the source folder
    (cd "$src" && env -i PATH="$bin" LOG="$LOG" FAKE_UID="${FAKE_UID:-}" "$@")
}

# names WORD LIST: whether the blank-separated LIST has WORD as one of its words.
names() { [[ " $2 " == *" $1 "* ]]; }

# The package lists, as the install helper itself states them.
mapfile -t run_packages < <("$src/tools/install-deps.sh" --list run)
mapfile -t test_packages < <("$src/tools/install-deps.sh" --list test)
if [ ${#run_packages[@]} -eq 0 ] || [ ${#test_packages[@]} -le ${#run_packages[@]} ]; then
    fail "install-deps.sh --list: run: ${run_packages[*]}; test: ${test_packages[*]}"
fi
test_only=()
for p in "${test_packages[@]}"; do
    names "$p" "${run_packages[*]}" || test_only+=("$p")
done

# Not root, no sudo: a message that names the packages; non-zero exit; nothing built or run.
if out="$(run ./run.sh 2>&1)"; then fail "run.sh went on without its packages: $out"; fi
grep -q '^  apt-get install .*cmake' <<<"$out" || fail "run.sh gives no command: $out"
grep -q 'sudo is not installed' <<<"$out" || fail "run.sh does not say why: $out"
asked="$(grep '^Missing Debian packages: ' <<<"$out")" || fail "run.sh: $out"
for p in "${run_packages[@]}"; do
    names "$p" "$asked" || fail "run.sh does not install $p: $asked"
done
for p in "${test_only[@]}"; do
    if names "$p" "$asked"; then fail "run.sh installs $p, which only the tests need"; fi
done
if out="$(run ./test.sh 2>&1)"; then fail "test.sh went on without its packages: $out"; fi
asked="$(grep '^Missing Debian packages: ' <<<"$out")" || fail "test.sh: $out"
for p in "${test_packages[@]}"; do
    names "$p" "$asked" || fail "test.sh does not install $p: $asked"
done
if out="$(run tools/install-packages.sh --root localedef -i de_DE 2>&1)"; then
    fail "--root ran without root: $out"
fi
grep -q 'localedef -i de_DE' <<<"$out" || fail "--root does not say what to run: $out"
[ ! -e "$LOG" ] || fail "apt-get ran: $(cat "$LOG")"

# With sudo: through sudo. As root: apt-get itself.
fake sudo 'echo "sudo $*" >>"$LOG"'
run tools/install-packages.sh hello >/dev/null 2>&1 || fail "with sudo: failed"
grep -qx 'sudo apt-get install -y -qq --no-install-recommends hello' "$LOG" || fail "$(cat "$LOG")"
rm -f "$LOG"
FAKE_UID=0 run tools/install-packages.sh hello >/dev/null 2>&1 || fail "as root: failed"
grep -qx 'apt-get install -y -qq --no-install-recommends hello' "$LOG" || fail "$(cat "$LOG")"
echo "install scripts: ok"
