/*
 * Tests CommandDispatcher, which decodes the arguments of four named commands, runs their bodies
 * on TaskRuntime workers and answers each invocation once. RecordingBodies supplies bodies that
 * record their name and arguments and return a fixed marker. The fixture builds the dispatcher
 * over a four-worker runtime, and call goes through testing::invoke, which waits for the answer.
 * The tests check exact name matching and the exact text of each argument rejection, including for
 * bytes payloads. They also check optional fields, the full unsigned ranges, concurrency on
 * workers, throwing bodies and the compact JSON the results are sent as.
 */
#include "shell/command_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

using nlohmann::json;
using testing::AnswerCapture;
using testing::invoke;

// Bodies that record what they were given and answer with a marker.
struct RecordingBodies {
  // Guards calls, because bodies run on runtime workers, not the test thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  // The last arguments each body received; every call overwrites them.
  std::optional<RunVellorArgs> run_vellor;
  std::optional<MakeThumbnailsArgs> make_thumbnails;
  std::optional<ReadTextSnippetArgs> read_text_snippet;

  // CommandBodies is filled by position, so the lambdas must stay in the order run_vellor,
  // make_thumbnails, reveal_in_folder, read_text_snippet.
  CommandBodies bodies() {
    auto note = [this](const char* name) {
      std::lock_guard lock(mutex);
      calls.push_back(name);
    };
    return CommandBodies{
        [this, note](const RunVellorArgs& args, const platform::AppHandle&) {
          note("run_vellor");
          run_vellor = args;
          // Each body answers a different marker ("ran", [], null, "text"), so an answer shows
          // which body ran.
          return Result<nlohmann::ordered_json>("ran");
        },
        [this, note](const MakeThumbnailsArgs& args, const platform::AppHandle&) {
          note("make_thumbnails");
          make_thumbnails = args;
          return Result<nlohmann::ordered_json>(nlohmann::ordered_json::array());
        },
        [note](const RevealInFolderArgs&, const platform::AppHandle&) {
          note("reveal_in_folder");
          return Result<nlohmann::ordered_json>(nullptr);
        },
        [this, note](const ReadTextSnippetArgs& args, const platform::AppHandle&) {
          note("read_text_snippet");
          read_text_snippet = args;
          return Result<nlohmann::ordered_json>("text");
        },
    };
  }
};

class CommandDispatcherTest : public ::testing::Test {
 protected:
  platform::InvokeAnswer call(const std::string& command, platform::InvokeBody arguments) {
    return invoke(dispatcher, command, std::move(arguments), platform::AppHandle{});
  }

  RecordingBodies recorded;
  platform::TaskRuntime runtime{4};
  // Declared after recorded, so recorded is already constructed when bodies() captures it; members
  // initialise in declaration order.
  CommandDispatcher dispatcher{runtime, recorded.bodies()};
};

TEST_F(CommandDispatcherTest, UnknownAndNearMissNamesAreNotHandled) {
  // Near misses by case, trailing space, prefix, empty name, suffix, another plugin's name and a
  // hyphen; matching is exact.
  for (const char* name : {"Run_vellor", "run_vellor ", "run", "", "RUN_VELLOR",
                           "read_text_snippet2", "plugin:dialog|open", "make-thumbnails"}) {
    AnswerCapture capture;
    platform::Invocation invocation{name, json::object(), {}, capture.responder()};
    // false means the dispatcher did not take the command and left its responder unanswered for
    // another handler.
    EXPECT_FALSE(dispatcher.dispatch_command(invocation)) << name;
    EXPECT_FALSE(invocation.responder.answered()) << "left to the platform: " << name;

    // Through invoke, an unclaimed name answers "Command <name> not found".
    EXPECT_EQ(call(name, json::object()).body, std::string("Command ") + name + " not found");
  }
  // Joining the workers ensures any body that had been started would have recorded itself before
  // calls is read.
  runtime.join();
  EXPECT_TRUE(recorded.calls.empty());
}

TEST_F(CommandDispatcherTest, EachCommandRunsItsBodyAndAnswersOnce) {
  struct Case {
    const char* command;
    json arguments;
    std::string result;
  };
  const Case cases[] = {
      {"run_vellor", {{"inputPath", "a.one"}, {"phase", "preview"}}, R"("ran")"},
      {"make_thumbnails", {{"paths", json::array()}, {"maxEdge", 240}}, "[]"},
      {"reveal_in_folder", {{"path", "/tmp"}}, "null"},
      {"read_text_snippet", {{"path", "x.txt"}, {"maxChars", 5}}, R"("text")"},
  };
  for (const auto& c : cases) {
    // call waits for each answer, so the bodies run in table order and calls below matches it.
    const auto answer = call(c.command, c.arguments);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.body;
    // The body is the result serialised as JSON text, so a string result keeps its quotes.
    EXPECT_EQ(answer.body, c.result) << c.command;
  }
  EXPECT_EQ(recorded.calls, (std::vector<std::string>{"run_vellor", "make_thumbnails",
                                                      "reveal_in_folder", "read_text_snippet"}));
}

