#include "platform/gtk/web_window.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>

#include "platform/asset_server.h"
#include "platform/gtk/compat.h"
#include "platform/ipc_bridge.h"
#include "platform/page_message.h"

namespace vellorin::platform::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";

// A page whose web process keeps dying as soon as it is back (a renderer that
// crashes on it every time) is not restarted forever: after this many
// restarts, each within kRestartsApart of the one before, the window stops.
constexpr int kMaxRestarts = 3;
constexpr auto kRestartsApart = std::chrono::seconds(30);

// The start page learns from this that it replaces one whose process died.
constexpr std::string_view kRestartedFragment = "#restarted";

WebWindow* self_of(gpointer data) { return static_cast<WebWindow*>(data); }

bool offers_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  }
  return false;
}

// Full local paths of the dropped items; anything that is not a local file
// (http links and the like) is left out.
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// A request of the page on the ipc scheme, held until its answer is there.
class SchemeAnswerRequest final : public AnswerRequest {
 public:
  explicit SchemeAnswerRequest(WebKitURISchemeRequest* request)
      : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
  ~SchemeAnswerRequest() override {
    if (request_) end_with_error(G_IO_ERROR_CANCELLED, "the page that asked has gone");
  }
  SchemeAnswerRequest(const SchemeAnswerRequest&) = delete;
  SchemeAnswerRequest& operator=(const SchemeAnswerRequest&) = delete;

  void finish(const PreparedAnswer& answer) override {
    if (!request_ || !answer.body) return;
    // The stream reads the answer's own bytes, its parts one after another:
    // nothing is copied here.
    GInputStream* stream = g_memory_input_stream_new();
    gint64 length = 0;
    auto add = [&](const std::shared_ptr<const std::string>& part) {
      if (!part || part->empty()) return;
      auto* owner = new std::shared_ptr<const std::string>(part);
      GBytes* bytes = g_bytes_new_with_free_func(
          (*owner)->data(), (*owner)->size(),
          +[](gpointer raw) { delete static_cast<std::shared_ptr<const std::string>*>(raw); },
          owner);
      g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
      g_bytes_unref(bytes);
      length += static_cast<gint64>(part->size());
    };
    add(answer.body);
    for (const auto& part : answer.more) add(part);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_append(headers, std::string(kAnswerFormHeader).c_str(),
                                answer.in_parts ? "parts" : "json");
    // The page's origin differs from the scheme's.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kAppOrigin).c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                std::string(kAnswerFormHeader).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    g_object_unref(stream);
    release();
  }

  void refuse(std::string_view reason) override {
    end_with_error(G_IO_ERROR_PERMISSION_DENIED, std::string(reason).c_str());
  }

 private:
  void end_with_error(GIOErrorEnum code, const char* message) {
    if (!request_) return;
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
    release();
  }
  void release() {
    g_object_unref(request_);
    request_ = nullptr;
  }

  WebKitURISchemeRequest* request_;
};

std::string page_uri(const WindowSettings& settings) {
  std::string_view page = settings.url;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(page.empty() ? "index.html" : page);
}

}  // namespace

std::shared_ptr<WebWindow> WebWindow::create(WebKitWebContext* web_context,
                                             const WindowSettings& settings, Services services) {
  std::shared_ptr<WebWindow> window(new WebWindow(settings, std::move(services)));
  window->build(web_context);
  return window;
}

