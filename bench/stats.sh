# shellcheck shell=bash
# Figures from the load client's reports ("key value" lines), shared by bench/run.sh and
# bench/before-after.sh. Sourced, not run. A figure a run did not report is "-".

# get file key: the value, or "-" when the run did not report it.
get() {
    awk -v k="$2" '$1 == k { v = $2 } END { print (v == "" ? "-" : v) }' "$1" 2>/dev/null || echo -
}

# median key files...: median of the values the files report.
median() {
    local key=$1
    shift
    for f in "$@"; do get "$f" "$key"; done | grep -v '^-$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# worst key files...: the largest value over the files (for counts of lost lines).
worst() {
    local key=$1
    shift
    for f in "$@"; do get "$f" "$key"; done | grep -v '^-$' | sort -g | tail -1 | grep . || echo -
}

# ratio a b: a / b with two decimals, "-" when either is missing or b is zero.
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-";
                                     else printf "%.2f\n", a / b }'
}
