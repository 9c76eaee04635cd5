// Closing the real executable's window while a preview of a big section runs:
// the process ends with its window. The run does not go on without it, and
// it leaves no private copy of the section in TMPDIR, no half-written file
// and no folder of its own behind.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file.h"
#include "fixtures/sample_sections.h"
#include "imaging/picture.h"
#include "imaging/picture_encoder.h"
#include "support/scratch_folder.h"
#include "testing/window_manager.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

// The keyboard steps below cannot ask the page whether it is ready, so they
// give it time.
void give_time(std::chrono::milliseconds time) { std::this_thread::sleep_for(time * kSlowdown); }

using Clock = std::chrono::steady_clock;
using vellorin::testing::names_under;

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  output_of(args);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

class CloseDuringRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the executable with its own home, temporary and data folders.
  void start(const fs::path& home, const fs::path& tmp, const fs::path& data) {
    ASSERT_EQ(start_in_environment(pid_, VELLORIN_EXECUTABLE,
                                   {"HOME=" + home.string(), "TMPDIR=" + tmp.string(),
                                    "XDG_DATA_HOME=" + data.string()}),
              0);
  }

  pid_t pid_ = 0;
};

TEST_F(CloseDuringRunTest, ClosingTheWindowMidPreviewEndsTheProcessAndLeavesNothingBehind) {
  const fs::path folder = WindowHarness::output_folder() / "CloseDuringRunTest";
  const fs::path home = folder / "home";
  const fs::path tmp = folder / "tmp";
  const fs::path data = folder / "data";
  fs::remove_all(folder);
  for (const auto& f : {home, tmp, data}) fs::create_directories(f);

  // Big pictures, each reduced for the preview, and one big embedded file:
  // the preview takes a good while.
  imaging::Picture photo = imaging::make_picture(2400, 1800, imaging::PixelLayout::Rgb, 8);
  std::uint32_t noise = 12345;
  for (std::uint8_t& value : photo.pixels) {
    noise = noise * 1664525u + 1013904223u;
    value = static_cast<std::uint8_t>(noise >> 24);
  }
  const auto jpeg = imaging::encode_jpeg(photo, imaging::JpegSettings{90, true});
  ASSERT_TRUE(jpeg);
  std::vector<fixtures::ByteVec> blobs(24, fixtures::ByteVec(jpeg->begin(), jpeg->end()));
  blobs.emplace_back(std::size_t{80} << 20, 0x5A);
  const fixtures::ByteVec section =
      fixtures::package_with_pages({{"Big page", {"Something to read"}}}, blobs);
  const fs::path input = home / "Big Section.one";
  ASSERT_TRUE(fixtures::write_file(input, section));

  const base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), tmp.c_str(), IN_CREATE), 0);

  start(home, tmp, data);
  const std::string window = find_window("^Vellorin$");
  ASSERT_FALSE(window.empty()) << "no window titled Vellorin appeared";
  give_time(std::chrono::milliseconds(3000));  // the page loads

  // As a keyboard user: Tab to the drop zone, Return, the path, Return; the
  // choice puts the focus on the scan button, and Return starts the preview.
  xdotool({"windowfocus", "--sync", window});
  xdotool({"key", "Tab"});
  xdotool({"key", "Return"});
  const std::string chooser = find_window("^Choose a file$");
  ASSERT_FALSE(chooser.empty()) << "no file chooser appeared";
  give_time(std::chrono::milliseconds(800));
  xdotool({"windowfocus", "--sync", chooser});
  xdotool({"key", "slash"});
  give_time(std::chrono::milliseconds(600));
  xdotool({"type", "--delay", "20", input.string().substr(1)});
  xdotool({"key", "Return"});
  give_time(std::chrono::milliseconds(1000));
  xdotool({"windowfocus", "--sync", window});
  xdotool({"key", "Return"});

  // The preview is well under way once the engine's private copy appears:
  // the shell has hashed the section, and the engine is copying it.
  bool copying = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30) * kSlowdown;
  while (!copying && Clock::now() < deadline) {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len > 0 && std::string(event->name).starts_with("one_vellor_open_")) {
        copying = true;
      }
    }
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(copying) << "the preview never started";
  const auto reports = [&] {
    std::size_t count = 0;
    for (const auto& name : names_under(data)) count += name.ends_with("recovery-report.json");
    return count;
  };
  ASSERT_EQ(reports(), 0u) << "the preview was over before the window closed; the test needs a "
                              "bigger section";

  ASSERT_TRUE(close_like_a_window_manager(std::stoul(window)));
  const auto closed = Clock::now();
  int status = 0;
  // A guard against a hang, not a measure: the figure is printed below.
  const pid_t ended = wait_for_end(pid_, status, std::chrono::seconds(60));
  ASSERT_EQ(ended, pid_) << "the process outlived its window by a minute";
  pid_ = 0;
  const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
  std::printf("[close] the process ended %lld ms after its window was closed\n",
              static_cast<long long>(gone.count()));

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The run did not go on to write its report, and took what it had made
  // with it: nothing in TMPDIR, no folder of its own under the app's data.
  EXPECT_EQ(reports(), 0u) << "the run went on after the window had closed";
  EXPECT_EQ(names_under(tmp), std::vector<std::string>{});
  for (const auto& name : names_under(data)) {
    EXPECT_EQ(name.find("/run-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
  }
  std::ifstream in(input, std::ios::binary);
  const fixtures::ByteVec after((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  EXPECT_TRUE(after == section) << "the section changed";
}

}  // namespace
}  // namespace vellorin::window_testing
