#pragma once

#include "platform/dialog_plugin.h"

namespace vellorin::platform::gtk {

// The native dialogs: GtkFileChooserNative for files and folders, a
// GtkMessageDialog for messages and questions. Non-blocking: each dialog is
// shown and answers from its response signal on the window thread.
class GtkDialogs final : public DialogBackend {
 public:
  void open(const OpenDialogOptions& options, void* parent,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SaveDialogOptions& options, void* parent,
            std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageDialogOptions& options, void* parent,
               std::function<void(std::string)> done) override;
};

}  // namespace vellorin::platform::gtk
