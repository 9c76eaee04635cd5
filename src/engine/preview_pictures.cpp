#include "engine/preview_pictures.h"

#include <algorithm>
#include <string>

#include "engine/no_clobber_writer.h"
#include "imaging/preview_picture.h"

namespace vellorin::engine {
namespace {

// "{stem}-preview.{ext}": the stem is the name without its last extension,
// or the whole name when nothing precedes the dot.
std::string preview_file_name(const std::string& file_name, const std::string& extension) {
  return path_to_text(std::filesystem::path(file_name).stem()) + "-preview." + extension;
}

}  // namespace

Result<NotebookResult> write_preview_pictures(const RecoveryReport& report,
                                              const std::vector<onestore::AttachmentBlob>& blobs,
                                              const std::filesystem::path& attachments_dir) {
  NotebookResult result;
  const std::size_t count = std::min(blobs.size(), report.attachments.size());
  result.results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ReportAttachment& attachment = report.attachments[i];
    const ByteView blob = blobs[i].data;
    const AttachmentWriteResult not_written{attachment.file_name, 0, WrittenAs::NotWritten};
    // Anything that is not a picture, cannot be decoded within the limits,
    // already fits the box or would not get smaller is quietly left out.
    if (!attachment.inline_image) {
      result.results.push_back(not_written);
      continue;
    }
    auto preview = imaging::make_preview_picture(blob);
    if (!preview || preview->bytes.size() >= blob.size()) {
      result.results.push_back(not_written);
      continue;
    }
    TRY(const auto written,
        write_file_no_clobber(
            attachments_dir / preview_file_name(attachment.file_name, preview->extension),
            ByteView(preview->bytes), /*log_written=*/false));
    result.results.push_back(
        {path_to_text(written.filename()), preview->bytes.size(), WrittenAs::PreviewThumbnail});
    ++result.attachment_files_written;
  }
  return result;
}

}  // namespace vellorin::engine
