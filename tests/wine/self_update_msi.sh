#!/usr/bin/env bash
# The self-update with the product's own package under Wine: zqCashServer.msi
# of this build is installed and its service logs in to the Linux
# zq-appserver, which offers a newer zqCashServer.msi (made from a second
# build with a higher version) and its signature. The service downloads and
# checks the package and starts msiexec on it; after the installer the
# service runs again and reports the new version in tbCashServer.version.
# Expects WINEPREFIX set up.
#   self_update_msi.sh WINDOWS_BUILD NEWER_WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
build=$(cd "${1:-build/windows}" && pwd)
next=$(cd "${2:-build/windows-next}" && pwd)
linux=$(cd "${3:-build/linux}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
appserver=$linux/tools/zq-appserver/zq-appserver
work=$(mktemp -d "$build/self-update-msi.XXXXXX")
dir=$(winepath -u 'C:\Program Files\ZQ Cash Server' 2>/dev/null)
server_pid=
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
msiexec() { wine msiexec "$@" >/dev/null 2>&1; }
fail() {
  echo "self update msi: FAILED: $*"
  echo "--- installed folder:"
  ls -la "$dir" 2>&1 | head -20
  for f in "$dir/orvex.log_" "$dir/orvex.log"; do
    [ -f "$f" ] && { echo "--- $f:"; tail -n 8 "$f" | iconv -f CP1251 -t UTF-8; }
  done
  [ -f "$dir/setup.log" ] && { echo "--- setup.log (its errors):"; iconv -f UTF-16LE -t UTF-8 "$dir/setup.log" |
    tr -d '\r' | grep -iE 'error|fail|return value 3|completed' | tail -n 10; }
  echo "--- zq-appserver log:"
  tail -n 8 "$work/appserver.log" 2>/dev/null
  exit 1
}
# The product codes of the test's packages, for the removal at the end.
product_codes=()
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
cleanup() {
  # No more offers, so the service starts no installer of its own; one that
  # runs makes a removal wait (Windows Installer runs one at a time).
  rm -f "$work/offer/"zqCashServer.msi*
  svcctl stop ZQCashServer >/dev/null 2>&1 || true
  local code
  for code in "${product_codes[@]}"; do msiexec /x "$code" /quiet || true; done
  # Under Wine the removal after a self-update leaves the service's
  # registration behind (stopped); it goes here so the next test starts clean.
  if ! wait_for 10 state_is NOT_INSTALLED; then
    echo "self update msi: note: the service stayed registered after the package's removal"
    wine sc delete ZQCashServer >/dev/null 2>&1 || true
  fi
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work" "$dir"
}
trap cleanup EXIT
# wait_for SECONDS COMMAND...: true as soon as the command succeeds.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
state_is() { [ "$(svcctl query ZQCashServer)" = "$1" ]; }
cache_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }

old=$(cache_version "$build")
new=$(cache_version "$next")
[ -n "$old" ] && [ -n "$new" ] && [ "$old" != "$new" ] || fail "no newer build ($old, $new)"
[ -x "$appserver" ] || fail "no $appserver"
state_is NOT_INSTALLED || fail "ZQCashServer is installed before the test"
rm -rf "$dir"

# The installed package and the offered one, signed as scripts/package signs.
mkdir -p "$work/offer"
"$root/packaging/windows/build-msi.sh" "$build" "$work/old.msi" >/dev/null || fail "build-msi $old"
"$root/packaging/windows/build-msi.sh" "$next" "$work/offer/zqCashServer.msi" >/dev/null || fail "build-msi $new"
product_codes=("$(product_code "$work/old.msi")" "$(product_code "$work/offer/zqCashServer.msi")")
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
key=$("$root/packaging/sign-package.sh" "$work/key.pem" "$work/offer/zqCashServer.msi") || fail "signing"

printf 'cashier:\n' >"$work/users"
"$appserver" --port 0 --control-port 0 --users "$work/users" --files "$work/offer" \
  --log "$work/appserver.log" >"$work/appserver.out" &
server_pid=$!
wait_for 10 grep -qs ready "$work/appserver.out" || fail "zq-appserver did not start"
port=$(sed -n 's/.*ready port=\([0-9]*\).*/\1/p' "$work/appserver.out")
control=$(sed -n 's/.*control=\([0-9]*\).*/\1/p' "$work/appserver.out")
# The version the running service reported in its tbCashServer row.
reported_version() {
  python3 - "$control" <<'PY' 2>/dev/null
import json, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(b'{"cmd":"query","id":1,"sql":"select version from tbCashServer"}\n')
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
for row in json.loads(data).get("rows", []):
    print(row[0]["value"])
PY
}
reports() { [ "$(reported_version)" = "$1" ]; }

# 1. The product's package installed; the service set up for the server and restarted.
msiexec /i "$(winepath -w "$work/old.msi")" /quiet || fail "msiexec /i $old"
wait_for 20 state_is RUNNING || fail "installed service is $(svcctl query ZQCashServer)"
[ "$(svcctl stop ZQCashServer)" = STOPPED ] || fail "service did not stop"
printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nLOGIN=cashier\r\nPASSWORD=\r\nSERVER_ID=5\r\nUPDATE_PUBLIC_KEY=%s\r\n' \
  "$port" "$key" >"$dir/config.ini"
mkdir -p "$dir/History"
echo "left by an earlier run" >"$dir/History/1.2"
[ "$(svcctl start ZQCashServer)" = RUNNING ] || fail "service did not start with the settings"

# 2. It downloads, checks and installs the newer package; the new version runs.
wait_for 120 reports "$new" || fail "the service reports version '$(reported_version)', not $new"
[ -s "$dir/setup.log" ] || fail "no setup.log from msiexec"
# The service asks for a package after every login and installs whatever is
# offered (the server decides, by the version the service reports); the
# package goes from the offer so that no further installer runs start, and
# the one that may run ends.
rm -f "$work/offer/"zqCashServer.msi*
registered() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -qE "^ +DisplayVersion +REG_SZ +$new\$"
}
quiet_for_3s() { [ $(($(date +%s) - $(stat -c %Y "$dir/setup.log"))) -ge 3 ]; }
wait_for 60 quiet_for_3s || fail "the installer keeps running"
wait_for 20 registered || fail "version $new is not registered as installed"
wait_for 20 state_is RUNNING || fail "after the update the service is $(svcctl query ZQCashServer)"
wait_for 20 reports "$new" || fail "the service reports version '$(reported_version)', not $new"
connected=$(printf 'Соединение с сервером установлено.' | iconv -f UTF-8 -t CP1251)
grep -qF "$connected" "$dir/orvex.log" || fail "the new version did not log in"
grep -q "UPDATE_PUBLIC_KEY=$key" "$dir/config.ini" && [ -f "$dir/History/1.2" ] ||
  fail "the update lost config.ini or History"
echo "self update msi: 1 passed, 0 failed ($old -> $new)"
