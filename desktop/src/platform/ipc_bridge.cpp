#include "platform/ipc_bridge.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

namespace vellorin::platform {

// ipc_bridge.js, embedded when the program is built.
extern const std::span<const std::uint8_t> kIpcBridgeSource;

std::string ipc_bridge_script(std::optional<std::string_view> answer_address,
                              std::optional<std::string_view> pickup_address) {
  // The file is one function expression; the call supplies its arguments.
  nlohmann::json options = {{"answers", nullptr}, {"pickup", nullptr}};
  if (answer_address) options["answers"] = std::string(*answer_address);
  if (pickup_address) options["pickup"] = std::string(*pickup_address);
  std::string script(reinterpret_cast<const char*>(kIpcBridgeSource.data()),
                     kIpcBridgeSource.size());
  while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) script.pop_back();
  script += "(window, " + options.dump() + ");\n";
  return script;
}

}  // namespace vellorin::platform
