#!/usr/bin/env bash
# Times the whole program converting a generated corpus, beside dd copying the same file, and
# reports the medians, their ratio, the time per MiB at each size and the program's peak memory.
#
#   bench/run_bench.sh [options] [SIZE_MIB]
#
#   SIZE_MIB        the largest corpus, in MiB (default 1024); the sizes timed are 16, 64, 256, ...
#                   (times four) below it, and SIZE_MIB itself
#   --sizes "A B"   the sizes to time instead, in MiB
#   --runs N        timed runs of each command at each size (default 3); the median is reported
#   --seed N        seed of the corpus (default 1)
#   --build DIR     the build folder holding morvanel and bench/ (default: $MORVANEL_BUILD, else
#                   build/ of this checkout)
#   --dir DIR       where the temporary folder goes (default: $TMPDIR, else /tmp)
#   --kind K        the corpus: prose (default), or the hard cases mixed or short (make_corpus)
#   --keep-cache    neither sync nor empty the page cache before the timed runs
#   --quick         a smoke run: sizes 1 and 4 MiB, and --keep-cache: it touches
#                   nothing outside its folder (the test suite runs it)
#
# At each size the script writes the corpus IN.TXT into a fresh temporary folder, converts it once
# with reference_convert, reads it once to warm the page cache, and makes one untimed run of each
# command. Then, in turns, it runs
#     printf '1\r%s\r%s\r' IN.TXT OUT.WS | morvanel      (as a file on standard input)
#     dd if=IN.TXT of=COPY bs=1M
# RUNS times each, every run into a new output file (a sync, then the old one removed, then the
# page cache emptied where the script may, unless --keep-cache), in that folder, so that the names
# keep to 8.3. A run of the program counts only when it exits with status 0, shows the
# completion line, and writes exactly the reference document (checked after the warm-up run and
# after the last timed run); otherwise the script stops with status 1. Nothing is asserted about
# speed or memory: the figures are printed. The temporary folder is removed at the end.
#
# Columns: the median wall-clock seconds of dd and of the program, their ratio, the median of the
# ratios of each program run to the dd run right after it (by_run: a machine whose speed drifts
# during the script moves both runs of a pair alike), both medians per MiB,
# the program's median processor seconds in user space (the filter) and in the kernel (reading and
# writing), the largest peak resident set of the program's runs, and the median processor seconds
# (user and kernel together) of dd and of the program, with their ratio.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${MORVANEL_BUILD:-$here/../build}"
size_mib=1024
sizes=""
runs=3
seed=1
kind=prose
reset_cache=1
parent="${TMPDIR:-/tmp}"

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --dir) parent="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --keep-cache) reset_cache=0; shift ;;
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

build="$(cd "$build" && pwd)"
program="$build/morvanel"
make_corpus="$build/bench/make_corpus"
measure="$build/bench/measure"
reference="$build/bench/reference_convert"
for tool in "$program" "$make_corpus" "$measure" "$reference"; do
  [ -x "$tool" ] || { echo "run_bench.sh: $tool is missing; build first" >&2; exit 2; }
done

largest=0
for s in $sizes; do
  if [ "$s" -gt "$largest" ]; then largest=$s; fi
done
# The corpus, the reference, the program's output and dd's copy are on disk together.
need_mib=$((largest * 4 + 64))
avail_mib=$(df --output=avail -BM "$parent" | tail -1 | tr -dc '0-9')
if [ "$avail_mib" -lt "$need_mib" ]; then
  echo "run_bench.sh: $parent has $avail_mib MiB free, $need_mib MiB needed" >&2
  exit 2
fi

work="$(mktemp -d "$parent/morvanel-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf '1\r%s\r%s\r' IN.TXT OUT.WS > "$work/keys"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# field NAME LINE: the value of NAME=... in a line printed by measure.
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<< "$2"; }

# prepare_run FILE...: the same start for every timed run. sync first writes back what the run
# before left in the page cache, then the old output goes. Where the script may (as root), it then
# empties the page cache and reads the corpus into it again, so that every run finds the same
# memory: on a virtual machine that hands free memory back to its host, runs that write a new
# gigabyte can otherwise be fast and slow in turns, whichever command they belong to. With
# --keep-cache (and in quick mode) only the old output goes.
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
for f in "$program" "$measure" "$(command -v dd)"; do
  warm_files+=("$f")
  while read -r lib; do warm_files+=("$lib"); done < <(ldd "$f" | grep -o '/[^ ]*' || true)
done

