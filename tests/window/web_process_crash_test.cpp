// The page's web process dies (a crashing graphics driver, or killed): the
// window shows its start page again, with a word about the restart, and the
// user goes on from there. Whatever the dead page was waiting for never
// reaches the new one, and a run it started still cleans up after itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures/sample_sections.h"
#include "platform/answer_server.h"
#include "platform/gtk/web_window.h"
#include "support/scratch_folder.h"
#include "testing/window_manager.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using vellorin::testing::names_under;

// What the start page says after a restart.
constexpr const char* kRestartNotice =
    "Sorry \u2014 the view stopped unexpectedly, so I\u2019ve started it again. Your original file "
    "hasn\u2019t been touched.";

// The whole of a file under /proc, or "" once its process has gone: a
// process may end between the listing and the read, and then reading its
// files fails (with ESRCH), which a stream would throw.
std::string read_proc_file(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold blanks; the state and the parent follow it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The live web processes started by `root` (directly, or through a helper
// that WebKit puts in between); by this process when not given.
std::set<pid_t> web_processes(pid_t root = ::getpid()) {
  std::set<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string command = read_proc_file(it->path() / "cmdline");
    if (command.find("WebKitWebProcess") == std::string::npos) continue;  // a zombie has none
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t up = pid;
    for (int depth = 0; depth < 4 && up > 1; ++depth) {
      up = parent_of(up);
      if (up == root) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

class WebProcessCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    folder = WindowHarness::output_folder() / (suite ? suite->name() : "web-process-crash");
    fs::remove_all(folder);
    fs::create_directories(folder / "tmp");
    // The engine's private copies land in a TMPDIR of this suite's own, so
    // that a copy left behind shows.
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    harness = new WindowHarness(false, gate.gated_commands());
  }
  static void TearDownTestSuite() {
    gate.open();
    delete harness;
    harness = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(&harness->app(), nullptr);
    ASSERT_TRUE(have_xdotool()) << "the user's clicks need xdotool";
    harness->open_page("/index.html");
    ASSERT_TRUE(driver().wait_until("document.getElementById('dropzone') !== null"));
  }

  static WindowDriver& driver() { return harness->driver(); }
  static json run(const std::string& body) { return harness->run(body); }
  static void wait_for(const std::string& expression,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    harness->wait_for(expression, limit);
  }

  // Kills the page's web process as a crash would, and waits until it is
  // gone.
  static void kill_web_process() {
    const std::set<pid_t> before = web_processes();
    ASSERT_FALSE(before.empty()) << "the window has no web process";
    for (const pid_t pid : before) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto alive = [&] {
      const std::set<pid_t> now = web_processes();
      return std::any_of(before.begin(), before.end(), [&](pid_t pid) { return now.count(pid); });
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (alive() && Clock::now() < deadline) driver().pump(std::chrono::milliseconds(10));
  }

  // Waits for the start page that says it has restarted; true when it came
  // in time.
  static bool wait_for_restarted_page() {
    const auto killed = Clock::now();
    const std::string ready =
        "document.getElementById('dropzone') !== null && "
        "typeof window.__VELLORIN_IPC__ !== 'undefined' && "
        "document.getElementById('drop-msg')?.textContent === " +
        json(kRestartNotice).dump();
    // The bound the user is promised; a sanitizer build on a busy machine
    // gets more.
    auto waited = driver().wait_until(ready, std::chrono::seconds(5) * kSlowdown);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    EXPECT_TRUE(waited) << waited.error() << "\npage: "
                        << driver()
                               .run_script("return document.body.innerText;",
                                           std::chrono::seconds(2))
                               .value_or("<no page>");
    std::printf("[crash] a usable page showed %lld ms after the web process died\n",
                static_cast<long long>(took.count()));
    return static_cast<bool>(waited);
  }

  static void click(const std::string& selector) { harness->click(selector); }

  // Chooses `path` and starts its preview, which the gate holds until a test
  // opens it; gives the number of runs that had ended before.
  static int start_held_preview(const fs::path& path) {
    choose(path);
    gate.close();
    const int ended = gate.runs_ended();
    click("#scan-btn");
    wait_for("document.querySelector('.spinner') !== null");
    return ended;
  }

  // Opens the gate and waits until a run held there ends, `ended` having
  // ended before it; then gives its answer time to go wherever it goes.
  static void let_the_held_run_end(int ended, const std::string& which) {
    gate.open();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (gate.runs_ended() == ended && Clock::now() < deadline) {
      driver().pump(std::chrono::milliseconds(20));
    }
    ASSERT_GT(gate.runs_ended(), ended) << which << " never ended";
    driver().pump(std::chrono::milliseconds(500));
  }

  static void shot(const std::string& name) { harness->window_shot("crash-" + name + ".png"); }

  static fs::path write_section(const std::string& name, const std::string& title) {
    const fs::path path = folder / name;
    const fixtures::ByteVec section =
        fixtures::package_with_pages({{title, {"Something to read after a restart"}}});
    EXPECT_TRUE(fixtures::write_file(path, section));
    return path;
  }

  static void choose(const fs::path& path) { harness->choose(path); }
  static void preview_shows(const fs::path& path, const std::string& title) {
    choose(path);
    click("#scan-btn");
    wait_for("document.querySelector('.tallies, .friendly-error') !== null",
             std::chrono::seconds(60));
    const json headline = run("return document.querySelector('.headline')?.textContent;");
    ASSERT_TRUE(headline.is_string()) << "no preview: " << headline.dump();
    EXPECT_NE(headline.get<std::string>().find(path.filename().string()), std::string::npos)
        << headline;
    const json rows =
        run("return [...document.querySelectorAll('td')].map((td) => td.textContent);");
    EXPECT_NE(std::find(rows.begin(), rows.end(), json(title)), rows.end()) << rows.dump();
  }

  // No private copy of a section and no half-written file left behind (the
  // last run's staging folder stays, as after any run).
  static void expect_nothing_left() {
    EXPECT_EQ(names_under(folder / "tmp"), std::vector<std::string>{});
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    for (const auto& name : names_under(data)) {
      EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
  }

  static inline fs::path folder;
  static inline RunGate gate;
  static inline WindowHarness* harness = nullptr;
};

TEST_F(WebProcessCrashTest, IdlePageComesBackAndPreviews) {
  shot("idle-before");
  kill_web_process();
  ASSERT_TRUE(wait_for_restarted_page());
  shot("idle-restarted");
  EXPECT_FALSE(web_processes().empty());

  const fs::path section = write_section("After Idle.one", "Page after an idle restart");
  preview_shows(section, "Page after an idle restart");
  shot("idle-preview");
  expect_nothing_left();
}

TEST_F(WebProcessCrashTest, DeathMidPreviewDropsTheOldAnswerAndThePageGoesOn) {
  const int ended =
      start_held_preview(write_section("Mid Preview.one", "Page of the lost preview"));
  shot("mid-preview-before");
  kill_web_process();
  ASSERT_TRUE(wait_for_restarted_page());
  shot("mid-preview-restarted");

  // The run the dead page started finishes now; its answer has nobody to go
  // to and must not land on the new page.
  ASSERT_NO_FATAL_FAILURE(let_the_held_run_end(ended, "the old run"));
  EXPECT_EQ(run("return document.querySelector('.tallies, .friendly-error, .spinner') === null && "
                "document.getElementById('dropzone').querySelector('.chosen') === null;"),
            json(true))
      << "the dead page's answer reached the new page";
  if (auto server = harness->app().main_window()->answer_server()) {
    EXPECT_EQ(server->waiting(), 0u) << "the dead page's answer is still kept";
  }
  expect_nothing_left();

  const fs::path second = write_section("After Crash.one", "Page after a restart mid-preview");
  preview_shows(second, "Page after a restart mid-preview");
  shot("mid-preview-after");
  expect_nothing_left();
}

// What the window says when it stops restarting the page.
constexpr const char* kStoppedNote =
    "Sorry \u2014 the view keeps stopping, so I\u2019ve stopped restarting it. Your original file "
    "hasn\u2019t been touched. Close this window and open Vellorin again to carry on.";

// The texts of the labels shown inside `widget`.
std::vector<std::string> shown_labels(GtkWidget* widget) {
  std::vector<std::string> texts;
  if (!gtk_widget_get_visible(widget)) return texts;
  if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it; it = it->next) {
      for (auto& text : shown_labels(GTK_WIDGET(it->data))) texts.push_back(std::move(text));
    }
    g_list_free(children);
  }
  return texts;
}

// A window of its own: the restarts it counts are its own.
class WebProcessCrashLoopTest : public WebProcessCrashTest {
 protected:
  // Counts the deaths WebKit reports, after the window has handled each.
  static void count_deaths() {
    g_signal_connect(
        harness->app().main_window()->web_view(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { ++deaths; }),
        nullptr);
  }
  static inline int deaths = 0;
};

TEST_F(WebProcessCrashLoopTest, APageThatKeepsDyingIsRestartedOnlyAFewTimes) {
  count_deaths();
  // Each restart comes back with its notice, as long as the deaths are few.
  int restarts = 0;
  for (; restarts < 3; ++restarts) {
    kill_web_process();
    ASSERT_TRUE(wait_for_restarted_page()) << "restart " << restarts + 1;
  }

  // The last page starts a preview; then it dies too, once too often.
  const int ended = start_held_preview(write_section("Loop.one", "Page of a page that kept dying"));
  kill_web_process();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (deaths < restarts + 1 && Clock::now() < deadline) {
    driver().pump(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(deaths, restarts + 1);
  // Long enough for a restart, which takes well under a second.
  driver().pump(std::chrono::seconds(2) * kSlowdown);
  EXPECT_EQ(web_processes(), std::set<pid_t>{}) << "the page was loaded again";
  // Instead of the dead page's last picture, the window says what happened.
  EXPECT_EQ(shown_labels(GTK_WIDGET(harness->app().main_window()->gtk_window())),
            std::vector<std::string>{kStoppedNote});
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness->app().main_window()->web_view())));
  shot("loop-stopped");

  // The window and the process are still there, and the run of the last page
  // ends without its answer being kept for a page that will not come.
  ASSERT_NE(harness->app().main_window(), nullptr);
  ASSERT_NO_FATAL_FAILURE(let_the_held_run_end(ended, "the last page's run"));
  auto server = harness->app().main_window()->answer_server();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->waiting(), 0u) << "the dead page's answer is still kept";
  expect_nothing_left();
}

