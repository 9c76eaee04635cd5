// The answer server's loopback port is open to every process on the machine.
// Another process that crowds it, or a server that cannot hand an answer out,
// must not keep the page from its answers, and an answer that the page could
// not fetch from there must not stay in memory.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "fixtures/sample_sections.h"
#include "platform/gtk/web_window.h"
#include "support/scratch_folder.h"
#include "testing/port_crowder.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

using nlohmann::json;

// AddressSanitizer holds freed memory back in its quarantine, so resident
// memory says nothing about what the program keeps there.
#if VELLORIN_SANITIZED_LIBRARIES
constexpr bool kMemoryTellsWhatIsKept = false;
#else
constexpr bool kMemoryTellsWhatIsKept = true;
#endif

// The process's resident memory now and at its peak, in bytes.
struct Memory {
  std::size_t resident = 0;
  std::size_t peak = 0;
};

Memory memory_of_this_process() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    std::size_t kib = 0;
    fields >> name >> kib;
    if (name == "VmRSS:") memory.resident = kib * 1024;
    if (name == "VmHWM:") memory.peak = kib * 1024;
  }
  return memory;
}

// The real window as WindowHarness assembles it, with the answer server's
// limits of the suite's choosing.
class NeighbourWindow {
 public:
  explicit NeighbourWindow(platform::AnswerServer::Limits limits)
      : harness_(false, shell::default_command_bodies(), limits) {}

  bool ready() const { return harness_.ready(); }
  WindowDriver& driver() { return harness_.driver(); }
  ScriptedDialogs& dialogs() { return harness_.dialogs(); }
  std::shared_ptr<platform::AnswerServer> server() {
    return harness_.app().main_window()->answer_server();
  }

  json run(const std::string& body) { return harness_.run(body); }
  void wait_for(const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    harness_.wait_for(expression, limit);
  }
  void click(const std::string& selector) { harness_.click(selector); }

  // Chooses `path` through the file dialog, then previews it.
  void choose_and_preview(const fs::path& path) {
    harness_.choose(path);
    click("#scan-btn");
    wait_for("document.querySelector('.tallies, .friendly-error') !== null",
             std::chrono::seconds(120));
  }

  fs::path shot(const std::string& name) {
    return harness_.window_shot("hostile-neighbour-" + name + ".png");
  }

 private:
  WindowHarness harness_;
};

// The pages of the preview's table, as shown.
std::string shown_titles(NeighbourWindow& window) {
  return window
      .run(
          "return [...document.querySelector('.preview-section table').tBodies[0].rows].map("
          "(r) => r.cells[1].textContent).join(' | ');")
      .get<std::string>();
}

// A window of the suite's own, with the answer server's limits the suite
// chooses, and a scratch folder for its sections.
class NeighbourSuite : public ::testing::Test {
 protected:
  static void open_window(platform::AnswerServer::Limits limits) {
    window = new NeighbourWindow(limits);
    folder = new vellorin::testing::ScratchFolder();
  }
  static void TearDownTestSuite() {
    delete window;
    delete folder;
    window = nullptr;
    folder = nullptr;
  }
  static inline NeighbourWindow* window = nullptr;
  static inline vellorin::testing::ScratchFolder* folder = nullptr;
};

class HostileNeighbourTest : public NeighbourSuite {
 protected:
  static void SetUpTestSuite() { open_window({}); }
};

TEST_F(HostileNeighbourTest,
       TheChosenFileAndItsPreviewShowWhileAnotherProcessHoldsEveryConnection) {
  ASSERT_TRUE(window->ready());
  const fs::path section = folder->path() / "Crowded Port.one";
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::package_with_pages({{"Held slots", {"Every connection is taken"}},
                                             {"Still answered", {"The page gets its answers"}}})));
  const auto server = window->server();
  ASSERT_TRUE(server);

  // 48 connections: refused requests kept open, and more heads that never
  // end than the server allows connections, so every connection is held
  // before the page asks.
  auto crowder = PortCrowder::start(server->port(), 12, 36);
  ASSERT_TRUE(crowder) << crowder.error();
  const platform::AnswerServer::Limits limits;
  for (int i = 0; i < 200 && server->connections() < limits.max_connections; ++i) {
    window->driver().pump(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(server->connections(), limits.max_connections);

  window->choose_and_preview(section);
  EXPECT_EQ(window->run("return document.querySelector('.friendly-error')?.textContent ?? null;"),
            nullptr);
  EXPECT_EQ(shown_titles(*window), "Held slots | Still answered");
  window->shot("preview-while-crowded");
  const std::size_t during = server->connections();
  const long opened = (*crowder)->stop();
  std::printf("connections held after the preview: %zu of %zu; opened by the other process: %ld\n",
              during, limits.max_connections, opened);
  // It opened another each time the server dropped one of its own, to make
  // room for the page or after a refusal.
  EXPECT_GT(opened, 48);
}

// The server refuses every request of the page (its head is over the
// narrowed limit), as it would one it cannot serve: the page takes each
// answer by the web view's own scheme instead, and none stays behind, while
// another process crowds the port as above.
class AnswerFallbackTest : public NeighbourSuite {
 protected:
  static void SetUpTestSuite() {
    platform::AnswerServer::Limits limits;
    limits.max_request_bytes = 32;
    open_window(limits);
  }
};

TEST_F(AnswerFallbackTest, AnswersTheServerCannotHandOutArriveAnotherWayAndLeaveNothingBehind) {
  ASSERT_TRUE(window->ready());
  // Pages of long text, so that each preview's answer is large and carries
  // its long strings apart.
  std::vector<fixtures::PageSpec> pages;
  for (int i = 1; i <= 6; ++i) {
    std::string text;
    while (text.size() < (1u << 20) + 4096)
      text += "Line " + std::to_string(text.size()) + " — é. ";
    pages.push_back({"Long page " + std::to_string(i), {text}});
  }
  const fs::path section = folder->path() / "Long Pages.one";
  ASSERT_TRUE(fixtures::write_file(section, fixtures::package_with_pages(pages)));
  const auto server = window->server();
  ASSERT_TRUE(server);
  // The same neighbour as above crowds the port meanwhile.
  auto crowder = PortCrowder::start(server->port(), 12, 36);
  ASSERT_TRUE(crowder) << crowder.error();

  window->choose_and_preview(section);
  EXPECT_EQ(window->run("return document.querySelector('.friendly-error')?.textContent ?? null;"),
            nullptr);
  EXPECT_EQ(shown_titles(*window),
            "Long page 1 | Long page 2 | Long page 3 | Long page 4 | Long page 5 | Long page 6");
  window->shot("preview-by-the-other-way");
  const Memory first = memory_of_this_process();

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    window->click("#reset-btn");
    window->wait_for("document.querySelector('#dropzone') !== null");
    window->choose_and_preview(section);
    EXPECT_EQ(window->run("return document.querySelector('.friendly-error')?.textContent ?? null;"),
              nullptr);
  }
  window->driver().pump(std::chrono::milliseconds(500));
  const Memory after = memory_of_this_process();
  EXPECT_GT((*crowder)->stop(), 48);
  std::printf(
      "resident memory: after the first preview %zu MiB (peak %zu MiB); after six more %zu MiB "
      "(peak %zu MiB)\n",
      first.resident >> 20, first.peak >> 20, after.resident >> 20, after.peak >> 20);
  EXPECT_EQ(server->waiting(), 0u);
  if (kMemoryTellsWhatIsKept) {
    EXPECT_LE(after.resident, first.peak + (std::size_t{64} << 20));
  }
}

}  // namespace
}  // namespace vellorin::window_testing
