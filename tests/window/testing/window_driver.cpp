#include "testing/window_driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/web_window.h"

namespace vellorin::window_testing {

using platform::gtk::WebWindow;

namespace {

// Turns the main loop until `done` holds or the limit passes.
template <class Done>
bool turn_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Blocks until the loop has something to do, as gtk_main does: sleeping
  // between idle turns would hold up an answer streamed to the page a piece
  // at a time. The timer wakes the loop often enough to see the deadline.
  const guint tick = g_timeout_add(
      10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      reached = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return reached;
}

struct ScriptState {
  bool done = false;
  // A new page has committed since the script was sent.
  bool replaced = false;
  // Nobody waits any more: the callback frees the state when it comes.
  bool abandoned = false;
  Result<nlohmann::json> result = fail("not finished");
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<ScriptState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (state->abandoned) {
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    delete state;
    return;
  }
  if (!value) {
    state->result = fail(error ? error->message : "the script failed");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    auto parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(value);
    state->result = parsed.is_discarded()
                        ? Result<nlohmann::json>(fail("the script's result is not JSON"))
                        : Result<nlohmann::json>(std::move(parsed));
  }
  state->done = true;
}

}  // namespace

Result<nlohmann::json> WindowDriver::run_script(std::string_view body,
                                                std::chrono::milliseconds limit) {
  WebWindow* window = app_.main_window();
  if (!window || !window->web_view()) return fail("the window has closed");
  const std::string function =
      "const __result = await (async () => {\n" + std::string(body) +
      "\n})();\nreturn JSON.stringify(__result === undefined ? null : __result);";
  WebKitWebView* view = window->web_view();
  // Shared with the callback, which may come after the wait has given up.
  auto* state = new ScriptState();
  webkit_web_view_call_async_javascript_function(view, function.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, script_finished, state);
  // A script still running in a page that the view replaces never answers
  // (WebKit calls back only when the view goes), so a commit ends the wait.
  g_object_ref(view);
  const gulong committed = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<ScriptState*>(data)->replaced = true;
      }),
      state);
  const bool finished = turn_until([state] { return state->done || state->replaced; }, limit);
  g_signal_handler_disconnect(view, committed);
  g_object_unref(view);
  if (!state->done) {
    state->abandoned = true;
    return fail(finished ? "the page was replaced before the script finished"
                         : "the script did not finish in time");
  }
  Result<nlohmann::json> result = std::move(state->result);
  delete state;
  return result;
}

Result<void> WindowDriver::wait_until(std::string_view expression,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    // A question that went to a page on its way out is asked again, of the
    // page shown then.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto value = run_script("return !!(" + std::string(expression) + ");", left);
    if (value && *value == true) return {};
    if (!value) last_error = value.error();
    pump(std::chrono::milliseconds(20));
  }
  return fail("timed out waiting for " + std::string(expression) +
              (last_error.empty() ? "" : " (" + last_error + ")"));
}

Result<void> WindowDriver::open_page(std::string_view path, std::chrono::milliseconds limit) {
  WebWindow* window = app_.main_window();
  if (!window) return fail("the window has closed");
  window->load_page(path);
  auto loaded = wait_for_load(limit);
  if (!loaded) return loaded;
  return wait_until("typeof window.__VELLORIN_IPC__ !== 'undefined'", limit);
}

Result<void> WindowDriver::wait_for_load(std::chrono::milliseconds limit) {
  if (!turn_until([this] { return app_.main_window() && app_.main_window()->loaded(); }, limit)) {
    return fail("the page did not finish loading in time");
  }
  return {};
}

void WindowDriver::pump(std::chrono::milliseconds duration) {
  turn_until([] { return false; }, duration);
}

Result<void> WindowDriver::run_program(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    std::string message = error ? error->message : "cannot start " + argv.front();
    if (error) g_error_free(error);
    return fail(message);
  }
  // Shared with the watch, which may come after a timeout has given up.
  struct Exit {
    bool done = false;
    gint status = 0;
  };
  auto* exit = new Exit();
  g_child_watch_add(
      pid,
      +[](GPid child, gint status, gpointer raw) {
        auto* e = static_cast<Exit*>(raw);
        e->status = status;
        e->done = true;
        g_spawn_close_pid(child);
      },
      exit);
  if (!turn_until([exit] { return exit->done; }, limit)) {
    return fail(argv.front() + " did not finish in time");
  }
  const bool succeeded = g_spawn_check_wait_status(exit->status, nullptr);
  delete exit;
  if (!succeeded) return fail(argv.front() + " failed");
  return {};
}

std::vector<std::string> WindowDriver::refused_navigations() const {
  WebWindow* window = app_.main_window();
  return window ? window->refused_navigations() : std::vector<std::string>{};
}

Result<void> WindowDriver::screenshot(const std::filesystem::path& png,
                                      std::chrono::milliseconds limit) {
  WebWindow* window = app_.main_window();
  if (!window) return fail("the window has closed");
  pump(std::chrono::milliseconds(100));
  // What the X server shows of the window, decorations aside: the same
  // pixels a person would see.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
  if (!gdk_window) return fail("the window is not shown");
  const bool drawn = turn_until([&] { return gdk_window_is_viewable(gdk_window); }, limit);
  if (!drawn) return fail("the window never became visible");
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                 gdk_window_get_height(gdk_window));
  if (!pixbuf) return fail("could not read the window's pixels");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "could not write the PNG";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

}  // namespace vellorin::window_testing
