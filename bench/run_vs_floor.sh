#!/usr/bin/env bash
# A whole run against its floor on generated sections of three kinds (a
# revision store of large lists, one shaped like a desktop section with an
# object space per page, and a package), the package's preview run against
# vipsthumbnail, and the cost growth from 10 to 1,000 MB. Prints figures only; nothing here passes or fails on a time.
#
#   bench/run_vs_floor.sh [--runs N] [--skip-1000] [--build DIR] [--program FILE]
#
# --program runs FILE instead of the build's vellorin-gui, so that two builds
# can be measured one right after the other.
#
# The floor is what any run must do: copy the file, read it once, and write
# as many bytes as the report has, with fsync. Floor and program alternate so
# that load from elsewhere on the machine hits both alike.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
skip_1000=0
build="$root/build"
program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --skip-1000) skip_1000=1; shift ;;
    --build) build="$2"; shift 2 ;;
    --program) program="$(realpath "$2")"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--skip-1000] [--build DIR] [--program FILE]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target vellorin-gui make_bench_section -j 4 >/dev/null
gui="${program:-$build/vellorin-gui}"
gen="$build/bench/make_bench_section"
have_vips=1
command -v vipsthumbnail >/dev/null 2>&1 || have_vips=0

work="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Runs "$@" once; sets ms (wall time) and rss_kb (peak resident set).
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  rss_kb=$(tail -n 1 "$work/time.txt")
}

# The floor for file $1 and a report of $2 bytes; sets ms.
floor() {
  local start end
  start=$(date +%s%N)
  cp "$1" "$work/floor-copy"
  cat "$work/floor-copy" >/dev/null
  head -c "$2" /dev/zero >"$work/floor-out"
  sync "$work/floor-out"
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  rm -f "$work/floor-copy" "$work/floor-out"
}

# min and median of the numbers given, as "min median".
stats() {
  printf '%s\n' "$@" | sort -n |
    awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
                              printf "%d %d", a[1], m }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== program: $gui"
echo "== load at start:$(uptime | sed 's/.*load average//')"

"$gen" revision-store 200 "$work/store.one"
"$gen" page-spaces 200 "$work/spaces.one"
mkdir -p "$work/pictures"
"$gen" package 1000 200 "$work/package.one" "$work/pictures"

# Report runs of file $1 against the floor, $runs times each, interleaved.
run_vs_floor() {
  local name="$1" file="$2" floor_ms=() run_ms=() rss=() report_bytes=0 i
  local size
  size=$(stat -c %s "$file")
  # One run first for the report's size, which the floor writes.
  "$gui" --vellor-run --file "$file" --report "$work/first.json" >/dev/null
  report_bytes=$(stat -c %s "$work/first.json")
  rm -f "$work/first.json"
  for i in $(seq "$runs"); do
    floor "$file" "$report_bytes"
    floor_ms+=("$ms")
    measure "$gui" --vellor-run --file "$file" --report "$work/report-$i.json"
    run_ms+=("$ms")
    rss+=("$rss_kb")
    rm -f "$work/report-$i.json"
  done
  read -r fmin fmed <<<"$(stats "${floor_ms[@]}")"
  read -r rmin rmed <<<"$(stats "${run_ms[@]}")"
  read -r _ rss_med <<<"$(stats "${rss[@]}")"
  local rss_max
  rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
  local goal_kb=$((size * 13 / 10 / 1024 + 65536))
  printf '%-16s %6s MB  report %4s MB  floor min/med %5d/%5d ms  run min/med %5d/%5d ms  ratio(med) %5s  peak RSS %4s MB = %s x file (goal <= %s MB)\n' \
    "$name" "$(mb "$size")" "$(mb "$report_bytes")" "$fmin" "$fmed" "$rmin" "$rmed" \
    "$(ratio "$rmed" "$fmed")" "$((rss_max / 1024))" "$(ratio "$((rss_max * 1024))" "$size")" \
    "$((goal_kb / 1024))"
}

echo
echo "== whole run against its floor ($runs runs each, interleaved)"
run_vs_floor "revision store" "$work/store.one"
run_vs_floor "page spaces" "$work/spaces.one"
run_vs_floor "package" "$work/package.one"

