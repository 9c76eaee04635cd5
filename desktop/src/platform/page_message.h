#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/invocation.h"

namespace vellorin::platform {

// One call posted by the page: {"id": n, "cmd": "...", "args": {...}}, and,
// when the page takes its answers from the answer server, "answer": the
// call's token there.
struct PageMessage {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json arguments;
  std::string answer_token;  // empty: the answer goes by the other ways
};

// A page call carries a few small named arguments; anything larger or deeper
// is refused before it is built, so no message can exhaust the window thread's
// memory or stack.
inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{4} << 20;
inline constexpr std::size_t kPageMessageMaxDepth = 64;

// How much JSON text a reader accepts: its length in bytes, and how many
// arrays and objects may enclose one another.
struct JsonLimits {
  std::size_t max_bytes = kPageMessageMaxBytes;
  std::size_t max_depth = kPageMessageMaxDepth;
};

// Reads JSON text that came from the page. Strings come back as bytes: a
// \udc80–\udcff escape, which is how a byte that is not UTF-8 travels to the
// page (see body_json), becomes that byte again. Any other unpaired surrogate
// is refused, and so is text that is not UTF-8 itself. A repeated key keeps
// its first value.
Result<nlohmann::json> read_page_json(std::string_view text, JsonLimits limits = {});

// Reads a message posted by the page. Its id is the first "id" at its top
// level, whether the message is read or refused. A message whose id is
// readable but whose rest is not still gives its id in `bad_id`, so the call
// can be rejected instead of hanging; a message refused for its size or depth
// has its id read by a scan of its top level that builds nothing.
struct PageMessageError {
  std::string message;
  std::optional<std::uint64_t> bad_id;
};
tl::expected<PageMessage, PageMessageError> read_page_message(std::string_view text);

// JSON text for the page: UTF-8 kept as it is, and each byte that is not part
// of valid UTF-8 (a file name's Latin-1 "é", say) written as the lone
// surrogate escape \udc80–\udcff. The page shows such a byte as U+FFFD, and
// JSON.stringify writes it back as the same escape, which read_page_json
// turns into the original byte.
std::string body_json(const nlohmann::json& value);
std::string body_json(const nlohmann::ordered_json& value);

// JSON text that is also safe inside any script context: only ASCII, no raw
// "<", ">" or "&", so it can never close a script element or end a line.
// Bytes that are not UTF-8 travel as in body_json.
std::string script_json(const nlohmann::json& value);

// window.__VELLORIN_IPC__.settle(id, ok, value) for one answer. A success body
// that is not valid JSON settles as a rejection rather than running as script.
std::string render_settle(std::uint64_t id, const InvokeAnswer& answer);

// window.__VELLORIN_IPC__.answered(id): the answer of call `id` waits on the
// answer server under the call's token. As small as the id, whatever the answer.
std::string render_answered(std::uint64_t id);

// window.__VELLORIN_IPC__.callback(handlerId, event) for one event.
std::string render_callback(std::uint64_t handler_id, const nlohmann::json& event);

}  // namespace vellorin::platform
