#!/usr/bin/env bash
# Makes zqCashServer.msi from a Windows build with wixl.
#   build-msi.sh WINDOWS_BUILD_DIR OUTPUT.msi [VERSION]
# VERSION defaults to the product's version of that build (CMake's project
# version). The config.ini component is then marked permanent and never
# overwritten (wixl has no attributes for that): an installed config.ini
# survives upgrades and removal, and a present one is never replaced.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:?windows build dir}" && pwd)
out=${2:?output msi}
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[ -n "$version" ] || { echo "build-msi: no product version in $build/CMakeCache.txt" >&2; exit 1; }
for f in service/orvex.exe manager/win32/pelmora.exe; do
  [ -f "$build/$f" ] || { echo "build-msi: $build/$f missing (build the windows preset)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# wixl takes the files from the directory it runs in.
cp "$build/service/orvex.exe" "$build/manager/win32/pelmora.exe" "$src/manager/pelmora.xml" \
  "$here/zqCashServer.wxs" "$tmp/"
# Windows editors expect CRLF in the ini file.
sed 's/$/\r/' "$src/packaging/config.ini" >"$tmp/config.ini"
(cd "$tmp" && wixl -a x64 -D Version="$version" -o out.msi zqCashServer.wxs)
# msidbComponentAttributesPermanent (0x10) | msidbComponentAttributesNeverOverwrite (0x80),
# added to what wixl set (0x100 for a 64-bit component).
attrs=$(msiinfo export "$tmp/out.msi" Component | awk -F'\t' '$1 == "Config" { print $4 }')
[ -n "$attrs" ] || { echo "build-msi: no Config component" >&2; exit 1; }
msibuild "$tmp/out.msi" -q "UPDATE \`Component\` SET \`Attributes\` = $((attrs | 0x90)) WHERE \`Component\` = 'Config'"
mkdir -p "$(dirname "$out")"
mv "$tmp/out.msi" "$out"
