// The start-up sequence of the window face, with a context builder and an
// application runner of the test's own: no display needed.

#include "shell/program_main.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "engine/unfinished_outputs.h"
#include "testing/scripted_dialogs.h"

namespace vellorin::shell {
namespace {

// What the test's runner saw in its one call, in place of a window opening.
struct Recorder {
  int runs = 0;
  std::vector<std::string> plugins;
  bool has_handler = false;
  std::string identifier;
};

// The runner records the builder's plugins, whether a handler is set, and the context's
// identifier, then returns the given outcome without opening anything. It captures the recorder by
// reference, so the recorder must outlive the returned startup.
WindowStartup startup(Recorder& recorder, std::function<platform::AppContext()> build,
                      Result<void> outcome = {}) {
  return WindowStartup{
      std::move(build), std::make_shared<window_testing::ScriptedDialogs>(),
      [&recorder, outcome](platform::AppBuilder builder, platform::AppContext context) {
        ++recorder.runs;
        for (const auto& plugin : builder.plugins()) recorder.plugins.push_back(plugin.name);
        recorder.has_handler = static_cast<bool>(builder.handler());
        recorder.identifier = context.settings.identifier;
        return outcome;
      }};
}

platform::AppContext small_context() {
  platform::AppContext context;
  context.settings.identifier = "com.example.test";
  return context;
}

TEST(ProgramMainTest, WindowFaceAssemblesPluginsHandlerAndContext) {
  Recorder recorder;
  EXPECT_EQ(run_window_mode(startup(recorder, small_context)), 0);
  EXPECT_EQ(recorder.runs, 1);
  // Exactly two plugins, dialog then shell, in this order.
  EXPECT_EQ(recorder.plugins, (std::vector<std::string>{"dialog", "shell"}));
  EXPECT_TRUE(recorder.has_handler);
  EXPECT_EQ(recorder.identifier, "com.example.test");
}

TEST(ProgramMainTest, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  // New threads get the process's default stack, which is often 8 MiB
  // already; with a 1 MiB default only a thread given its size passes.
  pthread_attr_t saved, small;
  // The saved default is put back by Restore below, so later tests and threads are not left with a
  // 1 MiB stack.
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&small), 0);
  // 1 << 20 = 1 MiB, small enough that a thread relying on the default fails the size check.
  ASSERT_EQ(pthread_attr_setstacksize(&small, 1 << 20), 0);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);
  // The destructor puts the saved default back even when an ASSERT returns from the test early.
  struct Restore {
    pthread_attr_t* saved;
    ~Restore() {
      pthread_setattr_default_np(saved);
      pthread_attr_destroy(saved);
    }
  } restore{&saved};

  const pthread_t main_thread = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // The builder records its own stack size and whether it is running on a thread other than this
  // one.
  auto context = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(main_thread, pthread_self());
    return small_context();
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->settings.identifier, "com.example.test");
  EXPECT_TRUE(other_thread);
  // 8'388'608 is 8 × 1024 × 1024, so the context builder's thread must be given at least 8 MiB.
  EXPECT_GE(stack, 8'388'608u);
}

TEST(ProgramMainTest, FailuresEndWithOneLineAndCode101) {
  struct Case {
    std::function<platform::AppContext()> build;
    Result<void> outcome;
    std::string message;
    int runs;
  };
  // A builder that throws stops before the runner is called, so runs is 0. A throw of anything but
  // a std::exception reads as "unknown error". A failing runner has its newline folded into a
  // space, so the message stays on one line.
  const std::vector<Case> cases = {
      {[]() -> platform::AppContext { throw std::runtime_error("the version does not parse"); },
       {},
       "vellorin-gui: creating the generated application context failed: the version does not "
       "parse\n",
       0},
      {[]() -> platform::AppContext { throw 42; },
       {},
       "vellorin-gui: creating the generated application context failed: unknown error\n",
       0},
      {small_context, fail("cannot open the display\nat all"),
       "error while running the vellor GUI: cannot open the display at all\n", 1},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    ::testing::internal::CaptureStderr();
    const int status = run_window_mode(startup(recorder, c.build, c.outcome));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101) << c.message;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(recorder.runs, c.runs) << c.message;
  }
}

TEST(ProgramMainTest, TheSwitchAnywhereSelectsTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    bool window;
  };
  // Only the exact argument "--vellor-run", in any position, selects the command line. Case
  // changes, "=1", one dash and a leading space all leave the window face, and "--help" on its own
  // also opens the window.
  const Case cases[] = {
      {{"--vellor-run", "--help"}, false},
      {{"-f", "x.one", "--vellor-run", "-h"}, false},
      {{"--help", "--vellor-run"}, false},
      {{}, true},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--VELLOR-RUN"}, true},
      {{"--vellor-run=1"}, true},
      {{"-vellor-run"}, true},
      {{" --vellor-run"}, true},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    ::testing::internal::CaptureStderr();
    const int status = program_main(c.arguments, startup(recorder, small_context));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.runs, c.window ? 1 : 0) << ::testing::PrintToString(c.arguments);
    if (!c.window) {
      // The command line with a help flag prints usage to stderr and ends with status 2.
      EXPECT_EQ(status, 2);
      EXPECT_EQ(error.rfind("usage: vellorin-gui --vellor-run", 0), 0u) << error;
    } else {
      EXPECT_EQ(status, 0);
    }
  }
}

// A window closed while one of its commands still runs: the process ends at
// once instead of living on without a window until the run is over, and what
// the run had not finished goes with it.
TEST(ProgramMainDeathTest, ClosingDuringACommandEndsTheProcessAndRemovesItsUnfinishedOutputs) {
  // The threadsafe style re-runs the test binary for the death test, because the process has
  // threads by the time the child is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path scratch =
      std::filesystem::path(VELLORIN_WINDOW_OUTPUT_DIR) / "closed-during-a-command";
  const std::filesystem::path unfinished = scratch / "notes.txt.part-1";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  Recorder recorder;
  WindowStartup window = startup(recorder, small_context);
  // The runner starts a long task that leaves an unfinished output, then returns as soon as the
  // task has begun, as it would when the window closes.
  window.run_app = [unfinished](platform::AppBuilder builder, platform::AppContext) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    builder.task_runtime()->spawn([unfinished, started] {
      engine::create_unfinished(unfinished, [&] {
        std::ofstream(unfinished) << "half of it";
        return 0;
      });
      *started = true;
      std::this_thread::sleep_for(std::chrono::seconds(5));  // a long run
    });
    while (!*started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Result<void>{};  // the window has closed
  };
  // The process must end with code 0 while the five-second task is still sleeping.
  EXPECT_EXIT(run_window_mode(window), ::testing::ExitedWithCode(0), "");
  // The unfinished file made by the task is gone once the process has ended.
  EXPECT_FALSE(std::filesystem::exists(unfinished));
}

// The real executable without any display: the fatal text and code 101.
TEST(ProgramMainTest, ExecutableWithoutADisplayStopsWith101) {
  // Removes both display variables so that GTK cannot connect, points XDG_DATA_HOME at the test
  // output, and merges stderr into the pipe so the fatal text can be read.
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
                              "XDG_DATA_HOME=" VELLORIN_WINDOW_OUTPUT_DIR "/xdg-data '" +
                              VELLORIN_EXECUTABLE + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // GTK may warn first; the program's own text is the last line.
  EXPECT_NE(output.find("error while running the vellor GUI: cannot open the display"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace vellorin::shell
