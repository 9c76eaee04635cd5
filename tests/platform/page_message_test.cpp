#include "platform/page_message.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

TEST(PageMessage, ReadsIdCommandAndArguments) {
  auto message =
      read_page_message(R"({"id": 7, "cmd": "run_vellor", "args": {"phase": "preview"}})");
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->command, "run_vellor");
  EXPECT_EQ(message->arguments, (nlohmann::json{{"phase", "preview"}}));

  // Absent or null arguments are an empty object, as the bridge's default.
  for (const char* text : {R"({"id": 1, "cmd": "x"})", R"({"id": 1, "cmd": "x", "args": null})"}) {
    auto bare = read_page_message(text);
    ASSERT_TRUE(bare) << text;
    EXPECT_EQ(bare->arguments, nlohmann::json::object()) << text;
  }
}

TEST(PageMessage, MalformedMessagesKeepTheirIdWhenTheyHaveOne) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1, 2]", std::nullopt},
      {R"({"cmd": "x"})", std::nullopt},
      {R"({"id": -1, "cmd": "x"})", std::nullopt},
      {R"({"id": "1", "cmd": "x"})", std::nullopt},
      {R"({"id": 4})", 4},
      {R"({"id": 5, "cmd": 12})", 5},
      {R"({"id": 6, "cmd": ""})", 6},
  };
  for (const auto& c : cases) {
    auto message = read_page_message(c.text);
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error().bad_id, c.id) << c.text;
  }
}

TEST(PageScript, JsonIsSafeInsideAScriptAndDecodesToTheSameValue) {
  const nlohmann::json value = {
      {"text", "</script><script>alert(1)</script>"},
      {"quotes", "\"'`\\"},
      {"lines", "a\u2028b\u2029c\nd"},
      {"amp", "&amp; <!-- -->"},
      {"unicode", "Ünïcødé — “quoted” 🎉"},
  };
  const std::string text = script_json(value);
  for (const char* forbidden : {"<", ">", "&", "\u2028", "\u2029", "\n"}) {
    EXPECT_EQ(text.find(forbidden), std::string::npos) << "raw " << forbidden << " in " << text;
  }
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  EXPECT_EQ(nlohmann::json::parse(text), value);
}

TEST(PageScript, SettleCarriesValueOrRejectionText) {
  auto ok =
      testing::parse_settle(render_settle(3, {true, R"({"exitCode":0,"stdout":"</script>"})"}));
  EXPECT_EQ(ok.id, 3u);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, (nlohmann::json{{"exitCode", 0}, {"stdout", "</script>"}}));

  auto rejected = testing::parse_settle(render_settle(4, {false, "Command x not found"}));
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value, "Command x not found");

  // A body that is not JSON must never become script text.
  const std::string script = render_settle(5, {true, "1); alert(2"});
  EXPECT_EQ(script.find("alert(2"), std::string::npos) << script;
  auto bad = testing::parse_settle(script);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "internal: the command answered with something that is not JSON");
}

TEST(PageScript, CallbackCarriesTheEventObject) {
  const nlohmann::json event = {{"event", "vellorin://drag-drop"},
                                {"id", 2},
                                {"payload", {{"type", "drop"}, {"paths", {"/tmp/a <b>.one"}}}}};
  const std::string script = render_callback(9, event);
  const std::string head = "window.__VELLORIN_IPC__.callback(9, ";
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  EXPECT_EQ(nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2)),
            event);
}

}  // namespace
}  // namespace vellorin::platform
