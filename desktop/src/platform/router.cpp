#include "platform/router.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "platform/answer_server.h"
#include "platform/permission_check.h"

namespace vellorin::platform {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A throwing plugin still answers; the window thread and workers never see
// the exception.
void call_plugin(const PluginHandler& handler, PluginCall& call) {
  try {
    handler(call);
  } catch (const std::exception& error) {
    call.responder.reject(
        fmt::format("internal: {} failed unexpectedly: {}", call.command, error.what()));
  } catch (...) {
    call.responder.reject(fmt::format("internal: {} failed unexpectedly", call.command));
  }
}

// The window a call's answer goes to, while it still shows the page that
// made the call; nothing otherwise.
auto page_of_call(std::weak_ptr<WindowHost> weak, std::uint64_t generation) {
  return [weak = std::move(weak), generation]() -> std::shared_ptr<WindowHost> {
    auto target = weak.lock();
    return target && target->page_generation() == generation ? target : nullptr;
  };
}

// Settles call `id` by a script, rendered here on the answering thread.
template <class Current>
void settle_by_script(const WindowPoster& post, Current current, std::uint64_t id,
                      const InvokeAnswer& answer) {
  post([current = std::move(current), script = render_settle(id, answer)] {
    if (auto target = current()) target->evaluate_script(script);
  });
}

}  // namespace

Router::Router(std::shared_ptr<const PermissionMap> permissions, InvokeHandler app_commands,
               std::shared_ptr<const PluginRegistry> plugins, std::shared_ptr<TaskRuntime> runtime,
               WindowPoster post, AppHandle app)
    : permissions_(std::move(permissions)),
      app_commands_(std::move(app_commands)),
      plugins_(std::move(plugins)),
      runtime_(std::move(runtime)),
      post_(std::move(post)),
      app_(std::move(app)) {}

Responder Router::responder_for(std::uint64_t id, const std::shared_ptr<WindowHost>& window,
                                const std::string& answer_token) const {
  std::weak_ptr<WindowHost> weak = window;
  const std::uint64_t generation = window ? window->page_generation() : 0;
  std::shared_ptr<AnswerServer> server = window ? window->answer_server() : nullptr;
  if (server && !answer_token.empty()) return by_token(id, weak, generation, server, answer_token);
  // Without the server, or for a call without a token (a message refused
  // before its token was read), the answer settles the call by a script. It
  // is made ready on the thread that gives it (a worker, for the program's
  // commands): the window thread only hands it on.
  return Responder([post = post_, weak, generation, id](InvokeAnswer answer) {
    settle_by_script(post, page_of_call(weak, generation), id, answer);
  });
}

Responder Router::by_token(std::uint64_t id, std::weak_ptr<WindowHost> weak,
                           std::uint64_t generation, const std::shared_ptr<AnswerServer>& server,
                           const std::string& token) const {
  std::weak_ptr<AnswerServer> weak_server = server;
  return Responder([post = post_, weak, generation, id, weak_server, token](InvokeAnswer answer) {
    auto current = page_of_call(weak, generation);
    // Kept in case the server cannot take the answer: a rejection is short,
    // and a result's long strings are shared, not copied.
    InvokeAnswer kept{answer.ok, answer.ok ? std::string() : answer.body, answer.raw, answer.value};
    const PreparedAnswer prepared = prepare_answer_in_parts(std::move(answer));
    if (auto server = weak_server.lock(); server && server->offer(token, prepared)) {
      post([current, weak_server, token, id] {
        if (auto target = current()) {
          target->evaluate_script(render_answered(id));
        } else if (auto server = weak_server.lock()) {
          server->withdraw(token);
        }
      });
      return;
    }
    // Too many answers waiting, or the server has stopped: the answer goes as
    // a script, rendered here on the answering thread.
    if (kept.ok && kept.raw.empty()) kept.body = *prepared.body;
    settle_by_script(post, std::move(current), id, kept);
  });
}

void Router::handle_message(std::string_view text, const Caller& caller,
                            const std::shared_ptr<WindowHost>& window) {
  auto message = read_page_message(text);
  if (!message) {
    // Every message whose id could be read is answered, refused ones too;
    // without an id there is no call to settle, and the page's bridge never
    // sends such a message, so there is nobody waiting.
    if (message.error().bad_id) {
      responder_for(*message.error().bad_id, window).reject(message.error().message);
    }
    return;
  }
  route(std::move(*message), caller, window);
}

void Router::route(PageMessage message, const Caller& caller,
                   const std::shared_ptr<WindowHost>& window) {
  Responder responder = responder_for(message.id, window, message.answer_token);
  const AccessDecision decision = check_access(*permissions_, message.command, caller);
  auto to_dispatcher = [&] {
    deliver_invocation(Invocation{message.command, std::move(message.arguments), app_,
                                  std::move(responder), caller},
                       app_commands_);
  };
  std::visit(Overloaded{
                 [&](const access::AppCommand&) { to_dispatcher(); },
                 [&](const access::ChannelData&) {
                   run_plugin(std::move(message), caller, {}, window, std::move(responder));
                 },
                 [&](const access::PluginCommand& pass) {
                   if (!split_plugin_key(message.command)) {
                     to_dispatcher();
                     return;
                   }
                   run_plugin(std::move(message), caller, pass.scopes, window,
                              std::move(responder));
                 },
                 [&](const access::Refused& refused) { responder.reject(refused.message); },
             },
             decision);
}

void Router::run_plugin(PageMessage message, const Caller& caller, std::vector<CommandScope> scopes,
                        const std::shared_ptr<WindowHost>& window, Responder responder) {
  const PluginCommand* command = plugins_ ? plugins_->find(message.command) : nullptr;
  if (!command || !command->handler) {
    responder.reject(fmt::format("Command {} not found", message.command));
    return;
  }
  PluginCall call{message.command, std::move(message.arguments), caller, std::move(scopes),
                  window,          std::move(responder)};
  if (command->window_thread || !runtime_) {
    call_plugin(command->handler, call);
    return;
  }
  runtime_->spawn([handler = command->handler, call = std::move(call)]() mutable {
    call_plugin(handler, call);
  });
}

}  // namespace vellorin::platform
