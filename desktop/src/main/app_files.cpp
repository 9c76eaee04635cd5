/*
 * Finds the application-data folder through the app handle, puts it in canonical form, and reads
 * files with a byte limit. The read opens the path without following a final link. It then checks,
 * through the descriptor's /proc entry, that the file opened is the one named. It fails as soon as
 * the content would pass the limit.
 */
#include "main/app_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "lib/io_error.h"

namespace vellorin::shell {

Result<std::filesystem::path> resolve_app_folder(const platform::AppHandle& app) {
  auto folder = app.app_data->app_data_path({});
  if (!folder) return fail("Could not resolve the app folder: " + folder.error());
  return folder;
}

Result<std::filesystem::path> canonical_app_folder(const std::filesystem::path& resolved) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(resolved, error);
  if (error) return fail("Could not resolve the app folder: " + engine::os_error_text(error));
  return canonical;
}

Result<std::string> read_app_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  constexpr const char* kTooLarge = "the file is too large";
  // O_NONBLOCK keeps a FIFO from holding the worker at open. The path was
  // checked in canonical form; O_NOFOLLOW and the descriptor's own path make
  // sure that a link swapped in since then is not followed elsewhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0)
    return fail(errno == ELOOP ? std::string(kNotTheCheckedFile) : engine::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::error_code error;
  const auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  // The descriptor's link names the file actually opened; it must equal the given path exactly, so
  // callers pass the path in canonical form.
  if (error || opened != path) return fail(kNotTheCheckedFile);

  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(engine::os_error_text(errno));
  // A regular file over the limit fails before any read; other kinds, such as a FIFO, report no
  // useful size and are held to the limit by the loop below.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(kTooLarge);
  }

  std::string content;
  if (S_ISREG(info.st_mode)) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(engine::os_error_text(errno));
    }
    if (got == 0) break;
    // content.size() never exceeds max_bytes, so the subtraction cannot wrap; with a limit of 100
    // and 90 bytes held, a 20-byte read fails.
    if (static_cast<std::uint64_t>(got) > max_bytes - content.size()) return fail(kTooLarge);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace vellorin::shell
