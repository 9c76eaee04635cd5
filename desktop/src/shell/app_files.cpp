#include "shell/app_files.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/file.h"

namespace vellorin::shell {

Result<std::filesystem::path> resolve_app_folder(const platform::AppHandle& app) {
  auto folder = app.app_data->app_data_path({});
  if (!folder) return fail(folder.error().prefixed("Could not resolve the app folder: "));
  return folder;
}

Result<std::filesystem::path> canonical_app_folder(const std::filesystem::path& resolved) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(resolved, error);
  if (error) {
    return fail(base::Error::from_os(error).prefixed("Could not resolve the app folder: "));
  }
  return canonical;
}

Result<std::string> read_app_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // The path was checked in canonical form; refusing a last link and
  // comparing the descriptor's own path make sure that a link swapped in
  // since then is not followed elsewhere.
  auto fd = base::open_for_reading(path, base::LastLink::Refuse);
  if (!fd) {
    if (fd.error().os_code() == ELOOP) return fail(kNotTheCheckedFile);
    return base::propagate(fd);
  }
  std::error_code error;
  const auto opened =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd->get()), error);
  if (error || opened != path) return fail(kNotTheCheckedFile);
  return base::read_all(*fd, max_bytes);
}

}  // namespace vellorin::shell
