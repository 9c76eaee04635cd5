/*
 * Builds the result of the make_thumbnails command: for each path the page sent, a small JPEG
 * preview as a base64 data URL together with its pixel size. Each path is made canonical and kept
 * only if it lies inside the app folder. make_thumbnail then checks that it is a non-empty regular
 * file under the size cap, takes the format from the file name, and reads, decodes and shrinks it.
 * A file that fails any step is left out of the array, with no reason given.
 */
#include "shell/make_thumbnails.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/paths.h"
#include "engine/no_clobber_writer.h"
#include "imaging/picture_format.h"
#include "imaging/thumbnail_picture.h"
#include "shell/app_files.h"

namespace vellorin::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kSmallestEdge = 64;
constexpr std::uint32_t kLargestEdge = 400;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Base64 needs 4 characters for every 3 input bytes, rounded up; for example, 10 bytes need 4 *
  // 4 = 16 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  // The string is trimmed to the count EVP_EncodeBlock returns; a negative count leaves it empty.
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

}  // namespace

std::uint32_t thumbnail_box_edge(std::uint32_t max_edge) {
  // For example, 30 becomes 64, 1000 becomes 400 and 0 becomes 64.
  return std::clamp(max_edge, kSmallestEdge, kLargestEdge);
}

std::optional<nlohmann::ordered_json> make_thumbnail(const fs::path& canonical,
                                                     std::uint32_t edge) {
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Empty files and files larger than kMaxAppFileBytes are skipped before anything is read.
  if (size == 0 || size > kMaxAppFileBytes) return std::nullopt;

  // The format comes from the name alone; a file that does not match its
  // extension fails to decode and is passed over.
  const auto format =
      imaging::picture_format_from_file_name(base::path_to_text(canonical.filename()));
  if (!format) return std::nullopt;
  const auto content = read_app_file(canonical, kMaxAppFileBytes);
  if (!content) return std::nullopt;
  const auto thumbnail = imaging::make_thumbnail_picture(base::as_bytes(*content), *format, edge);
  if (!thumbnail) return std::nullopt;

  nlohmann::ordered_json record;
  // The bytes of the name, whatever they are: the page matches sourcePath
  // against the paths it asked for.
  record["sourcePath"] = canonical.native();
  record["name"] = canonical.filename().native();
  record["dataUrl"] = "data:image/jpeg;base64," + base64(thumbnail->jpeg);
  record["width"] = thumbnail->width;
  record["height"] = thumbnail->height;
  return record;
}

Result<nlohmann::ordered_json> make_thumbnails(const MakeThumbnailsArgs& args,
                                               const platform::AppHandle& app) {
  const std::uint32_t edge = thumbnail_box_edge(args.max_edge);
  TRY(const auto resolved, resolve_app_folder(app));
  // The folder is made canonical just as each path is below, so is_within compares resolved forms
  // on both sides.
  TRY(const auto folder, canonical_app_folder(resolved));

  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const base::PagePath& given : args.paths) {
    const auto canonical = given.canonical();
    // Paths that cannot be made canonical, or that fall outside the app folder, are dropped
    // silently, in the same way as files that do not decode.
    if (!canonical || !base::is_within(*canonical, folder)) continue;
    if (auto record = make_thumbnail(*canonical, edge)) records.push_back(std::move(*record));
  }
  // Records keep the order of the given paths; the array may be empty.
  return records;
}

}  // namespace vellorin::shell
