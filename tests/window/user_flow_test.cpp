// The window as a user meets it: the program's own page, its buttons clicked
// with the pointer (xdotool, through the X server), the scripted dialogs
// answering, the real commands and engine behind them, and files dragged in
// from another window. Every step leaves a screenshot in the output folder.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/paths.h"
#include "fixtures/sample_sections.h"
#include "imaging/picture.h"
#include "imaging/picture_encoder.h"
#include "platform/gtk/web_window.h"
#include "shell/integrity_check.h"
#include "support/scratch_folder.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

using nlohmann::json;
using vellorin::testing::names_in;
using vellorin::testing::read_whole_file;

// A picture with a gradient, so a thumbnail of it is more than one colour.
imaging::Picture gradient(std::uint32_t width, std::uint32_t height) {
  imaging::Picture picture = imaging::make_picture(width, height, imaging::PixelLayout::Rgb, 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = picture.pixels.data() + (std::size_t{y} * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 200 : 60);
    }
  }
  return picture;
}

// The shell's refusal of a folder that already holds "keep-me.txt".
const std::string kFolderRefusal =
    "That folder already has something in it (for example \u201ckeep-me.txt\u201d), and saving "
    "here would write over files with the same names. Nothing has been changed. Choose an empty "
    "folder \u2014 a brand-new one is perfect \u2014 or confirm you're happy to write into this "
    "one.";

struct Rgb {
  int r, g, b;
  friend std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
  }
};

class Screenshot {
 public:
  explicit Screenshot(const fs::path& png) {
    GError* error = nullptr;
    pixbuf_ = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf_) ADD_FAILURE() << (error ? error->message : "cannot read") << " " << png;
    if (error) g_error_free(error);
  }
  ~Screenshot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  bool ok() const { return pixbuf_ != nullptr; }
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                      x * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2]};
  }

 private:
  GdkPixbuf* pixbuf_ = nullptr;
};

int distance(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class UserFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per suite: ctest may run the suites side by side.
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    folder = WindowHarness::output_folder() / (suite ? suite->name() : "user-flow");
    fs::remove_all(folder);
    fs::create_directories(folder);
    harness = new WindowHarness(false, gate.gated_commands());
  }
  static void TearDownTestSuite() {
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
  static std::string text_of(const std::string& selector) {
    auto text = run("const el = document.querySelector(" + json(selector).dump() +
                    "); return el ? el.textContent : null;");
    return text.is_string() ? text.get<std::string>() : "<" + selector + " is missing>";
  }
  static void wait_for(const std::string& expression,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    harness->wait_for(expression, limit);
  }

  // Runs xdotool while the main loop turns: a drag from a window of this
  // process needs the loop to answer the drop.
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto ran = driver().run_program(args, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.error();
  }

  static std::pair<int, int> screen_point(const std::string& selector) {
    return harness->screen_point(selector);
  }
  static void click(const std::string& selector) { harness->click(selector); }

  static fs::path shot(const std::string& name) {
    return harness->window_shot("user-flow-" + name + ".png");
  }

  static void choose(const fs::path& path) { harness->choose(path); }

  static void preview() {
    click("#scan-btn");
    wait_for("document.querySelector('.tallies, .friendly-error') !== null",
             std::chrono::seconds(60));
  }

  // Expects every line of text of `selector` to lie inside the content box
  // of its nearest `within`, and neither that box nor the page to scroll
  // sideways.
  static void expect_inside(const std::string& selector, const std::string& within) {
    const json fit =
        run("const el = document.querySelector(" + json(selector).dump() +
            ");\n"
            "if (!el) return {missing: true};\n"
            "const box = el.closest(" +
            json(within).dump() +
            ");\n"
            "const b = box.getBoundingClientRect(), s = getComputedStyle(box);\n"
            "const left = b.left + parseFloat(s.paddingLeft) - 0.5;\n"
            "const right = b.right - parseFloat(s.paddingRight) + 0.5;\n"
            "const text = document.createRange();\n"
            "text.selectNodeContents(el);\n"
            "const outside = [...text.getClientRects()].filter((r) => r.left < left || r.right > "
            "right).map((r) => [r.left, r.right]);\n"
            "const block = el.closest('p, div');\n"
            "const root = document.documentElement;\n"
            "return {missing: false, lines: text.getClientRects().length, outside, box: [left, "
            "right],\n"
            "        blockScrolls: block.scrollWidth > block.clientWidth,\n"
            "        boxScrolls: box.scrollWidth > box.clientWidth,\n"
            "        pageScrolls: root.scrollWidth > root.clientWidth};");
    EXPECT_EQ(fit["missing"], false) << selector;
    EXPECT_EQ(fit["outside"], json::array()) << selector << " runs past " << within << ": " << fit;
    EXPECT_EQ(fit["blockScrolls"], false) << selector << ": " << fit;
    EXPECT_EQ(fit["boxScrolls"], false) << selector << ": " << fit;
    EXPECT_EQ(fit["pageScrolls"], false) << selector << ": " << fit;
  }

  static WindowHarness* harness;
  static fs::path folder;
  static RunGate gate;
};
WindowHarness* UserFlowTest::harness = nullptr;
fs::path UserFlowTest::folder;
RunGate UserFlowTest::gate;

