#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] [-- targets...]: installs what is
# missing, then configures vek in <build-dir> and builds the given targets
# (everything when none are given). Compiles through ccache when it is
# installed (its cache lives in ~/.cache/ccache), so a second build, or a
# build in another clone, compiles only what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=("$@")
prefix=$("$root/scripts/setup-deps.sh")
prefix=${prefix##*$'\n'}  # its last line
if command -v ccache >/dev/null; then
  options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}")
  # Paths inside the clone count relative, so clones share cached objects.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  # The test programs share a precompiled header; ccache caches the objects
  # built with it only when told that time macros and the header's defines
  # may be trusted.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
# Configuring again with the options of the last configure changes nothing
# and takes seconds; the build itself runs CMake again when a CMakeLists.txt
# changed. The stamp holds the options of the last configure that succeeded.
stamp="$dir/.vek-configure-options"
wanted="$root -DVEK_DEPS_PREFIX=$prefix ${options[*]}"
configured=""
[ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && { read -r configured < "$stamp" || true; }
if [ "$configured" != "$wanted" ]; then
  rm -f "$stamp"
  cmake -S "$root" -B "$dir" -G Ninja -DVEK_DEPS_PREFIX="$prefix" "${options[@]}" >/dev/null
  printf '%s\n' "$wanted" > "$stamp"
fi
# Ninja itself, not through cmake --build: one process less on every call.
ninja -C "$dir" -j"$(nproc)" "${targets[@]}"
