#!/usr/bin/env bash
# Installs everything vek needs on Debian 12 and builds SDL3 + SDL3_ttf from
# Debian trixie sources into a cached prefix outside the clone.
# Idempotent: a second run with everything in place downloads nothing.
# Prints the prefix on its last line of standard output.
set -euo pipefail

SDL_VERSION=3.2.10
TTF_VERSION=3.2.2
PREFIX="${VEK_DEPS_PREFIX:-$HOME/.cache/vek/deps/sdl${SDL_VERSION}-ttf${TTF_VERSION}}"

die() { echo "setup: $*" >&2; exit 1; }
log() { echo "setup: $*" >&2; }

# The URI of the Debian archive (not the security archive) that the system's
# own apt sources use, so the trixie sources come from the same mirror: the
# "URIs:" of an enabled deb822 stanza of type deb, else the URI of a "deb"
# line. Reads the apt configuration folder given (default /etc/apt).
debian_mirror() {
  local etc=${1:-/etc/apt} uri="" f
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      function flush() {
        if (deb && enabled && uris != "" && suites !~ /-security/) { split(uris, u, " "); print u[1]; done = 1; exit }
        deb = 0; enabled = 1; uris = ""; suites = ""
      }
      BEGIN { enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); $1 = "" }
      key == "types:" { deb = (" " $0 " ") ~ / deb / }
      key == "uris:" { uris = $0 }
      key == "suites:" { suites = $0 }
      key == "enabled:" { enabled = tolower($0) !~ /no/ }
      END { if (!done) flush() }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ]; then
    for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      uri=$(awk '
        $1 == "deb" {
          i = 2
          if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
          if ($i !~ /security/ && $(i + 1) !~ /-security/) { print $i; exit }
        }' "$f")
      [ -n "$uri" ] && break
    done
  fi
  [ -n "$uri" ] || return 1
  echo "${uri%/}"
}

# setup-deps.sh --mirror <apt folder>: only prints the archive found there.
if [ "${1:-}" = "--mirror" ]; then
  debian_mirror "${2:-/etc/apt}"
  exit
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git xz-utils ca-certificates
  libsqlite3-dev libsoundtouch-dev librtmidi-dev libtomlplusplus-dev libqm-dsp-dev
  libstb-dev libtag1-dev libvorbis-dev libflac-dev libmpg123-dev libsoxr-dev
  libfreetype-dev libharfbuzz-dev fonts-noto-core
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libdecor-0-dev libegl-dev libgl-dev libgles-dev libdrm-dev libgbm-dev
  libdbus-1-dev libudev-dev libibus-1.0-dev libasound2-dev libpulse-dev
  xvfb xauth xdotool x11-apps pulseaudio pulseaudio-utils sox lame vorbis-tools flac ccache
  clang-16 libclang-rt-16-dev
  zenity
)

# The packages not installed, asked of dpkg in one query (one per package
# took seconds on every run). A package dpkg has never heard of is not listed
# at all; one removed but not purged is listed without "install ok installed".
missing_packages() {
  local -A installed=()
  local name status
  while read -r name status; do
    [ "$status" = "install ok installed" ] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  for name in "${PACKAGES[@]}"; do
    [ -n "${installed[$name]:-}" ] || echo "$name"
  done
}

# setup-deps.sh --missing: only lists the packages a set-up would install.
if [ "${1:-}" = "--missing" ]; then
  missing_packages
  exit
fi

