#!/usr/bin/env bash
# The set-up takes SDL's sources from the Debian archive the system's own apt
# sources name; these are the shapes of apt configuration it must read.
set -uo pipefail
setup=$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect <name> <wanted output, or "-" for none and a failing status>
expect() {
  local name=$1 wanted=$2 got status
  got=$("$setup" --mirror "$work/$name" 2>/dev/null)
  status=$?
  if [ "$wanted" = "-" ]; then
    if [ $status -eq 0 ]; then
      echo "FAIL $name: expected no archive, got '$got'"
      failures=$((failures + 1))
    fi
  elif [ $status -ne 0 ] || [ "$got" != "$wanted" ]; then
    echo "FAIL $name: expected '$wanted', got '$got' (status $status)"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work"/{deb822,disabled,oneline,both,none,comments}/sources.list.d

# The security archive comes first and a source-only stanza second; neither is
# the archive, and a trailing slash is dropped.
cat > "$work/deb822/sources.list.d/debian.sources" <<'SRC'
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb-src
URIs: http://sources-only.example/debian
Suites: bookworm
Components: main

Types: deb deb-src
URIs: http://archive.example/debian/ http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
SRC
expect deb822 http://archive.example/debian

# A disabled stanza is skipped, and keys may be in any case.
cat > "$work/disabled/sources.list.d/debian.sources" <<'SRC'
types: deb
uris: http://off.example/debian
suites: bookworm
Enabled: no

# the one in use
Types: deb
URIs: https://on.example/debian
Suites: bookworm
SRC
expect disabled https://on.example/debian

# One-line format with options in brackets, after a security line.
cat > "$work/oneline/sources.list" <<'SRC'
# deb http://commented.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://lines.example/debian bookworm main
SRC
expect oneline http://lines.example/debian

# A deb822 file wins over sources.list.
cp "$work/oneline/sources.list" "$work/both/sources.list"
cp "$work/deb822/sources.list.d/debian.sources" "$work/both/sources.list.d/"
expect both http://archive.example/debian

# Only comments, or nothing at all: no archive, and the set-up says so.
printf '# deb http://commented.example/debian bookworm main\n' > "$work/comments/sources.list"
expect comments -
expect none -

[ $failures -eq 0 ] && echo "all mirror cases passed"
exit $((failures > 0))
