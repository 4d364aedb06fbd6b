#!/usr/bin/env bash
# orvex.exe updating itself under Wine: the Linux zq-appserver offers a real
# MSI (built here with wixl) and its Ed25519 signature; the service, running
# as a Windows service, stores the package beside itself and starts msiexec,
# which installs the package's file and writes setup.log. A wrong signature
# installs nothing; under the name Orvex.exe no package is asked for.
# Expects WINEPREFIX set up. Arguments: the Windows and the Linux build dirs.
set -euo pipefail
build=$(cd "${1:-build/windows}" && pwd)
linux=$(cd "${2:-build/linux}" && pwd)
appserver=$linux/tools/zq-appserver/zq-appserver
work=$(mktemp -d "$build/self-update.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
svcctl() { wine "$build/tests/wine/svcctl.exe" "$@" | tr -d '\r'; }
fail() { echo "self update: FAILED: $*"; exit 1; }
passed=0

# The package: one file into Program Files\ZQUpdateProbe.
mkdir -p "$work/offer" "$work/msi"
echo "probe $$" > "$work/msi/probe.txt"
cat > "$work/msi/probe.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="ZQ Update Probe" Language="1033" Version="1.0.0" Manufacturer="ZQ"
           UpgradeCode="6F1D0C52-3C4E-4E7A-9C55-2D3B8F0A4A11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="probe.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="ZQUpdateProbe">
          <Component Id="Probe" Guid="0E8B3C9A-5B7D-4C61-8F0E-7A2C4D9B1E33">
            <File Id="ProbeFile" Source="probe.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Probe"/></Feature>
  </Product>
</Wix>
WXS
(cd "$work/msi" && wixl -o "$work/offer/zqCashServer.msi" probe.wxs) || fail "wixl"

# The signing key and the package's signature (over its SHA-512 digest).
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64 | tr a-f A-F)
openssl dgst -sha512 -binary "$work/offer/zqCashServer.msi" > "$work/digest"
sign() { openssl pkeyutl -sign -rawin -inkey "$work/key.pem" -in "$1" -out "$work/offer/zqCashServer.msi.sig"; }

printf 'cashier:\n' > "$work/users"
"$appserver" --port 0 --control-port 0 --users "$work/users" --files "$work/offer" \
  --log "$work/appserver.log" > "$work/appserver.out" &
server_pid=$!
for _ in $(seq 1 100); do grep -q ready "$work/appserver.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*ready port=\([0-9]*\).*/\1/p' "$work/appserver.out")
[ -n "$port" ] || fail "zq-appserver did not start"

# run NAME DIR: orvex.exe copied as NAME into DIR, run as the service until
# `done_when` (a shell test) holds or 60 s have passed.
run_service() {
  local name=$1 dir=$2
  cp "$build/service/orvex.exe" "$dir/$name"
  printf '[Common]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nLOGIN=cashier\r\nPASSWORD=\r\nUPDATE_PUBLIC_KEY=%s\r\n' \
    "$port" "$key" > "$dir/config.ini"
  wine "$dir/$name" UNINSTALL SILENT >/dev/null 2>&1 || true
  wine "$dir/$name" INSTALL SILENT || fail "INSTALL $name"
  [ "$(svcctl start ZQCashServer)" = RUNNING ] || fail "$name did not start"
  for _ in $(seq 1 600); do eval "$done_when" && break; sleep 0.1; done
  [ "$(svcctl stop ZQCashServer)" = STOPPED ] || fail "$name did not stop"
  wine "$dir/$name" UNINSTALL SILENT || fail "UNINSTALL $name"
}
connected=$(printf 'Соединение с сервером установлено.' | iconv -f UTF-8 -t CP1251)
rejected=$(printf 'Пакет обновления отклонён: подпись не совпадает.' | iconv -f UTF-8 -t CP1251)
probe() { find "$WINEPREFIX/drive_c" -path '*ZQUpdateProbe/probe.txt' 2>/dev/null | head -n 1; }

# 1. A good signature: stored, installed by msiexec, setup.log written.
mkdir "$work/good"
sign "$work/digest"
done_when='[ -s "$work/good/setup.log" ] && [ -n "$(probe)" ]'
run_service orvex.exe "$work/good"
cmp -s "$work/good/zqCashServer.msi" "$work/offer/zqCashServer.msi" || fail "package not stored beside orvex.exe"
[ -s "$work/good/setup.log" ] || fail "no setup.log: $(cat "$work/good/orvex.log")"
[ -n "$(probe)" ] || fail "the package's file was not installed"
grep -q "probe $$" "$(probe)" || fail "installed file differs"
passed=$((passed + 1))

# 2. A signature of other bytes: nothing installed, the package is gone.
mkdir "$work/bad"
head -c 64 /dev/zero > "$work/other"
sign "$work/other"
done_when='grep -qF "$rejected" "$work/bad/orvex.log" 2>/dev/null'
run_service orvex.exe "$work/bad"
grep -qF "$rejected" "$work/bad/orvex.log" || fail "no rejection line: $(cat "$work/bad/orvex.log")"
[ ! -e "$work/bad/zqCashServer.msi" ] || fail "rejected package left behind"
[ ! -e "$work/bad/setup.log" ] || fail "installer ran on a rejected package"
passed=$((passed + 1))

# 3. Named Orvex.exe: logs in (it confirms a leftover check) but asks for no package.
mkdir -p "$work/name/History"
printf 'cashRegister=1\r\nfn=2\r\nrn=3\r\nfd=4\r\nfp=5\r\ndt=05.03.2024 9:07:00\r\nshift=0\r\ncheckNumberInShift=1\r\n' \
  > "$work/name/History/9.2"
requests_before=$(grep -c 'zqCashServer.msi' "$work/appserver.log" || true)
done_when='[ -e "$work/name/History/9.3" ]'
run_service Orvex.exe "$work/name"
[ -e "$work/name/History/9.3" ] || fail "Orvex.exe did not work: $(cat "$work/name/orvex.log")"
[ "$(grep -c 'zqCashServer.msi' "$work/appserver.log" || true)" = "$requests_before" ] ||
  fail "Orvex.exe asked for a package"
[ ! -e "$work/name/zqCashServer.msi" ] || fail "Orvex.exe stored a package"
passed=$((passed + 1))

echo "self update: $passed passed, 0 failed"
