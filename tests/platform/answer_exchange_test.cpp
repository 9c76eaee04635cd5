/*
 * Tests hand_over_answer, through which a request for the web view's ipc address collects an
 * answer offered to a running AnswerServer under its token. A request passes only when it comes
 * from the app page's own origin, uses GET and names a waiting token exactly; any other request is
 * refused and the answer keeps waiting. Each answer goes out once, whether it is taken here or
 * withdrawn from the server first. The file also checks how prepare_answer carries results and
 * rejections, and how answer_token reads the address.
 */
#include "platform/answer_exchange.h"

#include <gtest/gtest.h>

#include "platform/answer_server.h"
#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

using testing::app_page_request;
using testing::FakeAnswerRequest;
using testing::RequestOutcome;
using testing::resolved;
using testing::resolved_in_parts;
using testing::started;

// Three distinct tokens of 32 lowercase hex digits, the only form answer_token accepts.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherToken = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kThirdToken = "00112233445566778899aabbccddeeff";

// Hands one fake request over and returns the shared outcome it fills in. A test can then see
// whether the request finished, with which status and body, or why it was refused.
std::shared_ptr<RequestOutcome> ask(AnswerServer* server, const AnswerRequestInfo& info) {
  auto outcome = std::make_shared<RequestOutcome>();
  hand_over_answer(server, info, std::make_unique<FakeAnswerRequest>(outcome));
  return outcome;
}

TEST(AnswerHandOver, GivesTheAnswerWaitingOnTheServerForItsToken) {
  auto server = started();
  ASSERT_TRUE(server);
  // An answer in parts is a head line plus separate strings, and the request must receive them
  // apart rather than joined.
  const PreparedAnswer parts = resolved_in_parts("{\"value\":null}\n", {"é — long"});
  ASSERT_TRUE(server->offer(kToken, resolved(R"({"exitCode":0})")));
  // A rejection keeps the rejected status and carries its text as a JSON string body.
  ASSERT_TRUE(server->offer(kOtherToken, prepare_answer({false, "Command x not found"})));
  ASSERT_TRUE(server->offer(kThirdToken, parts));

  const auto first = ask(server.get(), app_page_request(kToken));
  ASSERT_TRUE(first->finished);
  EXPECT_EQ(first->status, kAnswerResolved);
  EXPECT_EQ(*first->body, R"({"exitCode":0})");
  EXPECT_FALSE(first->in_parts);

  const auto second = ask(server.get(), app_page_request(kOtherToken));
  ASSERT_TRUE(second->finished);
  EXPECT_EQ(second->status, kAnswerRejected);
  EXPECT_EQ(nlohmann::json::parse(*second->body), "Command x not found");

  const auto third = ask(server.get(), app_page_request(kThirdToken));
  ASSERT_TRUE(third->finished);
  EXPECT_TRUE(third->in_parts);
  EXPECT_EQ(*third->body, "{\"value\":null}\n");
  ASSERT_EQ(third->more.size(), 1u);
  EXPECT_EQ(*third->more[0], "é — long");
  // Every answer that was handed over is gone from the server.
  EXPECT_EQ(server->waiting(), 0u);
}

TEST(AnswerHandOver, RefusesRequestsThatAreNotTheAppPagesOwn) {
  const AnswerRequestInfo good = app_page_request(kToken);
  const std::string at = std::string(kAnswerAddress) + std::string(kToken);
  struct Case {
    const char* why;
    AnswerRequestInfo info;
  };
  // with copies the accepted request and changes one field, so each case differs from a good
  // request in just one way.
  auto with = [&](auto change) {
    AnswerRequestInfo info = good;
    change(info);
    return info;
  };
  // The address cases show that the token must be the whole path: a query, capitals, a short id or
  // another host all fail.
  const std::vector<Case> cases = {
      {"a remote page in the view", with([](auto& i) { i.page_url = "http://127.0.0.1:9/"; })},
      {"a frame of another origin", with([](auto& i) { i.origin = "http://127.0.0.1:9"; })},
      {"no origin", with([](auto& i) { i.origin = ""; })},
      {"an opaque origin", with([](auto& i) { i.origin = "null"; })},
      {"a look-alike origin", with([](auto& i) { i.origin = "vellorin://localhost.evil"; })},
      {"not a GET", with([](auto& i) { i.method = "POST"; })},
      {"no token", with([](auto& i) { i.address = "ipc://localhost/"; })},
      {"another token",
       with([&](auto& i) { i.address = "ipc://localhost/" + std::string(kOtherToken); })},
      {"a query", with([&](auto& i) { i.address = at + "?x=1"; })},
      {"capitals",
       with([](auto& i) { i.address = "ipc://localhost/0123456789ABCDEF0123456789ABCDEF"; })},
      {"a call id", with([](auto& i) { i.address = "ipc://localhost/3"; })},
      {"another host",
       with([&](auto& i) { i.address = "ipc://elsewhere/" + std::string(kToken); })},
  };
  auto server = started();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(kToken, resolved(R"("secret")")));
  for (const auto& c : cases) {
    auto outcome = ask(server.get(), c.info);
    EXPECT_FALSE(outcome->finished) << c.why;
    // A refused request never finishes and always records a reason.
    EXPECT_FALSE(outcome->refused.empty()) << c.why;
    // The answer still waits for its own page's request.
    EXPECT_EQ(server->waiting(), 1u) << c.why;
  }
  // After all the refusals, the page's own request still gets the answer.
  EXPECT_TRUE(ask(server.get(), good)->finished);
}

