#!/usr/bin/env bash
# measure_library_typing.sh <vek> [<vek> ...]: how quickly the library
# window's result list answers typing while the library works, and what the
# main thread spends while the library analyses, on a private Xvfb screen
# with a private PulseAudio null sink. Several programs (for example an older
# build, today's and a changed one) are measured in turn in the same run,
# each in a fresh home folder with a copy of the same library.
#
# Each program, after its start has settled and the keys below were typed
# once unmeasured:
# 1. File > Rescan while the music folder holds 4,000 new short files (one
#    half-second WAV, linked 4,000 times), then keys typed into the search;
# 2. File > Analyze all tracks (those 4,000 files): the main thread's CPU
#    (its run time as the scheduler counts it) over SECONDS_MEASURED seconds
#    without input, then keys typed again.
# A key's time runs from just before xdotool sends it until the pixels of the
# result list (the library window less its top 220 and bottom 90 rows) first
# change, read from Xvfb's frame buffer file (screen_change.py). The keys are
# z, y, BackSpace, BackSpace, twice: each gives another result than the one
# before, and the search is empty again after them. Printed per program and
# phase: the first three keys' mean, the worst key, every key.
#
# Options (environment): LIBRARY_DB (default: a library of 100,000 tracks
# made once with bench_library_search, kept as build/release/library-100k.db;
# its files do not exist, so the start's scan marks those tracks missing),
# SEARCH_BENCH (that program; default build/release/bench/bench_library_search),
# SECONDS_MEASURED (default 20), ROUNDS (default 1: each program measured
# that many times, in turn), LOG_FOLDER (each run's log kept there as
# <n>.log). Needs Xvfb, xdotool, pulseaudio, sox and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/private_desktop.sh"

measured=${SECONDS_MEASURED:-20}
rounds=${ROUNDS:-1}
log_folder=${LOG_FOLDER:-}
[ -z "$log_folder" ] || mkdir -p "$log_folder"
library_db=${LIBRARY_DB:-$root/build/release/library-100k.db}
search_bench=${SEARCH_BENCH:-$root/build/release/bench/bench_library_search}
for tool in Xvfb xdotool pulseaudio sox python3; do
  command -v "$tool" >/dev/null || { echo "measure_library_typing: $tool is missing" >&2; exit 2; }
done
[ $# -ge 1 ] || { echo "usage: measure_library_typing.sh <vek> [<vek> ...]" >&2; exit 2; }
if [ ! -f "$library_db" ]; then
  [ -x "$search_bench" ] || { echo "measure_library_typing: no $library_db and no $search_bench to make it" >&2; exit 2; }
  VEK_BENCH_LIBRARY_DB="$library_db" VEK_BENCH_PRINT_SQL=1 "$search_bench" >/dev/null
fi

work=$(mktemp -d /tmp/measure-typing-XXXXXX)
xvfb_pid=""
pulse_pid=""
vek_pid=""
cleanup() {
  [ -n "$vek_pid" ] && kill -9 "$vek_pid" 2>/dev/null && wait "$vek_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/fb"
export XVFB_FBDIR="$work/fb"
start_private_desktop "$work"
screen="$XVFB_FBDIR/Xvfb_screen0"
sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 0.5 sine 440 vol 0.1

# Run time in nanoseconds of the whole process, or of one thread.
process_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
thread_ns() { cut -d' ' -f1 /proc/"$1"/task/"$1"/schedstat 2>/dev/null || echo 0; }
# Fails the run, with the program's log, when the program has ended.
alive() {
  kill -0 "$vek_pid" 2>/dev/null && return 0
  echo "measure_library_typing: $1 ended during the $2" >&2
  tail -n 20 "$work/vek.log" >&2
  exit 1
}
# Waits (60 s at most) until the process uses less than a fifth of a core
# for two seconds running: the start's scan and index build are done.
settle() {
  local calm=0 before after
  for _ in $(seq 60); do
    before=$(process_ns "$1"); sleep 1; after=$(process_ns "$1")
    if [ $((after - before)) -lt 200000000 ]; then calm=$((calm + 1)); else calm=0; fi
    [ "$calm" -ge 2 ] && return 0
  done
  echo "measure_library_typing: $2 did not settle" >&2
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null || true; }
# menu <window> <entry>: opens the File menu and chooses its entry (0 first).
menu() {
  click "$1" 30 20
  sleep 0.4
  click "$1" 80 $((40 + 44 * $2 + 22))
}
# The keys, each timed to the list's change; prints "mean3 worst all...".
type_keys() {
  local win=$1 x y w h times=()
  eval "$(xdotool getwindowgeometry --shell "$win")"
  x=$X; y=$((Y + 220)); w=$WIDTH; h=$((HEIGHT - 220 - 90))
  # Keys go through XTEST to the focused window: SDL drops a sent Backspace.
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  for key in z y BackSpace BackSpace z y BackSpace BackSpace; do
    times+=("$(python3 "$here/screen_change.py" "$screen" "$x" "$y" "$w" "$h" 10 -- \
      xdotool key --clearmodifiers "$key")")
    sleep 0.3
  done
  printf '%s\n' "${times[@]}" | awk '
    { all = all " " $1; if ($1 == "timeout") { late++; v = 10000 } else v = $1
      if (NR <= 3) first += v; if (v > worst) worst = v }
    END { printf "%.0f ms (worst %.0f) [%s ]%s", first / 3, worst, all, late ? " " late " timed out" : "" }'
}

printf '%-28s %-44s %-44s %s\n' program "rescan adding 4,000: keys" "analysis: keys" "analysis: ui CPU in ${measured} s"
programs=()
for _ in $(seq "$rounds"); do programs+=("$@"); done
run=0
for vek in "${programs[@]}"; do
  run=$((run + 1))
  home="$work/home-$run"
  music="$work/music-$run"
  mkdir -p "$home/.local/share/vek" "$music"
  cp "$library_db" "$home/.local/share/vek/library.db"
  : >"$work/vek.log"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$vek" --add-folder "$music" >>"$work/vek.log" 2>&1 &
  vek_pid=$!
  library=$(window 'Library')
  [ -n "$library" ] || { echo "measure_library_typing: no library window from $vek" >&2; cat "$work/vek.log" >&2; exit 1; }
  settle "$vek_pid" "$vek"
  # The keys once unmeasured: the first searches of a run read the full-text
  # index from the disk, whatever the library does meanwhile.
  type_keys "$library" >/dev/null
  alive "$vek" start

  for i in $(seq 4000); do ln "$work/short.wav" "$music/short$i.wav"; done
  menu "$library" 1
  sleep 0.5
  rescan_keys=$(type_keys "$library")
  settle "$vek_pid" "$vek"
  alive "$vek" rescan

  menu "$library" 2
  sleep 2
  before=$(thread_ns "$vek_pid"); sleep "$measured"; after=$(thread_ns "$vek_pid")
  ui_cpu=$(awk -v d=$((after - before)) -v s="$measured" 'BEGIN { printf "%.2f s (%.1f %%)", d / 1e9, d / 1e7 / s }')
  analysis_keys=$(type_keys "$library")
  alive "$vek" analysis
  printf '%-28s %-44s %-44s %s\n' "$vek" "$rescan_keys" "$analysis_keys" "$ui_cpu"

  kill "$vek_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$vek_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$vek_pid" 2>/dev/null || true
  wait "$vek_pid" 2>/dev/null || true
  vek_pid=""
  rm -rf "$home" "$music"
  [ -z "$log_folder" ] || cp "$work/vek.log" "$log_folder/$run.log"
done
