// Long strings of a result travel apart from its JSON: taken out by
// Responder::resolve without a copy, put back for the ways that need the whole
// text, and laid out in parts for the answer server.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/answer_exchange.h"
#include "platform/invocation.h"
#include "platform/page_message.h"

namespace vellorin::platform {
namespace {

InvokeAnswer resolve(nlohmann::ordered_json value) {
  std::optional<InvokeAnswer> got;
  Responder responder([&](InvokeAnswer answer) { got = std::move(answer); });
  responder.resolve(std::move(value));
  EXPECT_TRUE(got);
  return got ? std::move(*got) : InvokeAnswer{};
}

std::string repeated(const std::string& piece, std::size_t at_least) {
  std::string text;
  while (text.size() < at_least) text += piece;
  return text;
}

TEST(AnswerParts, LongValidStringsGoApartWithTheirLengthAsJavaScriptCountsIt) {
  const std::size_t n = kRawTextMinBytes;
  struct Case {
    const char* what;
    std::string text;
    bool apart;
    std::size_t utf16_length;
  };
  const std::string ascii = repeated("a", n);
  const std::string two = repeated("é", n);       // 2 bytes, 1 unit
  const std::string three = repeated("—", n);     // 3 bytes, 1 unit
  const std::string four = repeated("🎉", n);      // 4 bytes, 2 units
  const std::string mixed = repeated("é—🎉a", n);  // 10 bytes, 5 units
  const std::vector<Case> cases = {
      {"ascii", ascii, true, ascii.size()},
      {"two-byte", two, true, two.size() / 2},
      {"three-byte", three, true, three.size() / 3},
      {"four-byte", four, true, four.size() / 2},
      {"mixed", mixed, true, mixed.size() / 2},
      {"just short of the limit", std::string(n - 1, 'b'), false, 0},
      {"not UTF-8", repeated("caf\xE9 ", n), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::ordered_json value = {{"exitCode", 0}, {"reportJson", c.text}, {"stdout", "ok"}};
    const std::string whole = body_json(value);
    const InvokeAnswer answer = resolve(value);
    ASSERT_TRUE(answer.ok);
    // Whatever went apart, the whole text comes back exactly, keys in order.
    EXPECT_TRUE(full_body(answer) == whole);
    if (!c.apart) {
      EXPECT_TRUE(answer.raw.empty());
      EXPECT_TRUE(answer.body == whole);
      continue;
    }
    ASSERT_EQ(answer.raw.size(), 1u);
    EXPECT_EQ(answer.raw[0].path, nlohmann::json::array({"reportJson"}));
    EXPECT_TRUE(*answer.raw[0].text == c.text);
    EXPECT_EQ(answer.raw[0].utf16_length, c.utf16_length);
    EXPECT_EQ(answer.body, R"({"exitCode":0,"reportJson":null,"stdout":"ok"})");
  }
}

TEST(AnswerParts, TheWaysThatNeedTheWholeTextGetItAndTheServerGetsParts) {
  const std::string big = repeated("頁 \"q\" \\ \n", kRawTextMinBytes);
  nlohmann::ordered_json value = {{"a", nlohmann::ordered_json::array({1, big, "x"})},
                                  {"b", {{"c", big + "!"}}}};
  const std::string whole = body_json(value);
  const InvokeAnswer answer = resolve(value);
  ASSERT_EQ(answer.raw.size(), 2u);

  // The ipc scheme and the settle script carry the whole result.
  const PreparedAnswer plain = prepare_answer(answer);
  EXPECT_FALSE(plain.in_parts);
  EXPECT_TRUE(*plain.body == whole);
  EXPECT_TRUE(render_settle(3, answer) == render_settle(3, InvokeAnswer{true, whole}));

  // Parts: the head line, then the strings as they are, in order.
  const PreparedAnswer parts = prepare_answer_in_parts(answer);
  EXPECT_TRUE(parts.in_parts);
  EXPECT_EQ(parts.status, kAnswerResolved);
  const std::string head = *parts.body;
  ASSERT_EQ(head.back(), '\n');
  const auto layout = nlohmann::json::parse(head);
  EXPECT_EQ(layout["value"], nlohmann::json::parse(R"({"a":[1,null,"x"],"b":{"c":null}})"));
  const std::size_t units = big.size() / 11 * 9;  // each piece: 11 bytes, 9 units ("頁" is 3 bytes)
  EXPECT_EQ(layout["raw"],
            nlohmann::json::parse("[[[\"a\",1]," + std::to_string(units) + "],[[\"b\",\"c\"]," +
                                  std::to_string(units + 1) + "]]"));
  ASSERT_EQ(parts.more.size(), 2u);
  EXPECT_TRUE(*parts.more[0] == big);
  EXPECT_TRUE(*parts.more[1] == big + "!");

  // A rejection, and a result without long strings, stay plain.
  EXPECT_FALSE(prepare_answer_in_parts(InvokeAnswer{false, "no"}).in_parts);
  const PreparedAnswer small = prepare_answer_in_parts(resolve({{"k", "v"}}));
  EXPECT_FALSE(small.in_parts);
  EXPECT_EQ(*small.body, R"({"k":"v"})");
}

}  // namespace
}  // namespace vellorin::platform
