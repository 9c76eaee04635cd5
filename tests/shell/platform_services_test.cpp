/*
 * Checks the platform services: finding the app-data folder from XDG_DATA_HOME and HOME, joining a
 * relative path under it, making a path safe to hand to the file browser, and starting the browser
 * program without a shell.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/app_data_resolver.h"
#include "platform/file_browser_launcher.h"
#include "shell_test_support.h"

namespace vellorin::platform {
namespace {

namespace fs = std::filesystem;

TEST(XdgAppDataFolder, FollowsTheXdgRules) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* expected;  // null: no folder
  };
  // An absolute XDG_DATA_HOME is used as given; an unset, empty or relative one falls back to
  // HOME/.local/share; when neither is absolute, no folder is found.
  const Case cases[] = {
      {"/data", "/home/u", "/data/com.brantwick.vellorin"},
      {nullptr, "/home/u", "/home/u/.local/share/com.brantwick.vellorin"},
      {"", "/home/u", "/home/u/.local/share/com.brantwick.vellorin"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.brantwick.vellorin"},
      {"/data/", nullptr, "/data/com.brantwick.vellorin"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
      {nullptr, "home-relative", nullptr},
  };
  for (const auto& c : cases) {
    const auto folder = xdg_app_data_folder(c.xdg_data_home, c.home, "com.brantwick.vellorin");
    if (c.expected == nullptr) {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), "the home folder is unknown ($XDG_DATA_HOME and $HOME are unset)");
    } else {
      ASSERT_TRUE(folder) << folder.error();
      // lexically_normal folds away the trailing slash of "/data/", so that case compares equal.
      EXPECT_EQ(folder->lexically_normal(), fs::path(c.expected));
    }
  }
}

TEST(XdgAppDataResolver, JoinsTheRelativePath) {
  // The environment is shared by the whole process, so the old value is saved and put back before
  // any assertion can return early.
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  const XdgAppDataResolver resolver("com.brantwick.vellorin");
  // An empty relative path gives the app folder itself.
  const auto base = resolver.app_data_path({});
  const auto staging = resolver.app_data_path("preview-staging");
  if (saved) {
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(base && staging);
  EXPECT_EQ(*base, fs::path("/xdg/com.brantwick.vellorin"));
  EXPECT_EQ(*staging, fs::path("/xdg/com.brantwick.vellorin/preview-staging"));
}

TEST(FileBrowserArgument, CannotBeReadAsAnOptionOrUrl) {
  // A target that starts with '-', or has a colon in its first component, gets "./" in front;
  // every other path passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/export", "/home/u/export"},
      {"export", "export"},
      {"out/notes", "out/notes"},
      {"./-x", "./-x"},
      {"--help", "./--help"},
      {"-", "./-"},
      {"https://example.com", "./https://example.com"},
      {"file:x", "./file:x"},
      {"dir/a:b", "dir/a:b"},  // a colon past the first component is no scheme
      {"/abs/https:x", "/abs/https:x"},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(file_browser_argument(target), expected) << target;
  }
}

TEST(SpawnFileBrowserLauncher, PassesOneArgumentWithoutAShell) {
  shell::testing::ScratchFolder dir;
  // `touch` stands in for the browser: it creates exactly the one path it gets.
  const fs::path target = dir.path() / "odd name; $(echo x) 'q' *";
  const SpawnFileBrowserLauncher launcher("touch");
  const auto started = launcher.open(target.string());
  ASSERT_TRUE(started) << started.error();
  // Not awaited by open(): wait here until the file shows up.
  for (int i = 0; i < 600 && !fs::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(target));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // A single entry shows the program got the whole name as one argument and created nothing else.
  EXPECT_EQ(entries, 1u);
}

TEST(SpawnFileBrowserLauncher, MissingProgramIsAnOsError) {
  const SpawnFileBrowserLauncher launcher("vellorin-no-such-program");
  const auto started = launcher.open("/tmp");
  ASSERT_FALSE(started);
  // A program that cannot be started is reported by open() itself, with the OS error text.
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST(SpawnFileBrowserLauncher, UsesTheSystemFileBrowserByDefault) {
  EXPECT_STREQ(kFileBrowserProgram, "xdg-open");
}

}  // namespace
}  // namespace vellorin::platform
