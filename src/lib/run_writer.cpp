#include "lib/run_writer.h"

#include <cerrno>
#include <unistd.h>

#include "lib/io_error.h"
#include "onestore/text_decoding.h"

namespace vellorin::engine {

Result<std::size_t> RunWriter::write_vectored(std::span<const ByteView> buffers) {
  for (ByteView b : buffers) {
    if (!b.empty()) return write(b);
  }
  return std::size_t{0};
}

Result<void> RunWriter::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    Result<std::size_t> n = write(bytes);
    if (!n) {
      if (n.error() == os_error_text(EINTR)) continue;
      return fail(n.error());
    }
    if (*n == 0) return fail("failed to write whole buffer");
    bytes = bytes.subspan(*n);
  }
  return {};
}

Result<void> RunWriter::write_all_vectored(std::span<const ByteView> buffers) {
  for (ByteView b : buffers) {
    if (auto r = write_all(b); !r) return r;
  }
  return {};
}

Result<void> RunWriter::write_all(std::string_view text) {
  return write_all(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::size_t> FdWriter::write(ByteView bytes) {
  ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0) return fail(os_error_text(errno));
  return static_cast<std::size_t>(n);
}

Result<void> FdWriter::flush() { return {}; }  // unbuffered

FdWriter& stdout_writer() {
  static FdWriter writer(1);
  return writer;
}

FdWriter& stderr_writer() {
  static FdWriter writer(2);
  return writer;
}

Result<std::size_t> BufferWriter::write(ByteView bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

Result<std::size_t> BufferWriter::write_vectored(std::span<const ByteView> buffers) {
  std::size_t total = 0;
  for (ByteView b : buffers) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    total += b.size();
  }
  return total;
}

std::string decode_utf8_lossy(ByteView bytes) {
  // Each maximal invalid subpart becomes one U+FFFD, as the Unicode standard
  // recommends.
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    bool ok = need > 0;
    for (; ok && k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const std::uint8_t b = bytes[i + k];
      const std::uint8_t low = (k == 1) ? lo : 0x80;
      const std::uint8_t high = (k == 1) ? hi : 0xBF;
      if (b < low || b > high) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), need + 1);
      i += need + 1;
    } else {
      onestore::append_utf8(out, 0xFFFD);
      i += (need == 0) ? 1 : k;  // skip the lead and the valid continuations
    }
  }
  return out;
}

}  // namespace vellorin::engine
