// The embedded page in the real window: drawn, talking to the program's
// commands and the plugins through the injected bridge.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "fixtures/sample_sections.h"
#include "platform/gtk/web_window.h"
#include "shell/integrity_check.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

// Tests that drive the real window through one WindowHarness, which the whole suite shares and
// which is built before the first test and deleted after the last. Most tests reach the program
// from inside the page: invoke() runs a script that calls the injected bridge and turns a
// rejection into {ok: false}. The tests check that the page is drawn, that commands answer or
// refuse, that queued dialog answers come back, what the platform reports, and that large text
// beyond ASCII arrives byte for byte. Because the window is shared, queued dialog answers and the
// loaded page carry from one test to the next, so the last test loads index.html again.
class PageTest : public ::testing::Test {
 protected:
  // One window for the whole suite; every test below sees the state the earlier ones left behind.
  static void SetUpTestSuite() { harness = new WindowHarness(); }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override { ASSERT_NE(&harness->app(), nullptr); }

  // Invokes a command from the page; {ok, value} as the page saw it.
  static nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) {
    // The command name goes through a JSON dump so that any quote in it becomes a valid JavaScript
    // string literal, and the arguments are written as an object literal. The catch turns a
    // rejection into {ok: false, value: e}, so a refusal comes back as data rather than as a
    // failed script.
    return VELLORIN_EXPECT_OK(harness->driver().run_script(
        "try { return {ok: true, value: await window.__VELLORIN_IPC__.invoke(" +
        nlohmann::json(cmd).dump() + ", " + args.dump() +
        ")}; } catch (e) { return {ok: false, value: e}; }"));
  }

  // Static so that the suite-level setup and teardown can reach it; null outside the suite's
  // lifetime.
  static WindowHarness* harness;
};
WindowHarness* PageTest::harness = nullptr;

TEST_F(PageTest, DrawsTheEmbeddedPage) {
  auto& driver = harness->driver();
  // The page builds its heading after it loads, so the test waits for the heading before reading
  // it.
  ASSERT_TRUE(driver.wait_until("document.querySelector('h1') !== null"));
  EXPECT_EQ(
      VELLORIN_EXPECT_OK(driver.run_script("return document.querySelector('h1').textContent;")),
      "Vellorin");
  EXPECT_EQ(VELLORIN_EXPECT_OK(driver.run_script("return location.href;")),
            "vellorin://localhost/index.html");

  const fs::path png = WindowHarness::output_folder() / "page-drawn.png";
  // Gives the page time to paint before the screenshot is taken.
  driver.pump(std::chrono::milliseconds(500));
  auto shot = driver.screenshot(png);
  ASSERT_TRUE(shot) << shot.error();

  // Not blank: the heading, the cards and their text make many colours.
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  // The same 960 by 760 that plugin:window|inner_size reports in
  // PlatformQueriesAndUnhandledCommands.
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 960);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 760);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  std::set<std::uint32_t> colours;
  // Every second pixel in each direction is sampled: 480 by 380, or 182,400 samples.
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y += 2) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); x += 2) {
      // Rows can be padded, so the row start comes from the rowstride rather than from width times
      // channels. Only the first three bytes are read, so this works with three channels or with
      // four.
      const guchar* p = pixels + y * stride + x * channels;
      // Packs RGB into 24 bits; for example (255, 128, 0) becomes 0xFF8000, so pixels that differ
      // only in alpha count as one colour.
      colours.insert((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
    }
  }
  g_object_unref(pixbuf);
  // A blank or single-colour screenshot gives only a handful of distinct values, far below 50.
  EXPECT_GT(colours.size(), 50u) << "the screenshot " << png << " looks blank";
}

