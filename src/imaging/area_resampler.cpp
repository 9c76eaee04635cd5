/*
 * Scales a picture by area averaging: each output pixel is the mean of the source pixels its
 * footprint overlaps, weighted by length of overlap. `axis_weights` precomputes each output
 * pixel's source span once per axis. `resample` then reads each source row once, collapses it
 * horizontally, and adds it into every output row whose vertical span includes it; at the end it
 * turns the float sums into samples. A source pixel may stand for a block of full-size pixels,
 * with the last block clipped at the full size.
 */
#include "imaging/area_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vellorin::imaging {
namespace {

// For each output pixel along one axis: the first source pixel it touches
// and the weight of each source pixel from there (weights sum to 1).
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> offset;  // into weights, one more entry than outputs
  std::vector<float> weights;
};

// Source pixel j covers [j × block, min((j + 1) × block, full)) of the full
// axis; output pixel i covers [i × full / out, (i + 1) × full / out).
AxisWeights axis_weights(std::uint32_t source_count, std::uint32_t full, std::uint32_t block,
                         std::uint32_t out_count) {
  AxisWeights axis;
  axis.first.resize(out_count);
  axis.offset.resize(std::size_t{out_count} + 1);
  // Example: source_count 3, block 4, full 10, out_count 2 gives step 5. Output 0 covers [0, 5):
  // overlap 4 with pixel 0 and 1 with pixel 1, giving weights 0.8 and 0.2. Output 1 covers [5,
  // 10): overlap 3 with pixel 1 and 2 with the clipped pixel 2, giving 0.6 and 0.4.
  const double step = static_cast<double>(full) / out_count;
  for (std::uint32_t i = 0; i < out_count; ++i) {
    const double start = i * step;
    const double end = (i + 1 == out_count) ? full : (i + 1) * step;
    auto j = static_cast<std::uint32_t>(start / block);
    // The clamp keeps the first pixel inside the source even when `start` lies at or past the last
    // block.
    j = std::min(j, source_count - 1);
    axis.first[i] = j;
    axis.offset[i] = static_cast<std::uint32_t>(axis.weights.size());
    const std::size_t begin = axis.weights.size();
    double total = 0;
    for (; j < source_count && static_cast<double>(j) * block < end; ++j) {
      const double lo = std::max(start, static_cast<double>(j) * block);
      const double hi = std::min({end, static_cast<double>(j + 1) * block, double(full)});
      const double overlap = hi - lo;
      axis.weights.push_back(static_cast<float>(std::max(overlap, 0.0)));
      total += std::max(overlap, 0.0);
    }
    if (axis.weights.size() == begin) {  // cannot happen with sane sizes; keep one pixel
      axis.weights.push_back(1.0f);
      total = 1.0;
    }
    // Dividing by the total overlap keeps the weights an average even where the last block is
    // clipped.
    for (std::size_t k = begin; k < axis.weights.size(); ++k) {
      axis.weights[k] = static_cast<float>(axis.weights[k] / total);
    }
  }
  // The closing offset lets `offset[i + 1] - offset[i]` give the span length for every output, the
  // last included.
  axis.offset[out_count] = static_cast<std::uint32_t>(axis.weights.size());
  return axis;
}

