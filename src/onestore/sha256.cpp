/*
 * Computes SHA-256 digests incrementally. update keeps a partial 64-byte block in buffer_ and
 * feeds whole blocks to compress_blocks. compress_blocks uses the processor's SHA instructions
 * when the build and the processor support them and the caller did not ask for the portable path;
 * otherwise it uses compress one block at a time. finish pads the message with its bit length,
 * runs the last blocks and writes the state out big-endian. Both paths update the same eight-word
 * state_, and one hash stays on the path chosen at construction.
 */
#include "onestore/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Defined only for x86-64 builds with GCC or Clang; elsewhere only the portable rounds are
// compiled.
#define VELLORIN_SHA_NI 1
#endif

namespace vellorin::onestore {
namespace {

// One constant per round, indexed by round number in both compression paths; the hardware path
// reads them four at a time.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 2 to 25, so neither shift reaches 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Message words are read big-endian.
std::uint32_t load_u32be(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

#ifdef VELLORIN_SHA_NI
// The same rounds on the processor's SHA instructions, four at a time, for
// `count` blocks. The state is kept as ABEF and CDGH between blocks.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_ni(std::uint32_t* state,
                                                                 const std::uint8_t* data,
                                                                 std::size_t count) {
  // Reverses the bytes of each 32-bit lane, turning little-endian loads into big-endian message
  // words.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // Reorders state_ from A..H into the ABEF and CDGH halves that the round instruction takes.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; count > 0; --count, data += 64) {
    // Kept for the feed-forward addition after the 64 rounds.
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i w[4];  // the last four groups of four message words
    for (int group = 0; group < 16; ++group) {
      __m128i words;
      // The first 16 words come straight from the block.
      if (group < 4) {
        words = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byte_swap);
      } else {
        // w is a ring of the last four groups: for group g, w[g & 3] still holds group g - 4 and
        // w[(g + 3) & 3] holds group g - 1. For group 4, _mm_alignr_epi8(w1, w2, 4) yields words 9
        // to 12, the W[t-7] terms of words 16 to 19.
        const __m128i w4 = w[group & 3], w3 = w[(group + 1) & 3];
        const __m128i w2 = w[(group + 2) & 3], w1 = w[(group + 3) & 3];
        words = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w4, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
      }
      w[group & 3] = words;
      __m128i message = _mm_add_epi32(
          words,
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + 4 * group)));
      // Each call runs two rounds on the low two words of message. The shuffle then moves the high
      // two down for the next call, so a group covers four rounds and 16 groups cover all 64.
      state1 = _mm_sha256rnds2_epu32(state1, state0, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, message);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  // Undoes the reordering so that state_ is back in A..H order for the portable path and for
  // finish.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// Asked of cpuid itself: not every compiler knows "sha" as a feature name.
bool has_sha_ni() {
  // Asked only once; a static local is initialized once even when several threads reach it
  // together.
  static const bool supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Leaf 1 ECX bits 9 and 19 report SSSE3 and SSE4.1, and leaf 7 EBX bit 29 reports the SHA
    // extensions; compress_sha_ni's target needs all three.
    const bool ssse3_sse41 = (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3_sse41 && (b & (1u << 29)) != 0;
  }();
  return supported;
}
#endif

}  // namespace

// False on builds without the SHA-NI path, whatever the processor.
bool Sha256::hardware_available() {
#ifdef VELLORIN_SHA_NI
  return has_sha_ni();
#else
  return false;
#endif
}

// use_hardware_ is fixed here, so every block of one hash goes the same way.
Sha256::Sha256(Sha256Compression compression)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      use_hardware_(compression != Sha256Compression::Portable && hardware_available()) {}

void Sha256::compress_blocks(const std::uint8_t* blocks, std::size_t count) {
  // use_hardware_ can only be true where VELLORIN_SHA_NI is defined, since hardware_available is
  // false otherwise; without it the portable loop below runs.
  if (use_hardware_) {
#ifdef VELLORIN_SHA_NI
    compress_sha_ni(state_.data(), blocks, count);
    return;
#endif
  }
  for (; count > 0; --count, blocks += 64) compress(blocks);
}

void Sha256::compress(const std::uint8_t* block) {
  // Expands the 16 block words into the 64-word schedule.
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = load_u32be(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    std::uint32_t ch = (e & f) ^ (~e & g);
    std::uint32_t t1 = h + s1 + ch + kRoundConstants[i] + w[i];
    std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adds the block's result onto the running state.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(ByteView bytes) {
  // An empty span may carry a null pointer, which memcpy must never see.
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Counts every byte given, buffered or not, for the length that finish appends.
  length_ += n;
  // A partial block is filled first and compressed only once it reaches 64 bytes, so the input
  // order is kept.
  if (buffered_ > 0) {
    std::size_t take = std::min(n, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ < buffer_.size()) return;
    compress_blocks(buffer_.data(), 1);
    buffered_ = 0;
  }
  const std::size_t whole = n / 64;
  // Whole blocks are hashed in place from the input without copying; whole may be zero.
  compress_blocks(p, whole);
  p += whole * 64;
  n -= whole * 64;
  // The remainder, under 64 bytes, waits in buffer_ for the next update or finish.
  if (n > 0) {
    std::memcpy(buffer_.data(), p, n);
    buffered_ = n;
  }
}

Sha256Digest Sha256::finish() {
  // Taken before padding, because the padding's own bytes go through update and add to length_.
  const std::uint64_t bit_length = length_ * 8;
  std::uint8_t tail[72] = {0x80};
  // Pad with 0x80 and zeros up to 56 mod 64, then the length in bits.
  std::size_t pad = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
  // With 10 buffered bytes, pad is 46, so 54 bytes go in and fill the block to 64. With 60
  // buffered bytes, pad is 60, giving 68 bytes and two blocks. pad + 8 is at most 72, the size of
  // tail.
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
  update(ByteView(tail, pad + 8));
  Sha256Digest out;
  // Each state word is written most significant byte first.
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  return out;
}

// One-shot hash using the constructor's default compression choice.
Sha256Digest sha256_digest(ByteView bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string sha256_hex(ByteView bytes) {
  Sha256Digest digest = sha256_digest(bytes);
  // Hex digits of the 32-byte digest.
  return base::to_hex(digest);
}

}  // namespace vellorin::onestore