# The answer "nothing missing" is kept with the package list and the time
# dpkg's database last changed: while both stay, dpkg is not asked again.
# (Every process started costs; on a busy machine this path starts two.)
CACHE=${PREFIX%/*}
STAMP="$CACHE/packages.stamp"
dpkg_changed() { stat -c %.9Y /var/lib/dpkg/status 2>/dev/null || echo none; }
stamp_text="$(dpkg_changed) ${PACKAGES[*]}"
stamped=""
[ -f "$STAMP" ] && { read -r stamped < "$STAMP" || true; }
missing=()
if [ "$stamped" != "$stamp_text" ]; then
  mapfile -t missing < <(missing_packages)
fi
SUDO=""
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || die "needs root or sudo to install packages"
  SUDO=sudo
fi
# A freshly booted machine often has apt busy already (unattended upgrades,
# another set-up): install waits for dpkg's lock, and update, which gives up
# at once on its lists lock, is tried again while only that lock stands in
# the way.
apt_update() {
  local out tries=0
  until out=$($SUDO apt-get update -qq 2>&1); do
    tries=$((tries + 1))
    if ! grep -q 'Could not get lock' <<<"$out" || [ "$tries" -ge 120 ]; then
      echo "$out" >&2
      return 1
    fi
    sleep 5
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  apt_update || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=900 "${missing[@]}" >&2 \
    || die "cannot install: ${missing[*]}"
fi

[ -d "$CACHE" ] || mkdir -p "$CACHE"
if [ "$stamped" != "$stamp_text" ]; then
  # Everything is installed now; an install changed dpkg's database, so the
  # stamp takes its new time.
  printf '%s\n' "$(dpkg_changed) ${PACKAGES[*]}" > "$STAMP.$$" && mv -f "$STAMP.$$" "$STAMP"
fi

# Two clones set up at once (run.sh beside test.sh) share the prefix: one
# builds it while the other waits and then finds it complete.
exec 9>"$PREFIX.lock"
flock 9 || die "cannot lock $PREFIX.lock"
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK="$PREFIX.work"
rm -rf "$WORK"
mkdir -p "$WORK/lists/partial" "$WORK/cache/archives/partial" "$WORK/src" "$PREFIX"
MIRROR=$(debian_mirror) || die "no Debian archive in the system's apt sources (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list)"
log "trixie sources from the system's Debian mirror $MIRROR"
cat > "$WORK/sources.list" <<SRC
deb $MIRROR trixie main
deb-src $MIRROR trixie main
SRC
APT=(apt-get -q -o Dir::Etc::sourcelist="$WORK/sources.list" -o Dir::Etc::sourceparts=/nonexistent
     -o Dir::State::Lists="$WORK/lists" -o Dir::Cache="$WORK/cache" -o APT::Sandbox::User=root)
log "fetching trixie package lists (private apt configuration)"
"${APT[@]}" update >&2 || die "cannot reach the Debian trixie archive"

cd "$WORK/src"
"${APT[@]}" source --download-only --tar-only libsdl3/trixie libsdl3-ttf/trixie >&2 \
  || die "cannot download SDL3 sources"
"${APT[@]}" download libminiaudio-dev/trixie libnanosvg-dev/trixie >&2 \
  || die "cannot download miniaudio/nanosvg"
for deb in ./*.deb; do dpkg -x "$deb" "$PREFIX"; done
[ -f "$PREFIX/usr/include/miniaudio.h" ] || die "miniaudio.h missing after unpacking"

tar xf libsdl3_${SDL_VERSION}*.orig.tar.*
tar xf libsdl3-ttf_${TTF_VERSION}*.orig.tar.*
SDL_SRC=$(find . -maxdepth 1 -type d -name 'SDL3-*' -o -maxdepth 1 -type d -name 'libsdl3-*' | grep -v ttf | head -n1)
TTF_SRC=$(find . -maxdepth 1 -type d \( -iname 'SDL3_ttf-*' -o -name 'libsdl3-ttf-*' \) | head -n1)
[ -n "$SDL_SRC" ] && [ -n "$TTF_SRC" ] || die "unexpected SDL source layout: $(ls)"

JOBS=$(nproc)
log "building SDL3 $SDL_VERSION"
cmake -S "$SDL_SRC" -B build-sdl -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_STATIC=OFF -DSDL_SHARED=ON >&2 || die "SDL3 configure failed"
cmake --build build-sdl -j"$JOBS" >&2 || die "SDL3 build failed"
cmake --install build-sdl >&2 || die "SDL3 install failed"
log "building SDL3_ttf $TTF_VERSION"
cmake -S "$TTF_SRC" -B build-ttf -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_PREFIX_PATH="$PREFIX" -DSDLTTF_VENDORED=OFF -DSDLTTF_HARFBUZZ=ON -DSDLTTF_SAMPLES=OFF >&2 \
  || die "SDL3_ttf configure failed"
cmake --build build-ttf -j"$JOBS" >&2 || die "SDL3_ttf build failed"
cmake --install build-ttf >&2 || die "SDL3_ttf install failed"

cd /
rm -rf "$WORK"
touch "$PREFIX/.complete"
echo "$PREFIX"
