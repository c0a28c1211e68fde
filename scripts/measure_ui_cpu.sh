#!/usr/bin/env bash
# measure_ui_cpu.sh <vek> [<vek> ...]: the CPU share of a core that vek takes
# with no input and no deck playing, then with one deck and with two decks
# playing, on a private
# Xvfb screen of 1920 x 1080 with a private PulseAudio null sink. Several
# programs (for example today's build and a changed one) are measured one
# after the other in the same run, each in a fresh home folder. Each figure is
# the whole process's share, then (ui ...) its main thread's, which runs the
# windows, and (busiest ...) the busiest other thread's, in practice the
# audio device's; the rest is the library threads. The last column is the
# resident memory while idle. Shares are of run time as
# the scheduler counts it, so a loaded machine does not blur them.
#
# Options (environment): SECONDS_MEASURED
# (default 10), ROUNDS (default 1: each program measured that many times, in
# turn, so that a change of the machine's load hits them alike),
# LIBRARY_DB (a library database copied into each fresh home folder, for
# example 100,000 tracks from bench_library_search), SDL_RENDER_DRIVER
# (passed on; "software" for SDL's software renderer), LOG_FOLDER (each run's
# log is kept there as <n>.log; with VEK_DRAW_WORK_LOG=1 passed on, the log
# holds each window's draw work per frame every five seconds, marked with the
# phase being measured). Before each phase the sink's recording confirms
# what plays: nothing while idle, deck 1's 440 Hz alone, then with deck 2's
# 550 Hz (tone_levels.py); a program that plays anything else is not
# measured. Needs Xvfb, xdotool, pulseaudio, parec, sox and python3.
set -euo pipefail
. "$(dirname "$0")/private_desktop.sh"

measured=${SECONDS_MEASURED:-10}
rounds=${ROUNDS:-1}
library_db=${LIBRARY_DB:-}
log_folder=${LOG_FOLDER:-}
[ -z "$library_db" ] || [ -f "$library_db" ] || { echo "measure_ui_cpu: no database $library_db" >&2; exit 2; }
for tool in Xvfb xdotool pulseaudio parec sox python3; do
  command -v "$tool" >/dev/null || { echo "measure_ui_cpu: $tool is missing" >&2; exit 2; }
done
[ $# -ge 1 ] || { echo "usage: measure_ui_cpu.sh <vek> [<vek> ...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
vek_pid=""
recorder_pid=""
tones="$(dirname "$0")/tone_levels.py"
cleanup() {
  [ -n "$vek_pid" ] && kill "$vek_pid" 2>/dev/null && wait "$vek_pid" 2>/dev/null || true
  [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null && wait "$recorder_pid" 2>/dev/null || true
  # Each server ends before its folder goes: a closing PulseAudio still writes there.
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_private_desktop "$work"
# What reaches the sink, to confirm what plays before each phase.
parec -d out.monitor --raw --channels=1 --rate=48000 --format=float32le >"$work/recording.raw" 2>"$work/parec.log" &
recorder_pid=$!
# playing <program> <Hz list for tone_levels.py>: waits (8 s at most) until
# the last second recorded holds what the phase should play; else says what
# it holds and fails.
playing() {
  for _ in $(seq 80); do
    python3 "$tones" "$work/recording.raw" -192000 -1 "$2" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "measure_ui_cpu: $1 does not play what is measured (want $2):" >&2
  python3 "$tones" "$work/recording.raw" -192000 -1 "$2" >&2 || true
  return 1
}

mkdir -p "$work/music"
# Deck 1 plays the track given on the command line; the library holds only
# the second.
sox -n -r 48000 -c 2 -b 16 "$work/a.wav" synth 90 sine 440 vol 0.1
sox -n -r 48000 -c 2 -b 16 "$work/music/b.wav" synth 90 sine 550 vol 0.1

# Nanoseconds run so far by each thread of the process: "<tid> <ns>" lines.
runtimes() { for task in /proc/"$1"/task/*; do echo "${task##*/} $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)"; done | sort; }
share() {
  local before after
  before=$(runtimes "$1"); sleep "$measured"; after=$(runtimes "$1")
  join <(echo "$before") <(echo "$after") | awk -v main="$1" -v s="$measured" '
    { d = $3 - $2; all += d; if ($1 == main) ui = d; else if (d > top) top = d }
    END { f = 1e7 * s; printf "%.1f (ui %.1f, busiest %.1f)", all / f, ui / f, top / f }'
}
# A window that went away meanwhile fails the key press, not the whole run.
keys() { timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key --window "$1" --clearmodifiers "${@:2}" 2>/dev/null || true; }

printf '%-24s %-28s %-28s %-28s %s\n' program "idle %" "one deck %" "two decks %" "idle MB"
programs=()
for _ in $(seq "$rounds"); do programs+=("$@"); done
for vek in "${programs[@]}"; do
  home="$work/home-$RANDOM"
  : >"$work/vek.log"
  mkdir -p "$home/.local/share/vek"
  [ -z "$library_db" ] || cp "$library_db" "$home/.local/share/vek/library.db"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$vek" --add-folder "$work/music" "$work/a.wav" >>"$work/vek.log" 2>&1 &
  vek_pid=$!
  deck1=$(window 'Player 01')
  library=$(window 'Library')
  [ -n "$deck1" ] && [ -n "$library" ] || { echo "measure_ui_cpu: no windows from $vek" >&2; cat "$work/vek.log" >&2; exit 1; }
  sleep 8  # the track's loading, the scan of the library's file and their analyses settle
  playing "$vek" '!440,!550' || exit 1
  echo "measure: idle" >>"$work/vek.log"
  idle=$(share "$vek_pid")
  rss=$(awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' /proc/"$vek_pid"/status)

  keys "$deck1" alt+p
  sleep 1
  playing "$vek" '440,!550' || exit 1
  echo "measure: one deck" >>"$work/vek.log"
  one=$(share "$vek_pid")
  # vek opens two decks; the library's one track goes to the one that is
  # not playing, deck 2.
  deck2=$(window 'Player 02')
  xdotool mousemove --window "$library" 400 200 click 1 2>/dev/null || true
  keys "$library" Down Return
  sleep 1
  keys "$deck2" alt+p
  sleep 1
  playing "$vek" '440,550' || exit 1
  echo "measure: two decks" >>"$work/vek.log"
  playing=$(share "$vek_pid")
  echo "measure: end" >>"$work/vek.log"
  printf '%-24s %-28s %-28s %-28s %s\n' "$(basename "$(dirname "$vek")")/${vek##*/}" "$idle" "$one" "$playing" "$rss"

  # A playing deck keeps vek from quitting: pause both first.
  keys "$deck2" alt+p
  keys "$deck1" alt+p
  sleep 0.5
  kill "$vek_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$vek_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$vek_pid" 2>/dev/null || true
  wait "$vek_pid" 2>/dev/null || true
  vek_pid=""
  run=$((${run:-0} + 1))
  [ -z "$log_folder" ] || cp "$work/vek.log" "$log_folder/$run.log"
done
