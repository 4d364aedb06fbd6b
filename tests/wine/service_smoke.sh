#!/usr/bin/env bash
# orvex.exe as a real Windows service under Wine: install, start through the
# service manager, check the log, stop, uninstall. Expects WINEPREFIX set up.
set -euo pipefail
build=${1:-build/windows}
build=$(cd "$build" && pwd)
work=$(mktemp -d "$build/service-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/service/orvex.exe" "$work/"
printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=2110\r\nLOGIN=cashier\r\n' > "$work/config.ini"
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
fail() { echo "service smoke: FAILED: $*"; exit 1; }

wine "$work/orvex.exe" UNINSTALL SILENT >/dev/null 2>&1 || true
wine "$work/orvex.exe" INSTALL SILENT || fail "INSTALL SILENT"
[ "$(svcctl query ZQCashServer)" = STOPPED ] || fail "installed service is not stopped"
[ "$(svcctl start ZQCashServer)" = RUNNING ] || fail "service did not reach RUNNING"

started=$(printf 'Служба запущена.' | iconv -f UTF-8 -t CP1251)
for _ in $(seq 1 100); do
  grep -qF "$started" "$work/orvex.log" 2>/dev/null && break
  sleep 0.1
done
grep -qF "$started" "$work/orvex.log" || fail "orvex.log lacks the start line: $(cat "$work/orvex.log" 2>/dev/null)"

[ "$(svcctl stop ZQCashServer)" = STOPPED ] || fail "service did not stop"
wine "$work/orvex.exe" UNINSTALL SILENT || fail "UNINSTALL SILENT"
[ "$(svcctl query ZQCashServer)" = NOT_INSTALLED ] || fail "service still installed"
echo "service smoke: 1 passed, 0 failed"
