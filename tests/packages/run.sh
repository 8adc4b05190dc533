#!/bin/bash
# The packages as their users meet them, and the same bytes from a second build.
#
#   tests/packages/run.sh --build build --deb build-deb --windows build-windows \
#                         --zip build-windows-program --dist build-dist [--arm64 yes|no] [--jobs N]
#
# Takes the packages that make deb, deb-arm64, windows-zip (in the zip's folder) and dist left in
# those folders (the Windows suite's folder holds Wine's prefix), and
# checks each as its user would meet it:
#   - the version in every package, the man page, both changelogs, is the one the program shows;
#   - lintian finds no error and no warning in the .debs;
#   - each .deb holds /usr/bin/morvanel, its man page and /usr/share/doc/morvanel, nothing else;
#   - unpacked with dpkg-deb into a temporary root, its program converts a file through a pipe
#     (the arm64 one under qemu), and in a pseudo-terminal draws the menu and converts (the
#     end-to-end tests of build/, pointed at the unpacked program); its man page renders;
#   - the zip holds morvanel.exe, README.txt and LICENSE.txt, the texts with carriage-return line
#     ends, and its morvanel.exe converts under Wine through a pipe, as the Linux program does;
#   - the source archive, unpacked outside any checkout, builds and passes the g++ suite;
#   - every package built a second time, from a copy of the tree in another folder and under a
#     clock 123 days ahead (faketime), is the same bytes; a difference names the package and the
#     first byte that differs.
# Ends with the line "N passed, N failed" and fails when any check failed.
set -u

build=build deb=build-deb windows=build-windows zipdir=build-windows-program dist=build-dist
arm64=yes jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --deb) deb=$2 ;;
    --windows) windows=$2 ;;
    --zip) zipdir=$2 ;;
    --dist) dist=$2 ;;
    --arm64) arm64=$2 ;;
    --jobs) jobs=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd) deb=$(cd "$deb" && pwd) windows=$(cd "$windows" && pwd)
zipdir=$(cd "$zipdir" && pwd)
dist=$(cd "$dist" && pwd)
version=$("$top/packaging/version.sh")
: "${SOURCE_DATE_EPOCH:=$("$top/packaging/source_date_epoch.sh")}"
export SOURCE_DATE_EPOCH
native=$(dpkg --print-architecture)
arches=$native
[ "$arm64" = yes ] && arches="$arches arm64"
deb_name() { echo "$deb/morvanel_$version-1_$1.deb"; }
zip_file=$zipdir/morvanel-$version-windows-x86_64.zip
tarball=$dist/morvanel-$version.tar.gz

work=$(mktemp -d /tmp/morvanel-packages.XXXXXX)
wine_started=
cleanup() {
  if [ -n "$wine_started" ]; then
    WINEPREFIX=$wine_started "$top/tests/wine/wine_session.sh" stop > /dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  if "$@"; then
    echo "PASS $name ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $name ($((SECONDS - start)) s)"
    failed=$((failed + 1))
  fi
}
fail() { echo "  $*" >&2; return 1; }

# The example of the README's document format: its input, the keys of a scripted session, and the
# document it must give.
sample_input=$work/IN.TXT
printf 'ab\r\ncd\r\n\r\n  e  f\r\n' > "$sample_input"
expected_document=$work/expected.ws
printf 'ab\x8d\ncd\r\n\r\ne f\x8d\n' > "$expected_document"
keys='1\rIN.TXT\rOUT.WS\r'

# Runs a whole session through pipes in a fresh folder with the command given, and compares the
# document with the one expected.
#   converts_through_a_pipe FOLDER COMMAND...
converts_through_a_pipe() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cp "$sample_input" "$dir/IN.TXT"
  local status=0
  (cd "$dir" && printf "$keys" | "$@" > log 2>&1) || status=$?
  [ "$status" = 0 ] || fail "exit status $status; the log: $(cat -v "$dir/log")" || return 1
  grep -q 'File Conversion Completed' "$dir/log" || fail "no completion line: $(cat -v "$dir/log")" ||
    return 1
  cmp "$expected_document" "$dir/OUT.WS" ||
    fail "the document: $(od -An -tx1 "$dir/OUT.WS" 2> /dev/null)"
}

