// The real GTK dialogs behind the "dialog" plugin: shown without blocking the
// window, answering with the button or file chosen. The test acts as the user
// on the dialog's own widgets.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

// The open dialog other than the main window, once it is shown.
GtkWindow* find_dialog(WindowHarness& harness) { return harness.shown_dialog(GTK_TYPE_DIALOG); }

// NativeDialogTest drives the real GTK dialogs opened by the dialog plugin, acting on their
// widgets while the page's call is still waiting for them. One harness with native dialogs is
// shared by the whole suite. start fires an IPC call without waiting for it and stores how it
// settles in window.answer. The test then finds the shown dialog and presses a button or sends a
// response, and answer waits for window.answer and returns it. start resets window.answer to
// undefined, so answer only ever reads the outcome of the latest start.
class NativeDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness = new WindowHarness(/*native_dialogs=*/true); }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }

  // Starts a call without waiting; its outcome lands in window.answer.
  static void start(const std::string& cmd, const nlohmann::json& args) {
    // The promise is not awaited, so run_script returns while the dialog is still open; fulfilment
    // and rejection are both recorded, with ok telling them apart.
    auto started = harness->driver().run_script(
        "window.answer = undefined; window.__VELLORIN_IPC__.invoke(" + nlohmann::json(cmd).dump() +
        ", " + args.dump() +
        ").then((v) => { window.answer = {ok: true, v}; }, (e) => { window.answer = {ok: false, "
        "v: e}; });");
    ASSERT_TRUE(started) << started.error();
  }
  static nlohmann::json answer() {
    // A timeout here only records a failure and does not stop the test, so the script below still
    // runs.
    EXPECT_TRUE(harness->driver().wait_until("window.answer !== undefined"));
    return VELLORIN_EXPECT_OK(harness->driver().run_script("return window.answer;"));
  }

  static WindowHarness* harness;
};
WindowHarness* NativeDialogTest::harness = nullptr;

TEST_F(NativeDialogTest, YesNoQuestionAnswersTheButtonPressed) {
  const nlohmann::json ask = {{"message", "Export anyway?"},
                              {"title", "Vellorin"},
                              {"kind", "warning"},
                              {"buttons", "YesNo"}};
  // Each pass opens a fresh question with the same options, so both buttons are checked against
  // one dialog setup.
  for (const char* pressed : {"Yes", "No"}) {
    start("plugin:dialog|message", ask);
    GtkWindow* dialog = find_dialog(*harness);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(dialog), "Vellorin");
    // The window still answers the page while the question is open.
    EXPECT_EQ(VELLORIN_EXPECT_OK(harness->driver().run_script(
                  "return await window.__VELLORIN_IPC__.invoke('plugin:app|name');")),
              "Vellorin");
    // Response 0 is taken as Yes and 1 as No (pressing "No" looks up response 1), and the label
    // check below confirms that the right button was found.
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog),
                                                           std::string(pressed) == "Yes" ? 0 : 1);
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), pressed);
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_EQ(answer(), (nlohmann::json{{"ok", true}, {"v", pressed}}));
  }

  // Closed without a button: the last one, "No".
  start("plugin:dialog|message", ask);
  GtkWindow* dialog = find_dialog(*harness);
  ASSERT_NE(dialog, nullptr);
  // DELETE_EVENT is the response for closing the window; an answer of "No" shows that it maps to
  // the last button.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(answer(), (nlohmann::json{{"ok", true}, {"v", "No"}}));
}

TEST_F(NativeDialogTest, OpenDialogFiltersAndAnswersThePathOrNull) {
  const fs::path file = WindowHarness::output_folder() / "Chosen Section.one";
  { std::ofstream(file) << "x"; }
  const nlohmann::json open = {
      {"options",
       {{"title", "Choose your OneNote section file"},
        {"filters", {{{"name", "OneNote section"}, {"extensions", {"one", "onetoc2"}}}}}}}};

  start("plugin:dialog|open", open);
  GtkWindow* chooser = find_dialog(*harness);
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(chooser), "Choose your OneNote section file");
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
  // The chooser holds only the one filter passed in options, with nothing added beside it.
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "OneNote section");
  // g_slist_free releases only the list cells; the filters themselves stay owned by the chooser.
  g_slist_free(filters);
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
  // Pumps the main loop so that the selection is applied before the dialog answers.
  harness->driver().pump(std::chrono::milliseconds(300));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answer(), (nlohmann::json{{"ok", true}, {"v", file.string()}}));

  // The directory option switches the chooser to folder selection, and cancelling answers null
  // rather than rejecting the call.
  start("plugin:dialog|open", {{"options", {{"directory", true}}}});
  chooser = find_dialog(*harness);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer(), (nlohmann::json{{"ok", true}, {"v", nullptr}}));
}

}  // namespace
}  // namespace vellorin::window_testing