TEST_F(UserFlowTest, ChoosePreviewExportRevealAndReset) {
  // A section with two pages, a PNG and a JPEG.
  // Larger than the 240-pixel box, so the preview run writes reduced copies.
  auto png = imaging::encode_png(gradient(600, 300));
  auto jpeg = imaging::encode_jpeg(gradient(480, 640), imaging::JpegSettings{95, true});
  ASSERT_TRUE(png && jpeg);
  const fs::path section = folder / "Garden Notes.one";
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::package_with_pages({{"Seeds to order", {"Tomatoes", "Sweet peas"}},
                                             {"Shed", {"Fix the door before winter"}}},
                                            {*png, *jpeg})));
  const std::string section_before = read_whole_file(section);

  // 1. Choose it through the dialog.
  choose(section);
  const auto requests = harness->dialogs().requests();
  ASSERT_FALSE(requests.empty());
  ASSERT_TRUE(requests.back().open);
  EXPECT_FALSE(requests.back().open->directory);
  ASSERT_EQ(requests.back().open->filters.size(), 1u);
  EXPECT_EQ(requests.back().open->filters[0].name, "Supported files");
  EXPECT_EQ(run("return document.getElementById('scan-btn').disabled;"), false);
  shot("01-chosen");

  // 2. Preview: tallies, pages, pictures and the integrity card.
  preview();
  ASSERT_EQ(run("return document.querySelector('.friendly-error') === null;"), true)
      << text_of("main");
  EXPECT_EQ(text_of(".step-label"), "Step 2 · Your free preview");
  // 45 characters: the three paragraphs and the line break between the first two.
  EXPECT_EQ(
      run("return [...document.querySelectorAll('.tally')].map("
          "(t) => t.querySelector('.n').textContent + ' ' + t.querySelector('.lbl').textContent);"),
      json({"2 pages", "45 characters of text", "2 attachments"}));
  EXPECT_EQ(
      run("return [...document.querySelector('.preview-section table').tBodies[0].rows].map("
          "(tr) => [...tr.cells].map((td) => td.textContent));"),
      json({{"1", "Seeds to order", "Tomatoes"}, {"2", "Shed", "Fix the door before winter"}}));
  // Real thumbnails, decoded by the web view.
  wait_for(
      "[...document.querySelectorAll('.proof-gallery img')].every("
      "(img) => img.complete && img.naturalWidth > 0)");
  const json pictures =
      run("return [...document.querySelectorAll('.proof-gallery figure')].map((f) => {"
          "  const img = f.querySelector('img');"
          "  return {jpeg: img.src.startsWith('data:image/jpeg;base64,'), w: img.naturalWidth,"
          "          h: img.naturalHeight, alt: img.alt, ratio: f.style.aspectRatio,"
          "          box: Math.round(f.getBoundingClientRect().width)}; });");
  ASSERT_EQ(pictures.size(), 2u) << pictures;
  EXPECT_EQ(pictures[0], (json{{"jpeg", true},
                               {"w", 240},
                               {"h", 120},
                               {"alt", "Picture 1 of 2 recovered from your notes"},
                               {"ratio", "240 / 120"},
                               {"box", pictures[0]["box"]}}));
  EXPECT_EQ(pictures[1], (json{{"jpeg", true},
                               {"w", 180},
                               {"h", 240},
                               {"alt", "Picture 2 of 2 recovered from your notes"},
                               {"ratio", "180 / 240"},
                               {"box", pictures[1]["box"]}}));
  for (const auto& picture : pictures) EXPECT_LE(picture["box"].get<int>(), 160) << picture;
  EXPECT_EQ(text_of(".proof-block h3"), "Your pictures — here they are");

  const auto digest = shell::hash_file_sha256(section);
  ASSERT_TRUE(digest);
  EXPECT_EQ(text_of(".integrity-card h2"),
            "\u2713 Your original is untouched \u2014 checksum verified (SHA-256 " +
                digest->substr(0, 12) + "\u2026 identical before and after the scan).");
  shot("02a-preview-top");
  screen_point(".proof-block");
  shot("02b-preview-pictures");
  screen_point(".export-card");
  shot("02c-preview-export-card");

  // 3. Export into a folder that holds a file: "No", then an empty folder.
  const fs::path occupied = folder / "Occupied";
  const fs::path empty = folder / "Fresh";
  fs::create_directories(occupied);
  fs::create_directories(empty);
  std::ofstream(occupied / "keep-me.txt") << "mine, not the export's\n";
  const std::size_t asked_before = harness->dialogs().requests().size();
  harness->dialogs().queue_path(occupied.string());
  harness->dialogs().queue_answer("No");
  harness->dialogs().queue_path(empty.string());
  click("#export-btn");
  wait_for("document.querySelector('.done-banner') !== null", std::chrono::seconds(60));

  const auto asked = harness->dialogs().requests();
  ASSERT_EQ(asked.size(), asked_before + 3);
  ASSERT_TRUE(asked[asked_before].open);
  EXPECT_TRUE(asked[asked_before].open->directory);
  ASSERT_TRUE(asked[asked_before + 1].message);
  EXPECT_EQ(asked[asked_before + 1].message->message,
            kFolderRefusal + "\n\nSave into this folder anyway?");
  EXPECT_EQ(asked[asked_before + 1].message->kind, "warning");
  EXPECT_EQ(asked[asked_before + 1].message->buttons, (std::vector<std::string>{"Yes", "No"}));
  ASSERT_TRUE(asked[asked_before + 2].open);
  EXPECT_TRUE(asked[asked_before + 2].open->directory);

  EXPECT_EQ(text_of(".done-banner"), "\u2713 Exported \u2014 and your original is still untouched");
  EXPECT_EQ(text_of(".done-banner + .hint strong"), empty.string());
  shot("03-done");

  EXPECT_EQ(names_in(occupied), std::vector<std::string>{"keep-me.txt"});
  const auto written = names_in(empty);
  for (const char* name : {"index.html", "recovered-notes.txt", "attachments"}) {
    EXPECT_NE(std::find(written.begin(), written.end(), name), written.end())
        << name << " is missing from " << json(written);
  }
  EXPECT_EQ(names_in(empty / "attachments"),
            (std::vector<std::string>{"attachment-001.png", "attachment-002.jpg"}));
  EXPECT_EQ(read_whole_file(empty / "attachments" / "attachment-001.png"),
            std::string(png->begin(), png->end()));
  EXPECT_EQ(read_whole_file(empty / "attachments" / "attachment-002.jpg"),
            std::string(jpeg->begin(), jpeg->end()));
  const std::string notes = read_whole_file(empty / "recovered-notes.txt");
  for (const char* line : {"Seeds to order", "Sweet peas", "Fix the door before winter"}) {
    EXPECT_NE(notes.find(line), std::string::npos) << line << " not in\n" << notes;
  }
  EXPECT_NE(read_whole_file(empty / "index.html").find("Seeds to order"), std::string::npos);

  // 4. Again into the occupied folder, this time answering "Yes".
  click(".done-banner ~ .actions #reset-btn");
  wait_for("document.querySelector('#dropzone .chosen') === null");
  choose(section);
  preview();
  ASSERT_EQ(run("return document.querySelector('.tallies') !== null;"), true);
  const std::size_t asked_again = harness->dialogs().requests().size();
  harness->dialogs().queue_path(occupied.string());
  harness->dialogs().queue_answer("Yes");
  click("#export-btn");
  wait_for("document.querySelector('.done-banner') !== null", std::chrono::seconds(60));
  EXPECT_EQ(harness->dialogs().requests().size(), asked_again + 2);
  EXPECT_EQ(text_of(".done-banner + .hint strong"), occupied.string());
  shot("04-done-into-occupied-folder");
  EXPECT_EQ(read_whole_file(occupied / "keep-me.txt"), "mine, not the export's\n");
  const auto beside = names_in(occupied);
  for (const char* name : {"keep-me.txt", "index.html", "recovered-notes.txt", "attachments"}) {
    EXPECT_NE(std::find(beside.begin(), beside.end(), name), beside.end())
        << name << " is missing from " << json(beside);
  }
  EXPECT_EQ(names_in(occupied / "attachments"), names_in(empty / "attachments"));

  // 5. Reveal: the file browser is asked for exactly that folder.
  EXPECT_TRUE(harness->file_browser().opened().empty());
  click("#reveal-btn");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (harness->file_browser().opened().empty() && std::chrono::steady_clock::now() < deadline) {
    driver().pump(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(harness->file_browser().opened(), std::vector<std::string>{occupied.string()});
  EXPECT_EQ(run("return document.querySelector('.done-banner') !== null;"), true);

  // 6. Reset: the input card is empty again.
  click("#reset-btn");
  wait_for("document.getElementById('dropzone') !== null");
  EXPECT_EQ(run("return document.querySelector('#dropzone .chosen') === null;"), true);
  EXPECT_EQ(text_of("#dropzone strong"), "Choose your OneNote section file");
  EXPECT_EQ(run("return document.getElementById('scan-btn').disabled;"), true);
  EXPECT_EQ(text_of("#drop-msg"), "");
  shot("06-reset");

  // Nothing the user did changed the section.
  EXPECT_EQ(read_whole_file(section), section_before);
}

TEST_F(UserFlowTest, AFileThatIsNoSectionGetsTheFriendlyErrorCard) {
  // A text document renamed to .one, long enough to have a header to check.
  const fs::path not_a_section = folder / "Holiday.one";
  {
    std::ofstream out(not_a_section);
    for (int i = 0; i < 100; ++i) out << "Day " << i << ": swim, read, eat ice cream.\n";
  }
  choose(not_a_section);
  preview();
  EXPECT_EQ(text_of(".friendly-error h2"),
            "Sorry \u2014 I can't open this one yet, and don't worry, I haven't touched your "
            "original.");
  EXPECT_EQ(text_of(".friendly-error p"),
            "This file doesn't look like a OneNote section inside \u2014 it may have been "
            "renamed, truncated, or only partly downloaded from OneDrive.");
  EXPECT_EQ(text_of(".friendly-error p strong"),
            "Your original file is exactly as it was \u2014 nothing has been changed.");
  EXPECT_EQ(text_of("#reset-btn"), "Try a different file");
  shot("07a-not-a-section");
  click("#reset-btn");
  wait_for("document.querySelector('#dropzone .chosen') === null");
}

// ---- names that are not UTF-8 ------------------------------------------------

// A name as the page shows it: each byte that is not UTF-8 as U+FFFD. The
// page holds the name itself and hands it back to the commands unchanged.
std::string as_shown(const fs::path& path) { return base::path_to_text(path); }

TEST_F(UserFlowTest, ASectionNamedInLatin1PreviewsExportsAndReveals) {
  // "café.one" and "Sauvegarde été" as a Latin-1 system writes them.
  const fs::path section = folder / "caf\xE9.one";
  const fs::path export_folder = folder / "Sauvegarde \xE9t\xE9";
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::package_with_pages({{"Menu", {"Croissants", "Caf\xC3\xA9 au lait"}}})));
  const std::string section_before = read_whole_file(section);

  harness->dialogs().queue_path(section.native());
  click("#dropzone");
  wait_for("document.querySelector('#dropzone .chosen') !== null");
  EXPECT_EQ(text_of("#dropzone .chosen"), as_shown(section));
  shot("11a-latin1-chosen");

  preview();
  ASSERT_EQ(run("return document.querySelector('.friendly-error') === null;"), true)
      << text_of("main");
  EXPECT_EQ(run("return [...document.querySelector('.preview-section table').tBodies[0].rows].map("
                "(tr) => [...tr.cells].map((td) => td.textContent));"),
            json({{"1", "Menu", "Croissants"}}));
  const auto digest = shell::hash_file_sha256(section);
  ASSERT_TRUE(digest);
  EXPECT_EQ(text_of(".integrity-card h2"),
            "\u2713 Your original is untouched \u2014 checksum verified (SHA-256 " +
                digest->substr(0, 12) + "\u2026 identical before and after the scan).");
  shot("11b-latin1-preview");

  fs::create_directories(export_folder);
  harness->dialogs().queue_path(export_folder.native());
  click("#export-btn");
  wait_for("document.querySelector('.done-banner') !== null", std::chrono::seconds(60));
  EXPECT_EQ(text_of(".done-banner + .hint strong"), as_shown(export_folder));
  EXPECT_TRUE(fs::exists(export_folder / "index.html"));
  EXPECT_NE(read_whole_file(export_folder / "recovered-notes.txt").find("Croissants"),
            std::string::npos);
  shot("11c-latin1-exported");

  const std::size_t opened_before = harness->file_browser().opened().size();
  click("#reveal-btn");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (harness->file_browser().opened().size() == opened_before &&
         std::chrono::steady_clock::now() < deadline) {
    driver().pump(std::chrono::milliseconds(20));
  }
  const auto opened = harness->file_browser().opened();
  ASSERT_EQ(opened.size(), opened_before + 1);
  EXPECT_EQ(opened.back(), export_folder.native());

  EXPECT_EQ(read_whole_file(section), section_before);
  click("#reset-btn");
  wait_for("document.getElementById('dropzone') !== null");
}

