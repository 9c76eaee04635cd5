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

// From gdk/gdkx.h, whose X11 macros (None) clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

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
    gchar* xdotool = g_find_program_in_path("xdotool");
    g_free(xdotool);
    ASSERT_NE(xdotool, nullptr) << "the key presses need xdotool";
    ASSERT_NE(harness->app().main_window(), nullptr);
  }

  static WindowDriver& driver() { return harness->driver(); }
  static json run(const std::string& body) { return VELLORIN_EXPECT_OK(driver().run_script(body)); }
  static void wait_for(const std::string& expression) {
    auto waited = driver().wait_until(expression, std::chrono::seconds(60));
    ASSERT_TRUE(waited) << waited.error()
                        << "\npage: " << run("return document.querySelector('main').innerText;");
  }

  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto ran = driver().run_program(args);
    ASSERT_TRUE(ran) << ran.error();
    driver().pump(std::chrono::milliseconds(150));
  }
  static std::string xid_of(GtkWindow* window) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
  }

  // Presses Tab until the page's focus is on the element with `id`.
  static void tab_to(const std::string& id) {
    const std::string focused = "document.activeElement?.id === " + json(id).dump();
    for (int presses = 0; presses < 12; ++presses) {
      if (run("return " + focused + ";") == true) return;
      xdotool({"key", "Tab"});
    }
    FAIL() << "Tab never reached #" << id;
  }

  // The chooser once it is shown, with the keyboard's focus.
  static GtkWindow* chooser() {
    GtkWindow* found = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!found && std::chrono::steady_clock::now() < deadline) {
      driver().pump(std::chrono::milliseconds(50));
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* it = toplevels; it; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          found = GTK_WINDOW(it->data);
        }
      }
      g_list_free(toplevels);
    }
    if (found) {
      // Let it list its folder before anything is typed.
      driver().pump(std::chrono::milliseconds(500));
      xdotool({"windowfocus", "--sync", xid_of(found)});
    }
    return found;
  }
  static fs::path current_folder(GtkWindow* dialog) {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const fs::path path = current ? current : "";
    g_free(current);
    return path;
  }

  // The whole screen, dialogs included, as a person sees it.
  // Types a path into the chooser as a person would: the first "/" opens
  // its location entry, and what follows goes there once it is shown.
  static void type_path(const fs::path& path) {
    xdotool({"key", "slash"});
    driver().pump(std::chrono::milliseconds(400));
    xdotool({"type", "--delay", "20", path.string().substr(1)});
  }

  static void screen(const std::string& name) {
    driver().pump(std::chrono::milliseconds(300));
    auto taken = driver().run_program(
        {"import", "-window", "root",
         (WindowHarness::output_folder() / ("keyboard-" + name + ".png")).string()});
    EXPECT_TRUE(taken) << taken.error();
  }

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
  xdotool({"windowfocus", "--sync", xid_of(harness->app().main_window()->gtk_window())});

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
