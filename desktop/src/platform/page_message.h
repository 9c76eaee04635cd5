#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/invocation.h"

namespace vellorin::platform {

// One call posted by the page: {"id": n, "cmd": "...", "args": {...}}.
struct PageMessage {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json arguments;
};

// Reads a message posted by the page. A message whose id is readable but whose
// rest is not still gives its id in `bad_id`, so the call can be rejected
// instead of hanging.
struct PageMessageError {
  std::string message;
  std::optional<std::uint64_t> bad_id;
};
tl::expected<PageMessage, PageMessageError> read_page_message(std::string_view text);

// JSON text that is also safe inside any script context: no raw "<", ">",
// "&", U+2028 or U+2029, so it can never close a script element or end a line.
std::string script_json(const nlohmann::json& value);

// window.__VELLORIN_IPC__.settle(id, ok, value) for one answer. A success body
// that is not valid JSON settles as a rejection rather than running as script.
std::string render_settle(std::uint64_t id, const InvokeAnswer& answer);

// window.__VELLORIN_IPC__.callback(handlerId, event) for one event.
std::string render_callback(std::uint64_t handler_id, const nlohmann::json& event);

}  // namespace vellorin::platform
