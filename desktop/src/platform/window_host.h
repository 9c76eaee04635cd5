#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vellorin::platform {

class AnswerServer;

struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One window with its web view, as the engine-neutral side sees it. Every
// member is called on the window thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual std::string label() const = 0;
  virtual std::string webview_label() const = 0;

  // Runs script text in the page (never subject to the page's own policy).
  virtual void evaluate_script(const std::string& script) = 0;
  // Counts page loads: an answer meant for an earlier page is dropped, so a
  // reloaded page can never receive another page's results under its own ids.
  virtual std::uint64_t page_generation() const = 0;
  // Where this window's page takes its answers by token; null when there is
  // none, and answers reach the page as settle scripts. Shared, since
  // workers hand answers to it directly.
  virtual std::shared_ptr<AnswerServer> answer_server() const { return nullptr; }

  virtual std::string title() const = 0;
  virtual InnerSize inner_size() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void toggle_maximize() = 0;

  // The backend's own window object, for parenting native dialogs.
  virtual void* native_window() const = 0;
};

}  // namespace vellorin::platform
