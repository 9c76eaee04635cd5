#include "platform/invocation.h"

#include <fmt/format.h>

#include <utility>

namespace vellorin::platform {

namespace {

constexpr const char* kNoAnswerText = "internal: the command ended without answering";

}  // namespace

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer({false, kNoAnswerText});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer({false, kNoAnswerText});
}

void Responder::resolve(const nlohmann::ordered_json& value) {
  // Paths and engine text can hold invalid UTF-8; replacing it keeps the
  // answer encodable instead of throwing on a worker thread.
  answer({true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

void Responder::reject(std::string message) { answer({false, std::move(message)}); }

void Responder::answer(InvokeAnswer answer) {
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(std::move(answer));
}

void deliver_invocation(Invocation invocation, const InvokeHandler& handler) {
  if (handler && handler(invocation)) return;
  invocation.responder.reject(fmt::format("Command {} not found", invocation.command));
}

}  // namespace vellorin::platform
