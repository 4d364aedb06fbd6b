#!/usr/bin/env bash
# pelmora.exe under Wine on a virtual X display, with orvex.exe installed and
# running as a real service: the window is read from outside (tree node and
# its icon, status line, action link, parameter rows, log page), then closed
# for good, which writes the settings file. Expects WINEPREFIX set up.
#   pelmora_smoke.sh [build dir] [screenshot.png]
set -euo pipefail
build=${1:-build/windows}
build=$(cd "$build" && pwd)
shot=${2:-}
work=$(mktemp -d "$build/pelmora-smoke.XXXXXX")
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
probe() { wine "$build/manager/win32/pelmora-probe.exe" "$@" | tr -d '\r'; }
fail() { echo "pelmora smoke: FAILED: $*"; exit 1; }

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  probe exit >/dev/null 2>&1 || true
  wine "$work/orvex.exe" UNINSTALL SILENT >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Wine's window driver binds to the display its server started with.
export DISPLAY=$display
wineserver -k >/dev/null 2>&1 || true
wineserver -w

cp "$build/service/orvex.exe" "$build/manager/win32/pelmora.exe" "$build/manager/win32/pelmora.xml" "$work/"
printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=2110\r\nLOGIN=cashier\r\nSERVER_ID=7\r\n' > "$work/config.ini"
wine "$work/orvex.exe" UNINSTALL SILENT >/dev/null 2>&1 || true
wine "$work/orvex.exe" INSTALL SILENT || fail "orvex INSTALL SILENT"
[ "$(svcctl start ZQCashServer)" = RUNNING ] || fail "orvex did not start"
settings=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
settings=$(winepath -u "$settings\\pelmora\\pelmora.ini" 2>/dev/null)
rm -f "$settings"

DISPLAY=$display wine "$work/pelmora.exe" >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  probe dump 2>/dev/null | grep -q '^title:' && break
  sleep 0.2
done
probe dump | grep -qx 'visible: 0' || fail "pelmora did not start in the tray"
probe show || fail "the window did not open from the tray"
sleep 1
out=$(probe dump)
echo "$out"
expect() { grep -qxF -- "$1" <<<"$out" || fail "the window lacks: $1"; }
expect "title: ZQ Service Manager"
expect "node: ZQ Cash Server | icon=running | selected"
expect "status:  ZQ Cash Server (версия 1.0.0.0) - запущен"
expect "link: Остановить сервис | enabled"
expect "row: Автозапуск | [x]"
expect "row: − Сервер приложений | "
expect "row:       Адрес сервера приложений | 127.0.0.1"
expect "row:       Порт | 2110"
expect "row:       Логин | cashier"
expect "row:       Номер кассового сервера | 7"
expect "row:       Часовой пояс ККТ (часов к местному времени) | 0"
[ -z "$shot" ] || DISPLAY=$display xwd -root -silent | convert xwd:- "$shot"

# A click on the tab "Лог", as the operator makes it.
read -r x y <<<"$(probe tab-log)"
xdotool mousemove "$x" "$y" click 1
sleep 1.5  # a tick of the log timer
log=$(probe log)
grep -qF 'Служба запущена.' <<<"$log" || fail "the log page does not show the service's start: $log"
[ -z "$shot" ] || DISPLAY=$display xwd -root -silent | convert xwd:- "${shot%.png}-log.png"

# "О программе...": the About box opens. (Its closing on deactivation needs a
# window manager to move the focus; Xvfb alone has none.)
[ "$(probe about)" = "about: О программе" ] || fail "no About box"

probe exit || fail "pelmora did not close"
[ -f "$settings" ] || fail "no settings file at $settings"
grep -q 'pageControlActivePageIndex=1' "$settings" || fail "settings lack the page: $(cat "$settings")"
grep -qF '[Forms  TfmMain]' "$settings" || fail "settings lack the placement"
state=$(svcctl stop ZQCashServer 2>&1)
[ "$state" = STOPPED ] || fail "orvex did not stop ($state); its log: $(tail -5 "$work"/*.log 2>/dev/null)"
echo "pelmora smoke: 1 passed, 0 failed"
