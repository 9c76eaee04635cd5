/*
 * Tests Router end to end with a fake window, a registry holding the app, window and a test
 * plugin, a two-worker TaskRuntime, and a window thread that the test drains by hand. The
 * fixture's dispatcher records every name it is offered and answers only run_vellor, echoing its
 * arguments. The helper call sends one message, drains the window thread until a script reaches
 * the page, and decodes the answer either from a settle script or from the answer server under the
 * call's token. Other tests cover ACL refusals, which thread runs a plugin command, answers
 * hopping to the window thread, and answers dropped or withdrawn once the page reloads or the
 * window closes.
 */
#include "platform/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/core_plugins.h"
#include "platform/permission_check.h"
#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

using testing::FakeWindow;
using testing::main_grant;
using testing::ManualWindowThread;
using testing::parse_settle;

const Caller kMainLocal{"main", "main", Origin::local, "vellorin://localhost/index.html"};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    auto map = std::make_shared<PermissionMap>();
    // Every key is granted to main on local pages. menu|new is allowed yet no plugin provides it,
    // so it answers "not found"; dialog|confirm is absent, so it is refused by the ACL.
    for (const char* key : {"plugin:app|name", "plugin:app|version", "plugin:window|title",
                            "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
                            "plugin:menu|new", "plugin:test|throws", "plugin:test|worker"}) {
      map->allowed[key] = {main_grant()};
    }
    permissions = map;
    AppSettings settings;
    settings.product_name = "Vellorin";
    settings.version = "0.2.11";
    // The app plugin answers name and version from these settings, as cases 4 and 5 expect.
    registry->add(make_app_plugin(settings));
    registry->add(make_window_plugin());
    Plugin test{"test", {}, {}};
    // A throwing handler becomes a rejection reading "internal: plugin:test|throws failed
    // unexpectedly: boom".
    test.commands["throws"] = {[](PluginCall&) { throw std::runtime_error("boom"); }, true};
    // Unlike throws, this is flagged false; PluginCommandsOffTheWindowThreadRunOnTheRuntime
    // expects it to run on a thread other than the test's, which the recorded id shows.
    test.commands["worker"] = {[this](PluginCall& call) {
                                 worker_thread = std::this_thread::get_id();
                                 call.responder.resolve("done");
                               },
                               false};
    registry->add(std::move(test));
  }

  Router make_router() {
    return Router(
        permissions,
        [this](Invocation& invocation) {
          // Records each name and caller window handed to the dispatcher; AnswersEveryKindOfCall
          // checks that only app names arrive.
          seen.push_back({invocation.command, invocation.caller.window});
          // Returning false for other names makes the router answer "Command <name> not found", as
          // case 2 expects.
          if (invocation.command != "run_vellor") return false;
          // Echoes the arguments back, so the answer equals the args the page sent.
          invocation.responder.resolve(
              nlohmann::ordered_json(std::get<nlohmann::json>(invocation.arguments)));
          return true;
        },
        registry, runtime, window_thread.poster(), AppHandle{});
  }

  // Sends one message and returns what the page was told: by a settle
  // script, or, when the window has an answer server, as the answer that
  // waits there under the call's token once the page is told so.
  testing::Settled call(Router& router, const std::string& text,
                        const Caller& caller = kMainLocal) {
    window->scripts.clear();
    std::string sent = text;
    const std::string token = "0123456789abcdef0123456789abcdef";
    // A token is added only when the window has an answer server; without one every answer arrives
    // as a settle script.
    if (window->server) {
      nlohmann::json message = nlohmann::json::parse(text);
      message["answer"] = token;
      sent = message.dump();
    }
    router.handle_message(sent, caller, window);
    // Answers from workers arrive whenever they finish; the window thread is
    // drained until one has reached the page.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Drains until a script appears or ten seconds pass; it sleeps 1 ms only when no task ran, so
    // a worker still running is waited for without a busy spin.
    while (window->scripts.empty() && std::chrono::steady_clock::now() < deadline) {
      if (window_thread.run() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(window->scripts.size(), 1u) << text;
    if (window->scripts.empty()) return {};
    const auto id = nlohmann::json::parse(text)["id"].get<std::uint64_t>();
    // Without a server, or when the script is not this id's "answered" note (the server did not
    // take the answer), the script itself is the settle call.
    if (!window->server || window->scripts.back() != render_answered(id)) {
      return parse_settle(window->scripts.back());
    }
    // take removes the waiting answer, which is why AnswersEveryKindOfCall expects nothing left on
    // the server afterwards.
    const auto answer = window->server->take(token);
    EXPECT_TRUE(answer) << text;
    if (!answer) return {};
    EXPECT_TRUE(answer->status == kAnswerResolved || answer->status == kAnswerRejected);
    return {id, answer->status == kAnswerResolved, nlohmann::json::parse(*answer->body)};
  }

  std::shared_ptr<const PermissionMap> permissions;
  std::shared_ptr<PluginRegistry> registry = std::make_shared<PluginRegistry>();
  // Two worker threads run the commands that leave the window thread, such as test|worker.
  std::shared_ptr<TaskRuntime> runtime = std::make_shared<TaskRuntime>(2);
  ManualWindowThread window_thread;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  // Pairs of (command, caller window) the dispatcher was offered.
  std::vector<std::pair<std::string, std::string>> seen;
  std::thread::id worker_thread;
};

TEST_F(RouterTest, AnswersEveryKindOfCall) {
  for (const bool by_server : {false, true}) {
    SCOPED_TRACE(by_server ? "answers by the server" : "answers by script");
    // Each pass starts without a server, so the script pass is not affected by the previous one.
    window->server = nullptr;
    if (by_server) {
      auto server = AnswerServer::start("vellorin://localhost");
      ASSERT_TRUE(server) << server.error().text();
      window->server = std::move(*server);
    }
    seen.clear();
    Router router = make_router();
    struct Case {
      std::string message;
      bool ok;
      nlohmann::json value;
    };
    // Case 10 shows the channel name answered as not found rather than refused, and case 11 shows
    // that a non-string cmd is rejected as an internal error.
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"run_vellor","args":{"phase":"preview"}})", true, {{"phase", "preview"}}},
        {R"({"id":2,"cmd":"run_vellorx"})", false, "Command run_vellorx not found"},
        {R"({"id":3,"cmd":"plugin:dialog|confirm","args":{"message":"?"}})", false,
         "Command plugin:dialog|confirm not allowed by ACL"},
        {R"({"id":4,"cmd":"plugin:app|name"})", true, "Vellorin"},
        {R"({"id":5,"cmd":"plugin:app|version"})", true, "0.2.11"},
        {R"({"id":6,"cmd":"plugin:menu|new"})", false, "Command plugin:menu|new not found"},
        {R"({"id":7,"cmd":"plugin:window|title"})", true, "Vellorin"},
        {R"({"id":8,"cmd":"plugin:window|inner_size"})", true, {{"width", 960}, {"height", 760}}},
        {R"({"id":9,"cmd":"plugin:test|throws"})", false,
         "internal: plugin:test|throws failed unexpectedly: boom"},
        {R"({"id":10,"cmd":"plugin:__VELLORIN_CHANNEL__|fetch"})", false,
         "Command plugin:__VELLORIN_CHANNEL__|fetch not found"},
        {R"({"id":11,"cmd":7})", false, "internal: the page sent a message without a command name"},
    };
    for (const auto& c : cases) {
      auto settled = call(router, c.message);
      EXPECT_EQ(settled.id, nlohmann::json::parse(c.message)["id"].get<std::uint64_t>())
          << c.message;
      EXPECT_EQ(settled.ok, c.ok) << c.message;
      EXPECT_EQ(settled.value, c.value) << c.message;
    }
    // The dispatcher saw only the program's own names, with their caller.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"run_vellor", "main"},
                                                                      {"run_vellorx", "main"}}));
    if (by_server) {
      // call took every parked answer, so none is left waiting.
      EXPECT_EQ(window->server->waiting(), 0u);
    }
  }
}

