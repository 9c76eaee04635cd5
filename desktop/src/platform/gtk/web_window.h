#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/answer_exchange.h"
#include "platform/answer_server.h"
#include "platform/app_context.h"
#include "platform/event_bus.h"
#include "platform/router.h"
#include "platform/window_host.h"

namespace vellorin::platform::gtk {

// One GTK window with its web view. Lives on the window thread only.
class WebWindow final : public WindowHost, public std::enable_shared_from_this<WebWindow> {
 public:
  struct Services {
    const AppContext* context;
    Router* router;
    EventBus* events;
    std::vector<std::string> page_scripts;
    std::function<void()> on_closed;
    // Where the page takes its answers; null to have them settle by script.
    std::shared_ptr<AnswerServer> answer_server;
  };

  static std::shared_ptr<WebWindow> create(WebKitWebContext* web_context,
                                           const WindowSettings& settings, Services services);
  ~WebWindow() override;

  std::string label() const override { return settings_.label; }
  std::string webview_label() const override { return settings_.label; }
  void evaluate_script(const std::string& script) override;
  std::uint64_t page_generation() const override { return generation_; }
  std::shared_ptr<AnswerServer> answer_server() const override { return services_.answer_server; }
  std::string title() const override;
  InnerSize inner_size() const override;
  bool is_maximized() const override;
  void toggle_maximize() override;
  void* native_window() const override { return window_; }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool loaded() const { return loaded_; }
  // Loads a page of the app's own origin ("/index.html").
  void load_page(std::string_view path);
  const std::vector<std::string>& refused_navigations() const { return refused_; }

  // A request of this window's page on the ipc scheme for an answer that
  // waits on the answer server.
  void take_answer_request(WebKitURISchemeRequest* request);

  // Delivers one native drag event to the page's listeners.
  void emit_drag_event(std::string_view event, const nlohmann::json& payload);

 private:
  WebWindow(const WindowSettings& settings, Services services)
      : settings_(settings), services_(std::move(services)) {}
  void build(WebKitWebContext* web_context);
  // Answers waiting for this page on the answer server are dropped: the page
  // has gone or is going.
  void drop_waiting_answers();
  void connect_drops();

  static void on_script_message(WebKitUserContentManager*, void* message, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer self);

  nlohmann::json position(gint x, gint y) const;

  WindowSettings settings_;
  Services services_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  gulong message_handler_ = 0;
  std::uint64_t generation_ = 0;
  bool loaded_ = false;
  std::vector<std::string> refused_;
  // Start pages loaded after the web process died, counted while the deaths
  // come close together.
  int restarts_ = 0;
  std::chrono::steady_clock::time_point last_restart_{};
  // Shown in place of the page once the window has stopped restarting it.
  GtkWidget* stopped_note_ = nullptr;

  // A file drag in progress over the web view.
  enum class Awaiting { nothing, enter_paths, drop_paths };
  bool file_drag_ = false;
  bool entered_ = false;
  bool dropping_ = false;
  Awaiting awaiting_ = Awaiting::nothing;
  int requests_ = 0;  // data requests not yet answered
  gint drop_x_ = 0, drop_y_ = 0;
};

}  // namespace vellorin::platform::gtk
