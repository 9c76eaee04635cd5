#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/hex.h"
#include "onestore/byte_reader.h"

namespace vellorin::onestore {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Which compression function a Sha256 runs. `Automatic` takes the
// processor's SHA instructions where it has them; the other two exist so that
// tests can run each path on any machine (`Hardware` where it is available).
enum class Sha256Compression { Automatic, Portable, Hardware };

// Incremental SHA-256 (FIPS 180-4): hashing never copies the message.
class Sha256 {
 public:
  explicit Sha256(Sha256Compression compression = Sha256Compression::Automatic);
  // Whether this processor has the SHA instructions (and this build uses them).
  static bool hardware_available();
  void update(ByteView bytes);
  Sha256Digest finish();

 private:
  void compress(const std::uint8_t* block);
  void compress_blocks(const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
  bool use_hardware_ = false;
};

Sha256Digest sha256_digest(ByteView bytes);

// 64 lowercase hexadecimal digits.
std::string sha256_hex(ByteView bytes);

using base::to_hex;

}  // namespace vellorin::onestore
