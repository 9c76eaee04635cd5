#include "platform/gtk/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "platform/app_data_resolver.h"
#include "platform/asset_server.h"
#include "platform/core_plugins.h"
#include "platform/file_browser_launcher.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/web_window.h"

namespace vellorin::platform::gtk {

namespace {

// Runs a closure on the GTK thread; safe from any thread.
void post_to_window_thread(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer raw) -> gboolean {
        (*static_cast<std::function<void()>*>(raw))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer raw) { delete static_cast<std::function<void()>*>(raw); });
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext* context = static_cast<const AppContext*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin_url(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "only vellorin://localhost/ is served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto asset =
      serve_asset(context->assets, context->settings.content_security_policy, path ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes_owner = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      +[](gpointer raw) { delete static_cast<std::vector<std::uint8_t>*>(raw); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  if (asset->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A request on the ipc scheme: the answer of a call, for the page of the
// window whose web view asked; nobody else gets one.
void serve_answer_request(WebKitURISchemeRequest* request, gpointer data) {
  WebWindow* window = static_cast<Application*>(data)->main_window();
  if (window && window->web_view() == webkit_uri_scheme_request_get_web_view(request)) {
    window->take_answer_request(request);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                      "answers go only to the app's own window");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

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

}  // namespace

Result<std::unique_ptr<Application>> Application::create(AppBuilder builder, AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display (is DISPLAY set?)");
  }
  std::unique_ptr<Application> app(new Application());
  app->context_ = std::make_shared<const AppContext>(std::move(context));
  app->runtime_ = builder.task_runtime() ? builder.task_runtime() : std::make_shared<TaskRuntime>();

  auto registry = std::make_shared<PluginRegistry>();
  registry->add(make_event_plugin(app->events_));
  registry->add(make_app_plugin(app->context_->settings));
  registry->add(make_window_plugin());
  for (const auto& plugin : builder.plugins()) registry->add(plugin);
  app->page_scripts_ = registry->page_scripts();

  const std::string identifier = app->context_->settings.identifier;
  std::shared_ptr<const FileBrowserLauncher> file_browser = builder.file_browser();
  if (!file_browser) file_browser = std::make_shared<SpawnFileBrowserLauncher>();
  AppHandle handle{std::make_shared<XdgAppDataResolver>(identifier), std::move(file_browser)};
  std::shared_ptr<const PermissionMap> permissions(app->context_, &app->context_->permissions);
  app->router_ = std::make_unique<Router>(permissions, builder.handler(), registry, app->runtime_,
                                          post_to_window_thread, std::move(handle));

  WebKitWebContext* web_context = webkit_web_context_new();
  app->web_context_ = web_context;
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(),
                                         serve_request,
                                         const_cast<AppContext*>(app->context_.get()), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure, so module scripts and the page's APIs behave as on https; CORS
  // enabled, so its own module scripts (crossorigin) load.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
  // Answers come back as responses on the ipc scheme, fetched by the page.
  const std::string ipc_scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(web_context, ipc_scheme.c_str(), serve_answer_request,
                                         app.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());

  const WindowSettings* main_settings = nullptr;
  for (const auto& window : app->context_->settings.windows) {
    if (window.create) {
      main_settings = &window;
      break;
    }
  }
  if (!main_settings) return fail("the application context has no window to create");
  Application* raw = app.get();
  app->window_ = WebWindow::create(
      web_context, *main_settings,
      WebWindow::Services{app->context_.get(), app->router_.get(), app->events_.get(),
                          app->page_scripts_, [raw] { raw->window_closed(); }});
  return app;
}

Application::~Application() {
  window_.reset();
  // Answers still on their way are dropped; their window is gone.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (web_context_) g_object_unref(static_cast<WebKitWebContext*>(web_context_));
}

void Application::window_closed() {
  // Released from the loop, never inside the window's own destroy signal.
  post_to_window_thread([this] {
    window_.reset();
    if (running_) gtk_main_quit();
  });
}

void Application::run() {
  if (!window_) return;
  running_ = true;
  gtk_main();
  running_ = false;
}

WebWindow* Application::main_window() const { return window_.get(); }

Result<void> run_application(AppBuilder builder, AppContext context) {
  auto app = Application::create(std::move(builder), std::move(context));
  if (!app) return fail(app.error());
  (*app)->run();
  return {};
}

// ---- the test driver --------------------------------------------------------

namespace {

struct ScriptState {
  bool done = false;
  Result<nlohmann::json> result = fail("not finished");
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<ScriptState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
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
  // Shared with the callback, which may come after a timeout has given up.
  auto* state = new ScriptState();
  webkit_web_view_call_async_javascript_function(window->web_view(), function.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, script_finished, state);
  if (!turn_until([state] { return state->done; }, limit)) {
    // The callback still owns `state` when it arrives; leaking one small
    // record beats a use after free in a test that already failed.
    return fail("the script did not finish in time");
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
    auto value = run_script("return !!(" + std::string(expression) + ");", limit);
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

}  // namespace vellorin::platform::gtk
