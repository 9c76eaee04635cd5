#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorin::platform {

// The per-user application-data folder, joined with a relative path.
class AppDataResolver {
 public:
  virtual ~AppDataResolver() = default;

  // The base folder joined with `relative` (the base itself when `relative` is
  // empty). The folder need not exist.
  virtual Result<std::filesystem::path> app_data_path(
      const std::filesystem::path& relative) const = 0;
};

// Linux: `$XDG_DATA_HOME`, else `~/.local/share`, joined with the identifier.
class XdgAppDataResolver final : public AppDataResolver {
 public:
  explicit XdgAppDataResolver(std::string identifier) : identifier_(std::move(identifier)) {}
  Result<std::filesystem::path> app_data_path(const std::filesystem::path& relative) const override;

 private:
  std::string identifier_;
};

// The base folder from the two environment values (null when unset). A value
// that is empty or not absolute counts as unset, as the XDG rules say.
Result<std::filesystem::path> xdg_app_data_folder(const char* xdg_data_home, const char* home,
                                                  std::string_view identifier);

}  // namespace vellorin::platform
