#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/answer_server.h"
#include "platform/app_context.h"
#include "platform/app_handle.h"
#include "platform/caller.h"
#include "platform/invocation.h"
#include "platform/page_message.h"
#include "platform/plugin_registry.h"
#include "platform/task_runtime.h"
#include "platform/window_host.h"

namespace vellorin::platform {

// Runs a closure on the window thread; callable from any thread.
using WindowPoster = std::function<void(std::function<void()>)>;

// What the application is assembled from before it runs: its plugins, the
// invoke handler for the program's own commands and the runtime they run on.
class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& runtime(std::shared_ptr<TaskRuntime> runtime) {
    runtime_ = std::move(runtime);
    return *this;
  }
  // The system file browser by default; a test puts one in that only records.
  AppBuilder& file_browser(std::shared_ptr<const FileBrowserLauncher> launcher) {
    file_browser_ = std::move(launcher);
    return *this;
  }

  // The answer server's limits; a test narrows them to see the page's other
  // way to its answers at work.
  AppBuilder& answer_server_limits(AnswerServer::Limits limits) {
    answer_limits_ = limits;
    return *this;
  }

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const InvokeHandler& handler() const { return handler_; }
  const std::shared_ptr<TaskRuntime>& task_runtime() const { return runtime_; }
  const std::shared_ptr<const FileBrowserLauncher>& file_browser() const { return file_browser_; }
  const AnswerServer::Limits& answer_limits() const { return answer_limits_; }

 private:
  std::vector<Plugin> plugins_;
  InvokeHandler handler_;
  std::shared_ptr<TaskRuntime> runtime_;
  std::shared_ptr<const FileBrowserLauncher> file_browser_;
  AnswerServer::Limits answer_limits_;
};

// Carries each page message through the permission check to the program's
// dispatcher or a plugin, and each answer back to the page that asked.
class Router {
 public:
  Router(std::shared_ptr<const PermissionMap> permissions, InvokeHandler app_commands,
         std::shared_ptr<const PluginRegistry> plugins, std::shared_ptr<TaskRuntime> runtime,
         WindowPoster post, AppHandle app);

  // On the window thread: one text posted by the page of `window`.
  void handle_message(std::string_view text, const Caller& caller,
                      const std::shared_ptr<WindowHost>& window);

  void route(PageMessage message, const Caller& caller, const std::shared_ptr<WindowHost>& window);

  // The answer channel of call `id`. With the call's `answer_token` and a
  // window that has an answer server, the answer waits there for the page
  // and only a note of its id travels to the window thread. Otherwise, or
  // when the server cannot take it, it settles the call by a script.
  // Nothing reaches a window that has closed or shows another page.
  Responder responder_for(std::uint64_t id, const std::shared_ptr<WindowHost>& window,
                          const std::string& answer_token = {}) const;

 private:
  Responder by_token(std::uint64_t id, std::weak_ptr<WindowHost> window, std::uint64_t generation,
                     const std::shared_ptr<AnswerServer>& server, const std::string& token) const;
  void run_plugin(PageMessage message, const Caller& caller, std::vector<CommandScope> scopes,
                  const std::shared_ptr<WindowHost>& window, Responder responder);

  std::shared_ptr<const PermissionMap> permissions_;
  InvokeHandler app_commands_;
  std::shared_ptr<const PluginRegistry> plugins_;
  std::shared_ptr<TaskRuntime> runtime_;
  WindowPoster post_;
  AppHandle app_;
};

}  // namespace vellorin::platform
