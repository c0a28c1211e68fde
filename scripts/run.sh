#!/usr/bin/env bash
# Installs what is missing, builds vek (Release) and runs it with the given
# arguments. The test command builds this same configuration first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=ON \
  -DVEK_BUILD_BENCH=ON -- vek >&2
exec "$root/build/release/vek" "$@"
