#pragma once

#include <memory>

#include "platform/app_data_resolver.h"
#include "platform/file_browser_launcher.h"

namespace vellorin::platform {

// What a command may use of the application that invoked it. Shared, so a
// command task that outlives its caller's frame still holds valid services.
struct AppHandle {
  std::shared_ptr<const AppDataResolver> app_data;
  std::shared_ptr<const FileBrowserLauncher> file_browser;
};

}  // namespace vellorin::platform
