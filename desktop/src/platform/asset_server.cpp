/*
 * Answers page requests from the embedded asset table and labels each reply. serve_asset cleans
 * the request path, tries a fixed list of table keys, and sets the MIME type of the first hit by
 * its extension. HTML replies also get the policy with that page's script hashes added to its
 * script-src directive. The helpers hold no state, so they may be called in any order.
 */
#include "platform/asset_server.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vellorin::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' decodes only when two hex digits follow it, so "%41" becomes 'A', while "%4" at the
    // end or "%zz" stays literal.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Table keys begin with "/"; a request may or may not.
std::string table_key(std::string_view path) {
  std::string key;
  // Adds a slash only when one is missing, so "a.js" and "/a.js" both give "/a.js".
  if (path.empty() || path.front() != '/') key.push_back('/');
  key.append(path);
  return key;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool is_app_origin_url(std::string_view url) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return url.substr(0, prefix.size()) == prefix || url == kAppOrigin;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // The path is lowercased first, so "LOGO.PNG" gives image/png. The first table entry whose
  // extension ends the path wins, and no match gives application/octet-stream.
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(lower, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return std::string(policy);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  // The <= also copies the directive after the last ';', including an empty one after a trailing
  // ';'. Example: "default-src 'self'; script-src 'self'" with hash 'sha256-x' gives "default-src
  // 'self'; script-src 'self' 'sha256-x'".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    const auto lead = directive.find_first_not_of(' ');
    const std::string_view trimmed =
        lead == std::string_view::npos ? std::string_view() : directive.substr(lead);
    if (!first) out += ";";
    out += directive;
    // Only a directive named exactly script-src matches, with leading spaces ignored, so
    // "script-src-elem" is left alone.
    if (trimmed.substr(0, 11) == "script-src " || trimmed == "script-src") {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      for (const auto& hash : hashes) out += " " + hash;
    }
    first = false;
    start = end + 1;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view policy,
                                       std::string_view request_path) {
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  std::string path = percent_decode(raw);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) path = "index.html";

  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and last "/index.html".
  const std::array<std::string, 4> candidates = {table_key(path), table_key(path + ".html"),
                                                 table_key(path + "/index.html"),
                                                 table_key("index.html")};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    ServedAsset asset{key, std::move(*bytes), mime_type_for(key), std::nullopt};
    if (asset.mime_type == "text/html") {
      asset.content_security_policy = policy_with_hashes(policy, assets.script_hashes(key));
    }
    return asset;
  }
  return std::nullopt;
}

}  // namespace vellorin::platform