// ---- long paths and texts -------------------------------------------------------

TEST_F(UserFlowTest, LongPathsAndErrorTextsWrapInsideTheirCards) {
  // Paths without a space, as deep folders make them: the web view breaks
  // neither at "/" nor at "_".
  const std::string deep =
      "OneDrive/Documents/Notebooks/Archive/2019/Projects/ClientAccounts/Meetings/Quarterly/"
      "Reviews/Drafts";
  fs::create_directories(folder / deep);
  const fs::path section = folder / deep / "Section_backup_copy.one";
  ASSERT_GE(section.string().size(), 150u);
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::package_with_pages({{"Quarterly review", {"Figures", "Actions"}}})));

  choose(section);
  expect_inside("#dropzone .chosen", "section.card");

  // The working card, held open while the run waits at the gate.
  gate.close();
  click("#scan-btn");
  wait_for("document.querySelector('.spinner') !== null");
  EXPECT_EQ(text_of("main .hint strong"), section.string());
  expect_inside("main .hint strong", "section.card");
  shot("09a-working-long-path");
  gate.open();
  wait_for("document.querySelector('.tallies') !== null", std::chrono::seconds(60));

  // The done card with a long export folder.
  const fs::path out =
      folder /
      "Exports/Recovered_from_OneDrive/Documents_Notebooks_Archive_2019/"
      "Projects_ClientAccounts_Meetings_Quarterly_Reviews_Drafts_Section_backup_copy";
  harness->dialogs().queue_path(out.string());
  click("#export-btn");
  wait_for("document.querySelector('.done-banner') !== null", std::chrono::seconds(60));
  EXPECT_EQ(text_of(".done-banner + .hint strong"), out.string());
  expect_inside(".done-banner + .hint strong", "section.card");
  shot("09b-done-long-folder");

  // The generic error card with a long text: the file went away before the
  // preview started, and the shell's refusal names it.
  click("#reset-btn");
  wait_for("document.querySelector('#dropzone .chosen') === null");
  const fs::path gone = folder / deep / "Section_backup_copy_that_was_moved_away_meanwhile.one";
  ASSERT_TRUE(fixtures::write_file(gone, fixtures::package_with_pages({{"Gone", {"soon"}}})));
  choose(gone);
  fs::remove(gone);
  click("#scan-btn");
  wait_for("document.querySelector('.friendly-error') !== null", std::chrono::seconds(60));
  EXPECT_EQ(text_of(".friendly-error p"),
            "In plain terms: the vellor tool couldn't start (The chosen item no longer exists: " +
                gone.string() + ").");
  expect_inside(".friendly-error p", ".friendly-error");
  shot("09c-error-long-text");
  click("#reset-btn");
  wait_for("document.querySelector('#dropzone .chosen') === null");
}

