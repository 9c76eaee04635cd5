/*
 * Opens a folder in the file browser on request, unless the folder is missing or lies in the
 * staging folder. reveal_in_folder resolves the staging path from the app-data folder, then hands
 * it and the app's launcher to reveal_folder.
 */
#include "shell/reveal_in_folder.h"

#include <system_error>

#include "base/paths.h"
#include "shell/app_files.h"

namespace vellorin::shell {

namespace {

// Falls back to the path as given when it cannot be resolved, so the containment check still has
// something to compare.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

Result<void> reveal_folder(const std::filesystem::path& staging, const base::PagePath& target,
                           const platform::FileBrowserLauncher& file_browser) {
  if (!target.metadata()) return fail("That folder no longer exists.");

  // Both sides are resolved, so a link leading into the staging folder, or a staging folder
  // reached through a link, is still caught.
  if (base::is_within(canonical_or_given(target.text()), canonical_or_given(staging))) {
    return fail(
        "That's an internal preview area, not an export folder — there's nothing to open there.");
  }

  auto started = file_browser.open(target.text());
  if (!started) return fail(started.error().prefixed("Could not open the folder: "));
  return {};
}

Result<nlohmann::ordered_json> reveal_in_folder(const RevealInFolderArgs& args,
                                                const platform::AppHandle& app) {
  auto staging = app.app_data->app_data_path(kStagingFolderName);
  if (!staging) return fail(staging.error().prefixed("Could not resolve the app folder: "));
  TRY_VOID(reveal_folder(*staging, args.path, *app.file_browser));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellorin::shell