versions_agree() {
  local ok=0 changelog man top_entry
  changelog=$(cd "$top" && dpkg-parsechangelog -SVersion)
  [ "$changelog" = "$version-1" ] || { fail "debian/changelog: $changelog"; ok=1; }
  man=$(sed -n 's/^\.TH MORVANEL 1 "[^"]*" "MORVANEL \([^"]*\)".*/\1/p' "$top/morvanel.1")
  [ "$man" = "$version" ] || { fail "morvanel.1: '$man'"; ok=1; }
  top_entry=$(sed -n 's/^## \([0-9.]*\).*/\1/p' "$top/CHANGELOG.md" | head -1)
  [ "$top_entry" = "$version" ] || { fail "CHANGELOG.md: '$top_entry'"; ok=1; }
  # The readme that goes into the zip, and every package name the docs show.
  local readme other
  readme=$(sed -n '1s/^MORVANEL \([0-9.]*\) for Windows.*/\1/p' "$top/packaging/windows/README.txt")
  [ "$readme" = "$version" ] || { fail "packaging/windows/README.txt: '$readme'"; ok=1; }
  other=$(cd "$top" && grep -oE 'morvanel[_-][0-9]+\.[0-9]+' README.md HACKING.md bench/README.md |
    grep -vE "[_-]$(printf '%s' "$version" | sed 's/\./\\./g')\$" || true)
  [ -z "$other" ] || { fail "another version in the docs: $other"; ok=1; }
  for arch in $arches; do
    [ "$(dpkg-deb -f "$(deb_name "$arch")" Version)" = "$version-1" ] ||
      { fail "$(deb_name "$arch")"; ok=1; }
  done
  [ -f "$zip_file" ] || { fail "no $zip_file"; ok=1; }
  [ -f "$tarball" ] || { fail "no $tarball"; ok=1; }
  return $ok
}

checksums_beside() {
  local ok=0 arch
  for arch in $arches; do
    (cd "$deb" && grep -q " $(basename "$(deb_name "$arch")")\$" SHA256SUMS) || { fail "no line for $arch"; ok=1; }
  done
  (cd "$deb" && sha256sum --check --quiet SHA256SUMS) || ok=1
  (cd "$zipdir" && grep -q " $(basename "$zip_file")\$" SHA256SUMS && sha256sum --check --quiet SHA256SUMS) ||
    { fail "the zip's line"; ok=1; }
  (cd "$dist" && grep -q " $(basename "$tarball")\$" SHA256SUMS && sha256sum --check --quiet SHA256SUMS) ||
    { fail "the archive's line"; ok=1; }
  return $ok
}

# The one warning left out: the package's first changelog entry closes no intent-to-package bug,
# as Debian asks of a first upload to its archive. This package is not uploaded there.
lintian_clean() {
  local out status=0
  out=$(lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
    "$deb"/morvanel*_"$version"-1_*.deb 2>&1) || status=$?
  out=$(printf '%s\n' "$out" | grep -v '^running with root privileges is not recommended!$')
  [ -n "$out" ] && printf '%s\n' "$out"
  [ "$status" = 0 ] && ! printf '%s\n' "$out" | grep -q '^[EW]: '
}

# Only the program, its man page and the documentation folder.
holds_only_the_program() {
  local package=$1 extra
  extra=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -vxE '\./|\./usr/|\./usr/bin/|\./usr/share/|\./usr/share/man/|\./usr/share/man/man1/|\./usr/bin/morvanel|\./usr/share/man/man1/morvanel\.1\.gz|\./usr/share/doc/|\./usr/share/doc/morvanel/.*')
  [ -z "$extra" ] || fail "besides the program: $extra" || return 1
  dpkg-deb --fsys-tarfile "$package" | tar -t | grep -qx './usr/bin/morvanel' &&
    dpkg-deb --fsys-tarfile "$package" | tar -t | grep -qx './usr/share/man/man1/morvanel.1.gz' &&
    dpkg-deb --fsys-tarfile "$package" | tar -t | grep -qx './usr/share/doc/morvanel/copyright'
}

