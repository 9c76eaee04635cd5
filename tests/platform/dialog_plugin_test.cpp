/*
 * Tests the dialog plugin end to end through the Router. Each test queues answers in
 * ScriptedDialogs, sends a JSON invoke message as the main window, runs the manual window thread,
 * and parses the one settle script that the fake window received. ScriptedDialogs also records
 * every request it was shown. This lets a test check both the value returned to the page and the
 * options the plugin parsed from the arguments. The fixture constructor registers the plugin and
 * grants the three dialog commands to the main caller before any message is sent.
 */
#include "platform/dialog_plugin.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"
#include "testing/scripted_dialogs.h"

namespace vellorin::platform {
namespace {

using testing::FakeWindow;
using testing::main_grant;
using testing::ManualWindowThread;
using testing::parse_settle;

class DialogPluginTest : public ::testing::Test {
 protected:
  DialogPluginTest() {
    // The registry and permission map are shared_ptrs held by every Router that send builds, so
    // this one registration serves all the sends in a test.
    registry->add(make_dialog_plugin(dialogs));
    for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"}) {
      map->allowed[key] = {main_grant()};
    }
  }

  // A fresh Router is built per message over the same shared registry, map and thread poster. Only
  // the window thread's run writes the settle script, so the answer exists only after
  // thread.run().
  testing::Settled send(const nlohmann::json& message) {
    Router router(map, nullptr, registry, nullptr, thread.poster(), AppHandle{});
    // Clearing first makes the size check below count only this message's answer.
    window->scripts.clear();
    router.handle_message(message.dump(), {"main", "main", Origin::local, ""}, window);
    thread.run();
    EXPECT_EQ(window->scripts.size(), 1u);
    // If no answer arrived, a default Settled is returned, so the test reports failed checks
    // instead of throwing from at(0).
    return window->scripts.empty() ? testing::Settled{} : parse_settle(window->scripts.at(0));
  }

  std::shared_ptr<window_testing::ScriptedDialogs> dialogs =
      std::make_shared<window_testing::ScriptedDialogs>();
  std::shared_ptr<PluginRegistry> registry = std::make_shared<PluginRegistry>();
  std::shared_ptr<PermissionMap> map = std::make_shared<PermissionMap>();
  ManualWindowThread thread;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

TEST_F(DialogPluginTest, OpenAnswersThePathOrNull) {
  // Queued answers are consumed in order. The first send gets the path, and the second gets
  // nullopt, the cancelled case.
  dialogs->queue_path("/home/u/Notes.one");
  dialogs->queue_path(std::nullopt);
  const nlohmann::json open = {
      {"id", 1},
      {"cmd", "plugin:dialog|open"},
      {"args",
       {{"options",
         {{"title", "Choose"},
          {"filters", {{{"name", "OneNote"}, {"extensions", {"one", "onetoc2"}}}}},
          {"directory", false}}}}}};
  auto chosen = send(open);
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value, "/home/u/Notes.one");
  auto cancelled = send(open);
  EXPECT_TRUE(cancelled.ok);
  // A cancelled dialog still settles as ok, with null as its value, instead of rejecting.
  EXPECT_TRUE(cancelled.value.is_null());

  const auto requests = dialogs->requests();
  // Both sends used the same message, so two requests are recorded in order, and the first one
  // carries the parsed options.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[0].open);
  EXPECT_EQ(requests[0].open->title, "Choose");
  ASSERT_EQ(requests[0].open->filters.size(), 1u);
  // The filter's extension list arrives as given, order included.
  EXPECT_EQ(requests[0].open->filters[0].extensions, (std::vector<std::string>{"one", "onetoc2"}));
  EXPECT_FALSE(requests[0].open->directory);
}

TEST_F(DialogPluginTest, FolderModeAndSave) {
  dialogs->queue_path("/home/u/out");
  dialogs->queue_path("/home/u/x.txt");
  auto folder = send(
      {{"id", 1}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}}}}}});
  EXPECT_EQ(folder.value, "/home/u/out");
  EXPECT_TRUE(dialogs->requests().at(0).open->directory);
  // Save with an empty argument object still shows a dialog and returns the next queued path.
  auto saved = send({{"id", 2}, {"cmd", "plugin:dialog|save"}, {"args", nlohmann::json::object()}});
  EXPECT_EQ(saved.value, "/home/u/x.txt");
}

TEST_F(DialogPluginTest, MessageAnswersTheButtonPressed) {
  // Three answers for the three message calls below, consumed one per call.
  dialogs->queue_answer("Yes");
  dialogs->queue_answer("No");
  dialogs->queue_answer("Ok");
  const nlohmann::json ask = {{"id", 1},
                              {"cmd", "plugin:dialog|message"},
                              {"args",
                               {{"message", "Export anyway?"},
                                {"title", "Vellorin"},
                                {"kind", "warning"},
                                {"buttons", "YesNo"}}}};
  EXPECT_EQ(send(ask).value, "Yes");
  EXPECT_EQ(send(ask).value, "No");
  EXPECT_EQ(
      send({{"id", 3}, {"cmd", "plugin:dialog|message"}, {"args", {{"message", "Hi"}}}}).value,
      "Ok");
  const auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The "YesNo" name becomes two button labels, and a call that names no buttons gets the single
  // label "Ok".
  EXPECT_EQ(requests[0].message->buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(requests[0].message->kind, "warning");
  EXPECT_EQ(requests[2].message->buttons, (std::vector<std::string>{"Ok"}));
}

TEST_F(DialogPluginTest, BadArgumentsAndUnansweredDialogsReject) {
  struct Case {
    nlohmann::json args;
    const char* command;
  };
  // Each case is malformed: filters that are not an array, a directory flag that is a string,
  // options that are not an object, a message call with no message, an unknown buttons name, and a
  // custom button set with only one label.
  const Case cases[] = {
      {{{"options", {{"filters", "one"}}}}, "plugin:dialog|open"},
      {{{"options", {{"directory", "yes"}}}}, "plugin:dialog|open"},
      {{{"options", 3}}, "plugin:dialog|open"},
      {{{"title", "no message"}}, "plugin:dialog|message"},
      {{{"message", "x"}, {"buttons", "Maybe"}}, "plugin:dialog|message"},
      {{{"message", "x"}, {"buttons", {{"OkCancelCustom", {"only one"}}}}},
       "plugin:dialog|message"},
  };
  for (const auto& c : cases) {
    auto settled = send({{"id", 1}, {"cmd", c.command}, {"args", c.args}});
    EXPECT_FALSE(settled.ok) << c.args;
    EXPECT_NE(settled.value.get<std::string>().find("invalid args"), std::string::npos) << c.args;
  }
  // No rejected call reached the backend, since the recorded request list is still empty.
  EXPECT_TRUE(dialogs->requests().empty());

  // Nothing queued: the dialog never answers, and the call still settles.
  auto unanswered = send({{"id", 2}, {"cmd", "plugin:dialog|open"}});
  // With nothing queued, the dialog gives no answer, yet the page is still sent one settle, and it
  // is a rejection.
  EXPECT_FALSE(unanswered.ok);
}

}  // namespace
}  // namespace vellorin::platform