TEST_F(CommandDispatcherTest, ArgumentRejections) {
  struct Case {
    const char* command;
    json arguments;
    std::string rejection;
  };
  const json run = {{"inputPath", "a.one"}, {"phase", "preview"}};
  // with and without take base by value, so each case edits its own copy.
  auto with = [](json base, const char* key, json value) {
    base[key] = std::move(value);
    return base;
  };
  auto without = [](json base, const char* key) {
    base.erase(key);
    return base;
  };
  const json thumbs = {{"paths", {"a.png"}}, {"maxEdge", 240}};
  const json snippet = {{"path", "x.txt"}, {"maxChars", 5}};
  // The error text names the first failing key and the command; the part after the colon depends
  // on the expected type and on what arrived.
  const Case cases[] = {
      // required text
      {"run_vellor", without(run, "phase"),
       "invalid args `phase` for command `run_vellor`: command run_vellor missing required key "
       "phase"},
      {"run_vellor", with(run, "phase", nullptr),
       "invalid args `phase` for command `run_vellor`: invalid type: null, expected a string"},
      {"run_vellor", with(run, "inputPath", 42),
       "invalid args `inputPath` for command `run_vellor`: invalid type: integer `42`, expected a "
       "string"},
      {"reveal_in_folder", json::object(),
       "invalid args `path` for command `reveal_in_folder`: command reveal_in_folder missing "
       "required key path"},
      {"reveal_in_folder",
       {{"path", {"a"}}},
       "invalid args `path` for command `reveal_in_folder`: invalid type: sequence, expected a "
       "string"},
      // optional text and optional boolean: only wrong types are refused
      {"run_vellor", with(run, "exportDir", false),
       "invalid args `exportDir` for command `run_vellor`: invalid type: boolean `false`, "
       "expected a string"},
      {"run_vellor", with(run, "overwriteConfirmed", "true"),
       "invalid args `overwriteConfirmed` for command `run_vellor`: invalid type: string "
       "\"true\", expected a boolean"},
      {"run_vellor", with(run, "overwriteConfirmed", 1),
       "invalid args `overwriteConfirmed` for command `run_vellor`: invalid type: integer `1`, "
       "expected a boolean"},
      // list of texts
      {"make_thumbnails", without(thumbs, "paths"),
       "invalid args `paths` for command `make_thumbnails`: command make_thumbnails missing "
       "required key paths"},
      {"make_thumbnails", with(thumbs, "paths", nullptr),
       "invalid args `paths` for command `make_thumbnails`: invalid type: null, expected a "
       "sequence"},
      {"make_thumbnails", with(thumbs, "paths", "a.png"),
       "invalid args `paths` for command `make_thumbnails`: invalid type: string \"a.png\", "
       "expected a sequence"},
      {"make_thumbnails", with(thumbs, "paths", {"a.png", 7}),
       "invalid args `paths` for command `make_thumbnails`: invalid type: integer `7`, expected a "
       "string"},
      // unsigned 32 bits
      {"make_thumbnails", without(thumbs, "maxEdge"),
       "invalid args `maxEdge` for command `make_thumbnails`: command make_thumbnails missing "
       "required key maxEdge"},
      {"make_thumbnails", with(thumbs, "maxEdge", nullptr),
       "invalid args `maxEdge` for command `make_thumbnails`: invalid type: null, expected u32"},
      {"make_thumbnails", with(thumbs, "maxEdge", -1),
       "invalid args `maxEdge` for command `make_thumbnails`: invalid value: integer `-1`, "
       "expected u32"},
      {"make_thumbnails", with(thumbs, "maxEdge", 4294967296ull),
       "invalid args `maxEdge` for command `make_thumbnails`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"make_thumbnails", with(thumbs, "maxEdge", 1.5),
       "invalid args `maxEdge` for command `make_thumbnails`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"make_thumbnails", with(thumbs, "maxEdge", "240"),
       "invalid args `maxEdge` for command `make_thumbnails`: invalid type: string \"240\", "
       "expected u32"},
      // unsigned 64 bits
      {"read_text_snippet", without(snippet, "maxChars"),
       "invalid args `maxChars` for command `read_text_snippet`: command read_text_snippet "
       "missing required key maxChars"},
      {"read_text_snippet", with(snippet, "maxChars", -5),
       "invalid args `maxChars` for command `read_text_snippet`: invalid value: integer `-5`, "
       "expected u64"},
      {"read_text_snippet", with(snippet, "maxChars", 2.0),
       "invalid args `maxChars` for command `read_text_snippet`: invalid type: floating point "
       "`2.0`, expected u64"},
      {"read_text_snippet", with(snippet, "maxChars", json::object()),
       "invalid args `maxChars` for command `read_text_snippet`: invalid type: map, expected u64"},
      // arguments are read in table order: the first failure is the one reported
      {"run_vellor", json::object(),
       "invalid args `inputPath` for command `run_vellor`: command run_vellor missing required "
       "key inputPath"},
      {"read_text_snippet",
       {{"maxChars", "x"}},
       "invalid args `path` for command `read_text_snippet`: command read_text_snippet missing "
       "required key path"},
      // arguments that are not an object hold no keys
      {"reveal_in_folder", json::array({"/tmp"}),
       "invalid args `path` for command `reveal_in_folder`: command reveal_in_folder missing "
       "required key path"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.arguments);
    EXPECT_FALSE(answer.ok) << c.arguments.dump();
    // The text must match exactly, not just as a substring.
    EXPECT_EQ(answer.body, c.rejection) << c.arguments.dump();
  }
  // Decoding runs before dispatch to a worker, so a rejection never reaches a body.
  EXPECT_TRUE(recorded.calls.empty()) << "no body may run after an argument rejection";
}

