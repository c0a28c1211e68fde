#!/usr/bin/env bash
# The set-up asks dpkg once about all its packages and installs exactly those
# not installed: a package dpkg never heard of, and one removed but not purged,
# count as missing; one installed for two architectures counts as installed.
set -uo pipefail
setup=$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A dpkg-query that knows every package but two, and logs each call.
cat > "$work/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo call >> "$STUB_LOG"
shift 2  # -W -f=FORMAT
status=0
for p in "$@"; do
  case $p in
    zenity) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
    libflac-dev) echo "$p deinstall ok config-files" ;;
    libasound2-dev) echo "$p install ok installed"; echo "$p install ok installed" ;;
    *) echo "$p install ok installed" ;;
  esac
done
exit $status
STUB
chmod +x "$work/dpkg-query"

got=$(STUB_LOG="$work/log" PATH="$work:$PATH" "$setup" --missing)
status=$?
failures=0
if [ $status -ne 0 ] || [ "$got" != $'libflac-dev\nzenity' ]; then
  echo "FAIL: expected libflac-dev and zenity missing, got '$got' (status $status)"
  failures=$((failures + 1))
fi
calls=$(wc -l < "$work/log")
if [ "$calls" -ne 1 ]; then
  echo "FAIL: dpkg-query asked $calls times, expected once for all packages"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && echo "missing packages found with one query"
exit $((failures > 0))
