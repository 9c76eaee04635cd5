#!/usr/bin/env bash
# Prints the SHA-256 of every output one build writes for a set of inputs:
# the report, the plain-text notes and each file of the HTML export. Two
# builds that read alike print the same lines, so a change meant only to make
# a run faster can be checked byte for byte:
#
#   bench/output_digests.sh BINARY OUT_DIR INPUT... > digests.txt
#
# Inputs are named in the output by their path as given; give both builds
# the same paths (the report records the path).
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 BINARY OUT_DIR INPUT..." >&2
  exit 2
fi
gui="$1"
out="$2"
shift 2
mkdir -p "$out"
n=0
for input in "$@"; do
  n=$((n + 1))
  dir="$out/$n"
  rm -rf "$dir"
  mkdir -p "$dir"
  code=0
  "$gui" --vellor-run --file "$input" --report "$dir/report.json" --text "$dir/notes.txt" \
    --export-dir "$dir/html" >"$dir/console.txt" 2>&1 || code=$?
  echo "== $input exit $code"
  # The console names the run's paths, which differ between output folders.
  sed "s|$dir|OUT|g" "$dir/console.txt" | sha256sum | sed 's/-$/console/'
  (cd "$dir" && find . -type f ! -name console.txt -print0 | sort -z | xargs -0 -r sha256sum)
  rm -rf "$dir"
done