// With no answer to the overwrite question (the scripted dialog has none
// queued, so the question is refused), the export stops on the error card.
TEST_F(UserFlowTest, ARefusedOverwriteQuestionEndsOnTheErrorCard) {
  const fs::path section = folder / "Asked.one";
  ASSERT_TRUE(fixtures::write_file(section, fixtures::package_with_pages({{"Asked", {"twice"}}})));
  const fs::path occupied = folder / "Occupied-unanswered";
  fs::create_directories(occupied);
  std::ofstream(occupied / "keep-me.txt") << "mine\n";
  choose(section);
  preview();
  harness->dialogs().queue_path(occupied.string());
  click("#export-btn");
  wait_for("document.querySelector('.friendly-error') !== null", std::chrono::seconds(60));
  const std::string shown = text_of(".friendly-error p");
  EXPECT_TRUE(shown.starts_with("In plain terms: the export couldn't run (")) << shown;
  EXPECT_EQ(text_of("#reset-btn"), "Start over");
  EXPECT_EQ(names_in(occupied), std::vector<std::string>{"keep-me.txt"});
  shot("10-overwrite-question-refused");
  click("#reset-btn");
  wait_for("document.querySelector('#dropzone .chosen') === null");
}

// ---- files dragged in from another window ------------------------------------

