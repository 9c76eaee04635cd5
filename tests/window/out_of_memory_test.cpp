// Memory that runs out in a run on a worker thread that an earlier export
// used: the window reuses its workers, and what one run wrote belongs to that
// run alone. The user exports a section, then previews another one that runs
// out of memory while it is read on the same worker; the error card shows,
// the finished export stays exactly as it was, and the page goes on working.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/recovery_run.h"
#include "fixtures/sample_sections.h"
#include "imaging/picture.h"
#include "imaging/picture_encoder.h"
#include "shell/run_vellor.h"
#include "support/console_texts.h"
#include "support/scratch_folder.h"
#include "window_harness.h"

namespace {
// When not negative on a thread: the number of requests that thread is still
// granted before one fails. Off on every thread unless a test arms it, so GTK,
// the web view and the other suites of this program allocate as usual.
thread_local long requests_before_one_fails = -1;
// How many requests were refused so far, on any thread.
std::atomic<int> requests_refused{0};
}  // namespace

// Each free pairs with this file's own malloc, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (requests_before_one_fails >= 0 && requests_before_one_fails-- == 0) {
    requests_refused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vellorin::window_testing {
namespace {

using nlohmann::json;
using vellorin::testing::read_whole_file;

// The request of the failing run that is refused, counted from the start
// of the engine call. A preview of the small section below makes a few dozen
// requests in all; the twentieth comes while the section is read: the run's
// private folder is made, the section copied into it and mapped, and the
// packaged file is being opened. The summary of what was read, which the run
// prints just before its export begins, is far off; the failed run's console
// text is checked for it below, so a count that drifted past the reading
// would show.
constexpr long kFailingRequest = 20;

// The program's commands, with the engine call of run_vellor watched: the
// export's run notes its worker thread, and once armed, the first later run
// on that thread has one request fail early in its reading. Runs on other
// workers go as usual.
class WorkerWatch {
 public:
  shell::CommandBodies commands() {
    shell::CommandBodies bodies = shell::default_command_bodies();
    bodies.run_vellor = [this](const shell::RunVellorArgs& args, const platform::AppHandle& app) {
      const bool exporting = args.phase == "export";
      return shell::run_vellor_with_engine(args, app,
                                           [this, exporting](engine::RunOptions options) {
                                             return engine_run(exporting, std::move(options));
                                           });
    };
    return bodies;
  }

  std::optional<std::thread::id> export_worker() {
    std::lock_guard lock(mutex_);
    return export_worker_;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // The engine's answer of the run that ran out of memory, once there was one.
  std::optional<engine::CapturedRun> failed_run() {
    std::lock_guard lock(mutex_);
    return failed_run_;
  }

 private:
  engine::CapturedRun engine_run(bool exporting, engine::RunOptions options) {
    bool fail_here = false;
    {
      std::lock_guard lock(mutex_);
      const std::thread::id me = std::this_thread::get_id();
      if (exporting && !export_worker_) export_worker_ = me;
      if (!exporting && armed_ && export_worker_ == me) {
        armed_ = false;
        fail_here = true;
      }
    }
    // Off again however the run ends, so that nothing later on this worker fails.
    struct Disarm {
      ~Disarm() { requests_before_one_fails = -1; }
    } disarm;
    if (fail_here) requests_before_one_fails = kFailingRequest;
    engine::CapturedRun run = engine::run_recovery_captured(std::move(options));
    if (fail_here) {
      std::lock_guard lock(mutex_);
      failed_run_ = run;
    }
    return run;
  }

  std::mutex mutex_;
  std::optional<std::thread::id> export_worker_;
  bool armed_ = false;
  std::optional<engine::CapturedRun> failed_run_;
};

// A picture with a gradient of its own, so each thumbnail differs.
std::vector<std::uint8_t> gradient_png(std::uint32_t width, std::uint32_t height, int shade) {
  imaging::Picture picture = imaging::make_picture(width, height, imaging::PixelLayout::Rgb, 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = picture.pixels.data() + (std::size_t{y} * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(shade);
      p[2] = static_cast<std::uint8_t>(y * 255 / height);
    }
  }
  auto png = imaging::encode_png(picture);
  EXPECT_TRUE(png);
  return png ? *png : std::vector<std::uint8_t>();
}

// Every file and folder below `folder` by its path relative to it, with the
// file's bytes ("<folder>" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries[fs::relative(it->path(), folder).string()] =
        it->is_directory() ? std::string("<folder>") : read_whole_file(it->path());
  }
  return entries;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& entries) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  return names;
}

class OutOfMemoryAfterExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = WindowHarness::output_folder() / "OutOfMemoryAfterExportTest";
    fs::remove_all(folder);
    fs::create_directories(folder);
    harness = new WindowHarness(false, watch.commands());
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(harness->ready());
    ASSERT_TRUE(have_xdotool()) << "the user's clicks need xdotool";
    harness->open_page("/index.html");
    harness->wait_for("document.getElementById('dropzone') !== null");
  }

  static json run(const std::string& body) { return harness->run(body); }
  static std::string text_of(const std::string& selector) {
    auto text = run("const el = document.querySelector(" + json(selector).dump() +
                    "); return el ? el.textContent : null;");
    return text.is_string() ? text.get<std::string>() : "<" + selector + " is missing>";
  }
  static fs::path shot(const std::string& name) {
    return harness->window_shot("out-of-memory-" + name + ".png");
  }
  // Chooses `section` through the dialog and previews it, as a user does.
  static void choose_and_preview(const fs::path& section) {
    harness->choose(section);
    harness->click("#scan-btn");
    harness->wait_for("document.querySelector('.tallies, .friendly-error') !== null",
                      std::chrono::seconds(60));
  }
  // Back to the empty input card through the first button that offers it.
  static void start_over() {
    harness->click("#reset-btn");
    harness->wait_for(
        "document.querySelector('#dropzone') !== null && "
        "document.querySelector('#dropzone .chosen') === null");
  }

  static WindowHarness* harness;
  static fs::path folder;
  static WorkerWatch watch;
};
WindowHarness* OutOfMemoryAfterExportTest::harness = nullptr;
fs::path OutOfMemoryAfterExportTest::folder;
WorkerWatch OutOfMemoryAfterExportTest::watch;

