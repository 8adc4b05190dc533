#!/bin/sh
# The failure reports the documents show, held to the program as it is built from this tree:
#
#   docs_examples.sh walkthrough SOURCE_TREE BUILD_DIR
#     HACKING.md's "How to trace a failure report": its example command, run from the top of the
#     tree as the document shows it (with BUILD_DIR in place of build/ when the build is another
#     folder), must print exactly the lines shown under it.
#
#   docs_examples.sh addresses SOURCE_TREE MORVANEL MORVANEL_TRACE
#     Every report that README.md, HACKING.md, morvanel.1 and packaging/windows/README.txt show
#     ("MESSAGE in line 0 of module MORVANEL at address XXXX:XXXX") is made for real by MORVANEL,
#     and must carry the address the document shows; the trace tool must lead that address to one source line. An address-like
#     text in the documents that is no such report (or the walkthrough's command) fails.
#
# So an edit that moves the call behind a report turns this test red until the documents follow.
set -u

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

documents="README.md HACKING.md morvanel.1 packaging/windows/README.txt"
report_pattern='[A-Z][A-Za-z/ -]* in line 0 of module MORVANEL at address [0-9A-F]\{4\}:[0-9A-F]\{4\}'

walkthrough() {
  tree=$1 build=$2
  cd "$tree" || fail "no tree $tree"
  section=$(awk '/^## How to trace a failure report/ { on = 1; next } /^## / { on = 0 } on' HACKING.md)
  [ -n "$section" ] || fail "HACKING.md has no section \"How to trace a failure report\""
  command=$(printf '%s\n' "$section" | sed -n 's/^    \$ //p')
  [ "$(printf '%s\n' "$command" | grep -c .)" = 1 ] ||
    fail "the walkthrough shows not one command but: $command"
  case $command in
    "build/failures/morvanel-trace "*) ;;
    *) fail "the walkthrough's command is not build/failures/morvanel-trace ADDRESS: $command" ;;
  esac
  # The lines indented like the command, right after it, up to the first other line.
  expected=$(printf '%s\n' "$section" |
    awk '/^    \$ / { on = 1; next } on && /^    / { print substr($0, 5); next } on { exit }')
  [ -n "$expected" ] || fail "the walkthrough shows no output under its command"
  # Run from the top of the tree, as shown; another build folder stands in for build/.
  tool=${command%% *}
  case $build in
    "$tree/build" | "$tree/build/") ;;
    *) tool="$build/${tool#build/}" ;;
  esac
  [ -x "$tool" ] || fail "no trace tool at $tool"
  # The command's words: the tool and its one argument, never a shell's expansion of the text.
  address=${command#* }
  actual=$("$tool" "$address" 2>&1)
  status=$?
  if [ "$actual" != "$expected" ]; then
    printf 'HACKING.md shows:\n%s\nthe command printed (status %s):\n%s\n' "$expected" "$status" \
      "$actual" >&2
    fail "the walkthrough's output is not the trace tool's"
  fi
  [ "$status" = 0 ] || fail "the walkthrough's command ended with status $status"
  echo "the walkthrough: $command prints what HACKING.md shows"
}

# The path from the root of a path that may be relative to the current folder.
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}

# Makes the report with this message for real in a new folder and prints its address.
real_address() {
  message=$1 program=$2
  dir=$(mktemp -d) || fail "mktemp"
  (
    cd "$dir" || exit 1
    case $message in
      "File already open")
        # A file converted onto itself.
        printf 'a line\r\n\r\n' > IN.TXT
        printf '1\rIN.TXT\rIN.TXT\r' > KEYS
        "$program" < KEYS > SCREEN 2>&1
        ;;
      "Disk full")
        # A file size limit: the write past it fails as on a full disk, in the middle of the
        # document (the input is several of the file layer's blocks).
        awk 'BEGIN { for (i = 0; i < 20000; i++) printf "Line %d of a long document\r\n", i }' \
          > IN.TXT
        printf '1\rIN.TXT\rOUT.WS\r' > KEYS
        (ulimit -f 200 && exec "$program" < KEYS > SCREEN 2>&1)
        ;;
      *)
        echo "no way known to make \"$message\"" > SCREEN
        exit 1
        ;;
    esac
    tr -d '\r' < SCREEN | grep -a "^$message in line 0 of module MORVANEL at address " |
      sed 's/.* at address //'
  )
  made=$?
  rm -rf "$dir"
  return $made
}

addresses() {
  tree=$1 program=$(absolute "$2") trace=$(absolute "$3")
  cd "$tree" || fail "no tree $tree"
  [ -x "$program" ] || fail "no program at $program"
  [ -x "$trace" ] || fail "no trace tool at $trace"
  reports=$(grep -oh "$report_pattern" $documents | sort -u)
  [ -n "$reports" ] || fail "the documents show no failure report"
  checked=""
  while IFS= read -r report; do
    message=${report% in line 0 of module MORVANEL at address *}
    shown=${report##* }
    real=$(real_address "$message" "$program") || fail "\"$message\" could not be made: $real"
    [ -n "$real" ] || fail "the program made no report \"$message\""
    [ "$shown" = "$real" ] ||
      fail "the documents show \"$message\" at $shown; the program reports it at $real"
    lines=$("$trace" "$real") || fail "the trace tool finds no line for $real ($message)"
    [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] ||
      fail "the trace tool leads $real to more than one line: $lines"
    echo "$report: real, and $lines"
    checked="$checked $real"
  done <<EOF
$reports
EOF
  # Any other address-like text is one the test cannot vouch for: the walkthrough's command may
  # name only an address of a report checked above.
  for address in $(grep -oh '\b[0-9A-F]\{4\}:[0-9A-F]\{4\}\b' $documents | sort -u); do
    case " $checked " in
      *" $address "*) ;;
      *) fail "the documents show $address, which is no report made by the program" ;;
    esac
  done
}

case ${1-} in
  walkthrough) [ $# = 3 ] || fail "usage: $0 walkthrough SOURCE_TREE BUILD_DIR"; walkthrough "$2" "$3" ;;
  addresses) [ $# = 4 ] || fail "usage: $0 addresses SOURCE_TREE MORVANEL MORVANEL_TRACE"
    addresses "$2" "$3" "$4" ;;
  *) fail "usage: $0 walkthrough|addresses ..." ;;
esac
