#!/bin/sh
# Prints the date every package and archive carries, in seconds since 1970: that of the last
# commit, in a checkout; in an unpacked source archive, the one git archive wrote into
# packaging/source_date_epoch.
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -e "$top/.git" ]; then
  exec git -C "$top" log -1 --format=%ct
fi
epoch=$(cat "$top/packaging/source_date_epoch")
case $epoch in
  '' | *[!0-9]*) echo "packaging/source_date_epoch holds no date: $epoch" >&2; exit 1 ;;
esac
echo "$epoch"
