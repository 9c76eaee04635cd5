#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace vellorin::base {

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the close's own failure (0 or errno), which a
  // written file must not ignore.
  int close();

 private:
  int fd_ = -1;
};

// A whole regular file mapped read-only and private; unmapped when it goes
// out of scope. The file must not shrink while mapped: reading past its new
// end would fault, so map only files that nothing else writes.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  ByteView bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }
  // Lets the pages that hold bytes [begin, end) go from memory; they stay
  // valid and are read from the file again when next looked at. The other
  // pages stay as they are.
  void forget_read(std::uint64_t begin, std::uint64_t end) const;
  // Unmaps now; the bytes must not be used afterwards.
  void release();

 private:
  friend Result<MappedFile> map_read_only(const UniqueFd& fd, std::uint64_t expected_size);
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the open file, which must be a regular file of exactly
// `expected_size` bytes (a file that has already changed is refused rather
// than read short or faulted on). An empty file gives an empty view.
Result<MappedFile> map_read_only(const UniqueFd& fd, std::uint64_t expected_size);

// Whether opening follows a link in the last component of the path.
enum class LastLink { Follow, Refuse };

// Opens a file for reading only, never waiting on a FIFO and never becoming
// the controlling terminal. A path holding a NUL is an invalid argument; a
// refused link fails with ELOOP.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path,
                                  LastLink last_link = LastLink::Follow);

// Everything from the open file's current position to its end, as bytes in a
// string. A file larger than `limit`, even one that grows while it is read,
// fails with "the file is too large".
Result<std::string> read_all(const UniqueFd& fd, std::uint64_t limit = UINT64_MAX);

// The whole file: open_for_reading, then read_all.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX);

}  // namespace vellorin::base
