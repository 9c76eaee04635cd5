// Reduces a 12-megapixel JPEG and PNG to a 240-pixel box, the work of one
// thumbnail or preview picture.
//
//   picture_reduce_bench [benchmark flags]       in-process timings
//   picture_reduce_bench --write-pictures DIR    writes photo.jpg, photo.png
//   picture_reduce_bench --thumbnail FILE        one thumbnail, for timing
//                                                the whole process
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/picture_encoder.h"
#include "imaging/picture_format.h"
#include "imaging/preview_picture.h"
#include "imaging/thumbnail_picture.h"

namespace {

using namespace vellorin::imaging;

// 4000 × 3000 is 12 million pixels, or 36,000,000 bytes as 8-bit RGB.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// Smooth light and colour with fine texture, so that neither encoder gets an
// unrealistically easy picture.
Picture photo_like() {
  Picture p = make_picture(kWidth, kHeight, PixelLayout::Rgb, 8);
  // A fixed seed with a linear congruential step gives the same picture on every run, for both
  // encoders.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // Takes the top byte's low four bits, 0..15, and shifts them to -8..7.
      const int grain = static_cast<int>((noise >> 24) & 15) - 8;
      const double fx = x / double(kWidth), fy = y / double(kHeight);
      // Wave stays within ±70. At x = y = 0, it is 30.
      const double wave = 40 * std::sin(fx * 9 + fy * 5) + 30 * std::cos(fy * 13);
      // Pixels are row-major, three bytes each, and the offset is computed in size_t.
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * kWidth + x) * 3;
      // Clamping before the narrowing cast keeps the channels in 0..255. At the first pixel, red
      // is 150 plus the grain, green 75 and blue 170.
      px[0] = static_cast<std::uint8_t>(std::clamp(int(120 + 100 * fx + wave) + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(int(90 + 120 * fy - wave / 2) + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(int(160 - 80 * fx + wave / 3) + grain, 0, 255));
    }
  }
  return p;
}

const std::vector<std::uint8_t>& photo_jpeg() {
  // A function-local static encodes the picture once, on first use, and shares it between the
  // benchmarks and --write-pictures. Because the benchmarks call this before their loops, encoding
  // is not timed.
  static const std::vector<std::uint8_t> bytes = *encode_jpeg(photo_like(), {90, false});
  return bytes;
}

const std::vector<std::uint8_t>& photo_png() {
  static const std::vector<std::uint8_t> bytes = *encode_png(photo_like());
  return bytes;
}

// Each iteration decodes the JPEG and reduces it to fit a 240-pixel box. DoNotOptimize keeps the
// result from being discarded.
void BM_ThumbnailJpeg(benchmark::State& state) {
  const auto& bytes = photo_jpeg();
  for (auto _ : state) {
    auto thumb = make_thumbnail_picture(bytes, PictureFormat::Jpeg, 240);
    benchmark::DoNotOptimize(thumb);
  }
}

void BM_ThumbnailPng(benchmark::State& state) {
  const auto& bytes = photo_png();
  for (auto _ : state) {
    auto thumb = make_thumbnail_picture(bytes, PictureFormat::Png, 240);
    benchmark::DoNotOptimize(thumb);
  }
}

void BM_PreviewJpeg(benchmark::State& state) {
  const auto& bytes = photo_jpeg();
  for (auto _ : state) {
    // Gets only the bytes, with no format or box size from the caller.
    auto preview = make_preview_picture(bytes);
    benchmark::DoNotOptimize(preview);
  }
}

void BM_PreviewPng(benchmark::State& state) {
  const auto& bytes = photo_png();
  for (auto _ : state) {
    auto preview = make_preview_picture(bytes);
    benchmark::DoNotOptimize(preview);
  }
}

// The four benchmarks report in milliseconds.
BENCHMARK(BM_ThumbnailJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPng)->Unit(benchmark::kMillisecond);

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The result is the stream's state after the write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pictures") == 0) {
    const std::string dir = argv[2];
    // The && means photo.png is not written if photo.jpg fails.
    return write_file(dir + "/photo.jpg", photo_jpeg()) &&
                   write_file(dir + "/photo.png", photo_png())
               ? 0
               : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--thumbnail") == 0) {
    // Opening at the end makes tellg return the file's size, which sizes the buffer before seeking
    // back and reading.
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto format = picture_format_from_file_name(argv[2]);
    // An unknown name makes the program exit with 1 and no message.
    if (!format) return 1;
    auto thumb = make_thumbnail_picture(bytes, *format, 240);
    if (!thumb) {
      std::fprintf(stderr, "%s\n", thumb.error().text().c_str());
      return 1;
    }
    // The thumbnail's JPEG bytes go beside the input as FILE.thumb.jpg.
    return write_file(std::string(argv[2]) + ".thumb.jpg", thumb->jpeg) ? 0 : 1;
  }
  // Any other arguments go to the benchmark library as flags.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
