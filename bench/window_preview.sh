#!/usr/bin/env bash
# The window's preview of a ~200 MB revision store and of a ~80 MB one (whose
# report is about 40 MB) against the command line on the same files, under a
# virtual display. Prints figures only; nothing here passes or fails on a time.
#
#   bench/window_preview.sh [--runs N] [--build DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target vellorin-gui make_bench_section window_preview_timing \
  string_from_bytes_timing -j 4 >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-window-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== load at start:$(uptime | sed 's/.*load average//')"
"$build/bench/make_bench_section" revision-store 200 "$work/store-200mb.one"
"$build/bench/make_bench_section" revision-store 80 "$work/store-80mb.one"
"$root/tests/window/run_with_display.sh" "$build/bench/window_preview_timing" --runs "$runs" \
  "$build/vellorin-gui" "$work/store-200mb.one" "$work/store-80mb.one"
# Below any transfer: JavaScriptCore making one string of the larger report.
"$build/vellorin-gui" --vellor-run --preview-only --file "$work/store-200mb.one" \
  --report "$work/report-200mb.json" --export-dir "$work/exports" >/dev/null
"$build/bench/string_from_bytes_timing" --runs 6 "$work/report-200mb.json"
echo "== load at end:$(uptime | sed 's/.*load average//')"
