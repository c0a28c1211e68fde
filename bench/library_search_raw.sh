#!/usr/bin/env bash
# library_search_raw.sh <bench_library_search> <database file> [runs]
#
# The reference for the search benchmark: every query of bench_library_search
# as the plain statement, run straight in the sqlite3 shell on the same
# database file (made by the benchmark when missing), then the benchmark
# itself on that file. Prints per query the median and the 99th percentile of
# CPU time in milliseconds for vek and for the shell, and vek / raw of the
# medians. The shell's time is its user plus system time per statement
# (.timer), the benchmark's its thread CPU time per search.
set -euo pipefail
bench=$1
db=$2
runs=${3:-50}
command -v sqlite3 >/dev/null || { echo "library_search_raw.sh: needs the sqlite3 shell" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

VEK_BENCH_LIBRARY_DB="$db" VEK_BENCH_PRINT_SQL=1 "$bench" >"$work/queries.tsv"

# Raw: one shell per query, the statement once to warm the cache, then timed.
while IFS=$'\t' read -r name sql; do
  {
    echo "PRAGMA cache_size = -65536;"
    echo ".output /dev/null"
    echo "$sql;"
    echo ".timer on"
    for ((i = 0; i < runs; i++)); do echo "$sql;"; done
  } | sqlite3 "$db" 2>&1 | awk -v name="$name" '
      /^Run Time:/ { n++; t[n] = ($6 + $8) * 1000 }
      END {
        if (n == 0) { printf "%s\tnan\tnan\n", name; exit }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (t[j] < t[i]) { x = t[i]; t[i] = t[j]; t[j] = x }
        m = int(0.5 * n) + 1; p = int(0.99 * n) + 1; if (p > n) p = n
        printf "%s\t%.3f\t%.3f\n", name, t[m], t[p]
      }'
done <"$work/queries.tsv" >"$work/raw.tsv"

VEK_BENCH_LIBRARY_DB="$db" VEK_BENCH_PHASES=quiet "$bench" --benchmark_format=csv 2>/dev/null >"$work/vek.csv"

# The CSV header names the counter columns; find them by name.
awk -F, -v rawfile="$work/raw.tsv" '
  BEGIN {
    while ((getline line < rawfile) > 0) { split(line, f, "\t"); rm[f[1]] = f[2]; rp[f[1]] = f[3] }
    printf "%-40s %9s %9s %9s %9s %8s\n", "query", "vek med", "vek p99", "raw med", "raw p99", "vek/raw"
  }
  /^name,/ { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
  col["name"] && NF > 3 {
    name = $col["name"]; gsub(/"/, "", name); sub(/\/iterations:.*/, "", name)
    med = $col["median_ms"]; p99 = $col["p99_ms"]
    ratio = (rm[name] > 0) ? sprintf("%.2f", med / rm[name]) : "-"
    printf "%-40s %9.3f %9.3f %9s %9s %8s\n", name, med, p99, rm[name], rp[name], ratio
  }' "$work/vek.csv"
