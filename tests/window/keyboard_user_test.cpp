// A keyboard user's whole visit, through the real GTK file chooser driven by
// key presses (xdotool): a section whose name holds a byte that is not UTF-8
// is listed under the chooser's filter and taken, the focus moves on to the
// next action each time a view changes, and the preview's page table keeps
// its numbers whole. Every step leaves a screenshot in the output folder.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "fixtures/sample_sections.h"
#include "platform/gtk/web_window.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

using nlohmann::json;

// The tint that the compiled-in manifest gives focus outlines.
constexpr int kTint[3] = {0x7a, 0x3f, 0x9d};

class KeyboardUserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = WindowHarness::output_folder() / "KeyboardUserTest";
    fs::remove_all(home);
    fs::create_directories(home);
    // The chooser's idea of the home folder; set before GTK first asks.
    ::setenv("HOME", home.c_str(), 1);
    harness = new WindowHarness(/*native_dialogs=*/true);
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(have_xdotool()) << "the key presses need xdotool";
    ASSERT_NE(harness->app().main_window(), nullptr);
  }

  static WindowDriver& driver() { return harness->driver(); }
  static json run(const std::string& body) { return harness->run(body); }
  static void wait_for(const std::string& expression) {
    harness->wait_for(expression, std::chrono::seconds(60));
  }
  static void keys(std::vector<std::string> names) {
    names.insert(names.begin(), {"xdotool", "key", "--delay", "60"});
    auto ran = driver().run_program(names);
    ASSERT_TRUE(ran) << ran.error();
    driver().pump(std::chrono::milliseconds(150));
  }
  static void focus_window(GtkWindow* window) {
    auto ran = driver().run_program({"xdotool", "windowfocus", "--sync", x11_window_id(window)});
    ASSERT_TRUE(ran) << ran.error();
    driver().pump(std::chrono::milliseconds(150));
  }

  static void tab_to(const std::string& id) {
    harness->tab_to(id, [] { keys({"Tab"}); });
  }

  // The file chooser once it is shown and has listed its folder.
  static GtkWindow* chooser() {
    GtkWindow* found = harness->shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (found) driver().pump(std::chrono::milliseconds(800));
    return found;
  }

  // The whole screen, dialogs included, as a person sees it.
  static fs::path screen(const std::string& name) {
    return harness->screen_shot("keyboard-user-" + name + ".png");
  }
  // The window alone, in page coordinates.
  static fs::path window_shot(const std::string& name) {
    return harness->window_shot("keyboard-user-" + name + ".png");
  }

  // Whether the focused element shows the tint outline, 2px wide and 2px
  // off its box, on its left edge: the ring a person sees.
  static void expect_focus_ring(const std::string& id, const std::string& shot_name) {
    ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement?.id === " + json(id).dump()));
    EXPECT_EQ(run("return document.activeElement.matches(':focus-visible');"), true)
        << "#" << id << " has the focus but not visibly";
    const json box =
        run("const r = document.activeElement.getBoundingClientRect();"
            "return {x: Math.ceil(r.left - 4), y: Math.round((r.top + r.bottom) / 2)};");
    const fs::path png = window_shot(shot_name);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "cannot read") << " " << png;
    const int x = box["x"].get<int>(), y = box["y"].get<int>();
    ASSERT_TRUE(x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(pixbuf) &&
                y < gdk_pixbuf_get_height(pixbuf))
        << x << "," << y;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    int off = 0;
    for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(p[c] - kTint[c]));
    g_object_unref(pixbuf);
    EXPECT_LE(off, 2) << "no focus ring left of #" << id << ": rgb(" << int{p[0]} << ", "
                      << int{p[1]} << ", " << int{p[2]} << ") at " << x << "," << y;
  }

  static WindowHarness* harness;
  static fs::path home;
};
WindowHarness* KeyboardUserTest::harness = nullptr;
fs::path KeyboardUserTest::home;

