#!/usr/bin/env bash
# measure_startup.sh <vek> [<bench_startup_windows>]: how long vek takes from
# its start to "vek: ready" (its first complete frame of the first start's
# five windows), each run in a fresh home folder (or, with STARTS=later, in
# a home an unmeasured start has just set up), on a private Xvfb screen of
# 1920 x 1080 with a private PulseAudio null sink; when the benchmark is
# given, its minimal program (five windows with renderers, one frame each)
# timed the same way from its start, round by round beside vek, and then the
# benchmark itself. Also each program's processor time (all its threads,
# user and system) and resident memory once ready, and the medians of all
# rounds with their ratio.
#
# Options (environment): RUNS (default 5), SDL_RENDER_DRIVER (passed on),
# STARTS (first, the default, or later: the library, settings and layout
# exist as a user's every start after the first finds them), MEASURE_USER
# (who runs everything when the script is started as root; nobody unless
# given).
# Needs Xvfb and pulseaudio.
#
# Started as root, the script runs itself again as that ordinary user, with
# a fresh home folder of the user's own: a program run by root keeps no
# compiled compose table (libX11 allows no cache for root), so its start
# would show what no user gets. The programs must be reachable by that user.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
. "$(dirname "$0")/private_desktop.sh"

if [ "$(id -u)" -eq 0 ]; then
  user=${MEASURE_USER:-nobody}
  uid=$(id -u "$user") || { echo "measure_startup: no user $user" >&2; exit 2; }
  [ "$uid" -ne 0 ] || { echo "measure_startup: MEASURE_USER must not be root" >&2; exit 2; }
  gid=$(id -g "$user")
  as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"; }
  programs=()
  for program in "$@"; do
    program=$(realpath -- "$program")
    as_user test -x "$program" || { echo "measure_startup: $user cannot run $program" >&2; exit 2; }
    programs+=("$program")
  done
  own=$(mktemp -d)
  trap 'rm -rf "$own"' EXIT
  mkdir "$own/home" "$own/lib"
  # Libraries the programs were linked against in a folder of root's (a
  # build's own SDL) are copied where the user may read them.
  for program in "${programs[@]}"; do
    ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' | while read -r name path; do
      as_user test -r "$path" || cp -L -- "$path" "$own/lib/$name"
    done
  done
  chmod 755 "$own"
  chown -R "$uid:$gid" "$own/home"
  libraries=${LD_LIBRARY_PATH:-}
  [ -n "$(ls -A "$own/lib")" ] && libraries=$own/lib${libraries:+:$libraries}
  status=0
  # The user's own folders only: root's would not be writable.
  as_user env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u TMPDIR \
    HOME="$own/home" USER="$user" LOGNAME="$user" LD_LIBRARY_PATH="$libraries" \
    bash "$script" "${programs[@]}" || status=$?
  exit "$status"
fi

runs=${RUNS:-5}
starts=${STARTS:-first}
case "$starts" in
  first | later) ;;
  *) echo "measure_startup: STARTS is first or later, not $starts" >&2; exit 2 ;;
esac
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
  # Each server ends before its folder goes: a closing PulseAudio still writes there.
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_private_desktop "$work"
export SDL_VIDEO_DRIVER=x11

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); starts: $starts"
# launch <home> <fifo> <program> [args]: starts the program in the home with
# its standard error into a new pipe at <fifo>, held open on launched_fd;
# its process id goes to launched_pid, the time it was started (ns) to
# launched_at.
launch() {
  local home=$1 fifo=$2
  shift 2
  mkfifo "$fifo"
  launched_at=$(date +%s%N)
  # No dialog helper on PATH: the first start's folder question stays away.
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" PATH="$home/bin" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$@" 2>"$fifo" >/dev/null &
  launched_pid=$!
  # Held open here, so that what the program writes later can be drained
  # from it without opening the pipe again (an open waits for a writer,
  # which may have ended by then).
  exec {launched_fd}<"$fifo"
}

# read_until <line> <fd>: reads the pipe on <fd> until the line (true) or
# the pipe's end (false).
read_until() {
  local line
  while IFS= read -r -u "$2" line; do
    [ "$line" = "$1" ] && return 0
  done
  return 1
}

