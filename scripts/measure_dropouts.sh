#!/usr/bin/env bash
# measure_dropouts.sh <vek> [<vek> ...]: how often sound drops out on a busy
# machine. Every program given (for example today's build and a changed one)
# runs at the same time, each on a private Xvfb screen with a private
# PulseAudio null sink and a fresh home folder (default settings, but for the
# period: BUFFER_FRAMES), with its two decks playing steady tones with key
# lock on at -3 % tempo: 440 Hz on deck 1 (the track given on the command
# line), 1,000 Hz on deck 2 (the library's one track). Both tones must be in
# the sink's recording before anything is measured. Then `stress` loads the
# CPUs, and the monitor of every sink is recorded for the same minutes, so
# every program meets the same load. A dropout is a run of inserted silence:
# the tones never give 16 exact zeros in a row, an underrun of the stream
# does. The measured span is checked again for both tones, in ten-second
# parts (tone_levels.py): a program whose recording lacks one is reported as
# not measured. Printed per program: its period, the tones' levels, the gaps,
# their length in all, the longest, and the fewest and most in a minute;
# then the program's busy or real-time threads (ps's class, real-time
# priority and share of a core since they started), and for the threads of
# the program and of its sound server that ran or waited noticeably while it
# was recorded: how long they ran, how long they stood ready to run without a
# CPU (the kernel's schedstat: a thread that should have moved the sound but
# waited is where the gaps come from) and their major page faults.
#
# Options (environment): MINUTES_MEASURED (1 to 10, default 10),
# STRESS_CPUS (the workers of `stress --cpu`, default 16; 0 for no load),
# BUFFER_FRAMES (the period in frames, 128, 256, 512 or 1024, written into
# each program's settings: one value for all, or one per program in their
# order, e.g. "256 256 1024 1024" to run two builds at two periods side by
# side; default 256), LATENCY_READINGS (0 to 100, default 0): that many
# readings of the latency heard from each program, its server's Buffer
# Latency plus Sink Latency of the program's stream as `pactl list
# sink-inputs` gives them, spread evenly over the measured span and printed
# as their median and range (each reading makes the sound server answer, so
# a run with readings is not quite one without). PULSE_LATENCY_MSEC, when
# set, reaches the programs as it would from a desktop.
# Needs Xvfb, xdotool, pulseaudio, pactl, parec, sox, stress and python3
# (`stress` is not installed by the set-up: apt-get install stress).
# Every step of the set-up waits for what it leads to (a display, the
# server's socket and sink, a window, vek's readiness line, the library's
# track, sound at the sink); the times given are hang guards only.
set -euo pipefail

minutes=${MINUTES_MEASURED:-10}
readings=${LATENCY_READINGS:-0}
hogs=${STRESS_CPUS:-16}
read -r -a periods <<<"${BUFFER_FRAMES:-256}"
tones="$(dirname "$0")/tone_levels.py"
for tool in Xvfb xdotool pulseaudio pactl parec sox stress python3; do
  command -v "$tool" >/dev/null || { echo "measure_dropouts: $tool is missing" >&2; exit 2; }
done
[ $# -ge 1 ] || { echo "usage: measure_dropouts.sh <vek> [<vek> ...]" >&2; exit 2; }
[ "${#periods[@]}" -eq 1 ] || [ "${#periods[@]}" -eq $# ] ||
  { echo "measure_dropouts: BUFFER_FRAMES gives one period or one per program" >&2; exit 2; }
periodOf() {  # program number from 1
  if [ "${#periods[@]}" -eq 1 ]; then echo "${periods[0]}"; else echo "${periods[$(($1 - 1))]}"; fi
}
for p in "${periods[@]}"; do
  case $p in 128 | 256 | 512 | 1024) ;; *) echo "measure_dropouts: no period of $p frames" >&2; exit 2 ;; esac
done

