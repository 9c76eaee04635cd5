// The real executable's window, seen from outside through xdotool: its title,
// size, centring, minimum size and that it can grow.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "testing/window_manager.h"
#include "window_harness.h"

// Read below to copy this process's environment for the child.
extern char** environ;

namespace vellorin::window_testing {
namespace {

// "KEY=value" lines of xdotool's --shell output.
std::map<std::string, int> geometry(const std::string& window) {
  std::map<std::string, int> values;
  std::istringstream lines(output_of({"xdotool", "getwindowgeometry", "--shell", window}));
  // Each line is "KEY=number". The WINDOW line carries the id rather than a measure, so it is left
  // out.
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && line.substr(0, eq) != "WINDOW") {
      values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
  }
  return values;
}

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    const std::string data =
        "XDG_DATA_HOME=" + (WindowHarness::output_folder() / "xdg-data").string();
    std::vector<std::string> env;
    // posix_spawn takes mutable `char*`. `env` is not changed after `envp` points into its
    // strings, so the pointers stay valid until the spawn returns.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(data);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VELLORIN_EXECUTABLE), nullptr};
    // `pid_` is set only on success; TearDown skips the kill when it stays 0.
    ASSERT_EQ(posix_spawn(&pid_, VELLORIN_EXECUTABLE, nullptr, nullptr, argv, envp.data()), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid_ = 0;
};

TEST_F(ExecutableTest, OpensTheWindowCentredAtItsSizeWithAMinimum) {
  const std::string window = find_window("^Vellorin$");
  ASSERT_FALSE(window.empty()) << "no window titled Vellorin appeared";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  auto opened = geometry(window);
  EXPECT_EQ(opened["WIDTH"], 960);
  EXPECT_EQ(opened["HEIGHT"], 760);
  std::istringstream display(output_of({"xdotool", "getdisplaygeometry"}));
  int screen_width = 0, screen_height = 0;
  display >> screen_width >> screen_height;
  // Centred, for example on 1280 × 1024: (1280 − 960) / 2 = 160 and (1024 − 760) / 2 = 132.
  EXPECT_EQ(opened["X"], (screen_width - 960) / 2);
  EXPECT_EQ(opened["Y"], (screen_height - 760) / 2);

  // Asked to shrink below its minimum, the window stops at 720 × 560.
  output_of({"xdotool", "windowsize", "--sync", window, "100", "100"});
  // Gives the window manager time to apply the resize before the geometry is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto shrunk = geometry(window);
  EXPECT_EQ(shrunk["WIDTH"], 720);
  EXPECT_EQ(shrunk["HEIGHT"], 560);
  // Checks that the minimum is also given to the window manager as a size hint, not only kept by
  // the window.
  EXPECT_NE(output_of({"xprop", "-id", window, "WM_NORMAL_HINTS"}).find("minimum size: 720 by 560"),
            std::string::npos);

  // No maximum: it grows as far as asked.
  output_of({"xdotool", "windowsize", "--sync", window, "1200", "900"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto grown = geometry(window);
  EXPECT_EQ(grown["WIDTH"], 1200);
  EXPECT_EQ(grown["HEIGHT"], 900);

  // The icon is the window icon of the context, pixel for pixel.
  auto pictures = window_icon_pictures(std::stoul(window));
  ASSERT_TRUE(pictures) << pictures.error();
  const auto icon = config::build_app_context(config::embedded_asset_table()).window_icon;
  // 256 × 256 pixels of 4 bytes each, which is 262144 bytes.
  ASSERT_EQ(icon.rgba.size(), std::size_t{256} * 256 * 4);
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Repacks RGBA bytes as ARGB words: (0x10, 0x20, 0x30, 0xFF) becomes 0xFF102030.
    expected.push_back(std::uint32_t{icon.rgba[i + 3]} << 24 | std::uint32_t{icon.rgba[i]} << 16 |
                       std::uint32_t{icon.rgba[i + 1]} << 8 | icon.rgba[i + 2]);
  }
  // Any one of the window's icon pictures may match; it needs only the 256 × 256 size and the same
  // pixels.
  const auto same = std::find_if(pictures->begin(), pictures->end(), [&](const auto& picture) {
    return picture.width == 256 && picture.height == 256 && picture.argb == expected;
  });
  EXPECT_NE(same, pictures->end()) << pictures->size() << " icon pictures, none is the window icon";
}

}  // namespace
}  // namespace vellorin::window_testing