# time_to_line <ready line> <program> [args]: milliseconds from the program's
# start to the line on its standard error ("never" without it), in a fresh
# home folder; the resident memory then goes to the variable rss, the
# processor time so far (milliseconds) to cpu.
time_to_line() {
  local want=$1
  shift
  run=$((run + 1))
  local home="$work/home-$run" pid
  mkdir -p "$home/bin"
  if [ "$starts" = later ]; then
    start_once "$want" "$home" "$@"
  fi
  launch "$home" "$work/stderr-$run" "$@"
  pid=$launched_pid
  ready=never
  if read_until "$want" "$launched_fd"; then
    ready=$(( ($(date +%s%N) - launched_at) / 1000000 ))
  fi
  rss=$(awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' /proc/"$pid"/status 2>/dev/null || echo "?")
  # Fields 14 and 15 of stat (user and system ticks), counted after the
  # parenthesised name, which may hold spaces.
  local stat="" fields=()
  read -r stat </proc/"$pid"/stat 2>/dev/null || true
  read -r -a fields <<<"${stat##*) }"
  cpu="?"
  [ "${#fields[@]}" -gt 12 ] && cpu=$(( (fields[11] + fields[12]) * 1000 / ticks ))
  end_and_drain "$pid" "$launched_fd"
}

# start_once <ready line> <home> <program> [args]: one unmeasured start in the
# home, until the line or the program's end.
start_once() {
  local want=$1 home=$2 fifo="$work/setup-$run"
  shift 2
  launch "$home" "$fifo" "$@"
  read_until "$want" "$launched_fd" || true
  end_and_drain "$launched_pid" "$launched_fd"
  rm -f "$fifo"
}

# end_and_drain <pid> <fd>: ends the program, taking what it still writes to
# the pipe on <fd> until it is gone, then closes <fd>.
end_and_drain() {
  local pid=$1 fd=$2 drain
  kill "$pid" 2>/dev/null || true
  cat <&"$fd" >/dev/null 2>&1 &
  drain=$!
  wait "$pid" 2>/dev/null || true
  # A helper the program started may hold the pipe on: it is not waited for.
  # Killed outright: a drain that a catchable signal ends before it has
  # become cat runs the script's exit trap, which would end the servers and
  # remove the work folder in the middle of the run.
  kill -KILL "$drain" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
  exec {fd}<&-
}

ticks=$(getconf CLK_TCK)
median() { printf '%s\n' "$@" | grep -E '^[0-9]+$' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print "?" }'; }

run=0
vek_ms=() vek_cpu=() vek_rss=() min_ms=() min_cpu=()
# Alternating, so a change in the machine's load touches both alike.
for round in $(seq "$runs"); do
  time_to_line "vek: ready" "$vek"
  echo "round $round: vek ready after $ready ms, $cpu ms of processor time, ${rss} MB resident"
  vek_ms+=("$ready") vek_cpu+=("$cpu") vek_rss+=("$rss")
  if [ -n "$bench" ]; then
    time_to_line "minimal: ready" "$bench" --first-frame
    echo "round $round: minimal program's first frames after $ready ms, $cpu ms of processor time"
    min_ms+=("$ready") min_cpu+=("$cpu")
  fi
done
echo "load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median: vek ready after $(median "${vek_ms[@]}") ms, $(median "${vek_cpu[@]}") ms of processor time," \
  "$(median "${vek_rss[@]}") MB resident"
if [ -n "$bench" ]; then
  echo "median: minimal program after $(median "${min_ms[@]}") ms, $(median "${min_cpu[@]}") ms of processor time"
  awk -v a="$(median "${vek_ms[@]}")" -v b="$(median "${min_ms[@]}")" \
    'BEGIN { if (b > 0) printf "ratio of the medians: %.2f\n", a / b }'
fi

if [ -n "$bench" ]; then
  "$bench" --benchmark_format=console 2>&1 | grep -E "^BM_|^-|^Benchmark"
fi