WebWindow::~WebWindow() {
  // Requests still waiting end while their web view is still there.
  drop_waiting_answers();
  if (content_) {
    if (message_handler_) g_signal_handler_disconnect(content_, message_handler_);
    g_object_unref(content_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void WebWindow::build(WebKitWebContext* web_context) {
  // The bridge and the plugins' page scripts reach only the app's own pages.
  content_ = webkit_user_content_manager_new();
  const gchar* allow[] = {"vellorin://localhost/*", nullptr};
  std::string scripts = ipc_bridge_script(
      kAnswerAddress, services_.answer_server ? std::optional(kPickupAddress) : std::nullopt);
  for (const auto& script : services_.page_scripts) scripts += "\n" + script;
  WebKitUserScript* user_script =
      webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  message_handler_ = g_signal_connect(
      content_, (std::string("script-message-received::") + kIpcHandlerName).c_str(),
      G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kIpcHandlerName);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(web_settings, !settings_.javascript_disabled);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref(window_);  // ours until the destructor, even after GTK destroys it
  gtk_window_set_title(window_, settings_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(settings_.width),
                              static_cast<gint>(settings_.height));
  GdkGeometry hints{};
  int mask = 0;
  if (settings_.min_width || settings_.min_height) {
    hints.min_width = static_cast<gint>(settings_.min_width.value_or(0));
    hints.min_height = static_cast<gint>(settings_.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (settings_.max_width || settings_.max_height) {
    hints.max_width = static_cast<gint>(settings_.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<gint>(settings_.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask)
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window_, settings_.resizable);
  gtk_window_set_decorated(window_, settings_.decorations);
  gtk_window_set_deletable(window_, settings_.closable);
  gtk_window_set_keep_above(window_, settings_.always_on_top);
  gtk_window_set_keep_below(window_, settings_.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, settings_.skip_taskbar);
  gtk_window_set_accept_focus(window_, settings_.focus && settings_.focusable);
  if (settings_.x && settings_.y) {
    gtk_window_move(window_, static_cast<gint>(*settings_.x), static_cast<gint>(*settings_.y));
  } else if (settings_.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if (settings_.visible_on_all_workspaces) gtk_window_stick(window_);

  const WindowIcon& icon = services_.context->window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are stored in the executable; the picture only refers to them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }

  // The note under the view is shown, and the view hidden, only when the
  // page will not come back; it needs no web process to be seen.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  stopped_note_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(stopped_note_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(stopped_note_), 60);
  gtk_label_set_justify(GTK_LABEL(stopped_note_), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(stopped_note_, GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(stopped_note_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), stopped_note_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (settings_.drag_drop_enabled) connect_drops();

  webkit_web_view_load_uri(view_, page_uri(settings_).c_str());
  if (settings_.maximized) gtk_window_maximize(window_);
  if (settings_.fullscreen) gtk_window_fullscreen(window_);
  if (settings_.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

void WebWindow::load_page(std::string_view path) {
  if (!view_) return;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  loaded_ = false;  // until this load, not the previous one, has finished
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + std::string(path)).c_str());
}

void WebWindow::evaluate_script(const std::string& script) {
  if (view_) compat::evaluate(view_, script);
}

std::string WebWindow::title() const {
  const gchar* text = window_ ? gtk_window_get_title(window_) : nullptr;
  return text ? text : "";
}

InnerSize WebWindow::inner_size() const {
  if (!view_) return {};
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return {static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
          static_cast<std::uint32_t>(std::max(area.height, 0) * scale)};
}

bool WebWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }

void WebWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void WebWindow::on_script_message(WebKitUserContentManager*, void* message, gpointer data) {
  WebWindow* self = self_of(data);
  if (!self->view_) return;
  // The origin is that of the page the view shows now; only the app's own
  // origin counts as local.
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  const std::string url = uri ? uri : "";
  const Caller caller{self->label(), self->webview_label(),
                      is_app_origin_url(url) ? Origin::local : Origin::remote, url};
  self->services_.router->handle_message(compat::script_message_text(message), caller,
                                         self->shared_from_this());
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  WebWindow* self = self_of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  // Never a new window, and never a page from anywhere but the app itself.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_origin_url(target)) {
    self->refused_.push_back(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WebWindow::drop_waiting_answers() {
  if (services_.answer_server) services_.answer_server->clear();
}

void WebWindow::take_answer_request(WebKitURISchemeRequest* request) {
  auto held = std::make_unique<SchemeAnswerRequest>(request);
  if (!view_) return;  // ended by `held`
  AnswerRequestInfo info;
  const gchar* address = webkit_uri_scheme_request_get_uri(request);
  info.address = address ? address : "";
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  info.method = method ? method : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    info.origin = origin ? origin : "";
  }
  const gchar* page = webkit_web_view_get_uri(view_);
  info.page_url = page ? page : "";
  hand_over_answer(services_.answer_server.get(), info, std::move(held));
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  self_of(data)->refused_.push_back(uri ? uri : "");
  return nullptr;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WebWindow* self = self_of(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: earlier answers and listeners belonged to the old one.
    ++self->generation_;
    self->loaded_ = false;
    self->drop_waiting_answers();
    self->services_.events->clear(self->webview_label());
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->loaded_ = true;
  }
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  WebWindow* self = self_of(data);
  // The page died with its process. What it was waiting for must never reach
  // the page that follows: answers still being made on the workers carry the
  // old generation and are dropped when they come, those waiting go now.
  ++self->generation_;
  self->loaded_ = false;
  self->drop_waiting_answers();
  self->services_.events->clear(self->webview_label());
  if (!self->view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - self->last_restart_ > kRestartsApart) self->restarts_ = 0;
  if (self->restarts_ >= kMaxRestarts) {
    fmt::print(stderr, "vellorin: the page's web process died {} times in a row; not restarted\n",
               self->restarts_ + 1);
    const std::string note = fmt::format(
        "Sorry \u2014 the view keeps stopping, so I\u2019ve stopped restarting it. Your original "
        "file hasn\u2019t been touched. Close this window and open {} again to carry on.",
        self->settings_.title);
    gtk_label_set_text(GTK_LABEL(self->stopped_note_), note.c_str());
    gtk_widget_hide(GTK_WIDGET(self->view_));
    gtk_widget_show(self->stopped_note_);
    return;
  }
  ++self->restarts_;
  self->last_restart_ = now;
  // Without a page the window takes no input at all: show the start page.
  const std::string uri = page_uri(self->settings_) + std::string(kRestartedFragment);
  webkit_web_view_load_uri(self->view_, uri.c_str());
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  WebWindow* self = self_of(data);
  self->drop_waiting_answers();
  self->view_ = nullptr;
  if (self->services_.on_closed) self->services_.on_closed();
}

// ---- file drops -------------------------------------------------------------
// File drags are taken before the web view's own handlers see them, so the
// page learns of files only through the native events, and the view can
// neither hand the page a DataTransfer of files nor navigate to a file.

void WebWindow::connect_drops() {
  GtkWidget* view = GTK_WIDGET(view_);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

nlohmann::json WebWindow::position(gint x, gint y) const {
  const int scale = view_ ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
  return {{"x", x * scale}, {"y", y * scale}};
}

void WebWindow::emit_drag_event(std::string_view event, const nlohmann::json& payload) {
  for (const auto& delivery :
       services_.events->deliveries(webview_label(), label(), event, payload)) {
    evaluate_script(render_callback(delivery.handler, delivery.event));
  }
}

gboolean WebWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer data) {
  WebWindow* self = self_of(data);
  if (!offers_files(context)) return FALSE;  // the page's own drags stay the page's
  if (!self->file_drag_) {
    self->file_drag_ = true;
    self->entered_ = false;
    self->dropping_ = false;
    self->drop_x_ = x;
    self->drop_y_ = y;
    self->awaiting_ = Awaiting::enter_paths;
    ++self->requests_;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  } else if (self->entered_) {
    self->emit_drag_event(kDragOverEvent, {{"type", "over"}, {"position", self->position(x, y)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void WebWindow::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  WebWindow* self = self_of(data);
  if (!self->file_drag_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop; only a leave that no drop
  // follows is a real one, which the next turn of the loop can tell.
  std::weak_ptr<WebWindow> weak = self->weak_from_this();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer raw) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<WebWindow>*>(raw);
        if (auto window = weak->lock(); window && window->file_drag_ && !window->dropping_) {
          const bool entered = window->entered_;
          window->file_drag_ = false;
          window->entered_ = false;
          window->awaiting_ = Awaiting::nothing;
          if (entered) window->emit_drag_event(kDragLeaveEvent, {{"type", "leave"}});
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WebWindow>(weak),
      +[](gpointer raw) { delete static_cast<std::weak_ptr<WebWindow>*>(raw); });
}

gboolean WebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data) {
  WebWindow* self = self_of(data);
  if (!offers_files(context)) return FALSE;
  self->file_drag_ = true;
  self->dropping_ = true;
  self->drop_x_ = x;
  self->drop_y_ = y;
  self->awaiting_ = Awaiting::drop_paths;
  ++self->requests_;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void WebWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time,
                                      gpointer data) {
  WebWindow* self = self_of(data);
  // Data we asked for is never the view's, even when it comes too late to use.
  if (self->requests_ == 0) return;
  --self->requests_;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (self->awaiting_ == Awaiting::nothing) return;
  const Awaiting awaiting = std::exchange(self->awaiting_, Awaiting::nothing);
  const std::vector<std::string> paths = dropped_paths(selection);
  const nlohmann::json where = self->position(self->drop_x_, self->drop_y_);
  if (awaiting == Awaiting::enter_paths) {
    if (self->dropping_) return;  // the drop's own answer follows
    self->entered_ = true;
    self->emit_drag_event(kDragEnterEvent,
                          {{"type", "enter"}, {"paths", paths}, {"position", where}});
    return;
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  self->file_drag_ = false;
  self->entered_ = false;
  self->dropping_ = false;
  self->emit_drag_event(kDragDropEvent, {{"type", "drop"}, {"paths", paths}, {"position", where}});
}

}  // namespace vellorin::platform::gtk
