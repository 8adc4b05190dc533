#!/usr/bin/env bash
# Times the whole program converting a generated corpus beside the copy floor (bench/copy_floor:
# the program's own I/O through the file layer, without the filter) and beside dd copying the same
# file, and reports the program's excess over the floor per GiB, the ratios, and its peak memory.
#
#   bench/run_bench.sh [options] [SIZE_MIB]
#
#   SIZE_MIB        the largest corpus, in MiB (default 1024); the sizes timed are 16, 64, 256, ...
#                   (times four) below it, and SIZE_MIB itself
#   --sizes "A B"   the sizes to time instead, in MiB
#   --runs N        timed rounds at each size (default 3); the medians are reported
#   --seed N        seed of the corpus (default 1)
#   --build DIR     the build folder holding morvanel and bench/ (default: $MORVANEL_BUILD, else
#                   build/ of this checkout)
#   --dir DIR       where the temporary folder goes (default: $TMPDIR, else /tmp)
#   --kind K        the corpus: prose (default), or the hard cases mixed or short (make_corpus)
#   --baseline DIR  also time DIR/morvanel, another build of the program (the one before a change,
#                   say), in the same rounds, as "baseline"; its document must be the reference too.
#                   The two trade places in the round every two rounds: take --runs as a multiple
#                   of 4, or the script says that it is not
#   --verbose       also print every timed run, as it ends, on standard error
#   --drop-cache    before every timed run, sync and (as root) empty the page cache of the whole
#                   machine, then read the corpus back into it: off by default, since on a shared
#                   machine it disturbs every other measurement
#   --keep-cache    the default: neither sync nor empty the page cache before the timed runs
#   --quick         a smoke run: sizes 1 and 4 MiB; it touches nothing outside its folder (the
#                   test suite runs it)
#
# At each size the script writes the corpus IN.TXT into a fresh temporary folder, converts it once
# with reference_convert, reads it once to warm the page cache, and makes one untimed run of each
# command. Then each round runs, one after the other,
#     printf '1\r%s\r%s\r' IN.TXT OUT.WS | morvanel      (as a file on standard input)
#     copy_floor IN.TXT FLOOR.WS
#     dd if=IN.TXT of=COPY bs=1M
#     dd if=IN.TXT of=COPY bs=256K
# in that order in odd rounds and the other way round in even ones, so that a machine whose speed
# drifts moves them alike (a baseline runs last in odd rounds, and it and the program trade places
# in rounds 3 and 4 of every four). Every run writes a new output file (the old one removed first;
# with --drop-cache, a sync first and the page cache emptied after, where the script may), in that
# folder, so that the names keep to 8.3. A run of the program counts only when it exits with status 0, shows the
# completion line, and writes exactly the reference document (checked after the warm-up run and
# after the last timed run), and the floor's copy must equal the corpus; otherwise the script
# stops with status 1. Nothing is asserted about speed or memory: the figures are printed. The
# temporary folder is removed at the end.
#
# Output, for each size: the median wall-clock, user, kernel and processor (user + kernel)
# seconds of each command and its largest peak resident set; then the program's excess over the
# floor per GiB (its median minus the floor's median, scaled to 1 GiB; "by round": the median of
# the differences within each round), in wall and in processor time, with the ratio of the
# medians beside it; and the program's ratios to dd with each block size (medians; "by round":
# the median of the ratios within each round).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${MORVANEL_BUILD:-$here/../build}"
size_mib=1024
sizes=""
runs=3
seed=1
kind=prose
reset_cache=0
parent="${TMPDIR:-/tmp}"
baseline=""
verbose=0

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --dir) parent="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --verbose) verbose=1; shift ;;
    --keep-cache) reset_cache=0; shift ;;
    --drop-cache) reset_cache=1; shift ;;
    --quick) sizes="1 4"; reset_cache=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) size_mib="$1"; shift ;;
  esac
done

is_count() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }
if [ -z "$sizes" ]; then
  is_count "$size_mib" || { echo "run_bench.sh: size must be a whole number of MiB" >&2; exit 2; }
  s=16
  while [ "$s" -lt "$size_mib" ]; do sizes="$sizes $s"; s=$((s * 4)); done
  sizes="$sizes $size_mib"
fi
for s in $sizes; do
  is_count "$s" || { echo "run_bench.sh: bad size '$s'" >&2; exit 2; }
