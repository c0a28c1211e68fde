#!/usr/bin/env bash
# measure_ui_cpu.sh <vek> [<vek> ...]: the CPU share of a core that vek takes
# with no input and no deck playing, then with two decks playing, on a private
# Xvfb screen of 1920 x 1080 with a private PulseAudio null sink. Several
# programs (for example today's build and a changed one) are measured one
# after the other in the same run, each in a fresh home folder. Each figure is
# the whole process's share, then (ui ...) its main thread's, which runs the
# windows; the rest is the audio and library threads.
#
# Options (environment): DISPLAY_NUMBER (default 71), SECONDS_MEASURED
# (default 10), SDL_RENDER_DRIVER (passed on; "software" for SDL's software
# renderer). Needs Xvfb, xdotool, pulseaudio and sox.
set -euo pipefail

display=":${DISPLAY_NUMBER:-71}"
measured=${SECONDS_MEASURED:-10}
for tool in Xvfb xdotool pulseaudio sox; do
  command -v "$tool" >/dev/null || { echo "measure_ui_cpu: $tool is missing" >&2; exit 2; }
done
[ $# -ge 1 ] || { echo "usage: measure_ui_cpu.sh <vek> [<vek> ...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
vek_pid=""
cleanup() {
  [ -n "$vek_pid" ] && kill "$vek_pid" 2>/dev/null && wait "$vek_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --load="module-null-sink sink_name=out rate=48000" \
  --load=module-native-protocol-unix >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done

mkdir -p "$work/music"
sox -n -r 48000 -c 2 -b 16 "$work/music/a.wav" synth 90 sine 440 vol 0.1
sox -n -r 48000 -c 2 -b 16 "$work/music/b.wav" synth 90 sine 550 vol 0.1

# Ticks of user and system time (fields 14 and 15 of a stat file) of the
# whole process and of its main thread, the one that runs the windows.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" "/proc/$1/task/$1/stat" | paste -sd ' '; }
share() {
  local before after
  before=($(ticks "$1")); sleep "$measured"; after=($(ticks "$1"))
  awk -v all=$((after[0] - before[0])) -v ui=$((after[1] - before[1])) -v hz="$(getconf CLK_TCK)" \
    -v s="$measured" 'BEGIN { printf "%.1f (ui %.1f)", 100 * all / hz / s, 100 * ui / hz / s }'
}
window() {  # the first window whose name matches, waited for
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
keys() { timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key --window "$1" --clearmodifiers "${@:2}"; }

printf '%-32s %-20s %-20s\n' program "idle %" "two decks %"
for vek in "$@"; do
  home="$work/home-$RANDOM"
  mkdir -p "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$vek" --add-folder "$work/music" "$work/music/a.wav" >"$work/vek.log" 2>&1 &
  vek_pid=$!
  deck1=$(window 'Player 01')
  library=$(window 'Library')
  [ -n "$deck1" ] && [ -n "$library" ] || { echo "measure_ui_cpu: no windows from $vek" >&2; cat "$work/vek.log" >&2; exit 1; }
  sleep 8  # the track's loading, the scan of the two files and their analysis settle
  idle=$(share "$vek_pid")

  keys "$deck1" alt+p
  keys "$deck1" ctrl+n
  deck2=$(window 'Player 02')
  # The library's first track goes to the deck that is not playing.
  xdotool mousemove --window "$library" 400 200 click 1 2>/dev/null || true
  keys "$library" Down Return
  sleep 1
  keys "$deck2" alt+p
  sleep 1
  playing=$(share "$vek_pid")
  printf '%-32s %-20s %-20s\n' "$vek" "$idle" "$playing"

  # A playing deck keeps vek from quitting: pause both first.
  keys "$deck2" alt+p
  keys "$deck1" alt+p
  sleep 0.5
  kill "$vek_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$vek_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$vek_pid" 2>/dev/null || true
  wait "$vek_pid" 2>/dev/null || true
  vek_pid=""
done