TEST_F(CommandDispatcherTest, BytesPayloadIsRejected) {
  // A raw byte payload has no keys, so the first required key is reported as missing with a
  // bytes-specific reason.
  const auto answer = call("reveal_in_folder", std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body,
            "invalid args `path` for command `reveal_in_folder`: command reveal_in_folder "
            "expected a value for key path but the IPC call used a bytes payload");
}

TEST_F(CommandDispatcherTest, OptionalArgumentsTreatAbsentAndNullAlike) {
  const json base = {{"inputPath", "in.one"}, {"phase", "export"}};
  struct Case {
    json extra;
    std::optional<std::string> export_dir;
    bool overwrite_confirmed;
  };
  // null behaves like an absent key for both fields, an empty exportDir stays an empty string
  // rather than nullopt, and an explicit false is kept.
  const Case cases[] = {
      {json::object(), std::nullopt, false},
      {{{"exportDir", nullptr}, {"overwriteConfirmed", nullptr}}, std::nullopt, false},
      {{{"overwriteConfirmed", false}}, std::nullopt, false},
      {{{"exportDir", ""}, {"overwriteConfirmed", true}}, std::string(), true},
      {{{"exportDir", "/out"}}, std::string("/out"), false},
  };
  for (const auto& c : cases) {
    json arguments = base;
    // update merges the extra keys over the two required ones.
    arguments.update(c.extra);
    ASSERT_TRUE(call("run_vellor", arguments).ok) << arguments.dump();
    // run_vellor is overwritten by each call, so these checks see only the current case.
    ASSERT_TRUE(recorded.run_vellor.has_value());
    EXPECT_EQ(recorded.run_vellor->input_path, "in.one");
    EXPECT_EQ(recorded.run_vellor->phase, "export");
    EXPECT_EQ(recorded.run_vellor->export_dir, c.export_dir) << arguments.dump();
    EXPECT_EQ(recorded.run_vellor->overwrite_confirmed, c.overwrite_confirmed) << arguments.dump();
  }
}

TEST_F(CommandDispatcherTest, UnsignedIntegersAcceptTheirWholeRange) {
  // 4294967295 is the largest u32 and is accepted; 4294967296 is refused in ArgumentRejections.
  ASSERT_TRUE(call("make_thumbnails", json{{"paths", {"a", "b"}}, {"maxEdge", 4294967295u}}).ok);
  EXPECT_EQ(recorded.make_thumbnails->max_edge, 4294967295u);
  EXPECT_EQ(recorded.make_thumbnails->paths, (std::vector<base::PagePath>{"a", "b"}));

  // Zero and an empty paths list are both accepted.
  ASSERT_TRUE(call("make_thumbnails", json{{"paths", json::array()}, {"maxEdge", 0}}).ok);
  EXPECT_EQ(recorded.make_thumbnails->max_edge, 0u);

  // As the page sends it: parsed from text, the largest u64 stays exact.
  ASSERT_TRUE(
      call("read_text_snippet", json::parse(R"({"path":"p","maxChars":18446744073709551615})")).ok);
  // nlohmann parses 18446744073709551615 as an unsigned integer, so no precision is lost.
  EXPECT_EQ(recorded.read_text_snippet->max_chars, 18446744073709551615ull);
  // One past it is no longer an integer.
  EXPECT_FALSE(
      call("read_text_snippet", json::parse(R"({"path":"p","maxChars":18446744073709551616})")).ok);
}