done
is_count "$runs" || { echo "run_bench.sh: runs must be a whole number" >&2; exit 2; }
if [ -n "$baseline" ] && ((runs % 4 != 0)); then
  echo "run_bench.sh: $runs rounds with a baseline: the program and the baseline run in each" \
       "place equally often only in a multiple of 4 rounds" >&2
fi

build="$(cd "$build" && pwd)"
program="$build/morvanel"
floor="$build/bench/copy_floor"
make_corpus="$build/bench/make_corpus"
measure="$build/bench/measure"
reference="$build/bench/reference_convert"
base_program=""
if [ -n "$baseline" ]; then base_program="$(cd "$baseline" && pwd)/morvanel"; fi
for tool in "$program" "$floor" "$make_corpus" "$measure" "$reference" $base_program; do
  [ -x "$tool" ] || { echo "run_bench.sh: $tool is missing; build first" >&2; exit 2; }
done

largest=0
for s in $sizes; do
  if [ "$s" -gt "$largest" ]; then largest=$s; fi
done
# The corpus, the reference, the program's output, the floor's and dd's copies are on disk
# together.
need_mib=$((largest * 6 + 64))
avail_mib=$(df --output=avail -BM "$parent" | tail -1 | tr -dc '0-9')
if [ "$avail_mib" -lt "$need_mib" ]; then
  echo "run_bench.sh: $parent has $avail_mib MiB free, $need_mib MiB needed" >&2
  exit 2
fi

work="$(mktemp -d "$parent/morvanel-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf '1\r%s\r%s\r' IN.TXT OUT.WS > "$work/keys.OUT.WS"
printf '1\r%s\r%s\r' IN.TXT BASE.WS > "$work/keys.BASE.WS"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# field NAME LINE: the value of NAME=... in a line printed by measure.
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<< "$2"; }

# prepare_run FILE...: the same start for every timed run. sync first writes back what the run
# before left in the page cache, then the old output goes. With --drop-cache, where the script may (as
# root), it then empties the page cache and reads the corpus into it again, so that every run finds the same
# memory: on a virtual machine that hands free memory back to its host, runs that write a new
# gigabyte can otherwise be fast and slow in turns, whichever command they belong to. By default
# (and in quick mode) only the old output goes.
drop_caches=/proc/sys/vm/drop_caches
prepare_run() {
  if [ "$reset_cache" = 0 ]; then
    rm -f "$@"
    return
  fi
  sync
  rm -f "$@"
  if [ -w "$drop_caches" ]; then
    { echo 1 > "$drop_caches"; } 2> /dev/null || true
    cat "$work/IN.TXT" "${warm_files[@]}" > /dev/null
  fi
}
# The programs and the libraries they load, read back into the page cache with the corpus.
warm_files=()
for f in "$program" "$floor" "$measure" "$(command -v dd)" $base_program; do
  warm_files+=("$f")
  while read -r lib; do warm_files+=("$lib"); done < <(ldd "$f" | grep -o '/[^ ]*' || true)
done

# run_program [PROGRAM OUTPUT]: one conversion by the program into OUT.WS (or by another build of
# it into OUTPUT); prints measure's line.
run_program() {
  local output="${2:-OUT.WS}"
  prepare_run "$work/$output" "$work/screen.txt"
  local line
  if ! line="$("$measure" --cwd "$work" --stdin "$work/keys.$output" --stdout "$work/screen.txt" \
                 -- "${1:-$program}" 2> "$work/stderr.txt")"; then
    echo "run_bench.sh: morvanel failed ($line)" >&2
    cat "$work/stderr.txt" "$work/screen.txt" >&2 || true
    exit 1
  fi
  if ! grep -q "File Conversion Completed" "$work/screen.txt"; then
    echo "run_bench.sh: morvanel did not show the completion line; its output was:" >&2
    cat "$work/screen.txt" >&2
    exit 1
  fi
  echo "$line"
}

# run_floor: one copy by the copy floor; prints measure's line.
run_floor() {
  prepare_run "$work/FLOOR.WS"
  local line
  if ! line="$("$measure" --cwd "$work" -- "$floor" IN.TXT FLOOR.WS 2> "$work/stderr.txt")"; then
    echo "run_bench.sh: copy_floor failed ($line)" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  echo "$line"
}

# run_dd BS: one copy by dd in blocks of BS; prints measure's line.
run_dd() {
  prepare_run "$work/COPY"
  local line
  if ! line="$("$measure" --cwd "$work" -- dd if=IN.TXT of=COPY "bs=$1" 2> "$work/stderr.txt")"; then
    echo "run_bench.sh: dd failed ($line)" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  echo "$line"
}

