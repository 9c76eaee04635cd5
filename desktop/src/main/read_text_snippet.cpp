/*
 * Answers a command for the opening characters of a text file, but only for files inside the app's
 * own folder. The requested path and the app folder are both made canonical, then compared by
 * whole components. The file is read, checked to be valid UTF-8 and cut to `max_chars`. Each
 * refusal is a failed result carrying a user-facing message.
 */
#include "main/read_text_snippet.h"


#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/io_error.h"
#include "lib/page_assembly.h"
#include "onestore/text_decoding.h"
#include "main/app_files.h"
#include "main/path_containment.h"

namespace vellorin::shell {

namespace {

constexpr const char* kReadFailed = "Could not read the recovered text: ";
constexpr const char* kOutside = "Only files the preview itself produced can be read.";

}  // namespace

Result<nlohmann::ordered_json> read_text_snippet(const ReadTextSnippetArgs& args,
                                                 const platform::AppHandle& app) {
  const auto app_folder = resolve_app_folder(app);
  if (!app_folder) return fail(app_folder.error());

  // A NUL would make the OS see a shorter path than the one that was checked.
  if (args.path.find('\0') != std::string::npos) {
    return fail(std::string(kReadFailed) + "the path contains a NUL character");
  }
  std::error_code error;
  // Resolves links and requires the item to exist, so a link inside the folder is judged by where
  // it points.
  const auto path = std::filesystem::canonical(args.path, error);
  if (error) return fail(kReadFailed + engine::os_error_text(error));

  const auto folder = canonical_app_folder(*app_folder);
  if (!folder) return fail(folder.error());

  if (!is_within(path, *folder)) return fail(kOutside);

  auto content = read_app_file(path);
  // The reader's kNotTheCheckedFile answer gets the same message as a path outside the folder.
  if (!content && content.error() == kNotTheCheckedFile) return fail(kOutside);
  if (!content) return fail(kReadFailed + content.error());
  if (!onestore::is_valid_utf8(*content))
    return fail(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  return nlohmann::ordered_json(std::string(engine::first_chars(*content, args.max_chars)));
}

}  // namespace vellorin::shell
