#pragma once

#include <filesystem>
#include <vector>

#include "engine/html_notebook.h"

namespace vellorin::engine {

// The preview branch of the notebook: small copies of the larger pictures in
// `attachments_dir` (which exists when there are blobs), one result per
// attachment handled. A failed write ends the call with its error.
Result<NotebookResult> write_preview_pictures(const RecoveryReport& report,
                                              const std::vector<onestore::AttachmentBlob>& blobs,
                                              const std::filesystem::path& attachments_dir);

}  // namespace vellorin::engine
