#pragma once

#include <filesystem>

namespace vellorin::shell {

// True when `path` is `folder` or lies inside it: every component of `folder`
// equals the component of `path` at the same place. Whole components only, so
// "/a/foo-bar" is not inside "/a/foo". Nothing is resolved here; callers pass
// canonical forms.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vellorin::shell
