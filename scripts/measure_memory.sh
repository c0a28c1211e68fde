#!/usr/bin/env bash
# measure_memory.sh <vek> <bench_library_search>: vek's resident memory when
# idle, with an empty library and with the benchmark's library of 100,000
# tracks (its paths pointed at real empty files, so that none is missing),
# each run in a fresh home folder on a private Xvfb screen of 1920 x 1080
# with a private PulseAudio null sink. A run's figure is VmRSS once it has
# stayed within 1 MB for 8 seconds after "vek: ready"; rounds alternate the
# two libraries and the medians are printed at the end.
#
# Options (environment): RUNS (default 3), SDL_RENDER_DRIVER (passed on),
# KEEP_LIBRARY (a database file to make once and reuse between calls).
# Needs Xvfb, pulseaudio and sqlite3.
set -euo pipefail
. "$(dirname "$0")/private_desktop.sh"

runs=${RUNS:-3}
[ $# -ge 2 ] || { echo "usage: measure_memory.sh <vek> <bench_library_search>" >&2; exit 2; }
vek=$1
bench=$2
for tool in Xvfb pulseaudio sqlite3; do
  command -v "$tool" >/dev/null || { echo "measure_memory: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
vek_pid=""
cleanup() {
  [ -n "$vek_pid" ] && kill "$vek_pid" 2>/dev/null || true
  # Each server ends before its folder goes: a closing PulseAudio still writes there.
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The library: the benchmark's file, its paths moved to empty files that exist.
library=${KEEP_LIBRARY:-$work/library.db}
files="$(dirname "$library")/library-files"
if [ ! -s "$library" ]; then
  VEK_BENCH_LIBRARY_DB="$library" VEK_BENCH_PRINT_SQL=1 "$bench" >/dev/null
  sqlite3 "$library" "UPDATE tracks SET path = '$files/' || id || '.mp3', file_name = id || '.mp3';"
fi
mkdir -p "$files"
(cd "$files" && sqlite3 "$library" "SELECT id || '.mp3' FROM tracks;" | xargs touch)

start_private_desktop "$work"
export SDL_VIDEO_DRIVER=x11

# resident_when_idle <library or ""> : VmRSS in MB once steady, in `rss`.
run=0
resident_when_idle() {
  run=$((run + 1))
  local home="$work/home-$run" log="$work/stderr-$run"
  mkdir -p "$home/bin" "$home/.local/share/vek"
  if [ -n "$1" ]; then cp "$1" "$home/.local/share/vek/library.db"; fi
  # No dialog helper on PATH: the first start's folder question stays away.
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" PATH="$home/bin" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$vek" 2>"$log" >/dev/null &
  vek_pid=$!
  until grep -qx "vek: ready" "$log"; do
    kill -0 "$vek_pid" 2>/dev/null || { echo "vek ended before it was ready:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.2
  done
  local samples=() low high
  while true; do
    sleep 1
    samples+=("$(awk '/^VmRSS:/ { print $2 }' /proc/"$vek_pid"/status)")
    if [ "${#samples[@]}" -ge 8 ]; then
      read -r low high < <(printf '%s\n' "${samples[@]: -8}" | sort -n | sed -n '1p;$p' | paste -sd' ')
      [ $((high - low)) -le 1024 ] && break
    fi
    [ "${#samples[@]}" -ge 120 ] && break
  done
  rss=$(awk -v kb="${samples[-1]}" 'BEGIN { printf "%.1f", kb / 1024 }')
  kill "$vek_pid" 2>/dev/null || true
  wait "$vek_pid" 2>/dev/null || true
  vek_pid=""
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

empty=()
full=()
for round in $(seq "$runs"); do
  echo "round $round: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  resident_when_idle ""
  empty+=("$rss")
  echo "round $round: empty library ${rss} MB resident"
  resident_when_idle "$library"
  full+=("$rss")
  echo "round $round: 100,000 tracks ${rss} MB resident"
done
e=$(printf '%s\n' "${empty[@]}" | median)
f=$(printf '%s\n' "${full[@]}" | median)
echo "median: empty ${e} MB, 100,000 tracks ${f} MB, added $(awk -v e="$e" -v f="$f" 'BEGIN { printf "%.1f", f - e }') MB"
