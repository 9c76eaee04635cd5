// Any request path of the page: the server answers from the table, never with
// anything the table does not hold, and an exact path always wins.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/asset_server.h"

namespace platform = vellorin::platform;

namespace {

const std::map<std::string, std::string, std::less<>> kTable = {
    {"/index.html", "<!doctype html><title>page</title>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app-1.js", "console.log(1);"},
    {"/assets/style.css", "body{}"},
    {"/assets/caf\xC3\xA9 %41.png", "png"},
    {"/data.json", "{}"},
};

std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) {
  auto it = kTable.find(path);
  if (it == kTable.end()) return std::nullopt;
  return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
}
std::span<const platform::AssetEntry> entries() { return {}; }
std::vector<std::string> script_hashes(std::string_view page) {
  if (page == "/index.html") return {"'sha256-a'", "'sha256-b'"};
  return {"'sha256-a'"};
}
void hook() {}

const platform::AssetTableOps kOps{hook, lookup, entries, script_hashes};
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; img-src 'self' data:";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  static_cast<void>(platform::is_app_origin_url(request));
  static_cast<void>(platform::policy_with_hashes(request, {"'sha256-x'"}));

  auto served = platform::serve_asset(platform::AssetTable{&kOps}, kPolicy, request);
  // The page itself is in the table, so every request is answered.
  if (!served) std::abort();
  auto entry = kTable.find(served->path);
  if (entry == kTable.end()) std::abort();
  if (std::string_view(reinterpret_cast<const char*>(served->bytes.data()), served->bytes.size()) !=
      entry->second) {
    std::abort();
  }
  if (served->mime_type != platform::mime_type_for(served->path)) std::abort();
  const bool html = served->mime_type == "text/html";
  if (html != served->content_security_policy.has_value()) std::abort();
  if (html &&
      served->content_security_policy->find("script-src 'self' 'sha256-a'") == std::string::npos) {
    std::abort();
  }

  // A plain request for a path in the table gets exactly that asset.
  for (const auto& [path, bytes] : kTable) {
    const bool plain = path.find_first_of("%?#") == std::string::npos;
    if (plain && (request == path || request == path.substr(1)) && served->path != path) {
      std::abort();
    }
  }
  return 0;
}
