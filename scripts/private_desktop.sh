# Sourced by the measuring scripts: start_private_desktop <folder> starts a
# private Xvfb screen of 1920 x 1080 (on a display number it picks itself,
# kept between clients) and a private PulseAudio server with a null sink
# "out" at 48 kHz, whose runtime folder lies in <folder>; it exports DISPLAY
# and XDG_RUNTIME_DIR and sets xvfb_pid and pulse_pid, which the caller ends.
# With XVFB_FBDIR set, the screen's pixels are kept in the file Xvfb_screen0
# (XWD format) in that folder, for a caller that watches them. window <name>
# gives the first visible window of that name, waited for (needs xdotool).
start_private_desktop() {
  local folder=$1
  local fb=()
  [ -z "${XVFB_FBDIR:-}" ] || fb=(-fbdir "$XVFB_FBDIR")
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp "${fb[@]}" 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
  [ -s "$folder/display" ] || { echo "Xvfb did not start" >&2; cat "$folder/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$folder/display")"

  mkdir -m 700 "$folder/runtime"
  export XDG_RUNTIME_DIR="$folder/runtime"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --load="module-null-sink sink_name=out rate=48000" \
    --load=module-native-protocol-unix >"$folder/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done
}

window() {
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
