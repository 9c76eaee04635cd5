#include "base/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace vellorin::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::forget_read(std::uint64_t begin, std::uint64_t end) const {
  // The mapping is never written, so nothing of it is lost: its pages come
  // back from the file. Only the stretch asked for goes: the pages after it
  // are still mapped from when the file was mapped, and each fault to map
  // them again would cost more than mapping them did.
  end = std::min<std::uint64_t>(end, size_);
  if (data_ == nullptr || begin >= end) return;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t first = begin / page * page;
  (void)::madvise(static_cast<char*>(data_) + first, static_cast<std::size_t>(end - first),
                  MADV_DONTNEED);
}

void MappedFile::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> map_read_only(const UniqueFd& fd, std::uint64_t expected_size) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(Error::from_os(errno));
  if (!S_ISREG(info.st_mode)) return fail(Error::from_os(EINVAL));
  if (static_cast<std::uint64_t>(info.st_size) != expected_size) {
    return fail("the file changed size while it was being read");
  }
  if (expected_size > SIZE_MAX) return fail("the file is too large");
  MappedFile mapped;
  if (expected_size == 0) return mapped;
  const auto size = static_cast<std::size_t>(expected_size);
  // Populated at once: the readers touch nearly every page, and one call
  // costs far less than a fault per page.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) return fail(Error::from_os(errno));
  mapped.data_ = data;
  mapped.size_ = size;
  return mapped;
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path, LastLink last_link) {
  // A NUL would make the system open a shorter path than the one asked for.
  if (path.native().find('\0') != std::string::npos) return fail(Error::from_os(EINVAL));
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                    (last_link == LastLink::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail(Error::from_os(errno));
  return UniqueFd(fd);
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  TRY(const UniqueFd fd, open_for_reading(path));
  return read_all(fd, limit);
}

Result<std::string> read_all(const UniqueFd& fd, std::uint64_t limit) {
  constexpr const char* kTooLarge = "the file is too large";

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(Error::from_os(errno));
  const bool regular = S_ISREG(info.st_mode);
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit) return fail(kTooLarge);

  std::string content;
  if (regular) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_os(errno));
    }
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > limit - content.size()) return fail(kTooLarge);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace vellorin::base
