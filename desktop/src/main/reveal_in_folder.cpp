/*
 * Opens the system file browser on a folder the user names, unless it is the preview staging
 * folder or lies inside it. reveal_in_folder finds the staging folder under the app data and
 * passes it to reveal_folder, which makes the checks. On success the answer is JSON null.
 */
#include "main/reveal_in_folder.h"

#include <sys/stat.h>

#include <system_error>

#include "main/path_containment.h"

namespace vellorin::shell {

namespace {

constexpr const char* kStagingFolderName = "preview-staging";

// If resolving fails, for example for an item that is gone, the path as given is compared instead.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

Result<void> reveal_folder(const std::filesystem::path& staging, const std::string& target,
                           const platform::FileBrowserLauncher& file_browser) {
  // A text with a NUL cannot name an item; the OS would see a shorter path.
  struct stat info {};
  // stat follows links, so a link to an existing item passes. Any kind of existing item passes
  // this check.
  if (target.find('\0') != std::string::npos || ::stat(target.c_str(), &info) != 0) {
    return fail("That folder no longer exists.");
  }

  // is_within is also true for equal paths, so the staging folder itself is refused.
  if (is_within(canonical_or_given(target), canonical_or_given(staging))) {
    return fail(
        "That's an internal preview area, not an export folder — there's nothing to open there.");
  }

  auto started = file_browser.open(target);
  if (!started) return fail("Could not open the folder: " + started.error());
  return {};
}

Result<nlohmann::ordered_json> reveal_in_folder(const RevealInFolderArgs& args,
                                                const platform::AppHandle& app) {
  // The same folder name run_vellor empties at the start of each run.
  auto staging = app.app_data->app_data_path(kStagingFolderName);
  if (!staging) return fail("Could not resolve the app folder: " + staging.error());
  auto revealed = reveal_folder(*staging, args.path, *app.file_browser);
  if (!revealed) return fail(revealed.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellorin::shell