void offer_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer raw) {
  gtk_selection_data_set_uris(data, static_cast<gchar**>(raw));
}

// A small window at the top-left corner of the screen that offers `files`
// when dragged from.
GtkWidget* drag_source(const std::vector<fs::path>& files) {
  gchar** uris = g_new0(gchar*, files.size() + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    uris[i] = g_filename_to_uri(files[i].c_str(), nullptr, nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag us"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_object_set_data_full(G_OBJECT(box), "uris", uris, reinterpret_cast<GDestroyNotify>(g_strfreev));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_uris), uris);
  gtk_widget_show_all(window);
  return window;
}

class DroppedFilesTest : public UserFlowTest {
 protected:
  // Drags `files` from the source window onto the drop zone and lets go.
  // On a busy machine the synthetic gesture itself may not become a drag (the
  // source sees the motion too late); it is made again only when no drop
  // reached the web view at all, so a drop that reached the window and
  // was lost on the way to the page still fails the test.
  static void drop_on_zone(const std::vector<fs::path>& files) {
    // The page subscribes to the drag events after it has started; a drop
    // made before that is lost by no fault of the window.
    ASSERT_TRUE(page_listens_for_drags()) << "the page never subscribed to the drag events";
    GtkWidget* source = drag_source(files);
    // An emission hook sees every drop on the view, whatever its handlers
    // then do with the signal.
    struct Drops {
      gpointer view;
      int count = 0;
    } drops{harness->app().main_window()->web_view()};
    const guint drag_drop = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        drag_drop, 0,
        +[](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
          auto* seen = static_cast<Drops*>(data);
          if (n > 0 && g_value_peek_pointer(&values[0]) == seen->view) ++seen->count;
          return TRUE;
        },
        &drops, nullptr);
    for (int attempt = 0; attempt < 3 && drops.count == 0; ++attempt) {
      driver().pump(std::chrono::milliseconds(500));
      drag_to_zone();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (drops.count == 0 && std::chrono::steady_clock::now() < deadline) {
        driver().pump(std::chrono::milliseconds(50));
      }
    }
    g_signal_remove_emission_hook(drag_drop, hook);
    EXPECT_GT(drops.count, 0) << "the drag never reached the window";
    driver().pump(std::chrono::milliseconds(500));
    gtk_widget_destroy(source);
  }

  // How many of the page's listeners hear `event`.
  static std::size_t listeners(std::string_view event) {
    return harness->app().events().deliveries("main", "main", event, {{"type", "x"}}).size();
  }

  // Waits until the page shown has subscribed to all four drag events: it
  // subscribes to them in turn, "drag-leave" last. Every load empties the
  // listeners, so those there are the shown page's own.
  static bool page_listens_for_drags() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listeners("vellorin://drag-leave") == 0 && std::chrono::steady_clock::now() < deadline) {
      driver().pump(std::chrono::milliseconds(20));
    }
    return listeners("vellorin://drag-leave") > 0;
  }

  // One press, drag and release from the source window onto the drop zone.
  static void drag_to_zone() {
    auto [x, y] = screen_point("#dropzone");
    const std::string tx = std::to_string(x), ty = std::to_string(y);
    xdotool({"mousemove",
             "60",
             "60",
             "sleep",
             "0.3",
             "mousedown",
             "1",
             "sleep",
             "0.3",
             "mousemove",
             "70",
             "70",
             "sleep",
             "0.2",
             "mousemove",
             "90",
             "90",
             "sleep",
             "0.3",
             "mousemove",
             std::to_string(x - 40),
             std::to_string(y - 20),
             "sleep",
             "0.3",
             "mousemove",
             tx,
             ty,
             "sleep",
             "0.3",
             "mousemove",
             std::to_string(x + 5),
             ty,
             "sleep",
             "0.5",
             "mouseup",
             "1"});
  }
};

