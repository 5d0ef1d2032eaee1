#!/usr/bin/env bash
# The project's sources as its tools check them: `shellcheck` on every shell script, `format` on
# every C++ file against .clang-format. Any finding fails.
#   tests/lint.sh shellcheck|format SOURCE_DIR
set -euo pipefail
cd "$2"
# The files git knows, or where there is no git checkout, every one below here.
files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files "$@"
        return
    fi
    for pattern in "$@"; do
        find . -path './build*' -prune -o -type f -name "$pattern" -print
    done
}
case "$1" in
shellcheck)
    { files '*.sh'; echo .ci/run; } | xargs shellcheck
    ;;
format)
    files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
    ;;
*)
    echo "usage: tests/lint.sh shellcheck|format SOURCE_DIR" >&2
    exit 2
    ;;
esac