check_output() {
  if ! cmp -s "$work/OUT.WS" "$work/REF.WS"; then
    echo "run_bench.sh: the program's document differs from the reference at $1 MiB:" >&2
    cmp "$work/OUT.WS" "$work/REF.WS" >&2 || true
    exit 1
  fi
  if [ -e "$work/BASE.WS" ] && ! cmp -s "$work/BASE.WS" "$work/REF.WS"; then
    echo "run_bench.sh: the baseline's document differs from the reference at $1 MiB" >&2
    exit 1
  fi
  if [ -e "$work/FLOOR.WS" ] && ! cmp -s "$work/FLOOR.WS" "$work/IN.TXT"; then
    echo "run_bench.sh: the copy floor's copy differs from the corpus at $1 MiB" >&2
    exit 1
  fi
}

echo "MORVANEL benchmark: $runs timed rounds per size, $kind corpus, seed $seed, page cache warm"
echo "program: $program"
echo "floor:   $floor"
echo "folder:  $work ($(df --output=fstype "$work" | tail -1 | tr -d ' '))"
if [ "$reset_cache" = 0 ]; then
  echo "page cache: kept between runs, no sync (--drop-cache empties it)"
elif [ -w "$drop_caches" ]; then
  echo "page cache: emptied before every timed run, the corpus read into it again"
else
  echo "page cache: kept between runs ($drop_caches is not writable here)"
fi
# The processor's name from /proc where there is one (Linux), else from uname.
cpu_name=$(grep -m1 'model name' /proc/cpuinfo 2> /dev/null | sed 's/.*: //') || cpu_name=$(uname -m)
cpu_model=$(awk -F': ' '/^cpu family/ { f = $2 } /^model\t/ { m = $2 } END { if (f != "") printf ", family %s, model %s", f, m }' /proc/cpuinfo 2> /dev/null) || cpu_model=""
echo "machine: $(getconf _NPROCESSORS_ONLN) cores, $(uname -r), $cpu_name$cpu_model"

# The commands of a round, by name; run_one NAME runs one and prints measure's line.
commands=(morvanel copy_floor dd_bs=1M dd_bs=256K)
if [ -n "$base_program" ]; then commands+=(baseline); fi
run_one() {
  case "$1" in
    morvanel) run_program ;;
    baseline) run_program "$base_program" BASE.WS ;;
    copy_floor) run_floor ;;
    dd_bs=1M) run_dd 1M ;;
    dd_bs=256K) run_dd 256K ;;
  esac
}

# stat NAME FIELD: the median of a field over the timed runs of a command.
declare -A values
stat() { tr ' ' '\n' <<< "${values[$1,$2]}" | grep . | median; }
# per_round A B OP: the median over the rounds of A's wall time OP B's ("-" or "/").
per_round() {
  paste -d' ' <(tr ' ' '\n' <<< "${values[$1,seconds]}" | grep .) \
              <(tr ' ' '\n' <<< "${values[$2,seconds]}" | grep .) |
    awk -v op="$3" '{ print (op == "-") ? $1 - $2 : $1 / $2 }' | median
}