TEST_F(KeyboardUserTest, ChoosesALatin1NamedSectionAndPreviewsItWithKeysAlone) {
  // Thirteen pages with titles and texts no line can hold.
  std::vector<fixtures::PageSpec> pages;
  for (int n = 1; n <= 13; ++n) {
    pages.push_back({"Page" + std::string(160, 'W') + std::to_string(n),
                     {"Text" + std::string(200, 'm') + std::to_string(n)}});
  }
  const fs::path section = home / "caf\xE9.one";
  ASSERT_TRUE(fixtures::write_file(section, fixtures::revision_store_with_pages(pages)));
  // What the filter leaves out, under both kinds of name.
  std::ofstream(home / "caf\xE9.txt") << "not a section";
  std::ofstream(home / "notes.txt") << "not a section";

  harness->open_page("/index.html");
  wait_for("document.getElementById('dropzone') !== null");
  focus_window(harness->app().main_window()->gtk_window());

  // Return on the drop zone opens the chooser at home, on "Supported files".
  tab_to("dropzone");
  keys({"Return"});
  GtkWindow* dialog = chooser();
  ASSERT_NE(dialog, nullptr) << "Return on the drop zone opened no chooser";
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Supported files");
  focus_window(dialog);
  screen("01-chooser");

  // The list holds the section alone: the first row, taken with Return.
  keys({"Home"});
  gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  EXPECT_EQ(selected ? std::string(selected) : std::string("(nothing)"), section.string())
      << "the section is not listed first under \"Supported files\"";
  g_free(selected);
  keys({"Down"});
  selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  EXPECT_EQ(selected ? std::string(selected) : std::string("(nothing)"), section.string())
      << "Down left the section: the list holds more than it";
  g_free(selected);
  screen("02-section-selected");
  keys({"Return"});

  // The page shows the name as it can (the byte as U+FFFD), and the focus
  // is on the scan button, visibly.
  const std::string shown = (home / "caf\xEF\xBF\xBD.one").string();
  ASSERT_NO_FATAL_FAILURE(wait_for("document.querySelector('#dropzone .chosen')?.textContent === " +
                                   json(shown).dump()));
  focus_window(harness->app().main_window()->gtk_window());
  ASSERT_NO_FATAL_FAILURE(expect_focus_ring("scan-btn", "03-chosen-focus-on-scan"));

  // Return previews the file itself: its own bytes were read.
  keys({"Return"});
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('reset-btn') !== null"));
  EXPECT_EQ(run("return document.querySelector('.headline').textContent.split(',')[0];"),
            "Read \xE2\x80\x9C"
            "caf\xEF\xBF\xBD.one\xE2\x80\x9D: 13 pages");

  // Every page number on one line, up to six digits; the titles and texts
  // beside them wrap, and nothing runs past its card.
  const std::string measure =
      "const table = document.querySelector('.preview-section table');"
      "table.scrollIntoView({block: 'center'});"
      "const lines = (cell) => { const r = document.createRange(); r.selectNodeContents(cell);"
      "  return new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size; };"
      "const rows = [...table.tBodies[0].rows];"
      "const card = table.closest('.card').getBoundingClientRect();"
      "const high = (cell) => { const r = document.createRange(); r.selectNodeContents(cell);"
      "  return r.getBoundingClientRect().height <= parseFloat(getComputedStyle(cell).lineHeight); "
      "};"
      "return {numbers: rows.map((tr) => [tr.cells[0].textContent, lines(tr.cells[0])]),"
      "        oneLineHigh: rows.every((tr) => high(tr.cells[0])),"
      "        titles: rows.map((tr) => lines(tr.cells[1])),"
      "        texts: rows.map((tr) => lines(tr.cells[2])),"
      "        tableInCard: table.getBoundingClientRect().right <= card.right,"
      "        pageWide: document.documentElement.scrollWidth <="
      "                  document.documentElement.clientWidth};";
  json seen = run(measure);
  std::vector<json> one_line;
  for (int n = 1; n <= 12; ++n) one_line.push_back(json::array({std::to_string(n), 1}));
  EXPECT_EQ(seen["numbers"], json(one_line));
  EXPECT_EQ(seen["oneLineHigh"], true);
  for (const char* column : {"titles", "texts"}) {
    for (const auto& count : seen[column]) EXPECT_GT(count.get<int>(), 1) << column;
  }
  EXPECT_EQ(seen["tableInCard"], true);
  EXPECT_EQ(seen["pageWide"], true);
  // The two-digit numbers, where the last rows end.
  run("const rows = document.querySelector('.preview-section table').tBodies[0].rows;"
      "rows[rows.length - 1].scrollIntoView({block: 'end'}); return null;");
  window_shot("04-page-numbers");
  // Six digits in the same table, laid out again.
  run("for (const tr of document.querySelector('.preview-section table').tBodies[0].rows)"
      "  tr.cells[0].textContent = String(987654 + tr.rowIndex); return null;");
  seen = run(measure);
  for (const auto& number : seen["numbers"]) {
    EXPECT_EQ(number[0].get<std::string>().size(), 6u);
    EXPECT_EQ(number[1], 1) << number[0];
  }
  EXPECT_EQ(seen["oneLineHigh"], true);
  EXPECT_EQ(seen["tableInCard"], true);
  window_shot("05-six-digit-numbers");

  // "Preview another file" from the keyboard: the drop zone takes the focus.
  tab_to("reset-btn");
  keys({"Return"});
  ASSERT_NO_FATAL_FAILURE(wait_for("document.querySelector('#dropzone .icon') !== null"));
  ASSERT_NO_FATAL_FAILURE(expect_focus_ring("dropzone", "06-reset-focus-on-dropzone"));
}

}  // namespace
}  // namespace vellorin::window_testing
