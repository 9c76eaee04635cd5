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
  // Text with no id, or an id that is negative or a string, gives no bad_id. A valid id with a
  // missing, non-string or empty command fails but keeps the id, so the call can still be
  // rejected.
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

// File names as the system hands them over: any bytes but NUL and "/".
struct NameCase {
  const char* label;
  std::string bytes;
};
// The names cover Latin-1, lone continuation bytes, 0xFF and 0xFE, valid multi-byte UTF-8, valid
// and cut-off sequences mixed, encoded surrogates, overlong forms, and all 128 high bytes.
const NameCase kNames[] = {
    {"Latin-1", "/home/u/caf\xE9 cr\xE8me.one"},
    {"lone 0x80", "/tmp/\x80.one"},
    {"0xFF", "/tmp/\xFF\xFE.one"},
    {"UTF-8", "/home/u/Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x89 \xE6\x97\xA5\xE8\xAE\xB0.one"},
    {"mixed", "/m/\xC3\xA9\xE9\xE2\x80\x94\xE2\x80/\xF0\x9F\x8E\x89\xF0\x9F.one"},
    {"surrogate bytes", "/s/\xED\xA0\x80\xED\xB2\x80.one"},
    {"overlong", "/o/\xC0\xAF\xE0\x80\xAF.one"},
    {"every high byte",
     [] {
       std::string all = "/all/";
       // Appends every byte from 0x80 through 0xFF once, in order.
       for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
       return all;
     }()},
};

// The page hands a name back as it was given, in a call's arguments.
std::string call_with(const std::string& name_json) {
  // name_json is already JSON text, so it is spliced in without quoting.
  return R"({"id":3,"cmd":"run_vellor","args":{"inputPath":)" + name_json + R"(,"phase":"x"}})";
}

TEST(PageMessage, NamesComeBackFromThePageAsTheSameBytes) {
  // Both ways out: an answer body, and the text of a settle or callback script.
  for (const auto& name : kNames) {
    // Both encoders must produce text that read_page_message accepts and decodes back to the
    // original bytes.
    for (const std::string& shown :
         {body_json(nlohmann::json(name.bytes)), script_json(nlohmann::json(name.bytes))}) {
      auto back = read_page_message(call_with(shown));
      ASSERT_TRUE(back) << name.label << ": " << back.error().message;
      EXPECT_EQ(back->arguments["inputPath"].get<std::string>(), name.bytes) << name.label;
    }
  }
}

TEST(PageMessage, OnlyBytesThatAreNotUtf8AreEscaped) {
  struct Case {
    std::string bytes;
    std::string body;  // body_json of the string
  };
  const Case cases[] = {
      {"caf\xE9.one", R"("caf\udce9.one")"},
      {"\x80", R"("\udc80")"},
      {"\xFF", R"("\udcff")"},
      // A cut-off sequence: each of its bytes on its own.
      {"\xE2\x80.one", R"("\udce2\udc80.one")"},
      // Valid UTF-8 stays as it is, in the body; "<" too.
      {"Caf\xC3\xA9 \xF0\x9F\x8E\x89 <b>", "\"Caf\xC3\xA9 \xF0\x9F\x8E\x89 <b>\""},
      {"tab\there \"q\" \\", R"("tab\there \"q\" \\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_json(nlohmann::json(c.bytes)), c.body);
    // ordered_json must encode to the same text as json.
    EXPECT_EQ(body_json(nlohmann::ordered_json(c.bytes)), c.body);
  }
  // Keys are names too.
  EXPECT_EQ(body_json(nlohmann::json{{"\xE9", 1}}), R"({"\udce9":1})");
}

TEST(PageMessage, ReadsStringsNumbersAndSurrogatesAsThePageWroteThem) {
  struct Case {
    const char* json;
    nlohmann::json value;  // null with an error: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"("\udc80\udcff")", "\x80\xFF", nullptr},
      // A pair is one character, even when its low half looks like a byte.
      {R"("\ud83d\udc80")", "\xF0\x9F\x92\x80", nullptr},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC", nullptr},
      {R"("a\u0000b")", std::string("a\0b", 3), nullptr},
      {"[18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5e3, -0]",
       {18446744073709551615u, INT64_MIN, 18446744073709551616.0, 1500.0, 0},
       nullptr},
      {R"("\ud800")", nullptr,
       "internal: the page sent text with an unpaired surrogate (\\ud800) that stands for no file "
       "name byte"},
      {R"("\ud800\u0041")", nullptr,
       "internal: the page sent text with an unpaired surrogate (\\ud800) that stands for no file "
       "name byte"},
      {R"("\udc7f")", nullptr,
       "internal: the page sent text with an unpaired surrogate (\\udc7f) that stands for no file "
       "name byte"},
      {R"("\udfff")", nullptr,
       "internal: the page sent text with an unpaired surrogate (\\udfff) that stands for no file "
       "name byte"},
      {"\"caf\xE9\"", nullptr, "internal: the page sent a message that is not valid UTF-8"},
      {"[1,]", nullptr, "internal: the page sent a message that is not a JSON object"},
      {"01", nullptr, "internal: the page sent a message that is not a JSON object"},
      {"1e999", nullptr, "internal: the page sent a message that is not a JSON object"},
      {"\"a\nb\"", nullptr, "internal: the page sent a message that is not a JSON object"},
      {"{} x", nullptr, "internal: the page sent a message that is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto read = read_page_json(c.json);
    if (c.error) {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error().text(), c.error) << c.json;
    } else {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, c.value) << c.json;
      // JSON equality holds between an integer and a double of equal value, so comparing encodings
      // also checks the number types.
      EXPECT_EQ(body_json(*read), body_json(c.value)) << c.json;  // the same number types too
    }
  }
}

