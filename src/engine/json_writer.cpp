#include "engine/json_writer.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace vellorin::engine {

namespace {

// The escape of a byte that JSON does not take raw, or nullptr.
const char* escape_of(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

// Bytes copied as they stand: printable ASCII but the quote and backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Of eight bytes read little-endian, a mask whose lowest set bit is the top
// bit of the first byte that needs more than a copy (a control character, a
// quote, a backslash or a byte of a multi-byte sequence); zero when none
// does. Bits above the first may be set falsely by borrows.
std::uint64_t not_plain_mask(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (eight - kOnes * 0x20) & ~eight & kHighs;
  return (eight & kHighs) | below_space | has_zero(eight ^ (kOnes * '"')) |
         has_zero(eight ^ (kOnes * '\\'));
}

// The length of the well-formed two- or three-byte sequence at `pos` whose
// lead byte allows every continuation byte (most accented letters and
// punctuation), or 0 to leave the sequence to the full check.
std::size_t plain_sequence_length(std::string_view raw, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(raw[pos + k]); };
  const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  const std::size_t left = raw.size() - pos;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  // E0 and ED restrict their second byte (no overlong forms, no surrogates).
  if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
    return left >= 3 && continuation(1) && continuation(2) ? 3 : 0;
  }
  return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view raw) {
  // The source path comes from the command line and need not be UTF-8, so
  // every sequence is checked; runs of bytes that need no escape are copied
  // whole.
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t pos = 0;
  while (pos < raw.size()) {
    // Runs of plain ASCII, most of most text, go eight bytes at a time.
    while (pos + 8 <= raw.size()) {
      std::uint64_t eight;
      std::memcpy(&eight, raw.data() + pos, 8);
      if (const std::uint64_t mask = not_plain_mask(eight); mask != 0) {
        // Straight to the first byte that is not plain: the lowest byte is
        // the first in memory where the load is little-endian.
        if constexpr (std::endian::native == std::endian::little) {
          pos += static_cast<std::size_t>(std::countr_zero(mask) / 8);
        }
        break;
      }
      pos += 8;
    }
    if (pos == raw.size()) break;
    if (kPlain[static_cast<unsigned char>(raw[pos])]) {
      ++pos;
      continue;
    }
    const auto c = static_cast<unsigned char>(raw[pos]);
    if (c >= 0x80) {
      if (const std::size_t n = plain_sequence_length(raw, pos); n != 0) {
        pos += n;
        continue;
      }
      const base::Utf8Step step = base::utf8_step(raw, pos);
      if (step.valid) {
        pos += step.length;
        continue;
      }
      out.append(raw.substr(run, pos - run));
      out.append("\xEF\xBF\xBD");  // U+FFFD
      pos += step.length;
      run = pos;
      continue;
    }
    out.append(raw.substr(run, pos - run));
    if (const char* escape = escape_of(c)) {
      out.append(escape);
    } else {
      out.append(fmt::format("\\u{:04x}", c));
    }
    ++pos;
    run = pos;
  }
  out.append(raw.substr(run));
  out.push_back('"');
}

JsonContainer::JsonContainer(std::string& out, int level, char open, char close)
    : out_(out), level_(level), close_(close) {
  out_.push_back(open);
}

void JsonContainer::next_entry() {
  out_.append(first_ ? "\n" : ",\n");
  first_ = false;
  out_.append(static_cast<std::size_t>(level_) * 2, ' ');
}

void JsonContainer::end() {
  if (!first_) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(level_ - 1) * 2, ' ');
  }
  out_.push_back(close_);
}

}  // namespace vellorin::engine
