#!/usr/bin/env bash
# measure_startup.sh <vek> [<bench_startup_windows>]: how long vek takes from
# its start to "vek: ready" (its first complete frame of the first start's
# five windows), each run in a fresh home folder, on a private Xvfb screen of
# 1920 x 1080 with a private PulseAudio null sink; then, when given, the
# benchmark that opens the same five windows as a minimal SDL program does,
# on the same screen. Also the resident memory once ready.
#
# Options (environment): RUNS (default 5), SDL_RENDER_DRIVER (passed on).
# Needs Xvfb and pulseaudio.
set -euo pipefail
. "$(dirname "$0")/private_desktop.sh"

runs=${RUNS:-5}
[ $# -ge 1 ] || { echo "usage: measure_startup.sh <vek> [<bench_startup_windows>]" >&2; exit 2; }
vek=$1
bench=${2:-}
for tool in Xvfb pulseaudio; do
  command -v "$tool" >/dev/null || { echo "measure_startup: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_private_desktop "$work"
export SDL_VIDEO_DRIVER=x11

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  home="$work/home-$run"
  mkdir -p "$home/bin"
  fifo="$work/stderr-$run"
  mkfifo "$fifo"
  start=$(date +%s%N)
  # No dialog helper on PATH: the first start's folder question stays away.
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" PATH="$home/bin" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$vek" 2>"$fifo" >/dev/null &
  pid=$!
  ready=""
  while IFS= read -r line; do
    if [ "$line" = "vek: ready" ]; then
      ready=$(( ($(date +%s%N) - start) / 1000000 ))
      break
    fi
  done <"$fifo"
  rss=$(awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' /proc/"$pid"/status 2>/dev/null || echo "?")
  kill "$pid" 2>/dev/null || true
  cat "$fifo" >/dev/null 2>&1 &
  wait "$pid" 2>/dev/null || true
  echo "run $run: ready after ${ready:-never} ms, ${rss} MB resident"
done

if [ -n "$bench" ]; then
  "$bench" --benchmark_format=console 2>&1 | grep -E "^BM_|^-|^Benchmark"
fi
