#!/usr/bin/env bash
# The same documents and the same elapsed-time texts on every processor: each build converts the
# same inputs, typed through a pipe, under the same stepped clock (libfaketime: every clock
# reading is the last one plus a fixed step), and its document and screen output must match the
# first build's byte for byte.
#   tests/cross/compare.sh REFERENCE_BUILD BUILD...
# A cross build's program runs under the emulator its CMake cache names (qemu-user), with the
# target's own libfaketime preloaded in the emulated process.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 REFERENCE_BUILD BUILD..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# Inputs: every byte value in lines of every length up to 300, paragraphs with stray blanks and
# tabs in CR LF and LF lines, and 60,000 lines of pseudo-random words, a few of their letters high bytes.
mkdir "$work/in"
LC_ALL=C awk 'BEGIN { for (n = 0; n < 300; n++) { s = ""; for (i = 0; i < n; i++) s = s sprintf("%c", (n * 7 + i) % 256); printf "%s\r\n", s } }' \
  > "$work/in/BYTES.TXT"
for i in $(seq 1 200); do
  printf 'The quick  brown fox\tjumps over the lazy dog,\r\n   and   runs on %d.\r\n\r\n' "$i"
  printf 'A line ended by LF alone %d\n\n\t indented\r\n' "$i"
done > "$work/in/PARAS.TXT"
LC_ALL=C awk 'BEGIN { srand(12); for (l = 0; l < 60000; l++) { s = ""; w = 1 + int(rand() * 12);
  for (i = 0; i < w; i++) { k = 1 + int(rand() * 9); t = "";
    for (j = 0; j < k; j++) t = t sprintf("%c", rand() < 0.05 ? 128 + int(rand() * 128) : 97 + int(rand() * 26));
    s = s (i ? (rand() < 0.1 ? "  " : " ") : "") t }
  printf "%s%s", s, (rand() < 0.15 ? "\r\n\r\n" : "\r\n") } }' > "$work/in/WORDS.TXT"

# Clocks: seconds, minutes and hours in the report, and a run across midnight. The steps are
# binary fractions: libfaketime adds them in floating point, which on i686 (x87) rounds
# differently from elsewhere for a step such as 0.37, and the clock readings would differ.
clocks=("@2024-05-01 10:00:00 i0.375" "@2024-05-01 10:00:00 i97.125" \
        "@2024-05-01 10:00:00 i5000.5625" "@2024-05-01 23:59:59 i1.5")

# run BUILD TAG: every input under every clock, into $work/TAG/.
run() {
  local build=$1 tag=$2 emulator multiarch preload
  emulator=$(cache_value "$build" CMAKE_CROSSCOMPILING_EMULATOR | tr ';' ' ')
  # The compiler's multiarch name, as CMake found it.
  multiarch=$(sed -n 's/^set(CMAKE_CXX_LIBRARY_ARCHITECTURE "\(.*\)")$/\1/p' \
    "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  preload=/usr/lib/$multiarch/faketime/libfaketime.so.1
  [ -f "$preload" ] || { echo "$tag: $preload is missing" >&2; return 1; }
  local binary
  binary=$(realpath "$build/morvanel")
  mkdir -p "$work/$tag"
  local c=0
  for clock in "${clocks[@]}"; do
    c=$((c + 1))
    for input in "$work"/in/*.TXT; do
      local name dir
      name=$(basename "$input" .TXT)
      dir="$work/$tag/$name.$c"
      mkdir "$dir"
      cp "$input" "$dir/IN.TXT"
      local env=(TZ=UTC FAKETIME="$clock" FAKETIME_NO_CACHE=1)
      if [ -n "$emulator" ]; then
        # qemu passes its own environment on; the preload belongs to the emulated program only.
        (cd "$dir" && printf '1\rIN.TXT\rOUT.WS\r' |
          env -i "${env[@]}" $emulator -E LD_PRELOAD="$preload" "$binary" > screen.out) || true
      else
        (cd "$dir" && printf '1\rIN.TXT\rOUT.WS\r' |
          env -i "${env[@]}" LD_PRELOAD="$preload" "$binary" > screen.out) || true
      fi
      rm "$dir/IN.TXT"
    done
  done
}

reference=$1
shift
run "$reference" reference
# The reference must hold what is compared: a document for every input, and the four forms of
# the time text.
for f in "$work"/reference/*/; do
  [ -s "$f/OUT.WS" ] || { echo "reference: no document in $f" >&2; exit 1; }
done
for form in ' sec' ' min ' ' hrs ' 'Completed - -'; do
  grep -qa -- "$form" "$work"/reference/*/screen.out ||
    { echo "reference: no time text with '$form'" >&2; exit 1; }
done

failed=0
for build in "$@"; do
  tag=$(basename "$build")
  run "$build" "$tag"
  if diff -r "$work/reference" "$work/$tag" > "$work/$tag.diff"; then
    echo "$tag: $(find "$work/$tag" -name OUT.WS | wc -l) documents and their screen outputs the same as $(basename "$reference")"
  else
    echo "$tag: differs from $(basename "$reference"):" >&2
    head -20 "$work/$tag.diff" >&2
    failed=1
  fi
done
grep -ah 'Completed' "$work"/reference/*/screen.out | sort -u | sed 's/^/  time texts: /'
exit $failed
