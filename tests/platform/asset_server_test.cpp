/*
 * Tests serve_asset against an in-memory file table reached through an AssetTableOps built from
 * capture-free lambdas. It checks which stored path a request resolves to, the bytes returned, the
 * MIME type, and the content security policy attached to HTML pages. The table is a function-local
 * static map that each fixture SetUp replaces, so an entry erased by one test is back for the
 * next. The free helpers mime_type_for, policy_with_hashes and is_app_origin_url are checked
 * without the fixture.
 */
#include "platform/asset_server.h"

#include <gtest/gtest.h>

#include <map>

namespace vellorin::platform {
namespace {

// An in-memory table; "stored" bytes are the plain bytes here, since serving
// only sees what lookup returns.
std::map<std::string, std::string, std::less<>>& table_files() {
  // A function-local static lets the capture-free lambdas in kOps reach the table, and the
  // transparent std::less<> lets find take a string_view without building a std::string.
  static std::map<std::string, std::string, std::less<>> files;
  return files;
}

// The operations are positional. The first is a no-op, the second looks a path up, the third lists
// no entries, and the fourth returns the script hashes for a page.
const AssetTableOps kOps{
    [] {},
    [](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
      auto it = table_files().find(path);
      // A path that is not in the map gives nullopt, which is how serve_asset learns that a
      // candidate file is absent and moves on to the next one.
      if (it == table_files().end()) return std::nullopt;
      return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    },
    [] { return std::span<const AssetEntry>(); },
    [](std::string_view page) {
      // Every page gets the two shared hashes, and "/docs/index.html" gets a third, so the policy
      // test can tell page-specific hashes from shared ones and check their order.
      std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
      if (page == "/docs/index.html") hashes.push_back("'sha256-PAGE='");
      return hashes;
    },
};

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static map outlives each test, so it is rebuilt here. The "/a b.txt" entry is what the
    // percent-encoded request "/a%20b.txt" must reach.
    table_files() = {{"/index.html", "<!doctype html>page"}, {"/assets/app-1.js", "console.log(1)"},
                     {"/assets/style.css", "body{}"},        {"/about.html", "about"},
                     {"/docs/index.html", "docs"},           {"/a b.txt", "spaced"}};
  }
  // The table holds kOps by address, which stays valid because kOps has static storage.
  AssetTable table{&kOps};
};

TEST_F(AssetServerTest, ServesInTheFallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  // Empty and "/" map to "/index.html", and a relative path gains its leading slash. "/about" is
  // found by appending ".html". "/docs" finds "/docs/index.html", but "/docs/" and unknown files
  // fall back to the root page. A query and fragment are dropped, "%20" is decoded, and "/.." does
  // not climb above the root.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app-1.js", "/assets/app-1.js"},
      {"assets/app-1.js", "/assets/app-1.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/assets/app-1.js?v=2#x", "/assets/app-1.js"},
      {"/a%20b.txt", "/a b.txt"},
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = serve_asset(table, kPolicy, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    // Every served path in the cases is a key of the table, so operator[] here finds an entry and
    // inserts nothing.
    const auto& expected = table_files()[c.served];
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), expected) << c.request;
  }
}

TEST_F(AssetServerTest, PolicyHeaderOnlyOnHtmlWithTheScriptHashes) {
  auto page = serve_asset(table, kPolicy, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  // The table's hashes are appended, in the order returned, to script-src only. default-src and
  // style-src come through unchanged.
  EXPECT_EQ(page->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
            "'unsafe-inline'");
  auto docs = serve_asset(table, kPolicy, "/docs");
  ASSERT_TRUE(docs);
  // For the docs page, its own hash follows the two shared ones in the same directive.
  EXPECT_NE(docs->content_security_policy->find("'sha256-BBB=' 'sha256-PAGE='"), std::string::npos);

  auto script = serve_asset(table, kPolicy, "/assets/app-1.js");
  EXPECT_EQ(script->mime_type, "text/javascript");
  // Only HTML gets a policy. Scripts and stylesheets have an empty optional here.
  EXPECT_FALSE(script->content_security_policy);
  EXPECT_EQ(serve_asset(table, kPolicy, "/assets/style.css")->mime_type, "text/css");
}

// With the root page gone, a miss has nothing to fall back to. A direct hit such as "/about.html"
// is still served.
TEST_F(AssetServerTest, NothingOnlyWhenThePageItselfIsMissing) {
  table_files().erase("/index.html");
  EXPECT_FALSE(serve_asset(table, kPolicy, "/missing"));
  EXPECT_TRUE(serve_asset(table, kPolicy, "/about"));
}

TEST(AssetServer, MimeTypesAndPolicies) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension match ignores case, as "/x.HTML" shows, and a path without an extension is
  // served as application/octet-stream.
  const Case cases[] = {{"/x.HTML", "text/html"},          {"/x.mjs", "text/javascript"},
                        {"/x.svg", "image/svg+xml"},       {"/x.png", "image/png"},
                        {"/x.woff2", "font/woff2"},        {"/x.json", "application/json"},
                        {"/x", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;

  // A policy with no script-src is returned unchanged even when there are hashes, and an empty
  // hash list leaves any policy as it is.
  EXPECT_EQ(policy_with_hashes("default-src 'self'", {"'sha256-A='"}), "default-src 'self'");
  EXPECT_EQ(policy_with_hashes("script-src 'self'; img-src 'self'", {}),
            "script-src 'self'; img-src 'self'");
  // "script-src-elem" is another directive.
  EXPECT_EQ(policy_with_hashes("script-src-elem 'self'; script-src 'self'", {"'h'"}),
            "script-src-elem 'self'; script-src 'self' 'h'");

  // The host must be exactly localhost under the app scheme. A longer host that begins with
  // localhost, another scheme, or about:blank is refused.
  EXPECT_TRUE(is_app_origin_url("vellorin://localhost/index.html"));
  EXPECT_TRUE(is_app_origin_url("vellorin://localhost/"));
  EXPECT_FALSE(is_app_origin_url("vellorin://localhost.evil/"));
  EXPECT_FALSE(is_app_origin_url("vellorin://localhostx/"));
  EXPECT_FALSE(is_app_origin_url("http://localhost/"));
  EXPECT_FALSE(is_app_origin_url("about:blank"));
}

}  // namespace
}  // namespace vellorin::platform