TEST_F(PageTest, RunVellorAnswersThePage) {
  const fs::path input = WindowHarness::output_folder() / "Window Test.one";
  // A notebook with two pages, so the report can be checked for page_count 2 and for the first
  // page's title.
  ASSERT_TRUE(fixtures::write_file(
      input, fixtures::revision_store_with_pages(
                 {{"Groceries", {"Milk", "Bread"}}, {"Plans", {"Paint the fence"}}})));
  auto answer = invoke("run_vellor", {{"inputPath", input.string()}, {"phase", "preview"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  const auto& response = answer["value"];
  EXPECT_EQ(response["exitCode"], 0) << response;
  EXPECT_EQ(response["integrity"]["verified"], true);
  // reportJson arrives as a string that holds JSON, so it is parsed a second time.
  const auto report = nlohmann::json::parse(response["reportJson"].get<std::string>());
  EXPECT_EQ(report["page_count"], 2);
  EXPECT_EQ(report["pages"][0]["title"], "Groceries");

  // Leaving out the required phase gives the argument-validation text, not a failure from the run
  // itself.
  auto missing = invoke("run_vellor", {{"inputPath", input.string()}});
  EXPECT_FALSE(missing["ok"].get<bool>());
  EXPECT_EQ(missing["value"],
            "invalid args `phase` for command `run_vellor`: command run_vellor missing required "
            "key phase");
  auto unknown = invoke("run_vellorx", nlohmann::json::object());
  EXPECT_EQ(unknown["value"], "Command run_vellorx not found");
}

TEST_F(PageTest, ConfirmIsRefusedByThePermissionMap) {
  // The dialog plugin's page script turns confirm() into the refused call.
  auto confirmed = VELLORIN_EXPECT_OK(harness->driver().run_script(
      "try { await window.confirm('Replace it?'); return 'resolved'; } catch (e) { return e; }"));
  // The page's confirm() rejects with the same ACL text as a direct call, so the refusal comes
  // from the permission map and not from the page script.
  EXPECT_EQ(confirmed, "Command plugin:dialog|confirm not allowed by ACL");
  auto direct = invoke("plugin:dialog|confirm", {{"message", "x"}});
  EXPECT_FALSE(direct["ok"].get<bool>());
  EXPECT_EQ(direct["value"], "Command plugin:dialog|confirm not allowed by ACL");
  // The refusal happens before any dialog is asked: none of the requests that reached the scripted
  // dialogs is a confirm.
  for (const auto& request : harness->dialogs().requests()) EXPECT_NE(request.kind, "confirm");
}

TEST_F(PageTest, ScriptedDialogsAnswerThePage) {
  // The queues are used in order: the two open calls take the two paths, and the two message calls
  // take the two answers.
  harness->dialogs().queue_path("/home/someone/Notes.one");
  harness->dialogs().queue_path(std::nullopt);
  harness->dialogs().queue_answer("Yes");
  harness->dialogs().queue_answer("No");
  const nlohmann::json open = {
      {"options", {{"filters", {{{"name", "OneNote"}, {"extensions", {"one"}}}}}}}};
  EXPECT_EQ(invoke("plugin:dialog|open", open)["value"], "/home/someone/Notes.one");
  // A queued std::nullopt, like a cancelled picker, reaches the page as null.
  EXPECT_TRUE(invoke("plugin:dialog|open", open)["value"].is_null());
  const nlohmann::json ask = {{"message", "Export anyway?"},
                              {"title", "Vellorin"},
                              {"kind", "warning"},
                              {"buttons", "YesNo"}};
  EXPECT_EQ(invoke("plugin:dialog|message", ask)["value"], "Yes");
  EXPECT_EQ(invoke("plugin:dialog|message", ask)["value"], "No");
}

TEST_F(PageTest, PlatformQueriesAndUnhandledCommands) {
  EXPECT_EQ(invoke("plugin:window|title", nlohmann::json::object())["value"], "Vellorin");
  EXPECT_EQ(invoke("plugin:window|inner_size", nlohmann::json::object())["value"],
            (nlohmann::json{{"width", 960}, {"height", 760}}));
  EXPECT_EQ(invoke("plugin:window|is_maximized", nlohmann::json::object())["value"], false);
  EXPECT_EQ(invoke("plugin:app|name", nlohmann::json::object())["value"], "Vellorin");
  EXPECT_EQ(invoke("plugin:app|version", nlohmann::json::object())["value"], "0.2.11");
  EXPECT_EQ(invoke("plugin:app|identifier", nlohmann::json::object())["value"],
            harness->app().context().settings.identifier);
  // Two kinds of rejection: "not found" for commands that nothing registers, and "not allowed by
  // ACL" for commands that exist but are not permitted.
  struct Case {
    const char* command;
    const char* rejection;
  };
  const Case cases[] = {
      {"plugin:menu|new", "Command plugin:menu|new not found"},
      {"plugin:tray|new", "Command plugin:tray|new not found"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:shell|open", "Command plugin:shell|open not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.command, nlohmann::json::object());
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.command;
    EXPECT_EQ(answer["value"], c.rejection);
  }
  // Running the sidecar is refused with a message about the installation, not with the ACL text.
  auto execute = invoke("plugin:shell|execute", {{"program", "binaries/vellor-cli"},
                                                 {"args", nlohmann::json::array()},
                                                 {"options", {{"sidecar", true}}}});
  EXPECT_FALSE(execute["ok"].get<bool>());
  EXPECT_NE(execute["value"].get<std::string>().find("is not part of this installation"),
            std::string::npos)
      << execute;
}

TEST_F(PageTest, ALargeAnswerWithTextBeyondAsciiArrivesIntact) {
  // Megabytes of text in several scripts, with what a script or JSON encoder
  // could trip over: quotes, backslashes, a closing script tag, the two
  // JavaScript line separators, control characters and a character beyond the
  // Basic Multilingual Plane.
  const std::string piece =
      "頁面の本文 — “引用” café 🎉 </script><!-- \u2028\u2029 \"\\ \t\x01 한국어 ";
  std::string text;
  while (text.size() < (6u << 20)) text += piece + std::to_string(text.size()) + "\n";
  // The file is written under XDG_DATA_HOME, in a folder named by the app's identifier.
  const fs::path folder =
      fs::path(std::getenv("XDG_DATA_HOME")) / harness->app().context().settings.identifier;
  fs::create_directories(folder);
  const fs::path file = folder / "large answer.txt";
  std::ofstream(file, std::ios::binary) << text;
  const auto expected = shell::hash_file_sha256(file);
  ASSERT_TRUE(expected);

  // The page encodes the answer back to UTF-8 and hashes it with WebCrypto, giving lowercase hex
  // that is padded to two digits per byte. maxChars is set far above the text's length, so nothing
  // is cut off.
  auto result = VELLORIN_EXPECT_OK(harness->driver().run_script(
      "const text = await window.__VELLORIN_IPC__.invoke('read_text_snippet', {path: " +
      nlohmann::json(file.string()).dump() + R"JS(, maxChars: 100000000});
      const bytes = new TextEncoder().encode(text);
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      return {bytes: bytes.length,
              sha256: [...digest].map((b) => b.toString(16).padStart(2, "0")).join("")};)JS"));
  // Matching byte count and SHA-256 mean that every byte made the round trip unchanged, beyond-BMP
  // character and separators included.
  EXPECT_EQ(result["bytes"], text.size());
  EXPECT_EQ(result["sha256"], *expected);

  // A rejection with text beyond ASCII arrives as the plain string.
  const fs::path input = WindowHarness::output_folder() / "Intact.one";
  ASSERT_TRUE(fixtures::write_file(input, fixtures::revision_store_with_pages({{"A", {"b"}}})));
  const fs::path taken = WindowHarness::output_folder() / "taken export";
  fs::create_directories(taken);
  // Makes the export folder non-empty, using a file name beyond ASCII that the refusal quotes
  // back.
  std::ofstream(taken / "名前 — “x”.txt") << "here";
  auto refused =
      invoke("run_vellor",
             {{"inputPath", input.string()}, {"phase", "export"}, {"exportDir", taken.string()}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["value"],
            "That folder already has something in it (for example “名前 — “x”.txt”), and saving "
            "here would write over files with the same names. Nothing has been changed. Choose "
            "an empty folder — a brand-new one is perfect — or confirm you're happy to write "
            "into this one.");
}

// A script still running when the view replaces its page is never answered;
// the driver's waits must not hang on such a question but ask the next page.
TEST_F(PageTest, AScriptWhosePageIsReplacedEndsAndAWaitAsksTheNextPage) {
  auto& driver = harness->driver();
  // Schedules a load of another page 200 ms later on the main loop, while the driver is still
  // waiting on a script. The Load is allocated on the heap because it must outlive this call, and
  // the destroy notify frees it once the one-shot source is removed.
  const auto load_later = [](const char* path) {
    struct Load {
      platform::gtk::WebWindow* window;
      const char* path;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        +[](gpointer raw) -> gboolean {
          auto* load = static_cast<Load*>(raw);
          load->window->load_page(load->path);
          return G_SOURCE_REMOVE;
        },
        new Load{harness->app().main_window(), path},
        +[](gpointer raw) { delete static_cast<Load*>(raw); });
  };

  load_later("/index.html?next");
  // This promise never settles, so only the page being replaced can end the wait.
  auto never = driver.run_script("await new Promise(() => {}); return 1;");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "the page was replaced before the script finished");

  // The first question goes to the page on its way out and is never answered
  // there; the page that follows answers it.
  ASSERT_TRUE(driver.wait_for_load());
  load_later("/index.html?again");
  // On the old page location.search is not '?again', so the expression hangs there. On the page
  // that follows it is true, and the wait succeeds only if it is asked again.
  auto waited = driver.wait_until("location.search === '?again' || await new Promise(() => {})",
                                  std::chrono::seconds(20));
  EXPECT_TRUE(waited) << (waited ? "" : waited.error());

  // Puts the shared window back on index.html for the tests that run after this one.
  harness->open_page("/index.html");
}

}  // namespace
}  // namespace vellorin::window_testing
