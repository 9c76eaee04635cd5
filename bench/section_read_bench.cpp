// Reading speed of both section readers on generated ~200 MB sections (the
// revision store in two shapes), beside a plain linear pass (a byte sum)
// over the same buffer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>

#include "bench_sections.h"
#include "onestore/packaged_section.h"

namespace {

using vellorin::fixtures::ByteVec;

constexpr std::size_t kTargetBytes = 200u << 20;

std::string short_text(std::size_t i) {
  return "Note " + std::to_string(i) + ": buy milk, call the office, water the plants";
}

// Many child lists, each declaring many objects with short texts.
const ByteVec& revision_store_file() {
  static const ByteVec file = vellorin::bench::revision_store_section(kTargetBytes, short_text);
  return file;
}

// Shaped like a desktop section: an object space per page, three lists each.
const ByteVec& page_spaces_file() {
  static const ByteVec file = vellorin::bench::page_spaces_section(kTargetBytes, short_text);
  return file;
}

// Many data elements, each with a few declared objects, their data and a BLOB.
const ByteVec& package_file() {
  static const ByteVec file = [] {
    static const ByteVec picture = [] {
      ByteVec bytes(4096, 0x5A);
      const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
      std::copy(std::begin(png), std::end(png), bytes.begin());
      return bytes;
    }();
    vellorin::bench::PackageShape shape;
    shape.objects_per_element = 16;
    shape.text = short_text;
    shape.blob = [](std::size_t) -> const ByteVec& { return picture; };
    shape.target = kTargetBytes;
    return vellorin::bench::package_section(shape);
  }();
  return file;
}

void read_section(benchmark::State& state, const ByteVec& file) {
  std::size_t objects = 0;
  for (auto _ : state) {
    auto section = vellorin::onestore::open_onenote_file(file);
    if (!section) state.SkipWithError(section.error().text().c_str());
    objects = section->text_objects.size();
    benchmark::DoNotOptimize(section);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["text_objects"] = static_cast<double>(objects);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void linear_pass(benchmark::State& state, const ByteVec& file) {
  for (auto _ : state) {
    std::uint64_t sum = std::accumulate(file.begin(), file.end(), std::uint64_t{0});
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_RevisionStoreRead(benchmark::State& s) { read_section(s, revision_store_file()); }
void BM_RevisionStoreLinearPass(benchmark::State& s) { linear_pass(s, revision_store_file()); }
void BM_PageSpacesRead(benchmark::State& s) { read_section(s, page_spaces_file()); }
void BM_PageSpacesLinearPass(benchmark::State& s) { linear_pass(s, page_spaces_file()); }
void BM_PackageRead(benchmark::State& s) { read_section(s, package_file()); }
void BM_PackageLinearPass(benchmark::State& s) { linear_pass(s, package_file()); }

BENCHMARK(BM_RevisionStoreLinearPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RevisionStoreRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PageSpacesLinearPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PageSpacesRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PackageLinearPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PackageRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// With VELLORIN_BENCH_KEEP_HEAP set, freed memory stays with the process
// between iterations, so the figures show the readers' own work rather than
// the kernel's cost of handing out fresh pages (large on virtual machines).
int main(int argc, char** argv) {
  if (std::getenv("VELLORIN_BENCH_KEEP_HEAP") != nullptr) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
