/*
 * Tests the reveal_in_folder command through the dispatcher, with a RecordingLauncher in the
 * handle. The launcher records each target it is asked to open and can be told to fail. The
 * fixture builds a staging folder with contents, sibling folders, a directory link to staging and
 * a broken link. The tests show that missing items are reported first, that anything equal to or
 * inside the canonical staging folder is refused, and that every other existing item is handed to
 * the launcher with its text as given.
 */
#include "shell/reveal_in_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppData;
using testing::RecordingLauncher;
using testing::ScratchFolder;

// Body for any target whose resolved location is the staging folder or lies within it.
constexpr const char* kInternalArea =
    "That's an internal preview area, not an export folder — there's nothing to open there.";
// Body for a target that cannot be resolved to an existing item, including empty text and text
// with NUL.
constexpr const char* kNoLongerExists = "That folder no longer exists.";

class RevealInFolderTest : public ::testing::Test {
 protected:
  RevealInFolderTest() {
    fs::create_directories(staging / "exports");
    fs::create_directories(app / "preview-staging-old");
    fs::create_directories(app / "other");
    fs::create_directories(root.path() / "export");
    testing::write_file(staging / "recovery-report.json", "{}");
    testing::write_file(root.path() / "notes.txt", "x");
    // Lets the refusal be tested through a path that names staging only by way of a link.
    fs::create_directory_symlink(staging, root.path() / "link-to-staging");
    // Points at "gone", which is never made, so the link itself exists but leads nowhere.
    fs::create_symlink(root.path() / "gone", root.path() / "broken-link");
  }

  platform::InvokeAnswer reveal(const std::string& target) {
    return testing::invoke(dispatcher, "reveal_in_folder", nlohmann::json{{"path", target}},
                           platform::AppHandle{app_data, launcher});
  }

  ScratchFolder root;
  fs::path app = root.path() / "com.brantwick.vellorin";
  fs::path staging = app / "preview-staging";
  std::shared_ptr<const platform::AppDataResolver> app_data = std::make_shared<FakeAppData>(app);
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  platform::TaskRuntime runtime{2};
  CommandDispatcher dispatcher{runtime};
};

TEST_F(RevealInFolderTest, RefusesTheStagingFolderAndEverythingInIt) {
  const std::string s = staging.string();
  // Each spelling resolves to staging or something below it: a trailing slash, doubled slashes,
  // exports/.. that climbs back to staging, other/.. and both links.
  for (const std::string& target :
       {s, s + "/", s + "/exports", s + "/recovery-report.json", s + "/exports/..",
        app.string() + "//preview-staging//exports/", app.string() + "/other/../preview-staging",
        (root.path() / "link-to-staging").string(),
        (root.path() / "link-to-staging" / "exports").string()}) {
    const auto answer = reveal(target);
    EXPECT_FALSE(answer.ok) << target;
    EXPECT_EQ(answer.body, kInternalArea) << target;
  }
  // No refused target may reach the launcher.
  EXPECT_TRUE(launcher->targets().empty());
}

// Only staging and what is below it are refused: the app folder that holds staging opens, and
// preview-staging-old shows the match is by whole component, not name prefix. The launcher gets
// the caller's text unchanged, such as "//export/", not the resolved path.
TEST_F(RevealInFolderTest, OpensAnyOtherExistingItemWithTheTextUnchanged) {
  const std::vector<std::string> targets = {
      app.string(),                            // holds the staging folder
      (app / "preview-staging-old").string(),  // sibling with a longer name
      (root.path() / "export").string(),       // an export folder
      root.path().string() + "//export/",      // spelling kept as given
      (root.path() / "notes.txt").string(),    // a file passes too
      (staging / ".." / "preview-staging-old").string(),
  };
  for (const auto& target : targets) {
    const auto answer = reveal(target);
    EXPECT_TRUE(answer.ok) << target << ": " << answer.body;
    // Success answers JSON null.
    EXPECT_EQ(answer.body, "null");
  }
  EXPECT_EQ(launcher->targets(), targets);
}

TEST_F(RevealInFolderTest, MissingItemsAreReportedBeforeTheStagingCheck) {
  // Existence is checked before the staging rule: staging/missing.txt lies inside staging yet
  // answers kNoLongerExists. The broken link counts as missing because its target is absent, and
  // empty text or text holding NUL never names an item.
  for (const std::string& target :
       {(root.path() / "missing").string(), (staging / "missing.txt").string(),
        (root.path() / "broken-link").string(), std::string(),
        staging.string() + std::string("\0/x", 3)}) {
    const auto answer = reveal(target);
    EXPECT_FALSE(answer.ok) << target;
    EXPECT_EQ(answer.body, kNoLongerExists) << target;
  }
  EXPECT_TRUE(launcher->targets().empty());
}

TEST_F(RevealInFolderTest, RelativeTargetsResolveAgainstTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root.path());
  const auto opened = reveal("export");
  const auto refused = reveal("com.brantwick.vellorin/preview-staging/exports");
  fs::current_path(before);

  EXPECT_TRUE(opened.ok) << opened.body;
  EXPECT_EQ(refused.body, kInternalArea);
  // The launcher receives the relative text "export" as given, while the refused target was
  // resolved against the current folder to reach staging.
  EXPECT_EQ(launcher->targets(), std::vector<std::string>{"export"});
}

TEST_F(RevealInFolderTest, BeforeTheFirstRunEveryExistingItemOpens) {
  // With staging gone nothing can lie inside it, so the app folder opens and the staging path is
  // merely missing.
  fs::remove_all(staging);
  EXPECT_TRUE(reveal(app.string()).ok);
  EXPECT_EQ(reveal(staging.string()).body, kNoLongerExists);
  EXPECT_EQ(launcher->targets(), std::vector<std::string>{app.string()});
}

TEST_F(RevealInFolderTest, ResolverAndLauncherFailures) {
  const auto unresolved = testing::invoke(
      dispatcher, "reveal_in_folder", nlohmann::json{{"path", "/definitely/missing"}},
      platform::AppHandle{FakeAppData::failing("no home"), launcher});
  // A resolver failure is wrapped with the app-folder prefix.
  EXPECT_EQ(unresolved.body, "Could not resolve the app folder: no home");

  // Every later launch fails with this message, which the answer then wraps with "Could not open
  // the folder: ".
  launcher->fail_with("No such file or directory (os error 2)");
  const auto not_started = reveal((root.path() / "export").string());
  EXPECT_FALSE(not_started.ok);
  EXPECT_EQ(not_started.body, "Could not open the folder: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellorin::shell
