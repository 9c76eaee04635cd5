#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorin::platform {

// The system file browser on this platform.
inline constexpr const char* kFileBrowserProgram = "xdg-open";

// Starts the system file browser on one item, without waiting for it.
class FileBrowserLauncher {
 public:
  virtual ~FileBrowserLauncher() = default;

  // Starts the browser with `target` as its one argument; the I/O error's text
  // when the process cannot be started.
  virtual Result<void> open(const std::string& target) const = 0;
};

// Starts `program` (searched on PATH) directly, without a shell, and reaps it
// in the background so no zombie is left behind.
class SpawnFileBrowserLauncher final : public FileBrowserLauncher {
 public:
  explicit SpawnFileBrowserLauncher(std::string program = kFileBrowserProgram)
      : program_(std::move(program)) {}
  Result<void> open(const std::string& target) const override;

 private:
  std::string program_;
};

// The argument handed to the browser for `target`: the text unchanged, except
// that a relative text that the browser would read as an option ("-…") or as a
// URL ("scheme:…") gets "./" in front, so it can only name the item.
std::string file_browser_argument(std::string_view target);

}  // namespace vellorin::platform