TEST_F(RouterTest, RemotePagesReachNothing) {
  Router router = make_router();
  const Caller remote{"main", "main", Origin::remote, "http://127.0.0.1:9/"};
  // Refused before the dispatcher, which the empty seen confirms below.
  auto app = call(router, R"({"id":1,"cmd":"run_vellor"})", remote);
  EXPECT_FALSE(app.ok);
  EXPECT_EQ(app.value, "Command run_vellor not allowed by ACL");
  auto plugin = call(router, R"({"id":2,"cmd":"plugin:app|name"})", remote);
  EXPECT_EQ(plugin.value, "Command plugin:app|name not allowed by ACL");
  EXPECT_TRUE(seen.empty());
}

TEST_F(RouterTest, PluginCommandsOffTheWindowThreadRunOnTheRuntime) {
  Router router = make_router();
  auto settled = call(router, R"({"id":1,"cmd":"plugin:test|worker"})");
  EXPECT_TRUE(settled.ok);
  // Ran on a runtime worker, not on the thread that sent the message.
  EXPECT_NE(worker_thread, std::this_thread::get_id());
}

TEST_F(RouterTest, WindowPluginActsOnTheCallingWindow) {
  Router router = make_router();
  call(router, R"({"id":1,"cmd":"plugin:window|internal_toggle_maximize"})");
  // The toggle acted on the window that was passed with the message.
  EXPECT_TRUE(window->maximized);
}