# The preview run: the picture phase is the preview run less a plain run of
# the same file, shared out over the pictures it wrote.
echo
echo "== package preview run (--preview-only --export-dir), $runs runs each"
plain_ms=() preview_ms=() vips_ms=() previews=0
# vipsthumbnail gets the same pictures the run reduces, in the same numbers
# and formats, on one thread like the run.
mkdir -p "$work/vips-in"
for i in $(seq 0 999); do
  case $((i % 6)) in
    5) ;;  # fits the box already; the run writes no preview of it
    4) ln "$work/pictures/picture-4.png" "$work/vips-in/p$i.png" ;;
    *) ln "$work/pictures/picture-$((i % 6)).jpg" "$work/vips-in/p$i.jpg" ;;
  esac
done
for i in $(seq "$runs"); do
  measure "$gui" --vellor-run --file "$work/package.one"
  plain_ms+=("$ms")
  measure "$gui" --vellor-run --file "$work/package.one" --preview-only --export-dir "$work/preview-$i"
  preview_ms+=("$ms")
  previews=$(find "$work/preview-$i" -name '*-preview.*' | wc -l)
  rm -rf "$work/preview-$i"
  if [ "$have_vips" = 1 ]; then
    mkdir -p "$work/vips-out"
    start=$(date +%s%N)
    VIPS_CONCURRENCY=1 vipsthumbnail "$work"/vips-in/*.jpg --size 240 -o "$work/vips-out/%s.jpg[Q=75]"
    VIPS_CONCURRENCY=1 vipsthumbnail "$work"/vips-in/*.png --size 240 -o "$work/vips-out/%s.png"
    sync "$work"/vips-out/*
    end=$(date +%s%N)
    vips_ms+=($(((end - start) / 1000000)))
    rm -rf "$work/vips-out"
  fi
done
read -r _ plain_med <<<"$(stats "${plain_ms[@]}")"
read -r _ preview_med <<<"$(stats "${preview_ms[@]}")"
phase_ms=$((preview_med - plain_med))
per_picture=$(awk -v t="$phase_ms" -v n="$previews" 'BEGIN { printf "%.2f", n ? t / n : 0 }')
echo "run without export (median) ${plain_med} ms, preview run (median) ${preview_med} ms, ${previews} preview pictures"
echo "picture phase ${phase_ms} ms = ${per_picture} ms per picture"
if [ "$have_vips" = 1 ]; then
  vips_count=$(find "$work/vips-in" -type f | wc -l)
  read -r vmin vmed <<<"$(stats "${vips_ms[@]}")"
  vips_per=$(awk -v t="$vmed" -v n="$vips_count" 'BEGIN { printf "%.2f", t / n }')
  echo "vipsthumbnail on the same ${vips_count} pictures (one thread, median) ${vmed} ms = ${vips_per} ms per picture"
  echo "ratio ours / vipsthumbnail per picture: $(ratio "$per_picture" "$vips_per") (goal <= 1.5)"
else
  echo "vipsthumbnail is not installed (Debian: libvips-tools); ours alone above"
fi

echo
echo "== cost growth (one run each)"
printf '%-16s %8s %10s %10s %10s %12s\n' kind "file MB" "run ms" "ms/MB" "RSS MB" "RSS/file"
sizes="10 100 1000"
[ "$skip_1000" = 1 ] && sizes="10 100"
for s in $sizes; do
  for kind in revision-store page-spaces package; do
    rm -f "$work/grow.one"
    if [ "$kind" != package ]; then
      "$gen" "$kind" "$s" "$work/grow.one"
    else
      "$gen" package "$((s * 5))" "$s" "$work/grow.one"
    fi
    size=$(stat -c %s "$work/grow.one")
    measure "$gui" --vellor-run --file "$work/grow.one" --report "$work/grow.json"
    rm -f "$work/grow.json"
    printf '%-16s %8s %10d %10s %10d %12s\n' "$kind" "$(mb "$size")" "$ms" \
      "$(awk -v t="$ms" -v b="$size" 'BEGIN { printf "%.1f", t / (b / 1048576) }')" \
      "$((rss_kb / 1024))" "$(ratio "$((rss_kb * 1024))" "$size")"
  done
done
rm -f "$work/grow.one"
echo
echo "== load at end:$(uptime | sed 's/.*load average//')"
