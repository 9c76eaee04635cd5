// Raw page messages, as a page that misbehaves could post them, through the
// router assembled as the program assembles it: every message whose id can be
// read is answered exactly once, and none of them takes the process down.

#include <gtest/gtest.h>

#include <map>

#include "platform/core_plugins.h"
#include "platform/dialog_plugin.h"
#include "platform/event_bus.h"
#include "platform/router.h"
#include "platform/shell_plugin.h"
#include "platform_test_support.h"
#ifdef VELLORIN_HAS_CONFIG
#include "config/app_config.h"
#endif
#ifdef VELLORIN_HAS_SHELL
#include "shell/command_dispatcher.h"
#endif

namespace vellorin::platform {
namespace {

using testing::FakeWindow;
using testing::main_grant;
using testing::ManualWindowThread;

const Caller kMainLocal{"main", "main", Origin::local, "vellorin://localhost/index.html"};

// Dialogs that are cancelled as soon as they are shown.
class CancellingDialogs final : public DialogBackend {
 public:
  void open(const OpenDialogOptions&, void*,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void save(const SaveDialogOptions&, void*,
            std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void message(const MessageDialogOptions&, void*, std::function<void(std::string)> done) override {
    done("Ok");
  }
};

class NoFileBrowser final : public FileBrowserLauncher {
 public:
  Result<void> open(const std::string&) const override { return fail("not in this test"); }
};

class NoAppData final : public AppDataResolver {
 public:
  Result<std::filesystem::path> app_data_path(const std::filesystem::path&) const override {
    return fail("not in this test");
  }
};

const std::vector<std::string> kPluginCommands = {"plugin:app|name",
                                                  "plugin:app|version",
                                                  "plugin:app|identifier",
                                                  "plugin:window|title",
                                                  "plugin:window|inner_size",
                                                  "plugin:window|is_maximized",
                                                  "plugin:event|listen",
                                                  "plugin:event|unlisten",
                                                  "plugin:dialog|open",
                                                  "plugin:dialog|save",
                                                  "plugin:dialog|message",
                                                  "plugin:shell|execute",
                                                  "plugin:window|internal_toggle_maximize"};
const std::vector<std::string> kAppCommands = {"run_vellor", "make_thumbnails", "reveal_in_folder",
                                               "read_text_snippet"};

// `depth` arrays, one inside the other, around a zero.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + "0" + std::string(depth, ']');
}

std::string message(std::uint64_t id, const std::string& command, const std::string& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":)" + args + "}";
}

class PageMessageRouterTest : public ::testing::Test {
 protected:
  PageMessageRouterTest() {
#ifdef VELLORIN_HAS_CONFIG
    permissions = std::make_shared<PermissionMap>(config::build_permission_map());
#else
    auto map = std::make_shared<PermissionMap>();
    for (const auto& key : kPluginCommands) map->allowed[key] = {main_grant()};
    permissions = map;
#endif
    AppSettings settings;
    settings.product_name = "Vellorin";
    settings.version = "0.2.11";
    registry->add(make_event_plugin(std::make_shared<EventBus>()));
    registry->add(make_app_plugin(settings));
    registry->add(make_window_plugin());
    registry->add(make_dialog_plugin(std::make_shared<CancellingDialogs>()));
    registry->add(make_shell_plugin(std::filesystem::path()));
  }

  Router make_router() {
    InvokeHandler handler = [](Invocation& invocation) {
      invocation.responder.reject("echo " + invocation.command);
      return true;
    };
#ifdef VELLORIN_HAS_SHELL
    handler = dispatcher.invoke_handler();
#endif
    return Router(permissions, handler, registry, runtime, window_thread.poster(),
                  AppHandle{std::make_shared<NoAppData>(), std::make_shared<NoFileBrowser>()});
  }

