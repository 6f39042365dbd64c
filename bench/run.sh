#!/bin/sh
# run.sh MAKE_SAMPLE B1TOB2 MAPPER_BENCH DIR: the performance figures.
#
# Builds a data set of BENCH_RECORDS (default 1,000,000) area and pass
# records plus the two one-record files in DIR, then in BENCH_PAIRS
# (default 5) interleaved rounds times b1tob2 converting a fresh copy of it
# against dd copying the same two large files durably (bs=1M conv=fsync):
# all read, all written, flushed, the floor for any converter that keeps
# data safe. dd runs twice a round: into new files, and over existing
# copies, which frees the old blocks as replacing a file must. A fourth
# timing converts with the replaced files kept alive by a second link, so
# that freeing them is left out: the difference is what the file system
# charges for discarding the Beta 1 files. Prints the medians and ratios,
# the tool's peak RSS at 10,000 and at BENCH_RECORDS records, its system
# calls per MiB of input, and the mapper micro-benchmarks.
set -eu
make_sample=$1
tool=$2
mapper_bench=$3
dir=$4
records=${BENCH_RECORDS:-1000000}
pairs=${BENCH_PAIRS:-5}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
size() { wc -c <"$1" | tr -d ' '; }

# A fresh copy of the data set at $1 in $dir/work, on the disk before timing.
fresh_copy() {
  rm -rf "$dir/work"
  cp -R "$1" "$dir/work"
  sync
}

# Times a conversion of a fresh copy; with "keep", the data files also stay
# linked under $dir/keep, so the conversion does not free them.
convert_once() {
  rm -rf "$dir/keep"
  fresh_copy "$dir/master"
  if [ "${1:-}" = keep ]; then
    mkdir "$dir/keep"
    for file in ZAVAREAS.DAT ZAVPASS.DAT; do ln "$dir/work/$file" "$dir/keep/$file"; done
    sync
  fi
  start=$(now)
  (cd "$dir/work" && "$tool" >/dev/null)
  seconds "$start" "$(now)"
}

# Times dd copying the two large files into new files, or with "over", over
# existing copies of them.
copy_once() {
  rm -rf "$dir/copy"
  if [ "${1:-}" = over ]; then cp -R "$dir/master" "$dir/copy"; else mkdir "$dir/copy"; fi
  sync
  start=$(now)
  for file in ZAVAREAS.DAT ZAVPASS.DAT; do
    dd if="$dir/master/$file" of="$dir/copy/$file" bs=1M conv=fsync status=none
  done
  seconds "$start" "$(now)"
}

peak_rss_kib() {
  fresh_copy "$1"
  (cd "$dir/work" && /usr/bin/time -v "$tool" 2>&1 >/dev/null) |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
}

rm -rf "$dir"
mkdir -p "$dir/master" "$dir/small"
echo "Generating $records area and $records pass records in $dir/master ..."
"$make_sample" "$dir/master" "$records" "$records" 1
"$make_sample" "$dir/small" 10000 10000 1
input=$(($(size "$dir/master/ZAVAREAS.DAT") + $(size "$dir/master/ZAVPASS.DAT")))
mib=$(awk -v b="$input" 'BEGIN { printf "%.1f", b / 1048576 }')

# One timing of each kind, started at a different kind each round.
kinds="tool copy over kept"
: >"$dir/tool.times"
: >"$dir/copy.times"
: >"$dir/over.times"
: >"$dir/kept.times"
pair=1
while [ "$pair" -le "$pairs" ]; do
  for kind in $kinds; do
    case $kind in
      tool) convert_once >>"$dir/tool.times" ;;
      copy) copy_once >>"$dir/copy.times" ;;
      over) copy_once over >>"$dir/over.times" ;;
      kept) convert_once keep >>"$dir/kept.times" ;;
    esac
  done
  kinds="${kinds#* } ${kinds%% *}"
  pair=$((pair + 1))
done
rm -rf "$dir/keep"
tool_median=$(median <"$dir/tool.times")
copy_median=$(median <"$dir/copy.times")
over_median=$(median <"$dir/over.times")
kept_median=$(median <"$dir/kept.times")
ratio() { awk -v t="$1" -v c="$2" 'BEGIN { printf "%.2f", t / c }'; }
runs() { tr '\n' ' ' <"$dir/$1.times"; }

echo
echo "End to end, $mib MiB of Beta 1 input, $pairs interleaved rounds:"
echo "  b1tob2 (convert all four files):          median $tool_median s  (runs: $(runs tool))"
echo "  dd bs=1M conv=fsync, into new files:      median $copy_median s  (runs: $(runs copy))"
echo "  dd bs=1M conv=fsync, over existing files: median $over_median s  (runs: $(runs over))"
echo "  b1tob2, the replaced files left linked:   median $kept_median s  (runs: $(runs kept))"
echo "  ratio b1tob2 / dd into new files:      $(ratio "$tool_median" "$copy_median")"
echo "  ratio b1tob2 / dd over existing files: $(ratio "$tool_median" "$over_median")"
echo "  freeing the two Beta 1 files cost b1tob2 $(awk -v t="$tool_median" -v k="$kept_median" 'BEGIN { printf "%.3f", t - k }') s;" \
  "without it, ratio to dd into new files: $(ratio "$kept_median" "$copy_median")"
echo "  peak RSS at 10000 records:    $(peak_rss_kib "$dir/small") KiB"
echo "  peak RSS at $records records: $(peak_rss_kib "$dir/master") KiB"
if command -v strace >/dev/null; then
  fresh_copy "$dir/master"
  calls=$(cd "$dir/work" && strace -f -c -o "$dir/strace.txt" "$tool" >/dev/null &&
          awk '$NF == "total" { print $4 }' "$dir/strace.txt")
  echo "  system calls: $calls in all, $(awk -v c="$calls" -v m="$mib" 'BEGIN { printf "%.2f", c / m }') per MiB of input"
fi
rm -rf "$dir/work" "$dir/copy" "$dir/keep"

echo
echo "Mappers alone:"
"$mapper_bench" --benchmark_min_time=0.5