unpack() {
  local arch=$1
  rm -rf "$work/root-$arch"
  dpkg-deb -x "$(deb_name "$arch")" "$work/root-$arch"
}

deb_converts() {
  local arch=$1
  unpack "$arch" || return 1
  local program=$work/root-$arch/usr/bin/morvanel
  if [ "$arch" = "$native" ]; then
    converts_through_a_pipe "$work/pipe-$arch" "$program"
  else
    file "$program" | grep -q 'ARM aarch64' || fail "not an aarch64 program: $(file "$program")" ||
      return 1
    converts_through_a_pipe "$work/pipe-$arch" qemu-aarch64 -L / "$program"
  fi
}

# The end-to-end tests of the menu and of a conversion, on the unpacked program.
deb_in_a_terminal() {
  local program=$work/root-$native/usr/bin/morvanel
  MORVANEL_E2E_BINARY=$program "$build/tests/menu_e2e_test" --gtest_brief=1 &&
    MORVANEL_E2E_BINARY=$program "$build/tests/conversion_e2e_test" --gtest_brief=1
}

man_page_renders() {
  local page=$work/root-$native/usr/share/man/man1/morvanel.1.gz out warnings
  out=$(MANWIDTH=80 man --warnings -l "$page" 2> "$work/man.err") || fail "man failed" || return 1
  warnings=$(cat "$work/man.err")
  [ -z "$warnings" ] || fail "man warns: $warnings" || return 1
  printf '%s\n' "$out" | grep -q 'morvanel - turn a plain text file into a WordStar document' ||
    fail "no NAME line in: $out"
}

zip_holds_three_files() {
  rm -rf "$work/zip"
  mkdir -p "$work/zip"
  unzip -q "$zip_file" -d "$work/zip" || return 1
  local names
  names=$(cd "$work/zip" && find . -type f | sort | tr '\n' ' ')
  [ "$names" = "./LICENSE.txt ./README.txt ./morvanel.exe " ] || fail "the zip holds: $names" ||
    return 1
  pe_is_x86_64_console "$work/zip/morvanel.exe"
}

# The little-endian number of BYTES bytes at OFFSET of FILE, in decimal.
le_number() {
  od -An -tu1 -j "$2" -N "$3" -- "$1" | awk '{ n = 0; for (i = NF; i >= 1; i--) n = n * 256 + $i; print n }'
}

# FILE is a Windows program for x86-64 with a console, as its own header says: the PE signature
# where the DOS header points, the machine AMD64 (0x8664), the PE32+ optional header (0x20b) and
# the console subsystem (3), whatever words a version of file(1) uses for them.
pe_is_x86_64_console() {
  local pe signature machine magic subsystem
  [ "$(head -c 2 -- "$1")" = "MZ" ] || { fail "$1: no MZ header"; return 1; }
  pe=$(le_number "$1" 60 4)
  signature=$(od -An -tx1 -j "$pe" -N 4 -- "$1" | tr -d ' \n')
  machine=$(le_number "$1" $((pe + 4)) 2)
  magic=$(le_number "$1" $((pe + 24)) 2)
  subsystem=$(le_number "$1" $((pe + 24 + 68)) 2)
  [ "$signature" = 50450000 ] && [ "$machine" = $((0x8664)) ] && [ "$magic" = $((0x20b)) ] &&
    [ "$subsystem" = 3 ] ||
    fail "$1: signature $signature, machine $machine, optional header $magic, subsystem $subsystem"
}

# Every line of the texts ends in a carriage return and a line feed, for Notepad.
zip_texts_end_lines_in_crlf() {
  local text ok=0
  for text in README.txt LICENSE.txt; do
    [ -s "$work/zip/$text" ] || { fail "$text is empty"; ok=1; continue; }
    if grep -qv $'\r$' "$work/zip/$text" || [ "$(tail -c 2 "$work/zip/$text" | od -An -tx1)" != " 0d 0a" ]; then
      fail "$text has a line without a carriage return"
      ok=1
    fi
  done
  grep -q "MIT License" "$work/zip/LICENSE.txt" || { fail "LICENSE.txt is not the license"; ok=1; }
  return $ok
}