TEST_F(OutOfMemoryAfterExportTest, APreviewThatRunsOutOfMemoryLeavesTheEarlierExportWhole) {
  // Four pages and three pictures, and a second section without pictures: its
  // preview is the one command a click runs, so previews take the workers in turn.
  const std::vector<std::vector<std::uint8_t>> pictures = {
      gradient_png(320, 200, 40), gradient_png(200, 300, 120), gradient_png(260, 260, 200)};
  const fs::path garden = folder / "Garden Journal.one";
  ASSERT_TRUE(fixtures::write_file(
      garden, fixtures::package_with_pages({{"Spring", {"Sow the beans", "Prune the roses"}},
                                            {"Summer", {"Water at dawn"}},
                                            {"Autumn", {"Rake the leaves"}},
                                            {"Winter", {"Order seeds"}}},
                                           pictures)));
  const fs::path recipes = folder / "Recipes.one";
  ASSERT_TRUE(fixtures::write_file(
      recipes, fixtures::package_with_pages(
                   {{"Bread", {"Flour, water, salt"}}, {"Soup", {"Leeks and potatoes"}}})));
  const std::string recipes_before = read_whole_file(recipes);

  // 1. The first section previewed and exported into an empty folder.
  choose_and_preview(garden);
  ASSERT_EQ(run("return document.querySelector('.tallies') !== null;"), true) << text_of("main");
  const fs::path exported = folder / "Garden export";
  fs::create_directories(exported);
  harness->dialogs().queue_path(exported.string());
  harness->click("#export-btn");
  harness->wait_for("document.querySelector('.done-banner, .friendly-error') !== null",
                    std::chrono::seconds(60));
  ASSERT_EQ(text_of(".done-banner"), "\u2713 Exported \u2014 and your original is still untouched");
  EXPECT_EQ(text_of(".done-banner + .hint strong"), exported.string());
  shot("01-exported");

  const std::map<std::string, std::string> written = snapshot(exported);
  for (const char* name : {"index.html", "recovered-notes.txt", "attachments/attachment-001.png",
                           "attachments/attachment-002.png", "attachments/attachment-003.png"}) {
    EXPECT_EQ(written.count(name), 1u) << name << " not in " << json(names_of(written));
  }
  const auto picture = written.find("attachments/attachment-002.png");
  if (picture != written.end()) {
    EXPECT_TRUE(picture->second == std::string(pictures[1].begin(), pictures[1].end()));
  }
  const std::optional<std::thread::id> export_worker = watch.export_worker();
  ASSERT_TRUE(export_worker);

  // 2. Previews of the second section until one lands on the export's
  // worker, where it runs out of memory while the section is read. The pool
  // hands work to its idle workers in turn, so the export's worker comes
  // round within one pass over the pool; a second pass allows for waiting
  // workers waking in another order.
  watch.arm();
  int previews = 0;
  while (!watch.failed_run() && previews < 2 * static_cast<int>(WindowHarness::kWorkers)) {
    start_over();
    choose_and_preview(recipes);
    ++previews;
    if (!watch.failed_run()) {
      ASSERT_EQ(run("return document.querySelector('.tallies') !== null;"), true)
          << "a preview on another worker: " << text_of("main");
    }
  }
  const std::optional<engine::CapturedRun> failed = watch.failed_run();
  ASSERT_TRUE(failed) << "no preview in " << previews << " ran on the export's worker";
  EXPECT_EQ(requests_refused.load(), 1);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_TRUE(failed->stdout_text.ends_with(vellorin::testing::kOutOfMemoryWithDetail))
      << failed->stdout_text;
  // Stopped before the summary of what was read, which the run prints just
  // before it would export.
  EXPECT_EQ(failed->stdout_text.find("Pages"), std::string::npos) << failed->stdout_text;

  // What the user sees: the error card of a preview that could not read its
  // section, with the way back to the start.
  harness->wait_for("document.querySelector('.friendly-error') !== null");
  EXPECT_EQ(text_of(".friendly-error h2"),
            "Sorry \u2014 I can't open this one yet, and don't worry, I haven't touched your "
            "original.");
  EXPECT_EQ(text_of(".friendly-error p strong"),
            "Your original file is exactly as it was \u2014 nothing has been changed.");
  EXPECT_EQ(text_of("#reset-btn"), "Try a different file");
  EXPECT_EQ(run("return document.querySelector('.tallies, .done-banner') === null;"), true);
  shot("02-out-of-memory");

  // 3. The finished export, byte for byte as it was.
  const std::map<std::string, std::string> after = snapshot(exported);
  EXPECT_EQ(names_of(after), names_of(written));
  for (const auto& [name, bytes] : written) {
    const auto it = after.find(name);
    if (it == after.end()) continue;
    EXPECT_TRUE(it->second == bytes) << name << " changed";
  }
  EXPECT_EQ(read_whole_file(recipes), recipes_before);

  // 4. The page goes on: the same section previews in full.
  start_over();
  choose_and_preview(recipes);
  ASSERT_EQ(run("return document.querySelector('.tallies') !== null;"), true) << text_of("main");
  EXPECT_EQ(run("return [...document.querySelector('.preview-section table').tBodies[0].rows].map("
                "(tr) => [...tr.cells].map((td) => td.textContent));"),
            json({{"1", "Bread", "Flour, water, salt"}, {"2", "Soup", "Leeks and potatoes"}}));
  shot("03-preview-after");
}

}  // namespace
}  // namespace vellorin::window_testing
