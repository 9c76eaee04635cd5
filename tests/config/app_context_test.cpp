/*
 * Checks the settings, package details, window and asset table that build_app_context assembles
 * from embedded_asset_table(), and compares them with fixed values and with the product manifest
 * file. A separate pair of table tests feeds literal strings to parse_semantic_version and
 * parse_dev_server_url and checks accepted fields or refusal. Each test builds its own context, so
 * no state passes between tests. The icon test builds two contexts to show that both point at one
 * set of pixels.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/dev_server_url.h"
#include "config/semantic_version.h"

namespace vellorin::config {
namespace {

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src "
    "'none'; base-uri 'self'; frame-ancestors 'none'";

// Splits a policy on the exact two-character separator "; ". For "a; b", the first match is at
// index 1, so "a" is pushed and the search resumes at 3. The trailing "b" is pushed after the
// loop. An empty policy gives one empty string, and a separator without its space is not split.
std::vector<std::string> split_directives(const std::string& policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = policy.find("; ", start)) != std::string::npos; start = at + 2) {
    out.push_back(policy.substr(start, at - start));
  }
  // The text after the last separator, or the whole policy when there is none, is never followed
  // by a separator, so it is added here.
  out.push_back(policy.substr(start));
  return out;
}

TEST(AppContext, SettingsHoldTheProductIdentityPolicyAndBuildValues) {
  const platform::AppContext context = build_app_context(embedded_asset_table());
  const platform::AppSettings& s = context.settings;
  EXPECT_EQ(s.product_name, "Vellorin");
  EXPECT_EQ(s.version, "0.2.11");
  EXPECT_EQ(s.identifier, "com.brantwick.vellorin");
  EXPECT_EQ(s.content_security_policy, kPolicy);
  // Comparing the split list as well as the whole string pins both the order of the directives and
  // the exact "; " spacing between them.
  EXPECT_EQ(split_directives(s.content_security_policy),
            (std::vector<std::string>{
                "default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
                "img-src 'self' data:", "font-src 'self' data:",
                "connect-src 'self' ipc: http://ipc.localhost", "object-src 'none'",
                "base-uri 'self'", "frame-ancestors 'none'"}));
  EXPECT_EQ(s.dev_url.scheme, "http");
  EXPECT_EQ(s.dev_url.host, "localhost");
  EXPECT_EQ(s.dev_url.port, 5173);
  EXPECT_EQ(s.dev_url.path, "/");
  EXPECT_EQ(s.frontend_dist, "../dist");
  EXPECT_EQ(s.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));

  const platform::PackageDetails& p = context.package;
  EXPECT_EQ(p.name, "Vellorin");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 2u);
  EXPECT_EQ(p.version.patch, 11u);
  EXPECT_EQ(p.version.pre_release, "");
  EXPECT_EQ(p.version.build_metadata, "");
  EXPECT_EQ(p.authors, "Brantwick");
  EXPECT_EQ(p.description, "Standalone premium desktop shell for Vellorin — by Brantwick.");
  EXPECT_EQ(p.package_name, "vellorin-gui");
}

// The shell reads its identity from the product manifest; both must agree,
// or the data folder and the version shown would differ between the faces.
TEST(AppContext, IdentityMatchesTheProductManifest) {
  // VELLORIN_PRODUCT_JSON must expand to a path the test process can open, and the ASSERT stops
  // the test before parsing if it cannot.
  std::ifstream in(VELLORIN_PRODUCT_JSON);
  ASSERT_TRUE(in) << VELLORIN_PRODUCT_JSON;
  const nlohmann::json manifest = nlohmann::json::parse(in);
  const platform::AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.settings.product_name, manifest.at("productName").get<std::string>());
  EXPECT_EQ(context.settings.version, manifest.at("version").get<std::string>());
  EXPECT_EQ(context.settings.identifier, manifest.at("identifier").get<std::string>());
}

TEST(AppContext, OneMainWindowWithItsSizesAndBehaviour) {
  const platform::AppContext context = build_app_context(embedded_asset_table());
  // The ASSERT on the count stops the test before windows[0] is read from an empty list.
  ASSERT_EQ(context.settings.windows.size(), 1u);
  const platform::WindowSettings& w = context.settings.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vellorin");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 560);
  // No maximum size or fixed position is set, which fits center being true below.
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.prevent_overflow);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.content_protected || w.skip_taskbar || w.hidden_title || w.accept_first_mouse);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled);
  EXPECT_FALSE(w.use_https_scheme || w.javascript_disabled || w.disable_input_accessory_view);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill);
}

// The context's table must use the same operation pointer as the table passed in, and lookups
// through it must still find the page.
TEST(AppContext, TakesTheAssetTableItIsGiven) {
  const platform::AssetTable table = embedded_asset_table();
  const platform::AppContext context = build_app_context(table);
  EXPECT_EQ(context.assets.ops, table.ops);
  EXPECT_TRUE(context.assets.get("/index.html").has_value());
}

TEST(AppContext, WindowIconIsTheStoredPixelsNotACopy) {
  const platform::AppContext a = build_app_context(embedded_asset_table());
  const platform::AppContext b = build_app_context(embedded_asset_table());
  EXPECT_EQ(a.window_icon.width, 256u);
  EXPECT_EQ(a.window_icon.height, 256u);
  // 256 × 256 pixels × 4 bytes of RGBA gives 262144 bytes.
  ASSERT_EQ(a.window_icon.rgba.size(), 262144u);
  // Equal data pointers in two separately built contexts show that both read the same stored
  // buffer, with nothing copied per build.
  EXPECT_EQ(a.window_icon.rgba.data(), b.window_icon.rgba.data());

  // A drawn icon: clear corners (rounded), an opaque middle.
  const auto alpha = [&](std::size_t x, std::size_t y) {
    // Byte 3 of each 4-byte pixel is alpha. For x 128 and y 40 that is (40·256 + 128)·4 + 3 =
    // 41475.
    return a.window_icon.rgba[(y * 256 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  EXPECT_EQ(alpha(128, 40), 255);
}

TEST(SemanticVersion, ParsesValidAndRefusesMalformedVersions) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // 18446744073709551615 is the largest std::uint64_t and is accepted, while one more is refused.
  // Leading zeros are refused in the numeric core and in numeric pre-release parts, but allowed in
  // build metadata. Empty identifiers, stray spaces and non-ASCII letters are refused.
  const Case cases[] = {
      {"0.2.11", true, 0, 2, 11, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.0.0-alpha.1", true, 1, 0, 0, "alpha.1", ""},
      {"1.0.0-rc.1+build.5", true, 1, 0, 0, "rc.1", "build.5"},
      {"1.0.0+001", true, 1, 0, 0, "", "001"},  // build numbers may lead with zeros
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, "", ""},
      {"18446744073709551616.0.0", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3.4", false, 0, 0, 0, "", ""},
      {"01.2.3", false, 0, 0, 0, "", ""},
      {"1.2.3-01", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"1.2.3+", false, 0, 0, 0, "", ""},
      {"1.2.3-a..b", false, 0, 0, 0, "", ""},
      {"1.2.x", false, 0, 0, 0, "", ""},
      {" 1.2.3", false, 0, 0, 0, "", ""},
      {"1.2.3-é", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_semantic_version(c.text);
    // ASSERT_EQ returns from the whole test on a mismatch, so one wrong case skips the cases after
    // it.
    ASSERT_EQ(v.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build_metadata, c.build);
  }
}

TEST(DevServerUrl, ParsesAddressesAndRefusesMalformedOnes) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  // Scheme and host come back lower-cased. A missing port becomes 80 for http and 443 for https,
  // and a missing path becomes "/". A bracketed IPv6 host keeps its brackets. Ports 0 and 65536,
  // non-digit ports, user info, queries, an unclosed bracket and schemes without a known default
  // port are all refused.
  const Case cases[] = {
      {"http://localhost:5173", true, "http", "localhost", 5173, "/"},
      {"HTTP://LocalHost:5173/app/", true, "http", "localhost", 5173, "/app/"},
      {"http://127.0.0.1", true, "http", "127.0.0.1", 80, "/"},
      {"https://dev.local/", true, "https", "dev.local", 443, "/"},
      {"http://[::1]:5173", true, "http", "[::1]", 5173, "/"},
      {"localhost:5173", false, "", "", 0, ""},
      {"http://", false, "", "", 0, ""},
      {"http://:5173", false, "", "", 0, ""},
      {"http://localhost:", false, "", "", 0, ""},
      {"http://localhost:0", false, "", "", 0, ""},
      {"http://localhost:65536", false, "", "", 0, ""},
      {"http://localhost:51x3", false, "", "", 0, ""},
      {"http://user@localhost", false, "", "", 0, ""},
      {"http://localhost/?q", false, "", "", 0, ""},
      {"http://[::1", false, "", "", 0, ""},
      {"ftp://localhost", false, "", "", 0, ""},  // no port of its own known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_dev_server_url(c.text);
    ASSERT_EQ(url.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

}  // namespace
}  // namespace vellorin::config
