#!/usr/bin/env bash
# pelmora (Qt) on a virtual X display over a running orvex: orvex INSTALL
# writes its unit, the daemonless systemctl starts it, pelmora opens with its
# window shown, and a screenshot is taken.
#   pelmora_qt_smoke.sh BUILD_DIR SYSTEMCTL_SCRIPT [screenshot.png]
set -euo pipefail
build=$(cd "$1" && pwd)
systemctl_script=$2
shot=${3:-$build/pelmora-linux.png}
work=$(mktemp -d)
fail() { echo "pelmora qt smoke: FAILED: $*"; exit 1; }
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/zq"
systemctl_() { python3 "$systemctl_script" --user "$@"; }
display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pelmora=
cleanup() {
  [ -z "$pelmora" ] || kill "$pelmora" 2>/dev/null || true
  systemctl_ stop zqcashserver.service >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display

cp "$build/service/orvex" "$build/manager/qt/pelmora" "$build/manager/qt/pelmora.xml" "$work/zq/"
printf '[Common]\nHOST=127.0.0.1\nPORT=2110\nLOGIN=cashier\nSERVER_ID=7\n' > "$work/zq/config.ini"
"$work/zq/orvex" INSTALL SILENT --dir "$work/zq" --unit-dir "$HOME/.config/systemd/user" ||
  fail "orvex INSTALL"
systemctl_ start zqcashserver.service || fail "systemctl start"

PELMORA_SHOW=1 PELMORA_SYSTEMCTL="python3 $systemctl_script --user" "$work/zq/pelmora" \
  >"$work/pelmora.out" 2>&1 &
pelmora=$!
for _ in $(seq 1 50); do
  xdotool search --name '^ZQ Service Manager$' >/dev/null 2>&1 && break
  sleep 0.2
done
xdotool search --name '^ZQ Service Manager$' >/dev/null || fail "no window: $(cat "$work/pelmora.out")"
sleep 2.5  # the log timer's tick after the page is shown
kill -0 "$pelmora" || fail "pelmora ended: $(cat "$work/pelmora.out")"
xwd -root -silent | convert xwd:- "$shot"
echo "pelmora qt smoke: 1 passed, 0 failed"
