#!/usr/bin/env bash
# Times reducing a 12-megapixel JPEG and PNG to a 240-pixel box: our
# thumbnail code (in process, through Google Benchmark, and as a whole
# process) against vipsthumbnail on the same files in the same run. Prints
# the median of each. vipsthumbnail is only a yardstick here, never a
# dependency of the program; it is installed if missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-15}"
build="$root/build-bench"

if ! command -v vipsthumbnail >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORIN_TESTS=OFF \
  -DVELLORIN_BENCH=ON >/dev/null
cmake --build "$build" --target picture_reduce_bench -j 4 >/dev/null
bench="$build/bench/picture_reduce_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-pictures "$work"

# Median wall time in milliseconds of running "$@" $runs times.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n |
    awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

echo "== in process (Google Benchmark, median of $runs)"
"$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_filter='Thumbnail' 2>/dev/null | grep -E '_median'

echo "== whole process, median wall time of $runs runs (ms)"
printf '%-10s %12s %14s %8s\n' picture vellorin vipsthumbnail ratio
for name in photo.jpg photo.png; do
  ours=$(median_ms "$bench" --thumbnail "$work/$name")
  vips=$(median_ms vipsthumbnail "$work/$name" --size 240 -o "$work/vips-%s.jpg[Q=72]")
  ratio=$(awk -v a="$ours" -v b="$vips" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %12s %14s %8s\n' "$name" "$ours" "$vips" "$ratio"
done