# Under Wine: the sample through a pipe, then the end-to-end tests of the Windows build through
# pipes (the same output and documents as the Linux program), on the unpacked program.
zip_program_converts_under_wine() {
  export WINEPREFIX=$windows/wine WINEDEBUG=-all
  "$top/tests/wine/wine_session.sh" start || fail "Wine did not start" || return 1
  wine_started=$WINEPREFIX
  converts_through_a_pipe "$work/pipe-wine" wine "$work/zip/morvanel.exe" || return 1
  MORVANEL_WINDOWS_BINARY=$work/zip/morvanel.exe \
    MORVANEL_WINDOWS_PARENT=$windows/morvanel-console-parent.exe \
    "$build/tests/wine_e2e_test" --gtest_brief=1 --gtest_filter='WinePipes.*'
}

# Unpacked where no checkout is around it, built and tested as its README says, with make.
source_archive_builds_and_passes() {
  local dir=$work/source
  mkdir -p "$dir"
  tar -xzf "$tarball" -C "$dir" || return 1
  local tree=$dir/morvanel-$version
  [ ! -e "$tree/.git" ] || fail "the archive holds .git" || return 1
  (cd "$tree" && git rev-parse --git-dir > /dev/null 2>&1) && { fail "inside a checkout"; return 1; }
  [ "$(cat "$tree/packaging/source_date_epoch")" = "$(git -C "$top" log -1 --format=%ct)" ] ||
    fail "packaging/source_date_epoch holds $(cat "$tree/packaging/source_date_epoch")" || return 1
  (unset SOURCE_DATE_EPOCH; make -C "$tree" test-plain JOBS="$jobs") > "$work/source.log" 2>&1 ||
    { tail -40 "$work/source.log"; fail "make test-plain failed in the unpacked archive"; return 1; }
  grep -E 'tests passed|tests failed' "$work/source.log"
}

# The second build: a copy of the tree elsewhere, everything built again under another clock.
second=$work/again/under/another/folder
second_build() {
  mkdir -p "$second"
  "$top/packaging/copy_tree.sh" "$second/src" || return 1
  # The clock runs 123 days ahead for every program of the build; the times of files stay as the
  # file system keeps them, or ninja and make would take every file for newer than its outputs.
  local later="env NO_FAKE_STAT=1 faketime -f +123d"
  (
    $later cmake -S "$second/src" -B "$second/linux" -G Ninja -DMORVANEL_WERROR=ON \
      -DMORVANEL_TESTS=OFF -DMORVANEL_BENCH=OFF &&
      $later cmake --build "$second/linux" --target morvanel &&
      for arch in $arches; do $later "$second/src/packaging/build_deb.sh" "$second/deb" "$arch" || exit 1; done &&
      $later cmake -S "$second/src" -B "$second/windows" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$second/src/cmake/windows-x86_64.cmake" -DMORVANEL_WERROR=ON \
        -DMORVANEL_TESTS=OFF -DMORVANEL_BENCH=OFF &&
      $later cmake --build "$second/windows" --target morvanel &&
      $later "$second/src/packaging/windows_zip.sh" "$second/windows" &&
      $later "$top/packaging/dist.sh" "$second/dist"
  ) > "$work/second.log" 2>&1 || { tail -40 "$work/second.log"; fail "the second build failed"; return 1; }
}

# Names the first byte that differs.
same_bytes() {
  local what=$1 first=$2 again=$3 diff offset
  [ -f "$first" ] && [ -f "$again" ] || fail "$what: missing $first or $again" || return 1
  cmp -s "$first" "$again" && return 0
  diff=$(cmp "$first" "$again" 2>&1)
  offset=$(printf '%s\n' "$diff" | sed -n 's/.*differ: byte \([0-9]*\).*/\1/p')
  if [ -n "$offset" ]; then
    offset=$((offset - 1))
    fail "$what differs from the first build at offset $offset (0x$(printf '%x' "$offset"))"
  else
    fail "$what differs from the first build: $diff"
  fi
}

