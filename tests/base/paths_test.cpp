#include "base/paths.h"

#include <gtest/gtest.h>

namespace vellorin::base {
namespace {

TEST(PathContainment, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/data/app", "/data/app", true},             // the folder itself
      {"/data/app/a/b.txt", "/data/app", true},     // deep inside
      {"/data/app-bar/b.txt", "/data/app", false},  // sibling with a longer name
      {"/data/ap/b.txt", "/data/app", false},       // shorter name
      {"/data", "/data/app", false},                // the parent
      {"/other/app", "/data/app", false},
      {"/data/app/x", "/data/app/", true},  // trailing separator on the folder
      {"/data/App/x", "/data/app", false},  // case counts on this platform
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace vellorin::base
