#!/bin/sh
# Copies the tree's sources into the folder DEST (made anew): in a checkout the files git tracks
# or would track, as the working tree holds them; in an unpacked source archive everything but
# the build folders. The packages are built from such a copy, so that nothing of a build folder
# or of an earlier package build leaks into them. The copy's packaging/source_date_epoch holds
# the tree's date, as in a source archive.
#   packaging/copy_tree.sh DEST
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dest=$1
rm -rf "$dest"
mkdir -p "$dest"
if [ -e "$top/.git" ]; then
  # A file deleted but not yet committed is still listed: tar leaves it out with a warning.
  git -C "$top" ls-files -z --cached --others --exclude-standard --deduplicate |
    tar -C "$top" --null --files-from=- --ignore-failed-read -cf - 2>/dev/null |
    tar -C "$dest" -xf -
else
  tar -C "$top" --exclude='./build*' -cf - . | tar -C "$dest" -xf -
fi
"$top/packaging/source_date_epoch.sh" > "$dest/packaging/source_date_epoch"