TEST(AnswerHandOver, EachAnswerGoesOutOnceAndNothingWithoutAServer) {
  auto server = started();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(kToken, resolved("1")));
  EXPECT_TRUE(ask(server.get(), app_page_request(kToken))->finished);
  // A second request for a token that was already taken finds nothing and is refused.
  const auto again = ask(server.get(), app_page_request(kToken));
  EXPECT_FALSE(again->finished);
  EXPECT_FALSE(again->refused.empty());
  // Taken by the server's port first: gone from here too.
  ASSERT_TRUE(server->offer(kOtherToken, resolved("2")));
  server->withdraw(kOtherToken);
  EXPECT_FALSE(ask(server.get(), app_page_request(kOtherToken))->finished);

  // With no server there is nothing to look up, so the request is refused instead of finished.
  const auto none = ask(nullptr, app_page_request(kToken));
  EXPECT_FALSE(none->finished);
  EXPECT_FALSE(none->refused.empty());
}

TEST(PreparedAnswer, ResultsPassUnchangedAndRejectionsBecomeJsonStrings) {
  // 3 MiB of x shows that a large result passes through unchanged.
  const std::string big(3 << 20, 'x');
  const PreparedAnswer result = prepare_answer({true, "{\"reportJson\":\"" + big + "\"}"});
  EXPECT_EQ(result.status, kAnswerResolved);
  // The wrapper adds 17 bytes: 15 for {"reportJson":" before the text and 2 for "} after it.
  EXPECT_EQ(result.body->size(), big.size() + 17);

  const std::string text = "That folder already has something in it (for example “名前.txt”) — ";
  const PreparedAnswer rejected = prepare_answer({false, text + "\"quoted\" \\ \n"});
  EXPECT_EQ(rejected.status, kAnswerRejected);
  // The text contains quotes, a backslash and a newline, yet parses back exactly, so the body
  // holds it as an escaped JSON string.
  EXPECT_EQ(nlohmann::json::parse(*rejected.body), text + "\"quoted\" \\ \n");
  // UTF-8 as it is, not \u escapes: the body does not grow with non-ASCII text.
  EXPECT_NE(rejected.body->find("“名前.txt”"), std::string::npos) << *rejected.body;
}

// Only the exact lowercase scheme and host, followed by exactly 32 lowercase hex digits and
// nothing more, yield a token. An empty or short token, a trailing slash or fragment, an uppercase
// scheme or another host give none.
TEST(AnswerAddress, ReadsTheToken) {
  EXPECT_EQ(answer_token("ipc://localhost/0123456789abcdef0123456789abcdef"),
            "0123456789abcdef0123456789abcdef");
  for (const char* bad : {"ipc://localhost/", "ipc://localhost/1",
                          "ipc://localhost/0123456789abcdef0123456789abcdef/",
                          "ipc://localhost/0123456789abcdef0123456789abcdef#x",
                          "ipc://localhost/0123456789abcdef0123456789abcde",
                          "IPC://localhost/0123456789abcdef0123456789abcdef",
                          "http://ipc.localhost/0123456789abcdef0123456789abcdef"}) {
    EXPECT_FALSE(answer_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace vellorin::platform