work=$(mktemp -d)
pids=()
vekPids=()
pulsePids=()
cleanup() {
  # A playing deck keeps vek from quitting on SIGTERM.
  for pid in "${vekPids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Tracks of 10 minutes (held in memory) play 10 min 18 s at -3 %: longer
# than what is recorded, since every deck starts just before the recording.
# The library holds only the second one.
[ "$minutes" -ge 1 ] && [ "$minutes" -le 10 ] || { echo "measure_dropouts: 1 to 10 minutes" >&2; exit 2; }
[[ $readings =~ ^[0-9]+$ ]] && [ "$readings" -le 100 ] ||
  { echo "measure_dropouts: 0 to 100 latency readings" >&2; exit 2; }
mkdir -p "$work/music"
sox -n -r 48000 -c 2 -b 16 "$work/a.wav" synth 600 sine 440 vol 0.1
sox -n -r 48000 -c 2 -b 16 "$work/music/b.wav" synth 600 sine 1000 vol 0.02

waitFor() {  # what, command...: runs the command until it succeeds, for 60 s at most
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  echo "measure_dropouts: no $what after 60 s" >&2
  return 1
}
sinkPresent() {  # dir: its server has the null sink
  XDG_RUNTIME_DIR="$1/runtime" HOME="$1/home" pactl list short sinks 2>/dev/null | cut -f2 | grep -qx out
}
libraryHoldsTrack() {  # dir: the scan has put the music folder's track into the library
  python3 - "$1/home/.local/share/vek/library.db" <<'PY' 2>/dev/null
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
sys.exit(0 if db.execute("SELECT count(*) FROM tracks").fetchone()[0] > 0 else 1)
PY
}
recording() {  # file: the recorder has delivered audio
  [ -s "$1" ]
}
hasSound() {  # file: the last tenth of a second recorded is not silence
  python3 - "$1" <<'PY'
import array, os, sys
with open(sys.argv[1], 'rb') as f:
    size = os.fstat(f.fileno()).st_size
    f.seek(max(0, size - size % 4 - 19200))
    tail = array.array('f', f.read(19200))
sys.exit(0 if any(abs(v) > 0.001 for v in tail) else 1)
PY
}

window() {  # the first window on display $1 whose name matches $2, waited for
  local id=""
  for _ in $(seq 300); do
    id=$(DISPLAY="$1" xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
keys() {  # display, window, keys...
  DISPLAY="$1" timeout 5 xdotool windowfocus --sync "$2" 2>/dev/null || true
  DISPLAY="$1" xdotool key --window "$2" --clearmodifiers "${@:3}" 2>/dev/null || true
}
click() {  # display, window, x and y in the deck's design size of 380 x 514
  local width=380 height=514 geometry
  geometry=$(DISPLAY="$1" xdotool getwindowgeometry --shell "$2" 2>/dev/null || true)
  if [[ $geometry =~ WIDTH=([0-9]+).*HEIGHT=([0-9]+) ]]; then width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}; fi
  DISPLAY="$1" xdotool mousemove --window "$2" $(($3 * width / 380)) $(($4 * height / 514)) click 1 2>/dev/null || true
}
# Key lock on (its button), tempo down 3 % (30 steps of 0.1 %).
setUpDeck() {  # display, window
  click "$1" "$2" 344 30
  local steps=()
  for _ in $(seq 30); do steps+=(alt+shift+Down); done
  keys "$1" "$2" "${steps[@]}"
}

loadSecondDeck() {  # display, library window, deck window
  DISPLAY="$1" xdotool mousemove --window "$2" 400 200 click 1 2>/dev/null || true
  keys "$1" "$2" Down
  keys "$1" "$3" alt+l
}
toneHeard() {  # file, Hz (a comma-separated list for several): the last second recorded holds them
  python3 "$tones" "$1" -192000 -1 "$2" >/dev/null
}
waitBriefly() {  # command...: runs it until it succeeds, for 8 s at most
  for _ in $(seq 80); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
decks=()    # "display window" of every deck, started together at the end
seconds=()  # "display library deck-2" of every program
for i in $(seq $#); do
  program=${!i}
  dir="$work/p$i"
  mkdir -p "$dir/home/.local/share/vek"
  printf 'vek-settings 1\nbuffer-frames %s\n' "$(periodOf "$i")" >"$dir/home/.local/share/vek/settings"
  mkdir -m 700 "$dir/runtime"
  exec 3>"$dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  waitFor "display from Xvfb" test -s "$dir/display"
  display=":$(head -n 1 "$dir/display")"
  XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --load="module-null-sink sink_name=out rate=48000" \
    --load=module-native-protocol-unix >"$dir/pulse.log" 2>&1 &
  pids+=($!)
  pulsePids+=($!)
  waitFor "socket of the sound server" test -S "$dir/runtime/pulse/native"
  waitFor "null sink" sinkPresent "$dir"

  DISPLAY="$display" XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_DATA_HOME="$dir/home/.local/share" "$program" --add-folder "$work/music" "$work/a.wav" \
    >"$dir/vek.log" 2>&1 &
  pids+=($!)
  vekPids+=($!)
  deck1=$(window "$display" 'Player 01')
  library=$(window "$display" 'Library')
  [ -n "$deck1" ] && [ -n "$library" ] || { echo "measure_dropouts: no windows from $program" >&2; cat "$dir/vek.log" >&2; exit 1; }
  # Every window drawn once, and the library's track there to be picked.
  waitFor "readiness line from $program" grep -qx 'vek: ready' "$dir/vek.log" || { cat "$dir/vek.log" >&2; exit 1; }
  waitFor "track in the library of $program" libraryHoldsTrack "$dir"
  setUpDeck "$display" "$deck1"
  decks+=("$display $deck1")
  # vek opens two decks. The library's one track is selected and loaded into
  # the second by its own load key (Enter would pick the first deck that is
  # not playing: deck 1, whose track it would replace). The program takes
  # the display's events in order, so the deck's set-up comes after the load.
  deck2=$(window "$display" 'Player 02')
  [ -n "$deck2" ] || { echo "measure_dropouts: no second deck from $program" >&2; exit 1; }
  loadSecondDeck "$display" "$library" "$deck2"
  setUpDeck "$display" "$deck2"
  decks+=("$display $deck2")
  seconds+=("$display $library $deck2")
done

# The recorders deliver before the decks start; what is measured starts once
# every sink carries sound.
recorders=()
for i in $(seq $#); do
  dir="$work/p$i"
  XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" parec -d out.monitor --raw --channels=1 --rate=48000 \
    --format=float32le >"$dir/recording.raw" 2>"$dir/parec.log" &
  pids+=($!)
  recorders+=($!)
done
for i in $(seq $#); do waitFor "recording from the sink of ${!i}" recording "$work/p$i/recording.raw"; done
for deck in "${decks[@]}"; do keys ${deck} alt+p; done
for i in $(seq $#); do waitFor "sound from ${!i}" hasSound "$work/p$i/recording.raw"; done
# On a loaded machine the library's selection may not have come through
# before the second deck's load key: the deck then stays empty. It is
# loaded again (stopped first should it count as playing) and started.
for i in $(seq $#); do
  recorded="$work/p$i/recording.raw"
  waitFor "deck 1's 440 Hz from ${!i}" toneHeard "$recorded" 440 || exit 1
  read -r display library deck2 <<<"${seconds[$((i - 1))]}"
  for _ in 1 2 3 4 5; do
    waitBriefly toneHeard "$recorded" 1000 && break
    keys "$display" "$deck2" alt+p
    waitBriefly toneHeard "$recorded" 1000 && break
    loadSecondDeck "$display" "$library" "$deck2"
    sleep 1
    keys "$display" "$deck2" alt+p
  done
  waitFor "both decks' tones from ${!i}" toneHeard "$recorded" 440,1000 ||
    { python3 "$tones" "$recorded" -192000 -1 440,1000 >&2 || true; exit 1; }
done
stressPid=""
if [ "$hogs" -gt 0 ]; then
  stress --cpu "$hogs" --timeout "$((minutes * 60 + 10))" >/dev/null 2>&1 &
  stressPid=$!
  pids+=($!)
fi
# "<thread's owner>|<thread>|<ns run>|<ns ready to run>|<major faults>" for
# every thread of a process.
threadTimes() {  # owner pid
  local task stat run wait
  for task in /proc/"$2"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    read -r run wait _ <"$task/schedstat" 2>/dev/null || continue
    stat=${stat##*) }  # past the name, which may hold spaces
    echo "$1|$(cat "$task/comm" 2>/dev/null)|$run|$wait|$(echo "$stat" | cut -d' ' -f10)"
  done
}
snapshot() {  # file: every program's and every server's threads, "<n>|" first
  : >"$1"
  for i in "${!vekPids[@]}"; do
    threadTimes vek "${vekPids[$i]}" | sed "s/^/$i|/" >>"$1"
    threadTimes server "${pulsePids[$i]}" | sed "s/^/$i|/" >>"$1"
  done
}
# The threads are looked at just outside the recorded span, which the
# looking would otherwise stretch.
snapshot "$work/threads-before"
starts=()
for i in $(seq $#); do starts+=("$(stat -c %s "$work/p$i/recording.raw")"); done
heardNow() {  # dir: the latency heard from its server's one playback stream now, in ms
  XDG_RUNTIME_DIR="$1/runtime" HOME="$1/home" pactl list sink-inputs 2>/dev/null |
    awk '/Buffer Latency:|Sink Latency:/ { for (i = 1; i < NF; i++) if ($(i + 1) == "usec") { sum += $i; n++ } }
         END { if (n == 2) printf "%.1f\n", sum / 1000 }'
}
if [ "$readings" -gt 0 ]; then
  pause=$(python3 -c "print($minutes * 60 / $readings)")
  for i in $(seq $#); do : >"$work/p$i/heard"; done
  for _ in $(seq "$readings"); do
    sleep "$pause"
    for i in $(seq $#); do heardNow "$work/p$i" >>"$work/p$i/heard"; done
  done
else
  sleep $((minutes * 60))
fi
ends=()
for i in $(seq $#); do ends+=("$(stat -c %s "$work/p$i/recording.raw")"); done
snapshot "$work/threads-after"
for i in $(seq $#); do
  ps -Lo cls=,rtprio=,pcpu=,comm= -p "${vekPids[$((i - 1))]}" | awk '$3 >= 1 || $1 != "TS"' >"$work/p$i/threads"
done
[ -z "$stressPid" ] || kill "$stressPid" 2>/dev/null || true
for pid in "${recorders[@]}"; do kill "$pid" 2>/dev/null || true; done

for i in $(seq $#); do
  program=${!i}
  echo "== $program, $(periodOf "$i")-frame period"
  if ! python3 "$tones" "$work/p$i/recording.raw" "${starts[$((i - 1))]}" "${ends[$((i - 1))]}" 440,1000 \
    $((minutes * 6)); then
    echo "NOT MEASURED: a deck's tone is missing from part of the recording (levels above)"
    continue
  fi
  python3 - "$work/p$i/recording.raw" "${starts[$((i - 1))]}" "${ends[$((i - 1))]}" <<'EOF'
import re, sys
path, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start -= start % 4
end -= end % 4
with open(path, 'rb') as f:
    f.seek(start)
    data = f.read(end - start)
rate = 48000
frames = len(data) // 4
perMinute = [0] * max(1, (frames + rate * 60 - 1) // (rate * 60))
gaps, total, longest = 0, 0, 0
for m in re.finditer(rb'\x00{64,}', data):
    first = (m.start() + 3) // 4  # whole zero samples only
    length = m.end() // 4 - first
    if length < 16:
        continue
    gaps += 1
    total += length
    longest = max(longest, length)
    perMinute[min(first // (rate * 60), len(perMinute) - 1)] += 1
print(f"recorded {frames / rate:.1f} s: {gaps} gaps, {total / rate:.2f} s of silence in all, "
      f"longest {1000 * longest / rate:.1f} ms, per minute {min(perMinute)}-{max(perMinute)}")
EOF
  if [ "$readings" -gt 0 ]; then
    python3 - "$work/p$i/heard" <<'EOF'
import statistics, sys
values = sorted(float(line) for line in open(sys.argv[1]) if line.strip())
if values:
    print(f"heard latency: median {statistics.median(values):.1f} ms of {len(values)} readings, "
          f"{values[0]:.1f} to {values[-1]:.1f} ms")
else:
    print("heard latency: no reading (the program's stream was not found)")
EOF
  fi
  echo "threads (class, real-time priority, % of a core, name):"
  cat "$work/p$i/threads"
  echo "while recorded (owner, thread, ms run, ms ready to run but waiting for a CPU, major faults):"
  python3 - "$work/threads-before" "$work/threads-after" "$((i - 1))" <<'EOF'
import sys
def read(path):
    rows = {}
    for line in open(path):
        program, owner, name, run, wait, faults = line.rstrip('\n').split('|')
        if program == sys.argv[3]:
            old = rows.get((owner, name), [0, 0, 0])
            rows[(owner, name)] = [a + int(b) for a, b in zip(old, (run, wait, faults))]
    return rows
before, after = read(sys.argv[1]), read(sys.argv[2])
for key, now in sorted(after.items()):
    run, wait, faults = (a - b for a, b in zip(now, before.get(key, [0, 0, 0])))
    if run > 1e8 or wait > 1e8 or faults > 0 or 'audio' in key[1] or key[0] == 'server':
        print(f" {key[0]:6} {key[1]:16} {run / 1e6:9.0f} {wait / 1e6:9.0f} {faults:6}")
EOF
done