  // Every answer the page was given so far, by call id; waits for `expected`
  // answers (or ten seconds) and then a little longer for any extra ones.
  std::map<std::uint64_t, std::vector<testing::Settled>> answers(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window->scripts.size() < expected && std::chrono::steady_clock::now() < deadline) {
      if (window_thread.run() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window_thread.run();
    std::map<std::uint64_t, std::vector<testing::Settled>> by_id;
    for (const auto& script : window->scripts) {
      auto settled = testing::parse_settle(script);
      by_id[settled.id].push_back(std::move(settled));
    }
    return by_id;
  }

  std::shared_ptr<const PermissionMap> permissions;
  std::shared_ptr<PluginRegistry> registry = std::make_shared<PluginRegistry>();
  std::shared_ptr<TaskRuntime> runtime = std::make_shared<TaskRuntime>(2);
#ifdef VELLORIN_HAS_SHELL
  shell::CommandDispatcher dispatcher{*runtime};
#endif
  ManualWindowThread window_thread;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

TEST_F(PageMessageRouterTest, EveryMessageWithAReadableIdIsAnsweredExactlyOnce) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;  // none: nobody can be told
    std::string rejection;            // empty: any answer will do
  };
  const std::string too_deep = "internal: the page sent a message nested more than 64 levels deep";
  std::vector<Case> cases;
  std::uint64_t id = 1;
  std::vector<std::string> commands = kPluginCommands;
  commands.insert(commands.end(), kAppCommands.begin(), kAppCommands.end());
  for (const auto& command : commands) {
    // 100,000 levels under the options, and under an argument of a command.
    cases.push_back(
        {message(id, command,
                 R"({"options":{"title":"t","filters":)" + nested_arrays(100'000) + "}}"),
         id, too_deep});
    ++id;
    cases.push_back(
        {message(id, command, R"({"path":)" + nested_arrays(100'000) + "}"), id, too_deep});
    ++id;
    // Deep but within the limit: the command itself answers.
    cases.push_back(
        {message(id, command, R"({"options":{"filters":)" + nested_arrays(60) + "}}"), id, ""});
    ++id;
    // Arguments that are not an object.
    for (const char* args : {"[1,2]", "\"text\"", "5", "true"}) {
      cases.push_back({message(id, command, args), id, ""});
      ++id;
    }
  }
  // A lone surrogate in a path: refused, but answered.
  const std::string lone =
      "internal: the page sent text with an unpaired surrogate (\\ud800) that stands for no file "
      "name byte";
  cases.push_back(
      {message(id, "read_text_snippet", R"({"path":"\ud800.txt","maxChars":5})"), id, lone});
  ++id;
  cases.push_back({message(id, "plugin:dialog|open", R"({"options":{"title":"a\udbff"}})"), id,
                   "internal: the page sent text with an unpaired surrogate (\\udbff) that stands "
                   "for no file name byte"});
  ++id;
  // An unknown command, and an id the page never handed out.
  cases.push_back({message(id, "no_such_command", "{}"), id, "Command no_such_command not found"});
  ++id;
  cases.push_back(
      {message(18446744073709551615u, "plugin:app|name", "{}"), 18446744073709551615u, ""});
  // 20 MB: refused by its size, with its id read from the start.
  std::string big = message(id, "read_text_snippet",
                            R"({"maxChars":5,"path":")" + std::string(20'000'000, 'a') + "\"}");
  cases.push_back({big, id, "internal: the page sent a message larger than 4 MiB"});
  ++id;
  // The id after a refused part is still read.
  cases.push_back({R"({"cmd":"run_vellor","args":)" + nested_arrays(100'000) + R"(,"id":)" +
                       std::to_string(id) + "}",
                   id, too_deep});
  ++id;
  // No readable id: nobody is waiting, nothing is answered.
  for (const char* text : {"", "[]", "null", "{", R"({"cmd":"run_vellor"})", R"({"id":-3})",
                           R"({"id":1.5,"cmd":"x"})", "\xff\xfe"}) {
    cases.push_back({text, std::nullopt, ""});
  }
  cases.push_back({nested_arrays(100'000), std::nullopt, ""});

  // The same id twice: two messages, two answers.
  const std::uint64_t repeated = id++;
  Router router = make_router();
  std::size_t expected = 0;
  for (const auto& c : cases) {
    router.handle_message(c.text, kMainLocal, window);
    if (c.id) ++expected;
  }
  for (int i = 0; i < 2; ++i) {
    router.handle_message(message(repeated, "plugin:app|version", "{}"), kMainLocal, window);
  }
  expected += 2;

  auto by_id = answers(expected);
  EXPECT_EQ(window->scripts.size(), expected);
  for (const auto& c : cases) {
    if (!c.id) continue;
    const auto& got = by_id[*c.id];
    ASSERT_EQ(got.size(), 1u) << c.text.substr(0, 200);
    if (!c.rejection.empty()) {
      EXPECT_FALSE(got[0].ok) << c.text.substr(0, 200);
      EXPECT_EQ(got[0].value, c.rejection) << c.text.substr(0, 200);
    }
  }
  ASSERT_EQ(by_id[repeated].size(), 2u);
  for (const auto& settled : by_id[repeated]) EXPECT_EQ(settled.value, "0.2.11");
}

}  // namespace
}  // namespace vellorin::platform