TEST(CommandDispatcher, CommandsRunOnWorkersAndDispatchDoesNotWait) {
  platform::TaskRuntime runtime{4};
  std::mutex mutex;
  std::condition_variable cv;
  // started counts bodies that have entered; release is the gate the test opens.
  int started = 0;
  bool release = false;
  std::vector<std::thread::id> threads;

  // Each body waits until both have started: they can only both finish when
  // they run at the same time on different workers.
  CommandBodies bodies;
  bodies.reveal_in_folder = [&](const RevealInFolderArgs& args, const platform::AppHandle&) {
    std::unique_lock lock(mutex);
    threads.push_back(std::this_thread::get_id());
    ++started;
    cv.notify_all();
    // wait drops the lock while blocked, so the second body can enter and raise started to 2.
    cv.wait(lock, [&] { return started == 2 && release; });
    return Result<nlohmann::ordered_json>(args.path.text());
  };
  CommandDispatcher dispatcher(runtime, bodies);

  AnswerCapture first;
  AnswerCapture second;
  platform::Invocation a{"reveal_in_folder", json{{"path", "a"}}, {}, first.responder()};
  platform::Invocation b{"reveal_in_folder", json{{"path", "b"}}, {}, second.responder()};
  // If dispatch ran the body inline, this call would block forever, because started could never
  // reach 2.
  ASSERT_TRUE(dispatcher.dispatch_command(a));
  ASSERT_TRUE(dispatcher.dispatch_command(b));
  // Both were handed over and neither has answered: dispatch returned first.
  EXPECT_EQ(first.count() + second.count(), 0u);
  {
    std::lock_guard lock(mutex);
    // release is set under the mutex so that a body checking the predicate cannot miss the change.
    release = true;
    cv.notify_all();
  }
  // wait blocks until the responder is answered.
  EXPECT_EQ(first.wait().body, R"("a")");
  EXPECT_EQ(second.wait().body, R"("b")");
  // After join no answer is still pending, so the counts below are final and each must be exactly
  // 1.
  runtime.join();
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(second.count(), 1u);
  ASSERT_EQ(threads.size(), 2u);
  // Different workers, and neither of them is the thread that dispatched.
  EXPECT_NE(threads[0], threads[1]);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(CommandDispatcher, BodyThatThrowsStillAnswersOnce) {
  platform::TaskRuntime runtime{2};
  CommandBodies bodies;
  bodies.reveal_in_folder = [](const RevealInFolderArgs&,
                               const platform::AppHandle&) -> Result<nlohmann::ordered_json> {
    // The body throws instead of returning an error Result.
    throw std::runtime_error("boom");
  };
  CommandDispatcher dispatcher(runtime, bodies);
  const auto answer = invoke(dispatcher, "reveal_in_folder", json{{"path", "a"}}, {});
  EXPECT_FALSE(answer.ok);
  // The dispatcher catches the exception and answers with its message under an "internal:" prefix,
  // once.
  EXPECT_EQ(answer.body, "internal: command reveal_in_folder failed unexpectedly: boom");
}

TEST(CommandDispatcher, ResultsAreCompactJsonInKeyOrder) {
  // One worker is enough: only one command runs.
  platform::TaskRuntime runtime{1};
  CommandBodies bodies;
  bodies.reveal_in_folder = [](const RevealInFolderArgs&, const platform::AppHandle&) {
    // ordered_json keeps insertion order, so exportDir stays last in the output rather than being
    // sorted.
    nlohmann::ordered_json result;
    result["exitCode"] = 0;
    // The newlines and quotes inside this string come out escaped; no whitespace is added between
    // members.
    result["reportJson"] = "{\n  \"a\": 1\n}";
    // A byte that is not UTF-8 keeps its value, as the escape the page hands back.
    result["stderr"] = std::string("bad \xff byte");
    result["exportDir"] = "/x";
    return Result<nlohmann::ordered_json>(result);
  };
  CommandDispatcher dispatcher(runtime, bodies);
  const auto answer = invoke(dispatcher, "reveal_in_folder", json{{"path", "a"}}, {});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.body,
            "{\"exitCode\":0,\"reportJson\":\"{\\n  \\\"a\\\": 1\\n}\",\"stderr\":\"bad \\udcff "
            "byte\",\"exportDir\":\"/x\"}");
}

}  // namespace
}  // namespace vellorin::shell
