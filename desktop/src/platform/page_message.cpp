#include "platform/page_message.h"

#include <fmt/format.h>

namespace vellorin::platform {

namespace {

std::optional<std::uint64_t> read_id(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("id");
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

tl::expected<PageMessage, PageMessageError> read_page_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return tl::unexpected(
        PageMessageError{"internal: the page sent a message that is not a JSON object", {}});
  }
  const auto id = read_id(message);
  if (!id)
    return tl::unexpected(
        PageMessageError{"internal: the page sent a message without a numeric id", {}});
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return tl::unexpected(
        PageMessageError{"internal: the page sent a message without a command name", id});
  }
  PageMessage result{*id, cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    result.arguments = std::move(*args);
  }
  return result;
}

std::string script_json(const nlohmann::json& value) {
  // ensure_ascii turns every non-ASCII character, U+2028 and U+2029 included,
  // into \u escapes; the three HTML-special characters can only occur inside
  // strings, where their escapes mean the same.
  const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_settle(std::uint64_t id, const InvokeAnswer& answer) {
  nlohmann::json value;
  bool ok = answer.ok;
  if (ok) {
    value = nlohmann::json::parse(answer.body, nullptr, false);
    if (value.is_discarded()) {
      ok = false;
      value = "internal: the command answered with something that is not JSON";
    }
  } else {
    value = answer.body;
  }
  return fmt::format("window.__VELLORIN_IPC__.settle({}, {}, {});", id, ok ? "true" : "false",
                     script_json(value));
}

std::string render_callback(std::uint64_t handler_id, const nlohmann::json& event) {
  return fmt::format("window.__VELLORIN_IPC__.callback({}, {});", handler_id, script_json(event));
}

}  // namespace vellorin::platform
