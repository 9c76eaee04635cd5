// A real file drag onto the window: a source window in this process offers
// a file, and xdotool moves the pointer through XTest, so the drop goes
// through the same X drag-and-drop protocol as one from a file manager.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

struct DragSource {
  GtkWidget* window = nullptr;
  std::string uri;
};

// Answers the drag's request for data with a one-entry URI list; the array ends in nullptr, as
// gtk_selection_data_set_uris needs to find the end of the list.
void offer_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// g_filename_to_uri escapes characters such as "ü", " " and "#", so the page must turn the URI
// back into the plain path that the test compares at the end. The glib string is copied into
// `source.uri` and then freed. The window sits at (0, 0) and is 120 × 120, so the pointer at (60,
// 60) below lands on its label.
DragSource make_drag_source(const fs::path& file) {
  DragSource source;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  source.uri = uri;
  g_free(uri);

  source.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source.window), 120, 120);
  gtk_window_move(GTK_WINDOW(source.window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(source.window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  // Only button 1 starts a drag, and only as a copy of "text/uri-list".
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  // The URI lives as long as the widget that hands it out.
  gchar* owned_uri = g_strdup(source.uri.c_str());
  // g_free runs when the box is destroyed, and the handler gets the same pointer, so the string
  // lives as long as the handler can be called.
  g_object_set_data_full(G_OBJECT(box), "uri", owned_uri, g_free);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_uri), owned_uri);
  gtk_widget_show_all(source.window);
  return source;
}

TEST(DropTest, AFileDroppedOnTheWindowReachesThePageAsNativeEvents) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  WindowHarness harness;
  auto& driver = harness.driver();
  ASSERT_TRUE(driver.open_page("/index.html"));

  // The capture-phase DOM listeners set `pageSawDrop` only if the web view passes the files on to
  // the page. The four IPC ids come back in the order enter, over, drop, leave, which is why index
  // 0 is checked against enter and index 2 against drop.
  auto listened = driver.run_script(R"JS(
    window.drops = [];
    window.pageSawDrop = false;
    for (const type of ["dragenter", "dragover", "drop"]) {
      document.addEventListener(type, (e) => {
        if (e.dataTransfer && e.dataTransfer.files.length) window.pageSawDrop = true;
      }, true);
    }
    const ipc = window.__VELLORIN_IPC__;
    const ids = [];
    for (const event of ["vellorin://drag-enter", "vellorin://drag-over",
                         "vellorin://drag-drop", "vellorin://drag-leave"]) {
      const handler = ipc.registerCallback((e) => window.drops.push(e));
      ids.push(await ipc.invoke("plugin:event|listen",
                                {event, target: {kind: "Webview", label: "main"}, handler}));
    }
    return ids;
  )JS");
  ASSERT_TRUE(listened) << listened.error();
  ASSERT_EQ(listened->size(), 4u);

  const fs::path file = WindowHarness::output_folder() / "Dropped Notes ü #1.one";
  std::ofstream(file) << "not really a section";
  DragSource source = make_drag_source(file);
  // Lets the source window be mapped before the pointer moves onto it.
  driver.pump(std::chrono::milliseconds(500));

  // The window is centred on a 1280 × 1024 screen: (160, 132) to (1120, 892).
  GError* error = nullptr;
  // Press inside the source at (60, 60), move a little to start the drag, cross into the main
  // window's area, then release at (610, 460). The sleeps give X time to deliver each step, and
  // nullptr ends argv.
  const gchar* argv[] = {"xdotool",   "mousemove", "60",        "60",        "sleep",     "0.3",
                         "mousedown", "1",         "sleep",     "0.3",       "mousemove", "70",
                         "70",        "sleep",     "0.2",       "mousemove", "90",        "90",
                         "sleep",     "0.3",       "mousemove", "500",       "400",       "sleep",
                         "0.3",       "mousemove", "600",       "450",       "sleep",     "0.3",
                         "mousemove", "610",       "460",       "sleep",     "0.5",       "mouseup",
                         "1",         nullptr};
  // Async, so that this process can keep pumping GTK events while xdotool runs; the source window
  // needs that to answer the drag.
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                            nullptr, nullptr, nullptr, &error))
      << (error ? error->message : "");

  auto dropped = driver.wait_until("window.drops.some((e) => e.payload.type === 'drop')",
                                   std::chrono::seconds(20));
  // Collects any events that arrive just after the drop, before the list is read.
  driver.pump(std::chrono::milliseconds(300));
  auto drops = driver.run_script("return window.drops;");
  // Destroyed before any assertion, so an early return still removes it; the events are read first
  // so that a failure can print them.
  gtk_widget_destroy(source.window);
  ASSERT_TRUE(dropped) << dropped.error() << "\n" << (drops ? drops->dump() : "");
  ASSERT_TRUE(drops);

  const nlohmann::json& events = *drops;
  ASSERT_GE(events.size(), 2u) << events;
  const nlohmann::json& enter = events.front();
  EXPECT_EQ(enter["event"], "vellorin://drag-enter") << events;
  EXPECT_EQ(enter["payload"]["type"], "enter");
  EXPECT_EQ(enter["payload"]["paths"], nlohmann::json::array({file.string()}));
  EXPECT_EQ(enter["id"], (*listened)[0]);

  const nlohmann::json& drop = events.back();
  EXPECT_EQ(drop["event"], "vellorin://drag-drop") << events;
  EXPECT_EQ(drop["id"], (*listened)[2]);
  EXPECT_EQ(drop["payload"]["paths"], nlohmann::json::array({file.string()}));
  EXPECT_TRUE(drop["payload"]["position"]["x"].is_number());
  for (const auto& event : events) {
    // A leave in the list would mean the drop was cancelled, not delivered.
    EXPECT_NE(event["payload"]["type"], "leave") << "a drop is no leave: " << events;
  }

  // The web view neither handed the page the file nor navigated to it.
  EXPECT_EQ(VELLORIN_EXPECT_OK(driver.run_script("return window.pageSawDrop;")), false);
  // Still on the page: the web view did not open the dropped file itself.
  EXPECT_EQ(VELLORIN_EXPECT_OK(driver.run_script("return location.href;")),
            "vellorin://localhost/index.html");
}

}  // namespace
}  // namespace vellorin::window_testing
