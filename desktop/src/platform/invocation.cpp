#include "platform/invocation.h"

#include <fmt/format.h>

#include <utility>

#include "platform/page_message.h"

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
  // Paths can hold bytes that are not UTF-8; body_json writes them so that the
  // page can hand them back unchanged, and never throws on a worker thread.
  answer({true, body_json(value)});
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
