#!/bin/sh
# demo.sh MAKE_SAMPLE B1TOB2 DIR: converts a freshly generated Beta 1 data
# set in DIR, showing the tool's output and the files before and after,
# then runs the tool a second time to show that it changes nothing.
set -eu
make_sample=$1
tool=$2
dir=$3

sizes() {
  for file in ZAV*; do
    printf '  %-13s %8s bytes  %s\n' "$file" "$(wc -c <"$file")" "$(cksum <"$file" | cut -d' ' -f1)"
  done
}

rm -rf "$dir"
mkdir -p "$dir"
"$make_sample" "$dir"
cd "$dir"
echo "Sample Beta 1 data set in $dir (name, size, checksum):"
sizes
echo
echo "\$ b1tob2"
status=0
"$tool" || status=$?
echo "(exit status $status)"
echo
echo "After the conversion:"
sizes
before=$(cat ZAV* | cksum)
echo
echo "\$ b1tob2    # a second run"
"$tool"
if [ "$(cat ZAV* | cksum)" = "$before" ]; then
  echo "The second run changed nothing."
else
  echo "The second run changed the files!" >&2
  exit 1
fi
