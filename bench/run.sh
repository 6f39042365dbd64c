#!/bin/sh
# run.sh MAKE_SAMPLE B1TOB2 MAPPER_BENCH DIR: the performance figures.
#
# Builds a data set of BENCH_RECORDS (default 1,000,000) area and pass
# records plus the two one-record files in DIR, then in BENCH_PAIRS
# (default 5) interleaved pairs times b1tob2 converting a fresh copy of it
# against dd copying the same two large files durably (bs=1M conv=fsync):
# all read, all written, flushed, the floor for any converter that keeps
# data safe. Prints both medians and their ratio, the tool's peak RSS at
# 10,000 and at BENCH_RECORDS records, its system calls per MiB of input,
# and the mapper micro-benchmarks.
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

convert_once() {
  fresh_copy "$dir/master"
  start=$(now)
  (cd "$dir/work" && "$tool" >/dev/null)
  seconds "$start" "$(now)"
}

copy_once() {
  rm -rf "$dir/copy"
  mkdir "$dir/copy"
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

: >"$dir/tool.times"
: >"$dir/copy.times"
pair=1
while [ "$pair" -le "$pairs" ]; do
  if [ $((pair % 2)) -eq 1 ]; then
    convert_once >>"$dir/tool.times"
    copy_once >>"$dir/copy.times"
  else
    copy_once >>"$dir/copy.times"
    convert_once >>"$dir/tool.times"
  fi
  pair=$((pair + 1))
done
tool_median=$(median <"$dir/tool.times")
copy_median=$(median <"$dir/copy.times")

echo
echo "End to end, $mib MiB of Beta 1 input, $pairs interleaved pairs:"
echo "  b1tob2 (convert all four files):   median $tool_median s  (runs: $(tr '\n' ' ' <"$dir/tool.times"))"
echo "  dd bs=1M conv=fsync (copy two):    median $copy_median s  (runs: $(tr '\n' ' ' <"$dir/copy.times"))"
echo "  ratio b1tob2 / dd: $(awk -v t="$tool_median" -v c="$copy_median" 'BEGIN { printf "%.2f", t / c }')"
echo "  peak RSS at 10000 records:    $(peak_rss_kib "$dir/small") KiB"
echo "  peak RSS at $records records: $(peak_rss_kib "$dir/master") KiB"
if command -v strace >/dev/null; then
  fresh_copy "$dir/master"
  calls=$(cd "$dir/work" && strace -f -c -o "$dir/strace.txt" "$tool" >/dev/null &&
          awk '$NF == "total" { print $4 }' "$dir/strace.txt")
  echo "  system calls: $calls in all, $(awk -v c="$calls" -v m="$mib" 'BEGIN { printf "%.2f", c / m }') per MiB of input"
fi
rm -rf "$dir/work" "$dir/copy"

echo
echo "Mappers alone:"
"$mapper_bench" --benchmark_min_time=0.5
