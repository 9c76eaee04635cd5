#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace vellorin::onestore {

using base::ByteView;

// Little-endian loads from a pointer the caller has already bounds-checked.
inline std::uint16_t load_u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64le(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32le(p)) |
         (static_cast<std::uint64_t>(load_u32le(p + 4)) << 32);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// written so that no addition can overflow.
constexpr bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The only way untrusted bytes are read: a cursor over a span whose every
// read is checked against what remains. A failed read leaves the cursor where
// it was and returns nothing.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  ByteView rest() const { return bytes_.subspan(pos_); }
  ByteView whole() const { return bytes_; }

  bool seek(std::size_t position) {
    if (position > bytes_.size()) return false;
    pos_ = position;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  std::optional<std::uint8_t> peek_u8() const {
    if (1 > remaining()) return std::nullopt;
    return bytes_[pos_];
  }
  std::optional<std::uint16_t> peek_u16le() const {
    if (2 > remaining()) return std::nullopt;
    return load_u16le(bytes_.data() + pos_);
  }
  std::optional<std::uint32_t> peek_u32le() const {
    if (4 > remaining()) return std::nullopt;
    return load_u32le(bytes_.data() + pos_);
  }
  std::optional<std::uint64_t> peek_u64le() const {
    if (8 > remaining()) return std::nullopt;
    return load_u64le(bytes_.data() + pos_);
  }

  std::optional<std::uint8_t> read_u8() { return advance(peek_u8(), 1); }
  std::optional<std::uint16_t> read_u16le() { return advance(peek_u16le(), 2); }
  std::optional<std::uint32_t> read_u32le() { return advance(peek_u32le(), 4); }
  std::optional<std::uint64_t> read_u64le() { return advance(peek_u64le(), 8); }

  // The next n bytes as a view, moving past them.
  std::optional<ByteView> read_bytes(std::uint64_t n) {
    if (n > remaining()) return std::nullopt;
    ByteView out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  // A reader over the next n bytes, moving past them.
  std::optional<ByteReader> sub_reader(std::uint64_t n) {
    auto view = read_bytes(n);
    if (!view) return std::nullopt;
    return ByteReader(*view);
  }

 private:
  template <class T>
  std::optional<T> advance(std::optional<T> value, std::size_t n) {
    if (value) pos_ += n;
    return value;
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace vellorin::onestore