TEST_F(RouterTest, AnswersHopToTheWindowThreadAndAreDroppedWhenTheWindowIsGone) {
  Router router = make_router();
  router.handle_message(R"({"id":1,"cmd":"run_vellor"})", kMainLocal, window);
  // Nothing reaches the page until the window thread runs.
  EXPECT_TRUE(window->scripts.empty());
  window_thread.run();
  EXPECT_EQ(window->scripts.size(), 1u);

  // An answer that arrives after the window closed is dropped without harm.
  std::weak_ptr<FakeWindow> weak = window;
  router.handle_message(R"({"id":2,"cmd":"run_vellor"})", kMainLocal, window);
  window.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(window_thread.run(), 1u);
}

TEST_F(RouterTest, AnswersForAnEarlierPageAreDropped) {
  Router router = make_router();
  router.handle_message(R"({"id":1,"cmd":"run_vellor"})", kMainLocal, window);
  // A newer generation marks the page as reloaded, so the queued answer for generation 1 is
  // discarded.
  window->generation = 2;  // the page was reloaded meanwhile
  window_thread.run();
  EXPECT_TRUE(window->scripts.empty());
}

// With an answer server, a call that carries a token has its answer wait
// there and only a note of its id reaches the page. When the server cannot
// take it (stopped, or too many waiting) or the call has no token, the whole
// answer, long strings put back, settles the call by a script: long and short
// answers alike.
TEST_F(RouterTest, AnswersWaitOnTheServerOrSettleByScriptWhenItCannotTakeThem) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Three bytes over kRawTextMinBytes, so each case is run once with a long string and once with a
  // short one.
  const std::string long_text(kRawTextMinBytes + 3, 'r');
  struct Case {
    const char* name;
    std::size_t max_waiting;
    bool stopped;
    bool with_token;
    bool waits_on_server;
    bool long_answer;
  };
  const Case cases[] = {
      {"server takes it", 256, false, true, true, true},
      {"server takes a short one", 256, false, true, true, false},
      {"no token", 256, false, false, false, true},
      {"no token, short", 256, false, false, false, false},
      {"server stopped", 256, true, true, false, true},
      {"server stopped, short", 256, true, true, false, false},
      {"server full", 0, false, true, false, true},
      {"server full, short", 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A first limit of 0 gives the "server full" cases, where no answer can wait.
    auto server = AnswerServer::start("vellorin://localhost", {c.max_waiting, 32, 8192});
    ASSERT_TRUE(server) << server.error().text();
    window->server = std::move(*server);
    if (c.stopped) window->server->stop();
    Router router = make_router();
    nlohmann::json message = {
        {"id", 7},
        {"cmd", "run_vellor"},
        {"args", {{"reportJson", c.long_answer ? long_text : "{}"}, {"exitCode", 0}}}};
    if (c.with_token) message["answer"] = token;
    window->scripts.clear();
    router.handle_message(message.dump(), kMainLocal, window);
    window_thread.run();
    ASSERT_EQ(window->scripts.size(), 1u);
    if (c.waits_on_server) {
      // Only the note with the call's id reaches the page; the answer itself waits under the
      // token.
      EXPECT_EQ(window->scripts.front(), "window.__VELLORIN_IPC__.answered(7);");
      EXPECT_EQ(window->server->waiting(), 1u);
    } else {
      const testing::Settled settled = parse_settle(window->scripts.front());
      EXPECT_EQ(settled.id, 7u);
      EXPECT_TRUE(settled.ok);
      // The whole arguments come back intact, the long string included.
      EXPECT_EQ(settled.value, message["args"]);
      EXPECT_EQ(window->server->waiting(), 0u);
    }
    window->server.reset();
  }
}

