#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/hex.h"
#include "onestore/byte_reader.h"

namespace vellorin::onestore {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 (FIPS 180-4): hashing never copies the message.
class Sha256 {
 public:
  Sha256();
  void update(ByteView bytes);
  Sha256Digest finish();

 private:
  void compress(const std::uint8_t* block);
  void compress_blocks(const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

Sha256Digest sha256_digest(ByteView bytes);

// 64 lowercase hexadecimal digits.
std::string sha256_hex(ByteView bytes);

using base::to_hex;

}  // namespace vellorin::onestore
