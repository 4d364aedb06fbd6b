#!/usr/bin/env bash
# orvex.exe as a Windows service under Wine makes a check: the Linux
# zq-appserver pushes request 9 to the worker of an fa-emu register on TCP;
# the reply carries the receipt's fd and fp, fa-emu holds one receipt, and
# the main thread confirms the check (History\N.3).
# Expects WINEPREFIX set up. Arguments: the Windows and the Linux build dirs.
set -euo pipefail
build=$(cd "${1:-build/windows}" && pwd)
linux=$(cd "${2:-build/linux}" && pwd)
appserver=$linux/tools/zq-appserver/zq-appserver
faemu=$linux/tools/fa-emu/fa-emu
work=$(mktemp -d "$build/wine-check.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
fail() {
  echo "wine check: FAILED: $*"
  [ -f "$work/svc/orvex.log" ] && iconv -f CP1251 -t UTF-8 "$work/svc/orvex.log" | tail -20
  exit 1
}

printf 'cashier:\n' > "$work/users"
"$appserver" --port 0 --control-port 0 --users "$work/users" --log "$work/appserver.log" \
  > "$work/appserver.out" &
pids+=($!)
"$faemu" --port 0 --state "$work/register.json" --journal "$work/journal" > "$work/faemu.out" &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q ready "$work/appserver.out" 2>/dev/null && grep -q ready "$work/faemu.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/.*ready port=\([0-9]*\).*/\1/p' "$work/appserver.out")
control=$(sed -n 's/.*control=\([0-9]*\).*/\1/p' "$work/appserver.out")
reg=$(sed -n 's/^fa-emu: register 0 tcp [^:]*:\([0-9]*\).*/\1/p' "$work/faemu.out")
[ -n "$port" ] && [ -n "$reg" ] || fail "emulators did not start"

mkdir "$work/svc"
cp "$build/service/orvex.exe" "$work/svc/orvex.exe"
printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nLOGIN=cashier\r\nPASSWORD=\r\nSERVER_ID=0\r\n' "$port" \
  > "$work/svc/config.ini"
printf '<?xml version="1.0"?><root><cashRegister><type>terminal-fa</type><connection>tcp</connection><comPort>0</comPort><host>127.0.0.1</host><port>%s</port></cashRegister></root>' \
  "$reg" > "$work/svc/cashRegister.xml"
wine "$work/svc/orvex.exe" UNINSTALL SILENT >/dev/null 2>&1 || true
wine "$work/svc/orvex.exe" INSTALL SILENT || fail "INSTALL"
[ "$(svcctl start ZQCashServer)" = RUNNING ] || fail "did not start"

conn="terminal-fa:tcp:127.0.0.1:$reg"
reply=$("$appserver" push --control "127.0.0.1:$control" --wait 60 --timeout 60 --json --register "$conn" \
  --request 9 Int64:4242 1 Null Null Double:0 Double:0 Double:0 Double:0 1 "Кассир" "" "" "" "" "" 1 \
  "Хлеб" Double:45.5 1 6 4 1 0 "" "" "" "") || fail "push: $reply"
echo "$reply" | grep -q '"errorCode":0' || fail "reply: $reply"
receipts=$(grep '"code":"0x24"' "$work/journal" | grep '"dir":"answer"' | grep -c '"status":0' || true)
[ "$receipts" = 1 ] || fail "$receipts receipts"
for _ in $(seq 1 300); do [ -f "$work/svc/History/4242.3" ] && break; sleep 0.1; done
[ -f "$work/svc/History/4242.3" ] || fail "no History\\4242.3"
[ "$(svcctl stop ZQCashServer)" = STOPPED ] || fail "did not stop"
wine "$work/svc/orvex.exe" UNINSTALL SILENT || fail "UNINSTALL"
echo "wine check: passed (reply $(echo "$reply" | cut -c1-120)...)"