# run_program: one conversion by the program; prints measure's line.
run_program() {
  prepare_run "$work/OUT.WS" "$work/screen.txt"
  local line
  if ! line="$("$measure" --cwd "$work" --stdin "$work/keys" --stdout "$work/screen.txt" \
                 -- "$program" 2> "$work/stderr.txt")"; then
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

run_dd() {
  prepare_run "$work/COPY"
  local line
  if ! line="$("$measure" --cwd "$work" -- dd if=IN.TXT of=COPY bs=1M 2> "$work/stderr.txt")"; then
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
}

echo "MORVANEL benchmark: $runs timed runs of each command per size, $kind corpus, seed $seed, page cache warm"
echo "program: $program"
echo "folder:  $work ($(df --output=fstype "$work" | tail -1 | tr -d ' '))"
if [ "$reset_cache" = 0 ]; then
  echo "page cache: kept between runs, no sync (--keep-cache)"
elif [ -w "$drop_caches" ]; then
  echo "page cache: emptied before every timed run, the corpus read into it again"
else
  echo "page cache: kept between runs ($drop_caches is not writable here)"
fi
# The processor's name from /proc where there is one (Linux), else from uname.
cpu_name=$(grep -m1 'model name' /proc/cpuinfo 2> /dev/null | sed 's/.*: //') || cpu_name=$(uname -m)
echo "machine: $(getconf _NPROCESSORS_ONLN) cores, $(uname -r), $cpu_name"
echo
printf '%8s %9s %11s %7s %7s %10s %12s %10s %10s %11s %7s %9s %9s\n' size_MiB dd_s morvanel_s \
  ratio by_run dd_ms/MiB prog_ms/MiB prog_user prog_sys max_RSS_KiB dd_cpu prog_cpu cpu_ratio

results=()
for s in $sizes; do
  "$make_corpus" --seed "$seed" --kind "$kind" "${s}M" "$work/IN.TXT"
  "$reference" "$work/IN.TXT" "$work/REF.WS"
  cat "$work/IN.TXT" > /dev/null
  run_program > /dev/null
  check_output "$s"
  run_dd > /dev/null

  program_times=()
  program_user=()
  program_system=()
  dd_times=()
  dd_cpu=()
  program_cpu=()
  round_ratios=()
  rss=0
  for ((r = 1; r <= runs; r++)); do
    line="$(run_program)"
    program_times+=("$(field seconds "$line")")
    program_user+=("$(field user "$line")")
    program_system+=("$(field system "$line")")
    program_cpu+=("$(awk -v u="${program_user[-1]}" -v y="${program_system[-1]}" 'BEGIN { print u + y }')")
    k="$(field max_rss_kib "$line")"
    if [ "$k" -gt "$rss" ]; then rss=$k; fi
    line="$(run_dd)"
    dd_times+=("$(field seconds "$line")")
    dd_cpu+=("$(awk -v u="$(field user "$line")" -v y="$(field system "$line")" 'BEGIN { print u + y }')")
    round_ratios+=("$(awk -v p="${program_times[-1]}" -v d="${dd_times[-1]}" 'BEGIN { print p / d }')")
  done
  check_output "$s"

  program_median="$(printf '%s\n' "${program_times[@]}" | median)"
  user_median="$(printf '%s\n' "${program_user[@]}" | median)"
  system_median="$(printf '%s\n' "${program_system[@]}" | median)"
  dd_median="$(printf '%s\n' "${dd_times[@]}" | median)"
  round_median="$(printf '%s\n' "${round_ratios[@]}" | median)"
  dd_cpu_median="$(printf '%s\n' "${dd_cpu[@]}" | median)"
  program_cpu_median="$(printf '%s\n' "${program_cpu[@]}" | median)"
  row="$(awk -v s="$s" -v d="$dd_median" -v p="$program_median" -v u="$user_median" \
             -v y="$system_median" -v k="$rss" -v q="$round_median" -v dc="$dd_cpu_median" \
             -v pc="$program_cpu_median" 'BEGIN {
    printf "%8d %9.4f %11.4f %7.3f %7.3f %10.3f %12.3f %10.3f %10.3f %11d %7.3f %9.3f %9.3f", s, d,
           p, p / d, q, 1000 * d / s, 1000 * p / s, u, y, k, dc, pc, (dc > 0 ? pc / dc : 0) }')"
  echo "$row"
  results+=("$row")
  rm -f "$work/IN.TXT" "$work/REF.WS" "$work/OUT.WS" "$work/COPY"
done

echo
printf '%s\n' "${results[@]}" | awk -v limit=4096 '
  { size[NR] = $1; ratio[NR] = $4; by_run[NR] = $5; per[NR] = $7; cpu[NR] = $13
    if ($10 > rss) rss = $10 }
  END {
    n = NR
    printf "largest corpus %d MiB: morvanel/dd ratio %.3f, by run %.3f, processor time %.3f\n",
           size[n], ratio[n], by_run[n], cpu[n]
    lo = per[1]; hi = per[1]
    for (i = 2; i <= n; i++) { if (per[i] < lo) lo = per[i]; if (per[i] > hi) hi = per[i] }
    printf "morvanel time per MiB from %d to %d MiB: %.3f to %.3f ms (largest/smallest %.2f)\n",
           size[1], size[n], lo, hi, hi / lo
    printf "morvanel peak resident memory: %d KiB (limit %d KiB)%s\n", rss, limit,
           rss < limit ? "" : "  OVER THE LIMIT"
  }'
