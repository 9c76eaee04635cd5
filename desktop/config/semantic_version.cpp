/*
 * Parses a semantic version by taking off its suffixes from the right. It takes the build metadata
 * after the first '+', then the pre-release after the first '-' of what is left, and last the
 * three dot-separated numbers. The helpers check identifier lists and plain numbers, and any
 * failure gives one error that quotes the whole input.
 */
#include "config/semantic_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vellorin::config {

namespace {

bool is_identifier(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(),
                                      [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

bool is_numeric(std::string_view part) {
  return !part.empty() &&
         std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
bool is_identifier_list(std::string_view list, bool pre_release) {
  // Walks the list one part at a time; an empty part, as in "a..b" or a trailing dot, fails
  // is_identifier.
  for (;;) {
    const auto dot = list.find('.');
    const std::string_view part = list.substr(0, dot);
    if (!is_identifier(part)) return false;
    if (pre_release && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    list.remove_prefix(dot + 1);
  }
}

bool parse_number(std::string_view part, std::uint64_t& out) {
  if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return false;
  // from_chars reports a value beyond 64 bits, such as "18446744073709551616", through ec.
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

}  // namespace

Result<platform::SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto bad = [&] { return fail(fmt::format("\"{}\" is no semantic version", text)); };
  platform::SemanticVersion version;

  std::string_view core = text;
  // The '+' split comes first because metadata may contain '-': "1.0.0+a-b" keeps "a-b" as
  // metadata, not as a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(core.substr(plus + 1));
    if (!is_identifier_list(version.build_metadata, false)) return bad();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!is_identifier_list(version.pre_release, true)) return bad();
    core = core.substr(0, dash);
  }

  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    if (!parse_number(core.substr(0, dot), *fields[i])) return bad();
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return version;
}

}  // namespace vellorin::config
