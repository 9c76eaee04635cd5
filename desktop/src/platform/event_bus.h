#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorin::platform {

// The four native drag-and-drop events a page can listen to.
inline constexpr std::string_view kDragEnterEvent = "vellorin://drag-enter";
inline constexpr std::string_view kDragOverEvent = "vellorin://drag-over";
inline constexpr std::string_view kDragDropEvent = "vellorin://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "vellorin://drag-leave";

// Which listeners an event reaches: a listener's target names a kind
// ("Any", "Window", "Webview", "WebviewWindow", "AnyLabel") and a label.
struct EventTarget {
  std::string kind;
  std::string label;
};

Result<EventTarget> read_event_target(const nlohmann::json& target);

// One delivery: call the page's handler with {event, id, payload}.
struct EventDelivery {
  std::uint64_t handler = 0;
  nlohmann::json event;
};

// Listeners registered by the pages, keyed by the web view they live in.
class EventBus {
 public:
  // Returns the new listener's event id (unique, never 0).
  std::uint64_t listen(std::string webview, std::string event, EventTarget target,
                       std::uint64_t handler);
  // Removes one listener; unknown ids are ignored.
  void unlisten(std::string_view webview, std::string_view event, std::uint64_t event_id);
  // A page that is replaced leaves no listeners behind.
  void clear(std::string_view webview);

  // Who in `webview` hears `event` sent to the web view and window labelled
  // `label`, each with the event object to hand over.
  std::vector<EventDelivery> deliveries(std::string_view webview, std::string_view label,
                                        std::string_view event,
                                        const nlohmann::json& payload) const;

 private:
  struct Listener {
    std::string webview;
    std::string event;
    EventTarget target;
    std::uint64_t handler;
    std::uint64_t id;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vellorin::platform
