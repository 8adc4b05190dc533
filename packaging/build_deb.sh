#!/bin/sh
# Builds the Debian package the Debian way, dpkg-buildpackage with debhelper and its CMake build
# (debian/), in a copy of the tree, and leaves the package and its debug symbols (the -dbgsym
# package) in OUT, with their lines in OUT/SHA256SUMS. An ARCH other than this machine's is
# cross-built with Debian's cross compiler for it (aarch64-linux-gnu-g++ for arm64).
#   packaging/build_deb.sh OUT ARCH
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
arch=$2
host=$(dpkg --print-architecture)
version=$("$top/packaging/version.sh")
: "${SOURCE_DATE_EPOCH:=$("$top/packaging/source_date_epoch.sh")}"
export SOURCE_DATE_EPOCH

# The package's version is the program's, and a Debian revision.
deb_version=$(cd "$top" && dpkg-parsechangelog -SVersion)
case $deb_version in
  "$version"-*) ;;
  *) echo "debian/changelog is at $deb_version, the program at $version" >&2; exit 1 ;;
esac

work=$out/$arch
"$top/packaging/copy_tree.sh" "$work/morvanel-$version"
log=$work/build.log
if [ "$arch" = "$host" ]; then
  set -- -b
else
  # The tests of a cross build run in make test-cross, under qemu.
  export DEB_BUILD_OPTIONS=nocheck
  set -- -b -a"$arch" -Pcross,nocheck
fi
if ! (cd "$work/morvanel-$version" && dpkg-buildpackage "$@" -us -uc) > "$log" 2>&1; then
  cat "$log" >&2
  echo "dpkg-buildpackage failed for $arch (the log: $log)" >&2
  exit 1
fi
for f in "$work"/*.deb; do
  mv -f "$f" "$out/"
done
cd "$out"
sha256sum -- *.deb > SHA256SUMS
ls -l -- *_"$arch".deb
