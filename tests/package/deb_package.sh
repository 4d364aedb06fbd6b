#!/usr/bin/env bash
# The Debian package on this machine (needs root): its file list, dpkg -i,
# the unit enabled but not started, orvex run from its installed place under
# the daemonless systemctl until it has logged in to zq-appserver, lintian, an upgrade
# that keeps config.ini, dpkg -r that keeps the base directory and dpkg -P
# that removes it. Whatever happens, the package is purged at the end.
#   deb_package.sh [build dir]   (a Linux build; the package is made there)
set -euo pipefail
build=$(cd "${1:-build/linux}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
pkg=zq-cash-server
base=/var/lib/$pkg
unit=zqcashserver.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
systemctl_py=$root/build/deps/systemctl/usr/bin/systemctl
work=$(mktemp -d)
server_pid=
# The processes of the installed orvex (and only those).
orvex_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "/usr/lib/$pkg/orvex" ] && echo "${p#/proc/}"
  done
  return 0
}
fail() {
  echo "deb package: FAILED: $*"
  for f in "$base/orvex.log" "$work/appserver.out" "$work/systemctl.out"; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  exit 1
}
cleanup() {
  "$systemctl_py" stop "$unit" >/dev/null 2>&1 || true
  for pid in $(orvex_pids); do kill "$pid" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  dpkg -P "$pkg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" -eq 0 ] || fail "needs root (dpkg -i)"
[ -x "$systemctl_py" ] || fail "no $systemctl_py (scripts/setup unpacks it)"
# wait_for SECONDS COMMAND...: true as soon as the command succeeds.
wait_for() {
  local n=$(($1 * 10))
  shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A machine that had the package before starts clean.
dpkg -P "$pkg" >/dev/null 2>&1 || true
rm -rf "$base"

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.out" 2>&1) || fail "cpack: $(cat "$work/cpack.out")"
deb=$(ls "$work"/out/"$pkg"_*.deb)

# 1. The file list, exactly.
dpkg-deb -c "$deb" | awk '{ p = $6; if ($7 == "->") p = p " -> " $8; print p }' | sed 's|^\./|/|; s|/$||; /^$/d' |
  sort >"$work/files"
sort >"$work/expected" <<LIST
/lib
/lib/systemd
/lib/systemd/system
/lib/systemd/system/$unit
/usr
/usr/bin
/usr/bin/fa-cli
/usr/bin/fa-emu
/usr/bin/pelmora -> ../lib/$pkg/pelmora
/usr/bin/zq-appserver
/usr/lib
/usr/lib/$pkg
/usr/lib/$pkg/config.ini -> $base/config.ini
/usr/lib/$pkg/orvex
/usr/lib/$pkg/orvex.log -> $base/orvex.log
/usr/lib/$pkg/pelmora
/usr/lib/$pkg/pelmora.xml
/usr/share
/usr/share/applications
/usr/share/applications/pelmora.desktop
/usr/share/doc
/usr/share/doc/$pkg
/usr/share/doc/$pkg/changelog.gz
/usr/share/doc/$pkg/copyright
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/fa-cli.1.gz
/usr/share/man/man1/fa-emu.1.gz
/usr/share/man/man1/pelmora.1.gz
/usr/share/man/man1/zq-appserver.1.gz
/usr/share/$pkg
/usr/share/$pkg/config.ini
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version) is not the product's ($version)"

# Lintian has nothing to say, pedantic tags included.
command -v lintian >/dev/null || fail "no lintian (scripts/setup installs it)"
lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$work/lintian.out" 2>&1 ||
  fail "lintian: $(grep -v '^N:' "$work/lintian.out")"

# 2. Installation: base directory with the template, unit enabled, nothing started.
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.out")"
cmp -s /usr/share/$pkg/config.ini "$base/config.ini" || fail "no config.ini template in $base"
[ "$(stat -c %a "$base/config.ini")" = 600 ] || fail "config.ini is readable by others"
[ -d "$base/History" ] || fail "no History directory"
[ -L "$wants" ] || fail "unit not enabled ($wants missing)"
grep -qx "ExecStart=/usr/lib/$pkg/orvex --dir $base/" /lib/systemd/system/$unit ||
  fail "the unit does not run the installed orvex: $(cat /lib/systemd/system/$unit)"
[ -z "$(orvex_pids)" ] || fail "installation started orvex"
/usr/lib/$pkg/orvex --version | grep -q "^orvex " || fail "installed orvex does not run"

# 3. The installed orvex logs in to the installed zq-appserver.
printf 'cashier:\n' >"$work/users"
zq-appserver --port 0 --control-port 0 --users "$work/users" --log "$work/appserver.log" \
  >"$work/appserver.out" 2>&1 &
server_pid=$!
wait_for 10 grep -q ready "$work/appserver.out" || fail "zq-appserver did not start"
port=$(sed -n 's/.*ready port=\([0-9]*\).*/\1/p' "$work/appserver.out")
printf '[Common]\nHOST=127.0.0.1\nPORT=%s\nLOGIN=cashier\nPASSWORD=\nSERVER_ID=3\n' "$port" >"$base/config.ini"
"$systemctl_py" start "$unit" >"$work/systemctl.out" 2>&1 || fail "systemctl start"
connected='Соединение с сервером установлено.'
wait_for 30 grep -qF "$connected" "$base/orvex.log" 2>/dev/null || fail "orvex did not log in"
"$systemctl_py" is-active "$unit" >/dev/null || fail "systemctl does not see the service active"
"$systemctl_py" stop "$unit" >>"$work/systemctl.out" 2>&1 || fail "systemctl stop"
no_orvex() { [ -z "$(orvex_pids)" ]; }
wait_for 10 no_orvex || fail "orvex still runs after stop"

# 4. An upgrade (the same package again) keeps config.ini, History and the log.
echo "left by an earlier run" >"$base/History/1.2"
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || fail "dpkg -i over itself: $(cat "$work/dpkg.out")"
grep -qx "PORT=$port" "$base/config.ini" || fail "upgrade replaced config.ini"
[ -f "$base/History/1.2" ] && [ -f "$base/orvex.log" ] || fail "upgrade lost History or the log"

# 5. Removal keeps the data and the program goes; purge removes the data.
dpkg -r "$pkg" >"$work/dpkg.out" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.out")"
[ ! -e /usr/lib/$pkg/orvex ] && [ ! -e /lib/systemd/system/$unit ] && [ ! -e /usr/bin/fa-emu ] ||
  fail "dpkg -r left program files"
grep -qx "PORT=$port" "$base/config.ini" && [ -f "$base/History/1.2" ] && [ -f "$base/orvex.log" ] ||
  fail "dpkg -r removed the data"
dpkg -P "$pkg" >"$work/dpkg.out" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg.out")"
[ ! -e "$base" ] || fail "dpkg -P left $base"
[ ! -e "$wants" ] || fail "dpkg -P left the unit enabled"
dpkg-query -W "$pkg" >/dev/null 2>&1 && fail "dpkg still knows the package"
echo "deb package: 1 passed, 0 failed"
