#pragma once

#include <string>

namespace vellorin::platform {

// Where the calling page comes from: the app's own embedded pages, or anywhere
// else.
enum class Origin { local, remote };

// Who sent an invocation. Travels with the call so every decision is made for
// the page that actually asked.
struct Caller {
  std::string window;   // window label
  std::string webview;  // web view label
  Origin origin = Origin::remote;
  std::string url;  // the page's address, for remote grants
};

}  // namespace vellorin::platform