TEST_F(DroppedFilesTest, APictureDroppedWithASectionLeavesTheSectionChosen) {
  const fs::path photo = folder / "Photo.JPG";
  const fs::path section = folder / "Dropped Notes.one";
  std::ofstream(photo) << "a picture, supposedly";
  ASSERT_TRUE(fixtures::write_file(section, fixtures::package_with_pages({{"Dropped", {"in"}}})));

  // The picture alone is refused and explained.
  drop_on_zone({photo});
  wait_for("document.querySelector('#drop-msg .drop-msg') !== null");
  EXPECT_EQ(run("return document.querySelector('#drop-msg .drop-msg').className;"),
            "drop-msg warn");
  EXPECT_EQ(text_of("#drop-msg"),
            "\u201cPhoto.JPG\u201d is a .jpg file. Vellorin reads .one or .onetoc2 files \u2014 "
            "drop one of those and it'll open straight away.");
  EXPECT_EQ(run("return document.querySelector('#dropzone .chosen') === null;"), true);
  shot("07b-dropped-picture-refused");

  // With a section behind it, the section is taken, by its full path.
  drop_on_zone({photo, section});
  wait_for("document.querySelector('#dropzone .chosen') !== null");
  EXPECT_EQ(text_of("#dropzone .chosen"), section.string());
  EXPECT_EQ(run("return document.querySelector('#drop-msg .drop-msg').className;"),
            "drop-msg info");
  EXPECT_EQ(text_of("#drop-msg"),
            "You dropped 2 files \u2014 this one is the .one one, so that's the one being used: "
            "\u201cDropped Notes.one\u201d.");
  EXPECT_EQ(run("return document.activeElement && document.activeElement.id;"), "dropzone");
  EXPECT_EQ(run("return document.getElementById('scan-btn').disabled;"), false);
  EXPECT_EQ(run("return location.href;"), "vellorin://localhost/index.html");
  shot("07c-dropped-picture-and-section");
}

