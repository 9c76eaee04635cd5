/*
 * Implements the byte sinks for a run's console text. The base class builds whole-buffer and
 * vectored writes from each subclass's single `write`. FdWriter hands bytes straight to a file
 * descriptor, and BufferWriter collects them in a string that `take_text` returns as UTF-8. The
 * standard output and error writers are function-local statics, shared by every caller.
 */
#include "engine/run_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/error.h"

namespace vellorin::engine {

Result<std::size_t> RunWriter::write_vectored(std::span<const ByteView> buffers) {
  for (ByteView b : buffers) {
    // Only the first non-empty buffer is written, so a caller must loop on the returned count. A
    // list holding only empty buffers reports 0.
    if (!b.empty()) return write(b);
  }
  return std::size_t{0};
}

Result<void> RunWriter::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    Result<std::size_t> n = write(bytes);
    if (!n) {
      // An interrupted write took nothing, so the same bytes are offered again.
      if (n.error().os_code() == EINTR) continue;
      return base::propagate(n);
    }
    // A zero-byte write makes no progress; without this check the loop would never end.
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
  // errno is read at once, before any other call can change it.
  if (n < 0) return fail(base::Error::from_os(errno));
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
  bytes_.append(base::as_text(bytes));
  return bytes.size();
}

Result<std::size_t> BufferWriter::write_vectored(std::span<const ByteView> buffers) {
  std::size_t total = 0;
  for (ByteView b : buffers) {
    bytes_.append(base::as_text(b));
    total += b.size();
  }
  return total;
}

std::string BufferWriter::take_text() {
  std::string text = std::move(bytes_);
  // A moved-from string is valid but not necessarily empty, so later writes need it cleared.
  bytes_.clear();
  if (base::is_valid_utf8(text)) return text;
  try {
    return decode_utf8_lossy(base::as_bytes(text));
  } catch (const std::bad_alloc&) {
    // This fallback allocates nothing. It replaces each byte of an invalid sequence with '?',
    // keeping the length and every valid sequence as they are.
    for (std::size_t pos = 0; pos < text.size();) {
      const base::Utf8Step step = base::utf8_step(text, pos);
      if (!step.valid)
        std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(pos), step.length, '?');
      pos += step.length;
    }
    return text;
  }
}

}  // namespace vellorin::engine
