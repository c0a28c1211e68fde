#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: installs what is missing, then
# configures and builds vek in <build-dir>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
prefix=$("$root/scripts/setup-deps.sh" | tail -n 1)
cmake -S "$root" -B "$dir" -G Ninja -DVEK_DEPS_PREFIX="$prefix" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
