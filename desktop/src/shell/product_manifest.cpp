/*
 * Exposes the compiled-in product manifest as text, and reads from it the product identifier and a
 * run phase's argument template. Each call parses the text anew.
 */
#include "shell/product_manifest.h"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "shell/manifest_args.h"

namespace vellorin::shell {

extern const std::span<const std::uint8_t> kProductManifestBytes;

std::string_view product_manifest_text() {
  return {reinterpret_cast<const char*>(kProductManifestBytes.data()),
          kProductManifestBytes.size()};
}

std::string product_identifier() {
  // The compiled-in document is checked by the tests; a broken build would
  // fail here loudly rather than invent a folder name.
  const auto manifest = nlohmann::json::parse(product_manifest_text());
  // `at` throws when the key is missing, and `get` throws when the value is not a string, so a bad
  // manifest ends in an exception instead of an empty name.
  return manifest.at("identifier").get<std::string>();
}

Result<std::vector<std::string>> args_for_phase(std::string_view phase) {
  return args_for_phase(product_manifest_text(), phase);
}

Result<std::vector<std::string>> args_for_phase(std::string_view manifest_text,
                                                std::string_view phase) {
  auto manifest = parse_manifest_args(manifest_text);
  if (!manifest)
    return fail(manifest.error().prefixed("internal: product manifest is malformed: "));
  // Only these two exact phase names are accepted. The template is moved out of the parsed value,
  // which ends with this call.
  if (phase == "export") return std::move(manifest->args_templates.export_);
  if (phase == "preview") return std::move(manifest->args_templates.preview);
  return fail(fmt::format("internal: unknown run phase {}", phase));
}

}  // namespace vellorin::shell
