#include "main/app_files.h"

#include <system_error>

#include "base/error.h"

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

}  // namespace vellorin::shell
