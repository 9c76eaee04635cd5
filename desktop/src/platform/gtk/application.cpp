#include "platform/gtk/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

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
  // The page asks the ipc scheme for an answer by its token when its fetch
  // from the answer server did not bring it.
  const std::string ipc_scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(web_context, ipc_scheme.c_str(), serve_answer_request,
                                         app.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());

  // Answers leave by the answer server when it can listen: the page fetches
  // them from the policy's IPC origin, which the proxy setting sends to the
  // server's loopback port (as it does any other http request of the view,
  // which the server refuses). Without it they settle by script.
  if (auto server = AnswerServer::start(std::string(kAppOrigin), builder.answer_limits())) {
    app->answer_server_ = std::move(*server);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(app->answer_server_->port());
    WebKitNetworkProxySettings* proxy_settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(web_context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        proxy_settings);
    webkit_network_proxy_settings_free(proxy_settings);
  }

  const WindowSettings* main_settings = nullptr;
  for (const auto& window : app->context_->settings.windows) {
    if (window.create) {
      main_settings = &window;
      break;
    }
  }
  if (!main_settings) return fail("the application context has no window to create");
  Application* raw = app.get();
  app->window_ =
      WebWindow::create(web_context, *main_settings,
                        WebWindow::Services{app->context_.get(), app->router_.get(),
                                            app->events_.get(), app->page_scripts_,
                                            [raw] { raw->window_closed(); }, app->answer_server_});
  return app;
}

Application::~Application() {
  window_.reset();
  if (answer_server_) answer_server_->stop();
  // Answers still on their way are dropped; their window is gone.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (web_context_) g_object_unref(static_cast<WebKitWebContext*>(web_context_));
}

void Application::window_closed() {
  // Released from the loop, never inside the window's own destroy signal.
  // The server closes with the window; answers still on their way are
  // dropped.
  if (answer_server_) answer_server_->stop();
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

}  // namespace vellorin::platform::gtk
