/*
 * Tests EventBus directly and through the event plugin. listen registers a page handler number
 * under a window label, an event name and a target, and returns an id. deliveries returns, in
 * registration order, each matching handler with the event object to pass it. unlisten and clear
 * remove registrations. The plugin test routes listen and unlisten messages as the main caller and
 * checks that the id returned by listen is the one unlisten accepts.
 */
#include "platform/event_bus.h"

#include <gtest/gtest.h>

#include "platform/core_plugins.h"
#include "platform/router.h"
#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

using testing::FakeWindow;
using testing::main_grant;
using testing::ManualWindowThread;
using testing::parse_settle;

TEST(EventBus, DeliversToTheListenersOfTheEventAndWebview) {
  EventBus bus;
  // The return value is the registration id, and the last argument is the page's handler number
  // that each delivery carries back.
  const auto drop = bus.listen("main", std::string(kDragDropEvent), {"Webview", "main"}, 11);
  const auto enter = bus.listen("main", std::string(kDragEnterEvent), {"Webview", "main"}, 12);
  // A Webview target for another label does not match a delivery to webview "main", and a
  // registration under window "other" is not consulted here.
  bus.listen("main", std::string(kDragDropEvent), {"Webview", "other"}, 13);
  bus.listen("other", std::string(kDragDropEvent), {"Any", ""}, 14);
  const auto any = bus.listen("main", std::string(kDragDropEvent), {"Any", ""}, 15);
  EXPECT_NE(drop, enter);

  const nlohmann::json payload = {{"type", "drop"}, {"paths", {"/tmp/x.one"}}};
  // The first argument picks the window whose registrations are searched, and the second is the
  // webview being delivered to. Only 11 and 15 match, and they come back in registration order.
  auto out = bus.deliveries("main", "main", kDragDropEvent, payload);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].handler, 11u);
  EXPECT_EQ(
      out[0].event,
      (nlohmann::json{{"event", "vellorin://drag-drop"}, {"id", drop}, {"payload", payload}}));
  EXPECT_EQ(out[1].handler, 15u);

  bus.unlisten("main", kDragDropEvent, drop);
  // Removal needs both the event name and the id, so the drag-enter registration survives. An id
  // that was never issued is ignored.
  bus.unlisten("main", kDragDropEvent, enter);  // wrong event: stays
  bus.unlisten("main", kDragDropEvent, 999);
  out = bus.deliveries("main", "main", kDragDropEvent, payload);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].event["id"], any);
  EXPECT_EQ(bus.deliveries("main", "main", kDragEnterEvent, nullptr).size(), 1u);

  // clear drops only window "main"'s registrations. The Any listener under "other" still receives
  // when that window is searched.
  bus.clear("main");
  EXPECT_TRUE(bus.deliveries("main", "main", kDragEnterEvent, nullptr).empty());
  EXPECT_EQ(bus.deliveries("other", "main", kDragDropEvent, nullptr).size(), 1u);
}

TEST(EventBus, ReadsTargets) {
  // A Webview target needs a label and Any does not. An unknown kind or a value that is not an
  // object is refused.
  EXPECT_EQ(read_event_target({{"kind", "Webview"}, {"label", "main"}})->label, "main");
  EXPECT_TRUE(read_event_target({{"kind", "Any"}}));
  EXPECT_FALSE(read_event_target({{"kind", "Webview"}}));
  EXPECT_FALSE(read_event_target({{"kind", "Nowhere"}, {"label", "main"}}));
  EXPECT_FALSE(read_event_target("main"));
}

TEST(EventPlugin, ListenAndUnlistenThroughTheRouter) {
  auto bus = std::make_shared<EventBus>();
  auto registry = std::make_shared<PluginRegistry>();
  registry->add(make_event_plugin(bus));
  auto map = std::make_shared<PermissionMap>();
  map->allowed["plugin:event|listen"] = {main_grant()};
  map->allowed["plugin:event|unlisten"] = {main_grant()};
  ManualWindowThread thread;
  Router router(map, nullptr, registry, nullptr, thread.poster(), AppHandle{});
  auto window = std::make_shared<FakeWindow>();
  const Caller caller{"main", "main", Origin::local, "vellorin://localhost/"};

  auto send = [&](const nlohmann::json& message) {
    window->scripts.clear();
    router.handle_message(message.dump(), caller, window);
    thread.run();
    return parse_settle(window->scripts.at(0));
  };
  // The handler number 42 is what the bus later reports for deliveries, and the answer value is
  // the registration id.
  auto listened = send({{"id", 1},
                        {"cmd", "plugin:event|listen"},
                        {"args",
                         {{"event", "vellorin://drag-drop"},
                          {"target", {{"kind", "Webview"}, {"label", "main"}}},
                          {"handler", 42}}}});
  ASSERT_TRUE(listened.ok) << listened.value;
  ASSERT_TRUE(listened.value.is_number_unsigned());
  auto out = bus->deliveries("main", "main", kDragDropEvent, nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].handler, 42u);

  auto missing = send({{"id", 2}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}}}});
  EXPECT_FALSE(missing.ok);
  // The rejection text names both the missing key and the command.
  EXPECT_EQ(missing.value,
            "invalid args `handler` for command `plugin:event|listen`: command "
            "plugin:event|listen missing required key handler");

  auto unlistened =
      send({{"id", 3},
            {"cmd", "plugin:event|unlisten"},
            {"args", {{"event", "vellorin://drag-drop"}, {"eventId", listened.value}}}});
  EXPECT_TRUE(unlistened.ok);
  EXPECT_TRUE(bus->deliveries("main", "main", kDragDropEvent, nullptr).empty());
}

}  // namespace
}  // namespace vellorin::platform