TEST_F(DroppedFilesTest, ASectionNamedInLatin1IsTakenWhenDropped) {
  const fs::path section = folder / "Dropped caf\xE9.one";
  ASSERT_TRUE(
      fixtures::write_file(section, fixtures::package_with_pages({{"Dropped", {"Latin-1"}}})));
  drop_on_zone({section});
  wait_for("document.querySelector('#dropzone .chosen') !== null");
  EXPECT_EQ(text_of("#dropzone .chosen"), as_shown(section));
  preview();
  ASSERT_EQ(run("return document.querySelector('.friendly-error') === null;"), true)
      << text_of("main");
  EXPECT_EQ(run("return [...document.querySelector('.preview-section table').tBodies[0].rows].map("
                "(tr) => [...tr.cells].map((td) => td.textContent));"),
            json({{"1", "Dropped", "Latin-1"}}));
  shot("11d-latin1-dropped-preview");
  click("#reset-btn");
  wait_for("document.getElementById('dropzone') !== null");
}

// ---- the drawn input card -----------------------------------------------------

TEST_F(UserFlowTest, TheInputCardIsDrawnInTheStyleSheetsColours) {
  // Keyboard focus on the zone shows the tint outline.
  auto [x, y] = screen_point("#dropzone");
  xdotool({"mousemove", std::to_string(x), std::to_string(y - 300)});
  run("document.activeElement?.blur(); return null;");
  xdotool({"key", "Tab"});
  wait_for("document.activeElement?.id === 'dropzone'", std::chrono::seconds(5));
  driver().pump(std::chrono::milliseconds(300));
  const fs::path png = shot("08-input-card-focused");

  const json rects =
      run("const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect();"
          "  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; };"
          "return {card: box('section.card'), zone: box('#dropzone'), label: box('.step-label'),"
          "        endorsement: box('.endorsement b'), main: box('main'),"
          "        focusVisible: document.querySelector('#dropzone').matches(':focus-visible')};");
  Screenshot pixels(png);
  ASSERT_TRUE(pixels.ok());
  const auto& card = rects["card"];
  const auto& zone = rects["zone"];
  const auto mid = [](const json& r, const char* a, const char* b) {
    return static_cast<int>((r[a].get<double>() + r[b].get<double>()) / 2);
  };
  const Rgb paper{0xf7, 0xf3, 0xea}, card_colour{0xff, 0xfa, 0xf0}, tint{0x7a, 0x3f, 0x9d},
      gold_soft{0xe8, 0xd3, 0xa3}, gold{0xc9, 0x99, 0x41};

  // The page around the card is paper; the card itself the lighter card colour.
  // Far enough from the card that its shadow has faded.
  const int left_of_card = static_cast<int>(card["left"].get<double>()) - 35;
  EXPECT_LE(distance(pixels.at(left_of_card, mid(card, "top", "bottom")), paper), 1)
      << pixels.at(left_of_card, mid(card, "top", "bottom"));
  EXPECT_LE(distance(pixels.at(5, mid(card, "top", "bottom")), paper), 1);
  const int inside_card = static_cast<int>(card["left"].get<double>()) + 10;
  EXPECT_LE(distance(pixels.at(inside_card, mid(card, "top", "bottom")), card_colour), 1)
      << pixels.at(inside_card, mid(card, "top", "bottom"));

  // The focus outline, 2px wide and 2px off the zone, is the tint.
  if (rects["focusVisible"] == true) {
    const int outline_x = static_cast<int>(std::ceil(zone["left"].get<double>() - 4));
    EXPECT_LE(distance(pixels.at(outline_x, mid(zone, "top", "bottom")), tint), 2)
        << pixels.at(outline_x, mid(zone, "top", "bottom"));
  } else {
    ADD_FAILURE() << "the keyboard focus on the drop zone is not :focus-visible";
  }

  // The dashed border in the soft gold: some pixel along the zone's top edge.
  // Text in the step label reaches the tint, the endorsement's name the gold.
  const auto closest_in = [&](const json& r, const Rgb& wanted, int inset) {
    int best = 255;
    for (int py = static_cast<int>(r["top"].get<double>()) + inset;
         py < static_cast<int>(r["bottom"].get<double>()) - inset; ++py) {
      for (int px = static_cast<int>(r["left"].get<double>()) + inset;
           px < static_cast<int>(r["right"].get<double>()) - inset; ++px) {
        best = std::min(best, distance(pixels.at(px, py), wanted));
      }
    }
    return best;
  };
  const int top = static_cast<int>(std::ceil(zone["top"].get<double>()));
  json top_edge = {{"left", zone["left"].get<double>() + 20},
                   {"right", zone["right"].get<double>() - 20},
                   {"top", top},
                   {"bottom", top + 2}};
  EXPECT_LE(closest_in(top_edge, gold_soft, 0), 2);
  EXPECT_LE(closest_in(rects["label"], tint, 0), 12);
  EXPECT_LE(closest_in(rects["endorsement"], gold, 0), 12);
  // The tint is not used where the style sheet keeps gold.
  EXPECT_GT(closest_in(rects["endorsement"], tint, 0), 30);

  // The badges' dots stay 8px circles, also beside a label that wraps.
  EXPECT_EQ(run("return [...document.querySelectorAll('.safe-badge .dot')].map((d) => {"
                "  const r = d.getBoundingClientRect(); return [r.width, r.height]; });"),
            json({{8, 8}, {8, 8}}));
}