summary=()
for s in $sizes; do
  "$make_corpus" --seed "$seed" --kind "$kind" "${s}M" "$work/IN.TXT"
  "$reference" "$work/IN.TXT" "$work/REF.WS"
  cat "$work/IN.TXT" > /dev/null
  for c in "${commands[@]}"; do run_one "$c" > /dev/null; done
  check_output "$s"

  values=()
  rss=0
  for ((r = 1; r <= runs; r++)); do
    order=("${commands[@]}")
    if ((r % 2 == 0)); then
      order=()
      for ((k = ${#commands[@]} - 1; k >= 0; k--)); do order+=("${commands[k]}"); done
    fi
    # With a baseline, the program and the baseline trade places in the order every two rounds,
    # so that neither build has the better place: what ran just before a command, and how long
    # ago its own last output went, can change its time.
    swap=0
    if [ -n "$base_program" ] && (((r - 1) / 2 % 2 == 1)); then swap=1; fi
    for slot in "${order[@]}"; do
      c=$slot
      if [ "$swap" = 1 ] && [ "$slot" = morvanel ]; then c=baseline; fi
      if [ "$swap" = 1 ] && [ "$slot" = baseline ]; then c=morvanel; fi
      line="$(run_one "$c")"
      if [ "$verbose" = 1 ]; then echo "round $r $c $line" >&2; fi
      u="$(field user "$line")"
      y="$(field system "$line")"
      values[$c,seconds]+=" $(field seconds "$line")"
      values[$c,user]+=" $u"
      values[$c,system]+=" $y"
      values[$c,cpu]+=" $(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }')"
      k="$(field max_rss_kib "$line")"
      if [ "$c" = morvanel ] && [ "$k" -gt "$rss" ]; then rss=$k; fi
      values[$c,rss]=$(( ${values[$c,rss]:-0} > k ? ${values[$c,rss]:-0} : k ))
    done
  done
  check_output "$s"

  echo
  echo "$s MiB of $kind, $runs rounds (medians):"
  printf '  %-11s %9s %9s %9s %9s %12s\n' command wall_s user_s kernel_s cpu_s max_RSS_KiB
  for c in "${commands[@]}"; do
    printf '  %-11s %9.4f %9.4f %9.4f %9.4f %12d\n' "$c" "$(stat "$c" seconds)" "$(stat "$c" user)" \
      "$(stat "$c" system)" "$(stat "$c" cpu)" "${values[$c,rss]}"
  done
  gib=$(awk -v s="$s" 'BEGIN { print s / 1024 }')
  excess=$(awk -v p="$(stat morvanel seconds)" -v f="$(stat copy_floor seconds)" -v g="$gib" \
    'BEGIN { printf "%+.3f", (p - f) / g }')
  excess_cpu=$(awk -v p="$(stat morvanel cpu)" -v f="$(stat copy_floor cpu)" -v g="$gib" \
    'BEGIN { printf "%+.3f", (p - f) / g }')
  excess_user=$(awk -v p="$(stat morvanel user)" -v f="$(stat copy_floor user)" -v g="$gib" \
    'BEGIN { printf "%+.3f", (p - f) / g }')
  by_round=$(awk -v d="$(per_round morvanel copy_floor -)" -v g="$gib" 'BEGIN { printf "%+.3f", d / g }')
  ratio() { awk -v a="$(stat "$1" "$3")" -v b="$(stat "$2" "$3")" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
  echo "  morvanel over the copy floor, per GiB: wall $excess s (by round $by_round s)," \
       "processor $excess_cpu s (user $excess_user s)"
  echo "  morvanel / copy floor: wall $(ratio morvanel copy_floor seconds)" \
       "(by round $(per_round morvanel copy_floor / | xargs printf '%.3f')), processor $(ratio morvanel copy_floor cpu)"
  if [ -n "$base_program" ]; then
    base_excess=$(awk -v p="$(stat baseline seconds)" -v f="$(stat copy_floor seconds)" -v g="$gib" \
      'BEGIN { printf "%+.3f", (p - f) / g }')
    base_cpu=$(awk -v p="$(stat baseline cpu)" -v f="$(stat copy_floor cpu)" -v g="$gib" \
      'BEGIN { printf "%+.3f", (p - f) / g }')
    echo "  baseline over the copy floor, per GiB: wall $base_excess s, processor $base_cpu s;" \
         "morvanel / baseline: wall $(ratio morvanel baseline seconds)" \
         "(by round $(per_round morvanel baseline / | xargs printf '%.3f')), processor $(ratio morvanel baseline cpu)"
  fi
  for d in dd_bs=1M dd_bs=256K; do
    echo "  morvanel / $d: wall $(ratio morvanel "$d" seconds)" \
         "(by round $(per_round morvanel "$d" / | xargs printf '%.3f')), processor $(ratio morvanel "$d" cpu)"
  done
  summary+=("$s $excess $excess_cpu $(ratio morvanel copy_floor seconds) $(ratio morvanel dd_bs=1M seconds) $(ratio morvanel dd_bs=256K seconds) $rss")
  rm -f "$work/IN.TXT" "$work/REF.WS" "$work/OUT.WS" "$work/COPY" "$work/FLOOR.WS" "$work/BASE.WS"
done

echo
printf '%s\n' "${summary[@]}" | awk -v limit=4096 '
  { size = $1; wall = $2; cpu = $3; floor = $4; dd1 = $5; dd256 = $6; if ($7 > rss) rss = $7 }
  END {
    printf "largest corpus %d MiB: morvanel over the copy floor %+.3f s/GiB wall, %+.3f s/GiB processor; " \
           "ratio to the floor %.3f, to dd bs=1M %.3f, to dd bs=256K %.3f\n", size, wall, cpu, floor, dd1, dd256
    printf "morvanel peak resident memory: %d KiB (limit %d KiB)%s\n", rss, limit,
           rss < limit ? "" : "  OVER THE LIMIT"
  }'