the_same_bytes_again() {
  [ -d "$second/src" ] || fail "no second build" || return 1
  local ok=0 arch name
  same_bytes "the Linux program" "$build/morvanel" "$second/linux/morvanel" || ok=1
  for arch in $arches; do
    for name in "morvanel_$version-1_$arch.deb" "morvanel-dbgsym_$version-1_$arch.deb"; do
      same_bytes "$name" "$deb/$name" "$second/deb/$name" || ok=1
    done
    unpack "$arch" && mkdir -p "$work/again-$arch" &&
      dpkg-deb -x "$second/deb/morvanel_$version-1_$arch.deb" "$work/again-$arch" &&
      same_bytes "the $arch package's program" "$work/root-$arch/usr/bin/morvanel" \
        "$work/again-$arch/usr/bin/morvanel" || ok=1
  done
  same_bytes morvanel.exe "$zipdir/morvanel.exe" "$second/windows/morvanel.exe" || ok=1
  same_bytes "$(basename "$zip_file")" "$zip_file" "$second/windows/$(basename "$zip_file")" || ok=1
  same_bytes "$(basename "$tarball")" "$tarball" "$second/dist/$(basename "$tarball")" || ok=1
  return $ok
}

# A user's make install and make uninstall under one PREFIX, through the users' build of the tree
# (build-program/): the installed program converts, the build takes no warning as an error, and
# uninstall leaves no file of it behind.
install_and_uninstall() {
  local prefix=$work/prefix user_build=$top/build-program left
  make -C "$top" --no-print-directory install PREFIX="$prefix" \
    > "$work/install.log" 2>&1 || fail "make install: $(tail -5 "$work/install.log")" || return 1
  [ -x "$prefix/bin/morvanel" ] && [ -f "$prefix/share/man/man1/morvanel.1" ] ||
    fail "make install left: $(cd "$prefix" && find . -type f)" || return 1
  converts_through_a_pipe "$work/installed" "$prefix/bin/morvanel" || return 1
  ! grep -q -- '-Werror' "$user_build/compile_commands.json" ||
    fail "a user's build takes warnings as errors" || return 1
  make -C "$top" --no-print-directory uninstall PREFIX="$prefix" > "$work/uninstall.log" 2>&1 ||
    fail "make uninstall: $(tail -5 "$work/uninstall.log")" || return 1
  left=$(cd "$prefix" && find . -type f)
  [ -z "$left" ] || fail "make uninstall left: $left"
}

# make deb installs the program's tools and Debian's packaging tools, not the test toolchain.
deb_needs_only_its_tools() {
  local plan
  plan=$(make -C "$top" --no-print-directory -n deb 2>&1) || fail "make -n deb: $plan" || return 1
  for p in clang wine wine64 mingw-w64 libgtest-dev libvterm-dev libbenchmark-dev lintian; do
    ! printf '%s\n' "$plan" | grep -q -- " $p[ ;]" || fail "make deb installs $p" || return 1
  done
  printf '%s\n' "$plan" | grep -q -- ' debhelper ' || fail "make deb does not install debhelper"
}

check "make install and make uninstall under one PREFIX" install_and_uninstall
check "make deb needs only the program's and the packaging tools" deb_needs_only_its_tools
check "one version, $version, everywhere" versions_agree
check "SHA256SUMS beside every package" checksums_beside
check "lintian: no error, no warning" lintian_clean
for arch in $arches; do
  check "the $arch package holds only the program, its man page and its documentation" \
    holds_only_the_program "$(deb_name "$arch")"
  check "the $arch package's program converts through a pipe" deb_converts "$arch"
done
check "the $native package's program in a pseudo-terminal" deb_in_a_terminal
check "the $native package's man page renders" man_page_renders
check "the zip holds morvanel.exe, README.txt and LICENSE.txt" zip_holds_three_files
check "the zip's texts end their lines in CR LF" zip_texts_end_lines_in_crlf
check "the zip's morvanel.exe converts under Wine through a pipe" zip_program_converts_under_wine
check "the source archive builds and passes the g++ suite outside a checkout" \
  source_archive_builds_and_passes
check "a second build elsewhere under another clock" second_build
check "the second build is the same bytes" the_same_bytes_again

echo "test-packages: $passed passed, $failed failed"
[ "$failed" = 0 ]
