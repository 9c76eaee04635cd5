#include "main/path_containment.h"

namespace vellorin::shell {

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto part = path.begin();
  for (const auto& folder_part : folder) {
    // A trailing separator shows up as an empty last component.
    if (folder_part.empty()) continue;
    if (part == path.end() || part->native() != folder_part.native()) return false;
    ++part;
  }
  return true;
}

}  // namespace vellorin::shell
