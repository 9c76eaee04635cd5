#pragma once

// A fake window that records the scripts run in its page, and a window
// thread that is a queue the test drains by hand.

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/answer_exchange.h"
#include "platform/answer_server.h"
#include "platform/app_context.h"
#include "platform/page_message.h"
#include "platform/router.h"
#include "platform/window_host.h"

namespace vellorin::platform::testing {

class FakeWindow final : public WindowHost {
 public:
  std::string label() const override { return "main"; }
  std::string webview_label() const override { return "main"; }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  std::uint64_t page_generation() const override { return generation; }
  std::shared_ptr<AnswerServer> answer_server() const override { return server; }
  std::string title() const override { return "Vellorin"; }
  InnerSize inner_size() const override { return {960, 760}; }
  bool is_maximized() const override { return maximized; }
  void toggle_maximize() override { maximized = !maximized; }
  void* native_window() const override { return nullptr; }

  std::vector<std::string> scripts;
  // Set: answers for calls with a token wait there; unset: they come as
  // scripts.
  std::shared_ptr<AnswerServer> server;
  std::uint64_t generation = 1;
  bool maximized = false;
};

// What became of one request for an answer.
struct RequestOutcome {
  bool finished = false;
  int status = 0;
  std::shared_ptr<const std::string> body;
  std::vector<std::shared_ptr<const std::string>> more;
  bool in_parts = false;
  std::string refused;     // the reason, when it was refused
  bool abandoned = false;  // destroyed without either
  std::thread::id thread;  // where it ended
};

// A request of the page that records its outcome.
class FakeAnswerRequest final : public AnswerRequest {
 public:
  explicit FakeAnswerRequest(std::shared_ptr<RequestOutcome> outcome)
      : outcome_(std::move(outcome)) {}
  ~FakeAnswerRequest() override {
    if (!ended_) outcome_->abandoned = true;
  }
  void finish(const PreparedAnswer& answer) override {
    EXPECT_FALSE(ended_) << "a request ended twice";
    ended_ = true;
    outcome_->finished = true;
    outcome_->status = answer.status;
    outcome_->body = answer.body;
    outcome_->more = answer.more;
    outcome_->in_parts = answer.in_parts;
    outcome_->thread = std::this_thread::get_id();
  }
  void refuse(std::string_view reason) override {
    EXPECT_FALSE(ended_) << "a request ended twice";
    ended_ = true;
    outcome_->refused = std::string(reason);
  }

 private:
  std::shared_ptr<RequestOutcome> outcome_;
  bool ended_ = false;
};

// A request of the app's own page for the answer under `token`.
inline AnswerRequestInfo app_page_request(std::string_view token) {
  return {std::string(kAnswerAddress) + std::string(token), "GET", "vellorin://localhost",
          "vellorin://localhost/index.html"};
}

// The answer of a command that succeeded with `body`.
inline PreparedAnswer resolved(std::string body) { return prepare_answer({true, std::move(body)}); }

// The same, given out as `body` and then each of `more` in turn.
inline PreparedAnswer resolved_in_parts(std::string body, const std::vector<std::string>& more) {
  PreparedAnswer parts{kAnswerResolved, std::make_shared<const std::string>(std::move(body))};
  parts.in_parts = true;
  for (const auto& part : more) parts.more.push_back(std::make_shared<const std::string>(part));
  return parts;
}

// An answer server for the app's own origin on a loopback port; none, and a
// failure of the test, when it cannot start.
inline std::unique_ptr<AnswerServer> started(AnswerServer::Limits limits = {}) {
  auto server = AnswerServer::start("vellorin://localhost", limits);
  if (!server) {
    ADD_FAILURE() << server.error();
    return nullptr;
  }
  return std::move(*server);
}

// Closures posted "to the window thread" wait here until run().
class ManualWindowThread {
 public:
  WindowPoster poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  std::size_t run() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// The settle call a script makes: id, ok and the decoded value.
struct Settled {
  std::uint64_t id = 0;
  bool ok = false;
  nlohmann::json value;
};

// Reads back "window.__VELLORIN_IPC__.settle(id, ok, json);".
inline Settled parse_settle(const std::string& script) {
  const std::string head = "window.__VELLORIN_IPC__.settle(";
  Settled s;
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2 ||
      script.substr(script.size() - 2) != ");") {
    ADD_FAILURE() << "not a settle call: " << script;
    return s;
  }
  std::string inner = script.substr(head.size(), script.size() - head.size() - 2);
  auto comma = inner.find(", ");
  s.id = std::stoull(inner.substr(0, comma));
  inner = inner.substr(comma + 2);
  s.ok = inner.rfind("true, ", 0) == 0;
  inner = inner.substr(s.ok ? 6 : 7);
  // Read as the page reads it: bytes that are not UTF-8 travel as escapes.
  auto value = read_page_json(inner, {std::numeric_limits<std::size_t>::max(), 256});
  if (!value) ADD_FAILURE() << value.error() << " in " << script;
  if (value) s.value = std::move(*value);
  return s;
}

// A grant for window "main", local pages only.
inline CommandGrant main_grant(std::optional<std::uint64_t> scope = std::nullopt) {
  return CommandGrant{GrantContext::local, "", {"main"}, {}, scope};
}

}  // namespace vellorin::platform::testing
