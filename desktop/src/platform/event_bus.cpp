/*
 * Holds the listeners that pages register and works out who hears an event. Every public method
 * takes the mutex, so listen, unlisten, clear and deliveries may run on different threads.
 * deliveries returns copies and leaves no references into the list.
 */
#include "platform/event_bus.h"

#include <algorithm>

namespace vellorin::platform {

namespace {

// The six accepted target kinds; read_event_target rejects any other.
constexpr std::string_view kTargetKinds[] = {"Any",    "AnyLabel", "App",
                                             "Window", "Webview",  "WebviewWindow"};

bool target_hears(const EventTarget& target, std::string_view label) {
  // Any and App hear every label; every other kind needs its label to equal the sender's label
  // exactly.
  if (target.kind == "Any" || target.kind == "App") return true;
  return target.label == label;
}

}  // namespace

Result<EventTarget> read_event_target(const nlohmann::json& target) {
  if (!target.is_object()) return fail("the event target is not an object");
  auto kind = target.find("kind");
  if (kind == target.end() || !kind->is_string()) return fail("the event target has no kind");
  EventTarget result{kind->get<std::string>(), {}};
  if (std::find(std::begin(kTargetKinds), std::end(kTargetKinds), result.kind) ==
      std::end(kTargetKinds)) {
    return fail("unknown event target kind " + result.kind);
  }
  // Only Any and App may omit the label, and for them it stays empty.
  if (result.kind != "Any" && result.kind != "App") {
    auto label = target.find("label");
    if (label == target.end() || !label->is_string()) return fail("the event target has no label");
    result.label = label->get<std::string>();
  }
  return result;
}

std::uint64_t EventBus::listen(std::string webview, std::string event, EventTarget target,
                               std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and rise by one with each listen, under the lock.
  const std::uint64_t id = next_id_++;
  listeners_.push_back({std::move(webview), std::move(event), std::move(target), handler, id});
  return id;
}

void EventBus::unlisten(std::string_view webview, std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    // All three must match, so an id given with another event or web view removes nothing.
    return l.id == event_id && l.event == event && l.webview == webview;
  });
}

void EventBus::clear(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

std::vector<EventDelivery> EventBus::deliveries(std::string_view webview, std::string_view label,
                                                std::string_view event,
                                                const nlohmann::json& payload) const {
  std::lock_guard lock(mutex_);
  std::vector<EventDelivery> out;
  for (const auto& l : listeners_) {
    // Example: a listener in web view "main" for event "x" with target {Window, "main"} is reached
    // for label "main", and its event object carries that listener's own id.
    if (l.webview != webview || l.event != event || !target_hears(l.target, label)) continue;
    out.push_back({l.handler, {{"event", l.event}, {"id", l.id}, {"payload", payload}}});
  }
  return out;
}

}  // namespace vellorin::platform
