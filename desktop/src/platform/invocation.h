#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "platform/app_handle.h"
#include "platform/caller.h"

namespace vellorin::platform {

// A long string of a result, kept out of the result's JSON text so that it
// is neither copied nor escaped on its way to the page: it is valid UTF-8 and
// travels as it is where the way to the page allows, and its place in the
// result holds null meanwhile.
struct RawText {
  nlohmann::json path;  // object keys and array indices from the result down
  std::shared_ptr<const std::string> text;
  std::size_t utf16_length = 0;  // its length as a JavaScript string
};

// Strings of a result at least this long travel as RawText.
inline constexpr std::size_t kRawTextMinBytes = std::size_t{1} << 20;

// What goes back to the page's pending call.
struct InvokeAnswer {
  bool ok = false;
  // ok: the result as compact JSON text; otherwise the plain rejection text.
  std::string body;
  // ok: the long strings taken out of the result, whose places in `body` and
  // in `value` hold null; `value` is the result without them.
  std::vector<RawText> raw = {};
  std::shared_ptr<const nlohmann::ordered_json> value = {};
};

// The whole JSON text of a result, long strings put back: what a way to the
// page that cannot carry them apart needs. Only that way pays for it.
std::string full_body(const InvokeAnswer& answer);

// The one-shot answer channel of one invocation. The first answer is delivered
// and every later one is dropped, so a page call can never settle twice; a
// responder that is destroyed without an answer rejects, so a call can never
// hang either.
class Responder {
 public:
  using Sink = std::function<void(InvokeAnswer)>;

  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Long strings of the value are moved out of it, not copied (see RawText).
  void resolve(nlohmann::ordered_json value);
  void reject(std::string message);
  bool answered() const { return !sink_; }

 private:
  void answer(InvokeAnswer answer);

  Sink sink_;
};

// The arguments of a call: normally a JSON object of named arguments; raw bytes
// when the page sent a binary payload.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One command call from the page.
struct Invocation {
  std::string command;
  InvokeBody arguments;
  AppHandle app;
  Responder responder;
  // The page that asked: window, web view and origin.
  Caller caller = {};
};

// Handler for the program's own commands: returns true when it has taken the
// invocation over (and will answer it); false leaves the invocation untouched.
using InvokeHandler = std::function<bool(Invocation&)>;

// Hands an invocation to the handler and rejects it with "Command {command} not
// found" when the handler does not take it.
void deliver_invocation(Invocation invocation, const InvokeHandler& handler);

}  // namespace vellorin::platform
