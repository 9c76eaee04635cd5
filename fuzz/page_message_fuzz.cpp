// Whatever the page posts: the reader refuses it or gives a message whose
// arguments the commands and the dialog plugin can read, and those arguments
// go back to the page (as an answer body, a settle script and an event) as
// text that reads back to the same value, bytes that are not UTF-8 included.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "platform/dialog_plugin.h"
#include "platform/page_message.h"
#include "shell/command_args.h"

namespace platform = vellorin::platform;
namespace shell = vellorin::shell;

namespace {

// Script text that may sit in a page: ASCII, nothing that opens or closes markup.
void check_script_safe(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '<' || c == '>' || c == '&') std::abort();
  }
}

// "{head}{json});" whose json reads back to `value`.
void check_call(const std::string& script, const std::string& head, const nlohmann::json& value) {
  if (script.compare(0, head.size(), head) != 0 || script.size() < head.size() + 2 ||
      script.compare(script.size() - 2, 2, ");") != 0) {
    std::abort();
  }
  check_script_safe(script);
  const std::string_view inner =
      std::string_view(script).substr(head.size(), script.size() - head.size() - 2);
  auto back = platform::read_page_json(inner, {std::numeric_limits<std::size_t>::max(), 256});
  if (!back || *back != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = platform::read_page_message(text);
  if (!message) {
    if (message.error().message.empty()) std::abort();
    return 0;
  }
  const nlohmann::json& arguments = message->arguments;

  // The program's commands and the dialog plugin read what they need.
  const platform::InvokeBody body = arguments;
  static_cast<void>(shell::read_run_vellor_args(message->command, body));
  static_cast<void>(shell::read_make_thumbnails_args(message->command, body));
  static_cast<void>(shell::read_reveal_in_folder_args(message->command, body));
  static_cast<void>(shell::read_read_text_snippet_args(message->command, body));
  static_cast<void>(platform::read_open_options(arguments));
  static_cast<void>(platform::read_save_options(arguments));
  static_cast<void>(platform::read_message_options(arguments));

  // Back to the page: the answer body reads back unchanged...
  const std::string answer = platform::body_json(arguments);
  auto back = platform::read_page_json(answer, {std::numeric_limits<std::size_t>::max(), 256});
  if (!back || *back != arguments) std::abort();
  if (platform::body_json(nlohmann::ordered_json(arguments)) != answer) std::abort();

  // ...and so do the settle and callback scripts made from it.
  const std::string id = std::to_string(message->id);
  check_call(platform::render_settle(message->id, {true, answer}),
             "window.__VELLORIN_IPC__.settle(" + id + ", true, ", arguments);
  check_call(platform::render_settle(message->id, {false, message->command}),
             "window.__VELLORIN_IPC__.settle(" + id + ", false, ", message->command);
  check_call(platform::render_callback(message->id, arguments),
             "window.__VELLORIN_IPC__.callback(" + id + ", ", arguments);
  return 0;
}
