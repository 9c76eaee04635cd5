/*
 * Turns paths into text, compares them by whole components, and checks a page-sent path for a NUL
 * before it reaches any system call.
 */
#include "base/paths.h"

#include <cerrno>
#include <system_error>

#include "base/utf8.h"

namespace vellorin::base {

std::string path_to_text(const std::filesystem::path& path) {
  return decode_utf8_lossy(as_bytes(path.native()));
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto part = path.begin();
  for (const auto& folder_part : folder) {
    // A trailing separator shows up as an empty last component.
    if (folder_part.empty()) continue;
    // A path shorter than the folder fails here. /a/foo counts as inside /a/foo/, since the
    // folder's trailing empty component is skipped.
    if (part == path.end() || part->native() != folder_part.native()) return false;
    ++part;
  }
  return true;
}

Result<std::filesystem::path> PagePath::path() const {
  if (has_nul()) return fail(Error::from_os(EINVAL));
  return std::filesystem::path(text_);
}

Result<std::filesystem::path> PagePath::canonical() const {
  if (has_nul()) return fail("the path contains a NUL character");
  std::error_code error;
  // The error_code overload turns a missing path or failed lookup into an Error instead of an
  // exception.
  auto canonical = std::filesystem::canonical(text_, error);
  if (error) return fail(Error::from_os(error));
  return canonical;
}

std::optional<struct stat> PagePath::metadata() const {
  struct stat info {};
  // The NUL check must come first: c_str would end the text at the NUL and stat a shorter path.
  if (has_nul() || ::stat(text_.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace vellorin::base
