# run.sh MAKE_SAMPLE B1TOB2 MAPPER_BENCH DIR: the performance figures.
#
# Builds a data set of BENCH_RECORDS (default 1,000,000) area and pass
# records plus the two one-record files in DIR, then in BENCH_PAIRS
# (default 5) interleaved rounds times, on a fresh copy each:
#   tool     b1tob2 converting all four files;
#   replace  (a): dd bs=1M conv=fsync of each large file into a new file
#            beside it, mv over the original, sync: the floor of any
#            converter that replaces files atomically and durably, and
#            frees the replaced files as it must;
#   kept     b1tob2 with the replaced files kept alive by a second link, so
#            that freeing them is left out;
#   backup   b1tob2 --backup, which keeps each original as BASE.B1 (a hard
#            link: nothing copied, and nothing freed).
# Each round times every kind warm (the copy in the page cache) and, as
# root, cold (the caches dropped first); the kinds start in a different
# order each round. The headline is the median over the rounds of each
# round's ratio b1tob2 / (a). Also printed: the medians of each kind, the
# tool's peak RSS at 10,000 and at BENCH_RECORDS records, its system calls
# per MiB of input, and the mapper micro-benchmarks.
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
ratio() { awk -v t="$1" -v c="$2" 'BEGIN { printf "%.2f\n", t / c }'; }

# Whether the page cache can be dropped (root on Linux): the cold timings.
can_drop_caches() { [ -w /proc/sys/vm/drop_caches ]; }

# A fresh copy of the data set at $1 in $dir/work, on the disk before timing.
fresh_copy() {
  rm -rf "$dir/work"
  cp -R "$1" "$dir/work"
  sync
}

# Times one kind ($1) on a fresh copy, warm or cold ($2).
time_once() {
  rm -rf "$dir/keep"
  fresh_copy "$dir/master"
  if [ "$1" = kept ]; then
    mkdir "$dir/keep"
    for file in ZAVAREAS.DAT ZAVPASS.DAT; do ln "$dir/work/$file" "$dir/keep/$file"; done
    sync
  fi
  if [ "$2" = cold ]; then echo 3 >/proc/sys/vm/drop_caches; fi
  start=$(now)
  case $1 in
    tool | kept) (cd "$dir/work" && "$tool" >/dev/null) ;;
    backup) (cd "$dir/work" && "$tool" --backup >/dev/null) ;;
    replace)
      for file in ZAVAREAS.DAT ZAVPASS.DAT; do
        dd if="$dir/work/$file" of="$dir/work/$file.new" bs=1M conv=fsync status=none
        mv "$dir/work/$file.new" "$dir/work/$file"
      done
      sync
      ;;
  esac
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

temperatures=warm
if can_drop_caches; then temperatures="warm cold"; fi
kinds="tool replace kept backup"
for temperature in $temperatures; do
  for kind in $kinds; do : >"$dir/$kind.$temperature"; done
  : >"$dir/ratio.$temperature"
done
pair=1
while [ "$pair" -le "$pairs" ]; do
  for temperature in $temperatures; do
    for kind in $kinds; do time_once "$kind" "$temperature" >"$dir/last.$kind"; done
    for kind in $kinds; do cat "$dir/last.$kind" >>"$dir/$kind.$temperature"; done
    ratio "$(cat "$dir/last.tool")" "$(cat "$dir/last.replace")" >>"$dir/ratio.$temperature"
  done
  kinds="${kinds#* } ${kinds%% *}"
  pair=$((pair + 1))
done
rm -rf "$dir/keep"
runs() { tr '\n' ' ' <"$dir/$1"; }

echo
echo "End to end, $mib MiB of Beta 1 input, $pairs interleaved rounds:"
for temperature in $temperatures; do
  echo "  $temperature page cache:"
  echo "    ratio b1tob2 / (a), median of the rounds' ratios: $(median <"$dir/ratio.$temperature")  (rounds: $(runs "ratio.$temperature"))"
  echo "    b1tob2 (convert all four files):            median $(median <"$dir/tool.$temperature") s  (runs: $(runs "tool.$temperature"))"
  echo "    (a) dd conv=fsync into a new file, mv, sync: median $(median <"$dir/replace.$temperature") s  (runs: $(runs "replace.$temperature"))"
  echo "    b1tob2, the replaced files left linked:     median $(median <"$dir/kept.$temperature") s  (runs: $(runs "kept.$temperature"))"
  echo "    b1tob2 --backup (originals kept as BASE.B1): median $(median <"$dir/backup.$temperature") s  (runs: $(runs "backup.$temperature"))"
done
can_drop_caches || echo "  (cold page cache: skipped, dropping the caches needs root)"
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