// The program itself, as a user starts it: its web process killed, it stays
// up with a page of its own again, and ends cleanly when its window closes.
TEST(WebProcessCrashExecutableTest, TheProgramOutlivesItsWebProcessAndEndsCleanly) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const fs::path folder = WindowHarness::output_folder() / "WebProcessCrashExecutableTest";
  fs::remove_all(folder);
  for (const char* name : {"home", "tmp", "data"}) fs::create_directories(folder / name);
  // In a sanitizer build the leak check at the end of a short-lived window
  // now and then fails on its own (its tracer crashes) and sets the exit
  // status this test reads; this path's leaks are checked by the suites
  // above, in process.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer_options =
      "ASAN_OPTIONS=" + (asan_options ? std::string(asan_options) + ":" : std::string());
  pid_t pid = 0;
  ASSERT_EQ(
      start_in_environment(
          pid, VELLORIN_EXECUTABLE,
          {sanitizer_options + "detect_leaks=0", "HOME=" + (folder / "home").string(),
           "TMPDIR=" + (folder / "tmp").string(), "XDG_DATA_HOME=" + (folder / "data").string()}),
      0);
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  const auto wait_for_web_process = [&](const std::set<pid_t>& not_these,
                                        std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::set<pid_t> now = web_processes(pid);
      for (const pid_t seen : not_these) now.erase(seen);
      if (!now.empty()) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::set<pid_t>{};
  };
  const std::string window = find_window("^Vellorin$");
  ASSERT_FALSE(window.empty()) << "no window titled Vellorin appeared";
  const std::set<pid_t> first = wait_for_web_process({}, std::chrono::seconds(30));
  ASSERT_FALSE(first.empty()) << "the window started no web process";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000) * kSlowdown);  // the page loads

  for (const pid_t web : first) ASSERT_EQ(::kill(web, SIGKILL), 0);
  const auto killed = Clock::now();
  const std::set<pid_t> second = wait_for_web_process(first, std::chrono::seconds(5) * kSlowdown);
  std::printf(
      "[crash] the program had a new web process %lld ms after the old one was killed\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
  EXPECT_FALSE(second.empty()) << "no new web process came";
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended with its web process";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000) * kSlowdown);  // the page loads
  // For a person to look at: the start page again, with its notice.
  output_of({"import", "-window", window,
             (WindowHarness::output_folder() / "crash-executable-restarted.png").string()});

  ASSERT_TRUE(close_like_a_window_manager(std::stoul(window)));
  int status = 0;
  // A guard against a hang, not a measure.
  const pid_t ended = wait_for_end(pid, status, std::chrono::seconds(60));
  ASSERT_EQ(ended, pid) << "the program outlived its window by a minute";
  pid = 0;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_under(folder / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellorin::window_testing
