// Choosing with the keyboard only: the real GTK choosers behind the page's
// drop zone and export button, driven by key presses through the X server
// (xdotool). Each chooser must open in a real folder, where a typed path is
// taken with Return.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "fixtures/sample_sections.h"
#include "platform/gtk/web_window.h"
#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

using nlohmann::json;

class KeyboardChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = WindowHarness::output_folder() / "KeyboardChooserTest";
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    // The chooser's idea of the home folder; set before GTK first asks.
    ::setenv("HOME", (folder / "home").c_str(), 1);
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

  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto ran = driver().run_program(args);
    ASSERT_TRUE(ran) << ran.error();
    driver().pump(std::chrono::milliseconds(150));
  }

  static void tab_to(const std::string& id) {
    harness->tab_to(id, [] { xdotool({"key", "Tab"}); });
  }

  // The chooser once it is shown, with the keyboard's focus.
  static GtkWindow* chooser() {
    GtkWindow* found = harness->shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (found) {
      // Let it list its folder before anything is typed.
      driver().pump(std::chrono::milliseconds(500));
      xdotool({"windowfocus", "--sync", x11_window_id(found)});
    }
    return found;
  }
  static fs::path current_folder(GtkWindow* dialog) {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const fs::path path = current ? current : "";
    g_free(current);
    return path;
  }

  // Types a path into the chooser as a person would: the first "/" opens
  // its location entry, and what follows goes there once it is shown.
  static void type_path(const fs::path& path) {
    xdotool({"key", "slash"});
    driver().pump(std::chrono::milliseconds(400));
    xdotool({"type", "--delay", "20", path.string().substr(1)});
  }

  // The whole screen, dialogs included, as a person sees it.
  static void screen(const std::string& name) { harness->screen_shot("keyboard-" + name + ".png"); }

  static WindowHarness* harness;
  static fs::path folder;
};
WindowHarness* KeyboardChooserTest::harness = nullptr;
fs::path KeyboardChooserTest::folder;

TEST_F(KeyboardChooserTest, BothChoosersOpenInARealFolderAndTakeATypedPathWithReturn) {
  const fs::path documents = folder / "Documents";
  const fs::path section = documents / "Typed Notes.one";
  const fs::path target = documents / "Typed Export";
  fs::create_directories(target);
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::revision_store_with_pages({{"Typed by hand", {"No mouse needed"}}})));

  // A file used before: GTK's choosers would start on "Recent" for it.
  const fs::path earlier = folder / "Earlier.one";
  std::ofstream(earlier) << "used last week";
  gchar* earlier_uri = g_filename_to_uri(earlier.c_str(), nullptr, nullptr);
  ASSERT_TRUE(gtk_recent_manager_add_item(gtk_recent_manager_get_default(), earlier_uri));
  g_free(earlier_uri);
  driver().pump(std::chrono::milliseconds(1500));  // written out and seen

  harness->open_page("/index.html");
  wait_for("document.getElementById('dropzone') !== null");
  xdotool({"windowfocus", "--sync", x11_window_id(harness->app().main_window()->gtk_window())});

  // The drop zone answers Return with the file chooser, open at home.
  tab_to("dropzone");
  xdotool({"key", "Return"});
  GtkWindow* file_chooser = chooser();
  ASSERT_NE(file_chooser, nullptr) << "Return on the drop zone opened no chooser";
  EXPECT_EQ(current_folder(file_chooser), folder / "home");
  screen("01-file-chooser");
  type_path(section);
  screen("02-file-path-typed");
  xdotool({"key", "Return"});
  wait_for("document.querySelector('#dropzone .chosen')?.textContent === " +
           json(section.string()).dump());
  screen("03-chosen");

  tab_to("scan-btn");
  xdotool({"key", "Return"});
  wait_for("document.getElementById('export-btn') !== null");

  // The export's folder chooser opens in the section's own folder.
  tab_to("export-btn");
  xdotool({"key", "Return"});
  GtkWindow* folder_chooser = chooser();
  ASSERT_NE(folder_chooser, nullptr) << "Return on the export button opened no chooser";
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(folder_chooser)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(current_folder(folder_chooser), documents);
  screen("04-folder-chooser");
  type_path(target);
  screen("05-folder-path-typed");
  xdotool({"key", "Return"});
  wait_for("document.querySelector('.done-banner') !== null");
  screen("06-done");
  EXPECT_EQ(run("return document.querySelector('.done-banner + .hint strong').textContent;"),
            target.string());
  EXPECT_TRUE(fs::is_regular_file(target / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(target / "recovered-notes.txt"));
}

}  // namespace
}  // namespace vellorin::window_testing
