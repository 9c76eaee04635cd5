#include "platform/answer_exchange.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

using testing::app_page_request;
using testing::FakeAnswerRequest;
using testing::RequestOutcome;

PreparedAnswer resolved(std::string body) { return prepare_answer({true, std::move(body)}); }

std::shared_ptr<RequestOutcome> ask(AnswerExchange& exchange, const AnswerRequestInfo& info) {
  auto outcome = std::make_shared<RequestOutcome>();
  exchange.request(info, std::make_unique<FakeAnswerRequest>(outcome));
  return outcome;
}

TEST(AnswerExchange, PairsAnswersWithRequestsInEitherOrder) {
  for (const bool answer_first : {true, false}) {
    SCOPED_TRACE(answer_first ? "answer first" : "request first");
    AnswerExchange exchange;
    std::shared_ptr<RequestOutcome> first, second;
    if (answer_first) {
      exchange.answer(7, resolved(R"({"exitCode":0})"));
      exchange.answer(8, prepare_answer({false, "Command x not found"}));
      EXPECT_EQ(exchange.waiting_answers(), 2u);
      first = ask(exchange, app_page_request(7));
      second = ask(exchange, app_page_request(8));
    } else {
      first = ask(exchange, app_page_request(7));
      second = ask(exchange, app_page_request(8));
      EXPECT_FALSE(first->finished);
      EXPECT_EQ(exchange.waiting_requests(), 2u);
      // Answers come in any order; each finds its own request.
      exchange.answer(8, prepare_answer({false, "Command x not found"}));
      EXPECT_FALSE(first->finished);
      exchange.answer(7, resolved(R"({"exitCode":0})"));
    }
    ASSERT_TRUE(first->finished);
    EXPECT_EQ(first->status, kAnswerResolved);
    EXPECT_EQ(*first->body, R"({"exitCode":0})");
    ASSERT_TRUE(second->finished);
    EXPECT_EQ(second->status, kAnswerRejected);
    EXPECT_EQ(nlohmann::json::parse(*second->body), "Command x not found");
    EXPECT_EQ(exchange.waiting_answers(), 0u);
    EXPECT_EQ(exchange.waiting_requests(), 0u);
  }
}

TEST(AnswerExchange, RefusesRequestsThatAreNotTheAppPagesOwn) {
  const AnswerRequestInfo good = app_page_request(3);
  struct Case {
    const char* why;
    AnswerRequestInfo info;
  };
  auto with = [&](auto change) {
    AnswerRequestInfo info = good;
    change(info);
    return info;
  };
  const std::vector<Case> cases = {
      {"a remote page in the view", with([](auto& i) { i.page_url = "http://127.0.0.1:9/"; })},
      {"a frame of another origin", with([](auto& i) { i.origin = "http://127.0.0.1:9"; })},
      {"no origin", with([](auto& i) { i.origin = ""; })},
      {"an opaque origin", with([](auto& i) { i.origin = "null"; })},
      {"a look-alike origin", with([](auto& i) { i.origin = "vellorin://localhost.evil"; })},
      {"not a GET", with([](auto& i) { i.method = "POST"; })},
      {"no id", with([](auto& i) { i.address = "ipc://localhost/"; })},
      {"a query", with([](auto& i) { i.address = "ipc://localhost/3?x=1"; })},
      {"a leading zero", with([](auto& i) { i.address = "ipc://localhost/03"; })},
      {"a sign", with([](auto& i) { i.address = "ipc://localhost/+3"; })},
      {"another host", with([](auto& i) { i.address = "ipc://elsewhere/3"; })},
      {"too large", with([](auto& i) { i.address = "ipc://localhost/18446744073709551616"; })},
  };
  for (const auto& c : cases) {
    AnswerExchange exchange;
    exchange.answer(3, resolved(R"("secret")"));
    auto outcome = ask(exchange, c.info);
    EXPECT_FALSE(outcome->finished) << c.why;
    EXPECT_FALSE(outcome->refused.empty()) << c.why;
    // The answer still waits for its own page's request.
    EXPECT_EQ(exchange.waiting_answers(), 1u) << c.why;
    EXPECT_EQ(exchange.waiting_requests(), 0u) << c.why;
    EXPECT_TRUE(ask(exchange, good)->finished) << c.why;
  }
}

