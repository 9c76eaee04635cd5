/*
 * Answers the read_text_snippet command. It canonicalizes the requested path, requires it to lie
 * inside the canonical app folder, and reads it through read_app_file. It then checks that the
 * content is UTF-8 and returns its first max_chars characters as a JSON string.
 */
#include "shell/read_text_snippet.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "engine/page_assembly.h"
#include "shell/app_files.h"

namespace vellorin::shell {

namespace {

constexpr const char* kReadFailed = "Could not read the recovered text: ";
constexpr const char* kOutside = "Only files the preview itself produced can be read.";

}  // namespace

Result<nlohmann::ordered_json> read_text_snippet(const ReadTextSnippetArgs& args,
                                                 const platform::AppHandle& app) {
  TRY(const auto app_folder, resolve_app_folder(app));

  // Canonicalizing resolves links and "..", so the containment check compares the real location,
  // not the spelling.
  const auto path = args.path.canonical();
  if (!path) return fail(path.error().prefixed(kReadFailed));

  TRY(const auto folder, canonical_app_folder(app_folder));

  if (!base::is_within(*path, folder)) return fail(kOutside);

  const auto content = read_app_file(*path);
  // A file that read_app_file refuses gets the same outside-the-folder answer as a path outside
  // it.
  if (!content && content.error() == kNotTheCheckedFile) return fail(kOutside);
  if (!content) return fail(content.error().prefixed(kReadFailed));
  if (!base::is_valid_utf8(*content)) {
    return fail(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  }
  return nlohmann::ordered_json(std::string(engine::first_chars(*content, args.max_chars)));
}

}  // namespace vellorin::shell
