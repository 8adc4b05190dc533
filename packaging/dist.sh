#!/bin/sh
# Writes the source of the last commit to OUT/morvanel-VERSION.tar.gz, every file under
# morvanel-VERSION/, with its line in OUT/SHA256SUMS. What is committed goes in, not what the
# working tree holds. git archive writes the entries in a fixed order, owned by root, dated by the
# commit, and packaging/source_date_epoch gets the commit's date for a build outside a checkout;
# gzip -n keeps the name and time of the archive out, so the same commit gives the same bytes.
#   packaging/dist.sh OUT
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$("$top/packaging/version.sh")
name=morvanel-$version
if [ ! -e "$top/.git" ]; then
  echo "make dist takes the source from git: run it in a checkout" >&2
  exit 1
fi
git -C "$top" -c tar.umask=0022 archive --format=tar --prefix="$name/" HEAD | gzip -9 -n > "$out/$name.tar.gz"
cd "$out"
sha256sum -- "$name.tar.gz" > SHA256SUMS
ls -l -- "$name.tar.gz"