// An answer that waits on the server for a page that is no longer there
// would wait for nobody: it is withdrawn.
TEST_F(RouterTest, AnAnswerOnTheServerIsWithdrawnWhenItsPageHasGone) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "window closed" : "page reloaded");
    window = std::make_shared<FakeWindow>();
    auto server = AnswerServer::start("vellorin://localhost");
    ASSERT_TRUE(server) << server.error().text();
    // kept keeps the server alive so its waiting count can still be read after the window is
    // reset.
    std::shared_ptr<AnswerServer> kept = std::move(*server);
    window->server = kept;
    Router router = make_router();
    router.handle_message(
        R"({"id":3,"cmd":"run_vellor","args":{"a":1},"answer":"0123456789abcdef0123456789abcdef"})",
        kMainLocal, window);
    // The answer is parked before the window thread runs, because run_vellor resolves
    // synchronously inside handle_message.
    EXPECT_EQ(kept->waiting(), 1u);
    if (closed) {
      window.reset();
    } else {
      window->generation = 2;
    }
    // The one queued task finds the page gone and withdraws the answer instead of telling the
    // page.
    EXPECT_EQ(window_thread.run(), 1u);
    EXPECT_EQ(kept->waiting(), 0u);
    if (window) {
      EXPECT_TRUE(window->scripts.empty());
    }
  }
}

TEST_F(RouterTest, ACommandFinishingLateOnAWorkerIsDroppedSafely) {
  std::atomic<bool> release{false};
  Router router(
      permissions,
      [&](Invocation& invocation) {
        // The responder moves to the worker, so the dispatcher returns true with the call still
        // unanswered.
        runtime->spawn([&release, responder = std::move(invocation.responder)]() mutable {
          while (!release) std::this_thread::yield();
          responder.resolve("late");
        });
        return true;
      },
      registry, runtime, window_thread.poster(), AppHandle{});
  router.handle_message(R"({"id":1,"cmd":"run_vellor"})", kMainLocal, window);
  std::weak_ptr<FakeWindow> weak = window;
  // The window is gone before the worker resolves.
  window.reset();
  release = true;
  // join waits until the worker has resolved, so its posted task is queued before the drain.
  runtime->join();
  // The late answer still posts one task, and running it with the window gone does no harm.
  EXPECT_EQ(window_thread.run(), 1u);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vellorin::platform
