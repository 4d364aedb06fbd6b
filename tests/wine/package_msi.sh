#!/usr/bin/env bash
# zqCashServer.msi under Wine: msiexec installs it into Program Files, the
# service ZQCashServer is registered and running, the start-menu entry is
# there and pelmora.exe runs from the installed place (on a virtual X
# display); a newer package installed over it keeps config.ini, History and
# the log; removal takes the service and the programs and leaves the data.
# Expects WINEPREFIX set up. Argument: the Windows build dir.
set -euo pipefail
build=$(cd "${1:-build/windows}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "$build/package-msi.XXXXXX")
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
probe() { wine "$build/manager/win32/pelmora-probe.exe" "$@" | tr -d '\r'; }
msiexec() { wine msiexec "$@" >/dev/null 2>&1; }
dir=$(winepath -u 'C:\Program Files\ZQ Cash Server' 2>/dev/null)
# The start-menu entry: all users' menu on Windows; Wine puts it in the user's.
menu_entry() {
  find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/ZQ Cash Server/ZQ Service Manager.lnk' 2>/dev/null
}
menu_folder() { find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/ZQ Cash Server' 2>/dev/null; }
xvfb=
fail() {
  echo "package msi: FAILED: $*"
  echo "--- installed folder:"
  ls -la "$dir" 2>&1 | head -20
  [ -f "$dir/orvex.log" ] && { echo "--- orvex.log:"; tail -n 10 "$dir/orvex.log" | iconv -f CP1251 -t UTF-8; }
  for f in "$work"/*.log; do
    [ -f "$f" ] || continue
    echo "--- $f (its errors):"
    iconv -f UTF-16LE -t UTF-8 "$f" 2>/dev/null | tr -d '\r' | grep -iE 'error|fail|return value 3' | tail -n 10
  done
  exit 1
}
cleanup() {
  probe exit >/dev/null 2>&1 || true
  for m in "$work"/*.msi; do [ -f "$m" ] && msiexec /x "$(winepath -w "$m")" /quiet; done
  # Wine's processes leave the display before it goes.
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work" "$dir"
}
trap cleanup EXIT
# wait_for SECONDS COMMAND...: true as soon as the command succeeds.
wait_for() {
  local n=$(($1 * 5))
  shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.2; done
  return 1
}
state_is() { [ "$(svcctl query ZQCashServer)" = "$1" ]; }
log_has() { grep -qF "$(printf '%s' "$1" | iconv -f UTF-8 -t CP1251)" "$dir/orvex.log" 2>/dev/null; }

# The product's package and a newer one (the third field counts for Windows Installer).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r major minor patch _ <<<"$version"
newer=$major.$minor.$((patch + 1)).0
"$root/packaging/windows/build-msi.sh" "$build" "$work/old.msi" >/dev/null || fail "build-msi $version"
"$root/packaging/windows/build-msi.sh" "$build" "$work/new.msi" "$newer" >/dev/null || fail "build-msi $newer"
properties=$(msiinfo export "$work/old.msi" Property | tr -d '\r')
grep -qxP "ProductVersion\t\Q$version\E" <<<"$properties" ||
  fail "the package's version is not the product's $version"
rm -rf "$dir"
# pelmora needs a display; Wine's window driver binds to the one its server
# started with, so the server starts again on it.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
wineserver -k >/dev/null 2>&1 || true
wineserver -w
state_is NOT_INSTALLED || fail "ZQCashServer is installed before the test"

# 1. Installation: files, service registered and started, start-menu entry.
msiexec /i "$(winepath -w "$work/old.msi")" /quiet /l*v "$(winepath -w "$work/install.log")" ||
  fail "msiexec /i $version"
for f in orvex.exe pelmora.exe pelmora.xml config.ini; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
cmp -s <(tr -d '\r' <"$dir/config.ini") "$root/packaging/config.ini" || fail "config.ini is not the template"
[ -n "$(menu_entry)" ] || fail "no start-menu entry"
wait_for 20 state_is RUNNING || fail "service is $(svcctl query ZQCashServer), not RUNNING"
# The template names no server yet; the service says so and waits.
wait_for 20 log_has 'Host is not specified.' || fail "orvex.log does not show the template read"

# 2. pelmora.exe from its installed place shows the service running.
wine "$dir/pelmora.exe" >/dev/null 2>&1 &
wait_for 40 sh -c "wine '$build/manager/win32/pelmora-probe.exe' dump 2>/dev/null | grep -q '^title:'" ||
  fail "pelmora.exe did not start"
probe show || fail "pelmora's window did not open"
out=$(probe dump)
grep -qxF "title: ZQ Service Manager" <<<"$out" || fail "pelmora's window: $out"
grep -qxF "node: ZQ Cash Server | icon=running | selected" <<<"$out" ||
  fail "pelmora does not show the service running: $out"
probe exit || fail "pelmora did not close"

# 3. A newer package over it keeps config.ini, cashRegister.xml, History and the log.
# A server that refuses at once: a connection attempt under way would hold up
# the service's stop, which Wine's msiexec does not wait for.
printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=1\r\nLOGIN=kept\r\n' >"$dir/config.ini"
printf '<?xml version="1.0"?>\r\n<connections/>\r\n' >"$dir/cashRegister.xml"
mkdir -p "$dir/History"
echo "left by an earlier run" >"$dir/History/1.2"
msiexec /i "$(winepath -w "$work/new.msi")" /quiet /l*v "$(winepath -w "$work/upgrade.log")" ||
  fail "msiexec /i $newer"
grep -q 'LOGIN=kept' "$dir/config.ini" || fail "the upgrade replaced config.ini: $(cat "$dir/config.ini")"
[ -f "$dir/History/1.2" ] && [ -f "$dir/cashRegister.xml" ] && [ -f "$dir/orvex.log" ] ||
  fail "the upgrade lost History, cashRegister.xml or the log"
[ -f "$dir/orvex.exe" ] && [ -f "$dir/pelmora.exe" ] || fail "the upgrade left no programs"
wait_for 20 state_is RUNNING || fail "after the upgrade the service is $(svcctl query ZQCashServer)"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -E '^ +DisplayVersion' | grep -c "$major\.$minor\." >"$work/versions" || true
[ "$(cat "$work/versions")" = 1 ] || fail "$(cat "$work/versions") versions registered after the upgrade"

# 4. Removal: service and programs go, the data stays.
msiexec /x "$(winepath -w "$work/new.msi")" /quiet /l*v "$(winepath -w "$work/remove.log")" ||
  fail "msiexec /x"
wait_for 30 state_is NOT_INSTALLED || fail "service still $(svcctl query ZQCashServer) after removal"
[ ! -e "$dir/orvex.exe" ] && [ ! -e "$dir/pelmora.exe" ] && [ ! -e "$dir/pelmora.xml" ] ||
  fail "removal left program files"
[ -z "$(menu_entry)" ] && [ -z "$(menu_folder)" ] || fail "removal left the start-menu entry"
grep -q 'LOGIN=kept' "$dir/config.ini" 2>/dev/null && [ -f "$dir/History/1.2" ] && [ -f "$dir/orvex.log" ] ||
  fail "removal took the data"
echo "package msi: 1 passed, 0 failed"
