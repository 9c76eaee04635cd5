// Writes the generated sections that bench/run_vs_floor.sh times, through the
// test fixture builders:
//   make_bench_section revision-store MB FILE
//       many pages of short text, about MB megabytes
//   make_bench_section page-spaces MB FILE
//       the same texts shaped like a desktop section: each page in an object
//       space of its own, with objects that hold no text among its texts
//   make_bench_section package PICTURES MB FILE [PICTURE_DIR]
//       PICTURES embedded pictures (JPEG and PNG, most larger than the
//       preview box) with a page of text each, about MB megabytes; with
//       PICTURE_DIR the distinct pictures are also written there as files,
//       for timing another thumbnailer on the same pictures
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_sections.h"
#include "imaging/picture_encoder.h"

namespace {

using vellorin::fixtures::ByteVec;
namespace imaging = vellorin::imaging;

std::string short_text(std::size_t i) {
  return "Note " + std::to_string(i) + ": buy milk, call the office, water the plants\r\n" +
         "and a second line with caf\u00e9 and \u2014 dashes";
}

bool write_file(const std::string& path, const ByteVec& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Pages of one title object followed by several text objects.
ByteVec revision_store(std::size_t target) {
  return vellorin::bench::revision_store_section(target, short_text, 8);
}

ByteVec page_spaces(std::size_t target) {
  return vellorin::bench::page_spaces_section(target, short_text);
}

// Smooth colour with fine grain, so that neither codec gets an easy picture.
imaging::Picture photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  imaging::Picture p = imaging::make_picture(width, height, imaging::PixelLayout::Rgb, 8);
  std::uint32_t noise = 12345 + seed;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>((noise >> 24) & 15) - 8;
      const double fx = x / double(width), fy = y / double(height);
      const double wave = 40 * std::sin(fx * (9 + seed) + fy * 5) + 30 * std::cos(fy * 13);
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * width + x) * 3;
      px[0] = static_cast<std::uint8_t>(std::clamp(int(120 + 100 * fx + wave) + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(int(90 + 120 * fy - wave / 2) + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(int(160 - 80 * fx + wave / 3) + grain, 0, 255));
    }
  }
  return p;
}

struct PoolPicture {
  ByteVec bytes;
  const char* extension;
};

// Six distinct pictures, five of about `each` bytes; one in six is a PNG and
// one in six already fits the preview box, as in a real notebook.
std::vector<PoolPicture> picture_pool(std::size_t each) {
  std::vector<PoolPicture> pool;
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (i == 5) {
      auto small = imaging::encode_jpeg(photo_like(200, 150, i), {90, false});
      pool.push_back({std::move(*small), "jpg"});
      continue;
    }
    if (i == 4) {
      // A PNG of grain takes about 1.6 bytes a pixel.
      const auto side = static_cast<std::uint32_t>(std::sqrt(double(each) / 1.6 * 4 / 3));
      auto png = imaging::encode_png(photo_like(side, side * 3 / 4, i));
      pool.push_back({std::move(*png), "png"});
      continue;
    }
    // Quality 90 JPEG of grain takes about a quarter of a byte a pixel.
    const auto side = static_cast<std::uint32_t>(std::sqrt(double(each) * 4 * 4 / 3));
    auto jpeg = imaging::encode_jpeg(photo_like(side, side * 3 / 4, i), {90, false});
    pool.push_back({std::move(*jpeg), "jpg"});
  }
  return pool;
}

ByteVec package(std::size_t pictures, std::size_t target, const std::string& picture_dir) {
  const std::vector<PoolPicture> pool =
      picture_pool(std::max<std::size_t>(target / pictures * 6 / 5, 4096));
  if (!picture_dir.empty()) {
    for (std::size_t i = 0; i < pool.size(); ++i) {
      write_file(picture_dir + "/picture-" + std::to_string(i) + "." + pool[i].extension,
                 pool[i].bytes);
    }
  }
  vellorin::bench::PackageShape shape;
  shape.objects_per_element = 4;
  shape.text = short_text;
  shape.title = [](std::size_t i) { return "Picture page " + std::to_string(i); };
  shape.blob = [&pool](std::size_t i) -> const ByteVec& { return pool[i % pool.size()].bytes; };
  shape.elements = pictures;
  shape.target = target;
  return vellorin::bench::package_section(shape);
}

int usage() {
  std::fprintf(stderr,
               "usage: make_bench_section revision-store MB FILE\n"
               "       make_bench_section page-spaces MB FILE\n"
               "       make_bench_section package PICTURES MB FILE [PICTURE_DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "revision-store") == 0) {
    const std::size_t mb = std::strtoull(argv[2], nullptr, 10);
    return write_file(argv[3], revision_store(mb << 20)) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "page-spaces") == 0) {
    const std::size_t mb = std::strtoull(argv[2], nullptr, 10);
    return write_file(argv[3], page_spaces(mb << 20)) ? 0 : 1;
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "package") == 0) {
    const std::size_t pictures = std::strtoull(argv[2], nullptr, 10);
    const std::size_t mb = std::strtoull(argv[3], nullptr, 10);
    if (pictures == 0) return usage();
    return write_file(argv[4], package(pictures, mb << 20, argc == 6 ? argv[5] : "")) ? 0 : 1;
  }
  return usage();
}
