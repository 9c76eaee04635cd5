#include "lib/preview_pictures.h"

#include <algorithm>

namespace vellorin::engine {

// Stand-in until picture reduction lands: nothing is reduced, so every
// attachment is reported as not written.
Result<NotebookResult> write_preview_pictures(const RecoveryReport& report,
                                              const std::vector<onestore::AttachmentBlob>& blobs,
                                              const std::filesystem::path& /*attachments_dir*/) {
  NotebookResult result;
  const std::size_t handled = std::min(blobs.size(), report.attachments.size());
  for (std::size_t i = 0; i < handled; ++i) {
    result.results.push_back({report.attachments[i].file_name, 0, WrittenAs::NotWritten});
  }
  return result;
}

}  // namespace vellorin::engine
