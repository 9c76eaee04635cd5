#include "config/app_config.h"

#include <stdexcept>

#include "config/dev_server_url.h"
#include "config/semantic_version.h"

namespace vellorin::config {

// The pixels of the 256-pixel picture in icons/icon.ico, packed at build time.
extern const std::span<const std::uint8_t> kWindowIconRgba;

namespace {

constexpr const char* kProductName = "Vellorin";
constexpr const char* kVersion = "0.2.11";
// Maker, then product; also the name of the per-user data folder.
constexpr const char* kIdentifier = "com.brantwick.vellorin";

// The page's <meta> carries the same text; the platform adds it as a header.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

constexpr const char* kDevServerUrl = "http://localhost:5173";
constexpr std::uint32_t kWindowIconSide = 256;

// The fixed values always parse; a failure here is a broken build, and ends
// the context thread for the program entry to report.
template <class T>
T must(Result<T> value) {
  if (!value)
    throw std::runtime_error("the application context cannot be built: " + value.error().text());
  return std::move(*value);
}

platform::WindowSettings main_window() {
  platform::WindowSettings window;  // every setting not named here keeps its default
  window.label = "main";
  window.create = true;
  window.url = "index.html";
  window.title = kProductName;
  window.width = 960;
  window.height = 760;
  window.min_width = 720;
  window.min_height = 560;
  window.center = true;
  window.drag_drop_enabled = true;
  return window;
}

}  // namespace

platform::AppContext build_app_context(platform::AssetTable assets) {
  platform::AppContext context;

  platform::AppSettings& settings = context.settings;
  settings.product_name = kProductName;
  settings.version = kVersion;
  settings.identifier = kIdentifier;
  settings.windows = {main_window()};
  settings.content_security_policy = kContentSecurityPolicy;
  settings.dev_url = must(parse_dev_server_url(kDevServerUrl));
  settings.frontend_dist = "../dist";
  settings.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

  context.assets = assets;

  platform::PackageDetails& package = context.package;
  package.name = kProductName;
  package.version = must(parse_semantic_version(kVersion));
  package.authors = "Brantwick";
  package.description = "Standalone premium desktop shell for Vellorin — by Brantwick.";
  package.package_name = "vellorin-gui";

  context.permissions = build_permission_map();

  if (kWindowIconRgba.size() != std::size_t{kWindowIconSide} * kWindowIconSide * 4) {
    throw std::runtime_error("the application context cannot be built: the window icon is damaged");
  }
  context.window_icon = {kWindowIconSide, kWindowIconSide, kWindowIconRgba};
  return context;
}

}  // namespace vellorin::config