TEST(PageMessage, DepthAndSizeAreLimited) {
  // Depth counts nested arrays and objects alike. Exactly kPageMessageMaxDepth levels are
  // accepted, and one more is refused.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(read_page_json(nested(kPageMessageMaxDepth)));
  auto deep = read_page_json(nested(kPageMessageMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(),
            "internal: the page sent a message nested more than 64 levels deep");
  const std::string objects = R"({"a":)";
  std::string deep_objects;
  for (std::size_t i = 0; i <= kPageMessageMaxDepth; ++i) deep_objects += objects;
  deep_objects += "1" + std::string(kPageMessageMaxDepth + 1, '}');
  EXPECT_FALSE(read_page_json(deep_objects));

  // The limit is on the whole text, whitespace included. "{}" plus this padding is exactly
  // kPageMessageMaxBytes and is read, and one more byte is refused.
  const std::string padding(kPageMessageMaxBytes - 2, ' ');
  EXPECT_TRUE(read_page_json("{}" + padding));
  auto big = read_page_json("{}" + padding + " ");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "internal: the page sent a message larger than 4 MiB");
}

TEST(PageMessage, RefusedMessagesAreAnsweredByTheIdAtTheirTopLevel) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  };
  // The id is found before the deep args, after args holding a string with "}\"]" in it, and as
  // the first of two ids. It is also found at the start of five million unclosed brackets. An id
  // that is nested, fractional, overflowing, a string, or inside a top-level array does not count.
  const Case cases[] = {
      {R"({"id":7,"cmd":"x","args":)" + deep + "}", 7},
      {R"({"cmd":"x","args":{"s":"}\"]","a":)" + deep + R"(},"id":8})", 8},
      {R"({"cmd":"x","args":{"path":"\ud800"},"id": 9 ,"id":10})", 9},
      {R"({"id":11,"cmd":"x","args":)" + std::string(5'000'000, '[') + "}", 11},
      // The id must be a plain unsigned integer that fits, and at the top.
      {R"({"args":{"id":12},"cmd":"\ud800"})", std::nullopt},
      {R"({"id":1.0,"cmd":"\ud800"})", std::nullopt},
      {R"({"id":18446744073709551616,"cmd":"\ud800"})", std::nullopt},
      {R"({"id":"13","cmd":"\ud800"})", std::nullopt},
      {R"([{"id":14}, "\ud800"])", std::nullopt},
      {deep, std::nullopt},
  };
  for (const auto& c : cases) {
    auto message = read_page_message(c.text);
    ASSERT_FALSE(message) << c.text.substr(0, 80);
    EXPECT_EQ(message.error().bad_id, c.id) << c.text.substr(0, 80);
  }
}

// Whether a message is read or refused, and refused for what, its id is the
// same: the first "id" at its top level, however the key is written.
TEST(PageMessage, OneIdRuleForReadAndRefusedMessages) {
  struct Case {
    const char* members;  // the message's first members, before its command
    std::optional<std::uint64_t> id;
  };
  // The first top-level "id" key decides, even if its value is unusable, so a later valid id is
  // ignored. Escaped spellings of "id" count as that key. Near misses such as "ids", a key with a
  // quote, a trailing NUL or a backslash do not.
  const Case cases[] = {
      {R"("id":9,"id":10)", 9},
      {R"("id":10,"args":{"id":2},"id":11)", 10},
      {R"("id":"x","id":3)", std::nullopt},
      {R"("id":-1,"id":3)", std::nullopt},
      {R"("\u0069d":4,"id":5)", 4},
      {R"("i\u0064":6,"\u0069\u0064":7)", 6},
      {R"("id":12,"i\u0064":13)", 12},
      {R"("ids":1,"\"id":2,"id\u0000":3,"i\\d":4,"id":14)", 14},
  };
  // This string alone is already the byte limit, so the fourth variant is refused for its size.
  const std::string oversized(kPageMessageMaxBytes, 'a');
  for (const auto& c : cases) {
    const std::string head = std::string("{") + c.members + ",";
    // The first variant is read, and each of the other three is refused for a different reason.
    // All four must yield the same id.
    const std::string variants[] = {
        head + R"("cmd":"x"})",                                       // read
        head + R"("cmd":"\ud800"})",                                  // refused for its text
        head + R"("cmd":"x","args":)" + std::string(100, '[') + "}",  // for its depth
        head + R"("cmd":"x","args":")" + oversized + R"("})",         // for its size
    };
    for (const auto& text : variants) {
      auto message = read_page_message(text);
      const std::optional<std::uint64_t> id =
          message ? std::optional(message->id) : message.error().bad_id;
      EXPECT_EQ(id, c.id) << text.substr(0, 80);
    }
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
  // script_json must escape angle brackets, ampersand, U+2028, U+2029 and newline, so none of them
  // appears raw in the script text.
  for (const char* forbidden : {"<", ">", "&", "\u2028", "\u2029", "\n"}) {
    EXPECT_EQ(text.find(forbidden), std::string::npos) << "raw " << forbidden << " in " << text;
  }
  // Every byte below 0x80 means every non-ASCII character was escaped, yet parsing still gives
  // back the original value.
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
  // The non-JSON body appears nowhere in the script. It is replaced by a rejection with a fixed
  // message.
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
  // The callback script is exactly this prefix, the event's JSON, and ");", so the slice between
  // them must parse back to the event.
  const std::string head = "window.__VELLORIN_IPC__.callback(9, ";
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  EXPECT_EQ(nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2)),
            event);
}

}  // namespace
}  // namespace vellorin::platform
