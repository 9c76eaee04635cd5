/*
 * Output sinks for a run: RunWriter builds whole-buffer and vectored writes on top of each
 * subclass's single write, FdWriter passes bytes straight to a file descriptor, and BufferWriter
 * collects them in memory. write_all keeps calling write until every byte is taken, so use it
 * rather than write whenever a partial write would lose output. decode_utf8_lossy turns collected
 * bytes into text that is valid UTF-8.
 */
#include "lib/run_writer.h"

#include <cerrno>
#include <unistd.h>

#include "lib/io_error.h"
#include "onestore/text_decoding.h"

namespace vellorin::engine {

// The default hands only the first non-empty buffer to one write, which may take just part of it;
// write_all_vectored is the call that finishes them all.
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
      // An interrupted call is retried; it is recognised by comparing the error text with the
      // EINTR message.
      if (n.error() == os_error_text(EINTR)) continue;
      return fail(n.error());
    }
    // Without this, a write that takes zero bytes would loop forever.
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
  // Each maximal ill-formed subpart becomes one U+FFFD, as Unicode recommends.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const onestore::Utf8Step step = onestore::utf8_step(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      onestore::append_utf8(out, 0xFFFD);
    }
    pos += step.length;
  }
  return out;
}

}  // namespace vellorin::engine