// ---- loading the page again ----------------------------------------------------

TEST_F(DroppedFilesTest, AfterOverlappingReloadsTheLastPageStillTakesDrops) {
  // Each load cancels the lazy import of the bridge in the page it replaces
  // (that page may warn about it on its way out); the page that stays must
  // have subscribed to each drag event exactly once, and hear the drop.
  // Each load has a query of its own: a load cut off by the next one also
  // ends as finished, so the wait for the load may return while an earlier
  // page is still shown, and listening.
  auto* window = harness->app().main_window();
  for (int i = 0; i < 6; ++i) {
    window->load_page("/index.html?load=" + std::to_string(i));
    driver().pump(std::chrono::milliseconds(i * 15));
  }
  ASSERT_TRUE(driver().wait_for_load());
  wait_for("location.search === '?load=5' && document.getElementById('dropzone') !== null");
  ASSERT_TRUE(page_listens_for_drags()) << "the page never subscribed to the drag events";
  // Time for a page on its way out to subscribe once more, which it must not.
  driver().pump(std::chrono::milliseconds(300));
  for (const char* event : {"vellorin://drag-enter", "vellorin://drag-over", "vellorin://drag-drop",
                            "vellorin://drag-leave"}) {
    EXPECT_EQ(listeners(event), 1u) << event;
  }

  const fs::path section = folder / "After Reloads.one";
  ASSERT_TRUE(fixtures::write_file(section, fixtures::package_with_pages({{"Again", {"yes"}}})));
  drop_on_zone({section});
  wait_for("document.querySelector('#dropzone .chosen') !== null");
  EXPECT_EQ(text_of("#dropzone .chosen"), section.string());
  EXPECT_EQ(text_of("#drop-msg"), "");
}

}  // namespace
}  // namespace vellorin::window_testing
