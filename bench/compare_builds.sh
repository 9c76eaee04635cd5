#!/usr/bin/env bash
# Two builds of the program on the three generated sections of
# run_vs_floor.sh, in runs that alternate (A B, then B A, ...) so that load
# from elsewhere on the machine hits both alike. Prints, for each set of
# processors and each section, min and median wall time, median CPU time and
# largest peak RSS of each build, and the ratio of the medians (B / A).
# Nothing here passes or fails on a time.
#
#   bench/compare_builds.sh [--runs N] [--cpus "LIST ..."] [--sections "NAME ..."]
#                           [--build DIR] BINARY_A BINARY_B
#
# --cpus gives one or more processor lists for taskset, each measured in
# turn; "all" runs unpinned. Default: "all". --sections picks among store,
# spaces and package (default: all three). --build is where
# make_bench_section is built (default build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=15
cpus="all"
sections="store spaces package"
build="$root/build"
while [ $# -gt 2 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --sections) sections="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: $0 [--runs N] [--cpus \"LIST ...\"] [--sections \"NAME ...\"] [--build DIR] A B" >&2
  exit 2
fi
a="$(realpath "$1")"
b="$(realpath "$2")"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target make_bench_section -j 4 >/dev/null
gen="$build/bench/make_bench_section"

work="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc --all) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== A: $a"
echo "== B: $b"
for name in $sections; do
  case "$name" in
    store) "$gen" revision-store 200 "$work/store.one" ;;
    spaces) "$gen" page-spaces 200 "$work/spaces.one" ;;
    package) mkdir -p "$work/pictures" && "$gen" package 1000 200 "$work/package.one" "$work/pictures" ;;
    *) echo "unknown section $name (store, spaces, package)" >&2; exit 2 ;;
  esac
done

# One run of binary $1 on file $2 pinned to $3; appends wall ms, CPU ms and
# peak RSS KiB to the arrays named by $4.
one_run() {
  local binary="$1" file="$2" set="$3" into="$4" start end pin=()
  [ "$set" != all ] && pin=(taskset -c "$set")
  start=$(date +%s%N)
  "${pin[@]}" /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
    "$binary" --vellor-run --file "$file" --report "$work/report.json" >/dev/null 2>&1
  end=$(date +%s%N)
  rm -f "$work/report.json"
  read -r _ user sys rss <"$work/time.txt"
  eval "${into}_wall+=($(((end - start) / 1000000)))"
  eval "${into}_cpu+=($(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }'))"
  eval "${into}_rss+=($rss)"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END {
  printf "%d", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
least() { printf '%s\n' "$@" | sort -n | head -n 1; }
most() { printf '%s\n' "$@" | sort -n | tail -n 1; }

for set in $cpus; do
  echo
  echo "== processors: $set, $runs runs of each build, alternating; load at start:$(uptime | sed 's/.*load average//')"
  printf '%-16s %22s %22s %8s %14s %14s\n' section "A wall min/med ms" "B wall min/med ms" "B / A" \
    "CPU med A/B" "peak RSS A/B"
  for name in $sections; do
    file="$work/$name.one"
    A_wall=() A_cpu=() A_rss=() B_wall=() B_cpu=() B_rss=()
    for i in $(seq "$runs"); do
      if [ $((i % 2)) = 1 ]; then
        one_run "$a" "$file" "$set" A
        one_run "$b" "$file" "$set" B
      else
        one_run "$b" "$file" "$set" B
        one_run "$a" "$file" "$set" A
      fi
    done
    am=$(median "${A_wall[@]}")
    bm=$(median "${B_wall[@]}")
    printf '%-16s %10d / %9d %10d / %9d %8s %6d / %5d %6d / %5d MB\n' \
      "$name" "$(least "${A_wall[@]}")" "$am" "$(least "${B_wall[@]}")" "$bm" \
      "$(awk -v x="$bm" -v y="$am" 'BEGIN { printf "%.3f", x / y }')" \
      "$(median "${A_cpu[@]}")" "$(median "${B_cpu[@]}")" \
      "$(($(most "${A_rss[@]}") / 1024))" "$(($(most "${B_rss[@]}") / 1024))"
  done
  echo "== load at end:$(uptime | sed 's/.*load average//')"
done
