#!/bin/sh
# Packs the Windows program of the build folder BUILD into BUILD/morvanel-VERSION-windows-x86_64.zip:
# morvanel.exe (linked without symbols, and with no time stamp), README.txt and LICENSE.txt with carriage-return
# line ends for Notepad. The zip is the same bytes at every build of the same sources: the files
# carry the date of the last commit, in a fixed order, with no extra attributes, and the zip's
# line in BUILD/SHA256SUMS.
#   packaging/windows_zip.sh BUILD
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
version=$("$top/packaging/version.sh")
: "${SOURCE_DATE_EPOCH:=$("$top/packaging/source_date_epoch.sh")}"
zip_name=morvanel-$version-windows-x86_64.zip

stage=$build/zip
rm -rf "$stage"
mkdir -p "$stage"
cp "$build/morvanel.exe" "$stage/morvanel.exe"
sed 's/$/\r/' "$top/packaging/windows/README.txt" > "$stage/README.txt"
sed 's/$/\r/' "$top/LICENSE" > "$stage/LICENSE.txt"
chmod 0644 "$stage/README.txt" "$stage/LICENSE.txt"
chmod 0755 "$stage/morvanel.exe"
# A zip keeps local time: the same in every time zone only when it is UTC.
TZ=UTC0 touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
rm -f "$build/$zip_name"
(cd "$stage" && TZ=UTC0 zip -X -q "$build/$zip_name" LICENSE.txt README.txt morvanel.exe)
cd "$build"
sha256sum -- "$zip_name" > SHA256SUMS
ls -l -- "$zip_name"