TEST(AnswerExchange, EachAnswerGoesOutOnceAndToOneRequest) {
  AnswerExchange exchange;
  auto waiting = ask(exchange, app_page_request(1));
  auto twice = ask(exchange, app_page_request(1));  // asked again while waiting
  EXPECT_FALSE(twice->refused.empty());
  exchange.answer(1, resolved("1"));
  exchange.answer(1, resolved("2"));  // a second answer for the call is never sent
  ASSERT_TRUE(waiting->finished);
  EXPECT_EQ(*waiting->body, "1");
  auto again = ask(exchange, app_page_request(1));  // asked again after delivery
  EXPECT_FALSE(again->finished);
  EXPECT_FALSE(again->refused.empty());
  EXPECT_EQ(exchange.waiting_answers(), 0u);
  EXPECT_EQ(exchange.waiting_requests(), 0u);
}

TEST(AnswerExchange, ANewPageDropsWhatTheOldOneLeftWaiting) {
  AnswerExchange exchange;
  auto old_request = ask(exchange, app_page_request(1));
  exchange.answer(2, resolved(R"("for the old page")"));
  exchange.answer(3, resolved("3"));
  ask(exchange, app_page_request(3));
  exchange.new_page();
  EXPECT_TRUE(old_request->abandoned);
  EXPECT_EQ(exchange.waiting_answers(), 0u);
  // The new page numbers its calls from 1 again: its request for 2 waits for
  // its own answer, and call 3 may be asked for again.
  auto fresh = ask(exchange, app_page_request(2));
  auto three = ask(exchange, app_page_request(3));
  EXPECT_FALSE(fresh->finished);
  EXPECT_TRUE(fresh->refused.empty());
  EXPECT_TRUE(three->refused.empty());
  exchange.answer(2, resolved(R"("for the new page")"));
  EXPECT_EQ(*fresh->body, R"("for the new page")");
}

TEST(AnswerExchange, TooManyWaitingRequestsAreRefused) {
  AnswerExchange exchange;
  std::vector<std::shared_ptr<RequestOutcome>> outcomes;
  for (std::uint64_t id = 1; id <= AnswerExchange::kMaxWaiting + 1; ++id) {
    outcomes.push_back(ask(exchange, app_page_request(id)));
  }
  EXPECT_TRUE(outcomes.front()->refused.empty());
  EXPECT_FALSE(outcomes.back()->refused.empty());
  EXPECT_EQ(exchange.waiting_requests(), AnswerExchange::kMaxWaiting);
}

TEST(PreparedAnswer, ResultsPassUnchangedAndRejectionsBecomeJsonStrings) {
  const std::string big(3 << 20, 'x');
  const PreparedAnswer result = prepare_answer({true, "{\"reportJson\":\"" + big + "\"}"});
  EXPECT_EQ(result.status, kAnswerResolved);
  EXPECT_EQ(result.body->size(), big.size() + 17);

  const std::string text = "That folder already has something in it (for example “名前.txt”) — ";
  const PreparedAnswer rejected = prepare_answer({false, text + "\"quoted\" \\ \n"});
  EXPECT_EQ(rejected.status, kAnswerRejected);
  EXPECT_EQ(nlohmann::json::parse(*rejected.body), text + "\"quoted\" \\ \n");
  // UTF-8 as it is, not \u escapes: the body does not grow with non-ASCII text.
  EXPECT_NE(rejected.body->find("“名前.txt”"), std::string::npos) << *rejected.body;
}

TEST(AnswerAddress, ReadsTheCallId) {
  EXPECT_EQ(answer_id("ipc://localhost/1"), 1u);
  EXPECT_EQ(answer_id("ipc://localhost/18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"ipc://localhost/", "ipc://localhost/0x1", "ipc://localhost/1/",
                          "ipc://localhost/1#x", "IPC://localhost/1", "vellorin://localhost/1"}) {
    EXPECT_FALSE(answer_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace vellorin::platform