template <class Sample, unsigned Channels, bool Alpha>
void resample(const Picture& src, Picture& dst, const AxisWeights& xs, const AxisWeights& ys) {
  const std::uint32_t out_w = dst.width;
  const std::uint32_t out_h = dst.height;
  constexpr unsigned kColour = Alpha ? Channels - 1 : Channels;
  static constexpr float kMax = sizeof(Sample) == 1 ? 255.0f : 65535.0f;

  std::vector<float> row(std::size_t{out_w} * Channels);
  std::vector<float> sums(std::size_t{out_w} * out_h * Channels, 0.0f);
  // 16-bit rows are copied out so that they are read as aligned samples.
  std::vector<Sample> line(sizeof(Sample) == 1 ? 0 : std::size_t{src.width} * Channels);
  const std::size_t src_row_bytes = src.row_bytes();

  // Footprints start at nondecreasing source rows, so an output row whose span ended before `y` is
  // finished for good, and this index only moves forward.
  std::uint32_t first_out = 0;  // earliest output row still taking source rows
  for (std::uint32_t y = 0; y < src.height; ++y) {
    while (first_out < out_h &&
           ys.first[first_out] + (ys.offset[first_out + 1] - ys.offset[first_out]) <= y) {
      ++first_out;
    }
    // Every output row is complete, so the remaining source rows are never read.
    if (first_out == out_h) break;
    if (ys.first[first_out] > y) continue;  // row outside every footprint

    const Sample* in;
    if constexpr (sizeof(Sample) == 1) {
      in = src.pixels.data() + y * src_row_bytes;
    } else {
      std::memcpy(line.data(), src.pixels.data() + y * src_row_bytes, src_row_bytes);
      in = line.data();
    }
    for (std::uint32_t x = 0; x < out_w; ++x) {
      float acc[Channels] = {};
      const Sample* p = in + std::size_t{xs.first[x]} * Channels;
      for (std::uint32_t k = xs.offset[x]; k < xs.offset[x + 1]; ++k, p += Channels) {
        const float w = xs.weights[k];
        // Colour is weighted by weight times alpha, so the later division by summed alpha gives an
        // alpha-weighted mean. Example: weights 0.5 each, opaque 255 red and fully transparent
        // black give red 255, alpha 128.
        if constexpr (Alpha) {
          const float a = w * static_cast<float>(p[Channels - 1]);
          for (unsigned c = 0; c < kColour; ++c) acc[c] += a * static_cast<float>(p[c]);
          acc[Channels - 1] += a;
        } else {
          for (unsigned c = 0; c < Channels; ++c) acc[c] += w * static_cast<float>(p[c]);
        }
      }
      std::memcpy(&row[std::size_t{x} * Channels], acc, sizeof acc);
    }
    // Adds the collapsed row into each output row whose span includes `y`; `k` is the position of
    // `y` within that row's weights.
    for (std::uint32_t i = first_out; i < out_h && ys.first[i] <= y; ++i) {
      const std::uint32_t k = ys.offset[i] + (y - ys.first[i]);
      // Source row `y` is already past this output row's span, although later rows may still take
      // it.
      if (k >= ys.offset[i + 1]) continue;
      const float w = ys.weights[k];
      float* out = &sums[std::size_t{i} * out_w * Channels];
      for (std::size_t n = 0; n < row.size(); ++n) out[n] += w * row[n];
    }
  }

  Sample* out = reinterpret_cast<Sample*>(dst.pixels.data());
  // Adding 0.5 before truncation rounds to nearest, and the clamp keeps the value in the sample
  // range.
  auto to_sample = [](float v) { return static_cast<Sample>(std::clamp(v + 0.5f, 0.0f, kMax)); };
  const std::size_t count = std::size_t{out_w} * out_h;
  for (std::size_t n = 0; n < count; ++n) {
    const float* s = &sums[n * Channels];
    Sample px[Channels];
    if constexpr (Alpha) {
      const float a = s[Channels - 1];
      // A fully transparent output pixel gets colour 0.
      for (unsigned c = 0; c < kColour; ++c) px[c] = to_sample(a > 0 ? s[c] / a : 0.0f);
      px[Channels - 1] = to_sample(a);
    } else {
      for (unsigned c = 0; c < Channels; ++c) px[c] = to_sample(s[c]);
    }
    std::memcpy(out + n * Channels, px, sizeof px);
  }
}

template <class Sample>
void resample_layout(const Picture& src, Picture& dst, const AxisWeights& xs,
                     const AxisWeights& ys) {
  switch (src.layout) {
    case PixelLayout::Grey:
      return resample<Sample, 1, false>(src, dst, xs, ys);
    case PixelLayout::GreyAlpha:
      return resample<Sample, 2, true>(src, dst, xs, ys);
    case PixelLayout::Rgb:
      return resample<Sample, 3, false>(src, dst, xs, ys);
    case PixelLayout::Rgba:
      return resample<Sample, 4, true>(src, dst, xs, ys);
  }
}

}  // namespace

Picture resample_area_average(const Picture& source, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0 ||
      source.pixels.size() < source.row_bytes() * source.height) {
    throw std::invalid_argument("resample_area_average: empty picture or size");
  }
  // A block of 0 is treated as 1.
  const std::uint32_t block = std::max<std::uint32_t>(source.block, 1);
  // The full size must lie within the blocks' reach; anything else (never
  // set, say) is taken as whole blocks.
  auto full_of = [block](std::uint32_t count, std::uint32_t full) {
    const std::uint64_t most = std::uint64_t{count} * block;
    // Example: count 3 and block 4 accept a full size from 9 to 12; 10 stays 10, while 0 or 13
    // becomes 12.
    const std::uint64_t least = most - block + 1;
    if (block == 1 || full < least || full > most) return static_cast<std::uint32_t>(most);
    return full;
  };
  const std::uint32_t full_w = full_of(source.width, source.full_width);
  const std::uint32_t full_h = full_of(source.height, source.full_height);
  const AxisWeights xs = axis_weights(source.width, full_w, block, width);
  const AxisWeights ys = axis_weights(source.height, full_h, block, height);
  Picture out = make_picture(width, height, source.layout, source.bit_depth);
  // Any bit depth other than 16 is resampled as 8-bit samples.
  if (source.bit_depth == 16) {
    resample_layout<std::uint16_t>(source, out, xs, ys);
  } else {
    resample_layout<std::uint8_t>(source, out, xs, ys);
  }
  return out;
}

}  // namespace vellorin::imaging
