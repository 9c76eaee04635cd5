/*
 * Finds the per-user application-data folder on Linux: $XDG_DATA_HOME, else $HOME/.local/share,
 * joined with the identifier and then with a caller's relative path.
 */
#include "platform/app_data_resolver.h"

#include <cstdlib>

namespace vellorin::platform {

namespace {

// Null, empty and relative values all fail here, since only a leading '/' passes.
bool usable(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

Result<std::filesystem::path> xdg_app_data_folder(const char* xdg_data_home, const char* home,
                                                  std::string_view identifier) {
  std::filesystem::path base;
  if (usable(xdg_data_home)) {
    base = xdg_data_home;
  } else if (usable(home)) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("the home folder is unknown ($XDG_DATA_HOME and $HOME are unset)");
  }
  return base / identifier;
}

Result<std::filesystem::path> XdgAppDataResolver::app_data_path(
    const std::filesystem::path& relative) const {
  // The environment is read on every call, so a change takes effect at once.
  auto base = xdg_app_data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), identifier_);
  if (!base || relative.empty()) return base;
  return *base / relative;
}

}  // namespace vellorin::platform
