/*
 * Gives each page command call one answer. Responder holds the sink and clears it on the first
 * answer, so later answers are dropped; it is move-only, and its destructor and move assignment
 * reject a call still unanswered. resolve moves each string of at least kRawTextMinBytes bytes of
 * valid UTF-8 into a RawText with its path, leaving null in its place. full_body walks those paths
 * to put the strings back.
 */
#include "platform/invocation.h"

#include <fmt/format.h>

#include <utility>

#include "base/utf8.h"
#include "platform/page_message.h"

namespace vellorin::platform {

namespace {

constexpr const char* kNoAnswerText = "internal: the command ended without answering";

}  // namespace

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Overwriting an unanswered responder would lose its call, so it is rejected first, as the
    // destructor does.
    if (sink_) answer({false, kNoAnswerText});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer({false, kNoAnswerText});
}

namespace {

// The length of valid UTF-8 as UTF-16 code units: one per sequence, two for
// the four-byte ones.
std::size_t utf16_length(std::string_view text) {
  std::size_t length = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Counts every byte that is not a continuation byte; lead bytes from 0xF0 add a second unit
    // for the surrogate pair: "é😀" (C3 A9 F0 9F 98 80) gives 1 + 2 = 3.
    if ((byte & 0xC0) != 0x80) ++length;
    if (byte >= 0xF0) ++length;
  }
  return length;
}

void take_raw_texts(nlohmann::ordered_json& value, nlohmann::json& path,
                    std::vector<RawText>& raw) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Short strings and invalid UTF-8 stay inside the JSON text.
    if (text.size() < kRawTextMinBytes || !base::is_valid_utf8(text)) return;
    const std::size_t length = utf16_length(text);
    raw.push_back({path, std::make_shared<const std::string>(std::move(text)), length});
    // The moved-out place becomes null, so body_json writes null there.
    value = nullptr;
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      path.push_back(it.key());
      take_raw_texts(it.value(), path, raw);
      // Removes this step so the path is as the caller left it.
      path.erase(path.size() - 1);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back(i);
      take_raw_texts(value[i], path, raw);
      path.erase(path.size() - 1);
    }
  }
}

}  // namespace

std::string full_body(const InvokeAnswer& answer) {
  if (answer.raw.empty() || !answer.value) return answer.body;
  nlohmann::ordered_json whole = *answer.value;
  for (const RawText& piece : answer.raw) {
    nlohmann::ordered_json* place = &whole;
    for (const auto& step : piece.path) {
      // Keys are strings and indices are numbers, as take_raw_texts wrote them.
      place = step.is_string() ? &(*place)[step.get<std::string>()]
                               : &(*place)[step.get<std::size_t>()];
    }
    *place = *piece.text;
  }
  return body_json(whole);
}

void Responder::resolve(nlohmann::ordered_json value) {
  std::vector<RawText> raw;
  nlohmann::json path = nlohmann::json::array();
  take_raw_texts(value, path, raw);
  // Paths can hold bytes that are not UTF-8; body_json writes them so that the
  // page can hand them back unchanged, and never throws on a worker thread.
  std::string body = body_json(value);
  // With no long strings, no value pointer is kept, and full_body returns body unchanged.
  if (raw.empty()) {
    answer({true, std::move(body)});
    return;
  }
  answer({true, std::move(body), std::move(raw),
          std::make_shared<const nlohmann::ordered_json>(std::move(value))});
}

void Responder::reject(std::string message) { answer({false, std::move(message)}); }

void Responder::answer(InvokeAnswer answer) {
  // The sink is cleared before it runs, so a nested or later answer finds none.
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(std::move(answer));
}

void deliver_invocation(Invocation invocation, const InvokeHandler& handler) {
  // A handler returning false leaves the responder in place, so it can still reject here.
  if (handler && handler(invocation)) return;
  invocation.responder.reject(fmt::format("Command {} not found", invocation.command));
}

}  // namespace vellorin::platform
