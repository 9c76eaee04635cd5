#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorin::base {

// A path as UTF-8 text for messages and names; invalid sequences become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// True when `path` is `folder` or lies inside it: every component of `folder`
// equals the component of `path` at the same place. Whole components only, so
// "/a/foo-bar" is not inside "/a/foo". Nothing is resolved here; callers pass
// canonical forms.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path that the page sent, as the command argument reader hands it over.
// The text may hold a NUL, which would make the system see a shorter path
// than the one that was checked, so the text only becomes a path here.
class PagePath {
 public:
  PagePath() = default;
  PagePath(std::string text) : text_(std::move(text)) {}  // NOLINT: arguments are texts
  PagePath(const char* text) : text_(text) {}             // NOLINT
  PagePath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT

  const std::string& text() const { return text_; }
  bool has_nul() const { return text_.find('\0') != std::string::npos; }

  // The path as given; a NUL fails as an invalid argument.
  Result<std::filesystem::path> path() const;
  // The canonical path; a NUL fails with "the path contains a NUL character".
  Result<std::filesystem::path> canonical() const;
  // Metadata through links; none when the text names nothing.
  std::optional<struct stat> metadata() const;

  friend bool operator==(const PagePath&, const PagePath&) = default;
  friend std::ostream& operator<<(std::ostream& out, const PagePath& p) { return out << p.text_; }

 private:
  std::string text_;
};

}  // namespace vellorin::base
