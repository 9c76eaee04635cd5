/*
 * Parses a development server address in fixed steps. The scheme before the first "://" is checked
 * and lowered. The rest is refused if it holds '?' or '#', then split at its first '/' into
 * authority and path. The authority is split into host and port, with bracketed IPv6 literals
 * handled apart so their colons are not read as the port separator. The port is read as a decimal
 * from 1 to 65535, or taken from the scheme. Each failure returns a message quoting the whole
 * input.
 */
#include "config/dev_server_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vellorin::config {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A letter first, then letters, digits, '+', '-' or '.': "svn+ssh" passes, while "1http" and an
// empty scheme fail.
bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

bool is_host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

Result<platform::DevServerUrl> parse_dev_server_url(std::string_view text) {
  const auto bad = [&](const char* what) {
    return fail(fmt::format("the address \"{}\" {}", text, what));
  };
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) {
    return bad("has no scheme");
  }
  platform::DevServerUrl url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  // Checked on everything after the scheme, so a '?' or '#' in the path is refused as well.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return bad("has a query or fragment");
  }

  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  std::string_view host = authority, port;
  // "[::1]:8080" gives host "[::1]", brackets kept, and port "8080". "[::1]:" leaves an empty port
  // that the port check later refuses.
  if (authority.starts_with('[')) {  // IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("has a bad host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return bad("has a bad host");
    }
    if (!after.empty()) port = after.substr(1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](unsigned char c) {
          return std::isxdigit(c) || c == ':' || c == '.';
        })) {
      return bad("has a bad host");
    }
  } else {
    // The last colon splits, so "localhost:5173" gives host "localhost" and port "5173". "a:b:c"
    // leaves host "a:b", which fails because ':' is no host character, and so does '@'.
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
      return bad("has a bad host");
    }
  }
  url.host = lower(host);

  if (port.data() == nullptr) {
    if (url.scheme == "http") {
      url.port = 80;
    } else if (url.scheme == "https") {
      url.port = 443;
    } else {
      return bad("names no port");
    }
    return url;
  }
  unsigned value = 0;
  // The whole text must be consumed, so "80x" fails, as do "0", "65536" and anything that
  // overflows unsigned; "05173" gives 5173.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return bad("has a bad port");
  }
  url.port = static_cast<std::uint16_t>(value);
  return url;
}

}  // namespace vellorin::config
