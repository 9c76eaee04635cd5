#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/utf8.h"

namespace vellorin::engine {

using base::ByteView;

// A byte sink for a run's console text. A run ignores every write result:
// a failing writer never changes what the run does.
class RunWriter {
 public:
  virtual ~RunWriter() = default;

  // Writes some of `bytes`; how many were taken, or an I/O error.
  virtual Result<std::size_t> write(ByteView bytes) = 0;
  virtual Result<std::size_t> write_vectored(std::span<const ByteView> buffers);
  virtual bool is_write_vectored() const { return false; }
  virtual Result<void> flush() = 0;

  // Writes every byte, retrying partial writes and interruptions.
  Result<void> write_all(ByteView bytes);
  Result<void> write_all_vectored(std::span<const ByteView> buffers);
  Result<void> write_all(std::string_view text);

  template <class... Args>
  Result<void> write_fmt(fmt::format_string<Args...> format, Args&&... args) {
    return write_all(fmt::format(format, std::forward<Args>(args)...));
  }
};

// The process's standard output (fd 1) or standard error (fd 2), unbuffered.
class FdWriter final : public RunWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<std::size_t> write(ByteView bytes) override;
  Result<void> flush() override;

 private:
  int fd_;
};

FdWriter& stdout_writer();
FdWriter& stderr_writer();

// A growable in-memory buffer that appends and never fails.
class BufferWriter final : public RunWriter {
 public:
  Result<std::size_t> write(ByteView bytes) override;
  Result<std::size_t> write_vectored(std::span<const ByteView> buffers) override;
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return {}; }

  ByteView bytes() const { return base::as_bytes(bytes_); }

  // What was written, as UTF-8 text with each invalid sequence made U+FFFD,
  // and empties the buffer. Valid text, the usual case, is handed over
  // without a copy, so that it needs no memory; where invalid text meets
  // memory running out, its invalid bytes become "?" in place instead.
  std::string take_text();

 private:
  std::string bytes_;
};

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
using base::decode_utf8_lossy;

// What an in-process run with two buffers hands back.
struct CapturedRun {
  std::string stdout_text;
  std::int32_t exit_code = 0;
  std::string stderr_text;
};

}  // namespace vellorin::engine
