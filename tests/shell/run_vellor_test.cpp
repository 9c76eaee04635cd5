/*
 * Tests the run_vellor command from argument to answer, along with the helpers it relies on. The
 * file replaces global operator new and delete so that one thread can make a chosen allocation
 * throw bad_alloc, which simulates the engine running out of memory. The fixture writes a two-page
 * revision store as input and a stale file in staging, then invokes the command through the
 * dispatcher. Through run_with_engine, a test can swap the engine call for its own lambda while
 * the shell's work before and after stays real. Plain tests at the end check hashing, the
 * integrity record, the overwrite guard's entry scan, template expansion and the answer's JSON
 * shape.
 */
#include "shell/run_vellor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>

#include "engine/recovery_run.h"
#include "fixtures/sample_sections.h"
#include "onestore/sha256.h"
#include "platform/page_message.h"
#include "shell_test_support.h"
#include "support/console_texts.h"

namespace {
// When not negative on a thread: the number of requests that thread is still
// granted before one fails. Other threads allocate as usual.
thread_local long requests_before_one_fails = -1;
// Allocation requests made on this thread since it was last zeroed; the out-of-memory test reads
// it after a full run to learn how many requests there are to fail.
thread_local long requests_counted = 0;
}  // namespace

// Each free pairs with this file's own malloc, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Post-decrement makes exactly one request fail and then disarms: with the countdown at 2 the
// first two requests pass (2→1, 1→0), the third sees 0, leaves -1 and throws. A request of zero
// bytes asks malloc for 1 so that a distinct pointer comes back.
void* operator new(std::size_t size) {
  ++requests_counted;
  if (requests_before_one_fails >= 0 && requests_before_one_fails-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Array requests go through the single form so they are counted and can fail too.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Memory comes from malloc above, so every delete form, sized or not, hands it to free and ignores
// any size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // parsing keeps the answer's key order
using Args = nlohmann::json;          // what the page sends
using testing::FakeAppData;
using testing::ScratchFolder;
using vellorin::testing::names_in;
using vellorin::testing::read_whole_file;

// Integrity "skipped" text, given when no before-and-after hash comparison could be made.
constexpr const char* kNoCheck = "Input is a folder — per-file checks are done by the tool itself.";
// stderr text when the assembled engine arguments contain a help flag.
constexpr const char* kHelpFlag = "internal: the run was assembled with a help flag";
// stderr text when the engine throws instead of returning.
constexpr const char* kApology =
    "That file defeated the recovery engine. Your original has not been touched. Please send it "
    "to support@vellorin.app and we will look at it.";
// Refusal for an input that lies in the staging folder by path, by dots or by link, since emptying
// staging would delete it before it is read.
constexpr const char* kInsideStaging =
    "That item is inside the app's own working folder, which is emptied at the start of every "
    "run, so it can't be read from there. Nothing has been changed. Copy it somewhere else and "
    "choose the copy.";

// Hashes text already in memory, so expected digests do not depend on the file-reading code under
// test.
std::string sha256_of(const std::string& content) {
  return onestore::sha256_hex(
      {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

// A JSON string literal, for building expected answers by hand.
std::string quoted(const std::string& text) { return json(text).dump(); }

// Every item under a folder with what it holds, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Records links by their target text rather than following them, so a link and where it leads
  // are compared separately; two equal snapshots show nothing was added, removed, retargeted or
  // rewritten.
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    if (entry.is_symlink()) {
      items[path.string()] = "link:" + fs::read_symlink(path).string();
    } else if (entry.is_directory()) {
      items[path.string()] = "folder";
    } else {
      items[path.string()] = "file:" + read_whole_file(path);
    }
  }
  return items;
}

// Runs the body with another current folder and puts the old one back.
template <class Body>
auto in_folder(const fs::path& folder, Body body) {
  // Puts the old folder back in the destructor, so it is restored even when the body throws or an
  // assertion in it fails.
  struct Restore {
    fs::path previous = fs::current_path();
    ~Restore() { fs::current_path(previous); }
  } restore;
  fs::current_path(folder);
  return body();
}

// Two pages, so a full run's report has page_count 2, and "Shopping" appears in stdout.
const std::vector<fixtures::PageSpec> kPages = {
    {"Shopping", {"Milk and eggs", "Bread"}},
    {"Ideas", {"A garden shed"}},
};

class RunVellorTest : public ::testing::Test {
 protected:
  RunVellorTest() {
    EXPECT_TRUE(fixtures::write_file(input, fixtures::revision_store_with_pages(kPages)));
    // Its disappearance shows that a run emptied staging; its survival shows that a refusal did
    // not.
    testing::write_file(staging / "stale.txt", "from an earlier run");
  }

  // No launcher: run_vellor opens nothing.
  platform::AppHandle handle() const { return platform::AppHandle{app_data, nullptr}; }

  platform::InvokeAnswer run(Args arguments) {
    return testing::invoke(dispatcher, "run_vellor", std::move(arguments), handle());
  }

  // The same command with the engine run replaced.
  platform::InvokeAnswer run_with_engine(Args arguments, EngineRun engine_run) {
    // Starts from the real bodies and swaps only run_vellor for one that routes through
    // run_vellor_with_engine with the given engine_run; the new dispatcher shares the fixture's
    // runtime.
    CommandBodies bodies = default_command_bodies();
    bodies.run_vellor = [engine_run](const RunVellorArgs& args, const platform::AppHandle& app) {
      return run_vellor_with_engine(args, app, engine_run);
    };
    CommandDispatcher staged{runtime, std::move(bodies)};
    return testing::invoke(staged, "run_vellor", std::move(arguments), handle());
  }

  // A failed answer fails the test and yields an empty object instead of parsing an error message
  // as JSON.
  static json answer_json(const platform::InvokeAnswer& answer) {
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.ok ? json::parse(answer.body) : json::object();
  }

  std::string input_hash() const { return sha256_of(read_whole_file(input)); }

  // The folder of the latest run ("run-{pid}-{number}" in the staging
  // folder): its report, and a preview's exports.
  fs::path run_folder() const { return run_folder_in(staging); }
  // Run folders are "run-{pid}-{number}", and the one with the highest trailing number is the
  // latest: for "run-812-7" the text after the last '-' is "7". Entries not starting with "run-",
  // such as a stale file, are passed over.
  static fs::path run_folder_in(const fs::path& staging) {
    fs::path newest;
    unsigned long highest = 0;
    for (const auto& entry : fs::directory_iterator(staging)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("run-")) continue;
      const unsigned long number = std::stoul(name.substr(name.rfind('-') + 1));
      if (newest.empty() || number > highest) {
        newest = entry.path();
        highest = number;
      }
    }
    EXPECT_FALSE(newest.empty()) << "no run folder in " << staging;
    return newest;
  }
  fs::path report() const { return run_folder() / "recovery-report.json"; }

  ScratchFolder root;
  fs::path app = root.path() / "com.brantwick.vellorin";
  fs::path staging = app / "preview-staging";
  fs::path input = root.path() / "Notes.one";
  std::shared_ptr<const platform::AppDataResolver> app_data = std::make_shared<FakeAppData>(app);
  platform::TaskRuntime runtime{2};
  CommandDispatcher dispatcher{runtime};
};

TEST_F(RunVellorTest, PreviewEmptiesTheStagingFolderAndAnswersTheExportsFolderOfItsRun) {
  const std::string hash = input_hash();
  const auto answer = run({{"inputPath", input.string()}, {"phase", "preview"}});
  const json response = answer_json(answer);

  EXPECT_FALSE(fs::exists(staging / "stale.txt"));
  EXPECT_TRUE(fs::is_regular_file(report()));
  EXPECT_TRUE(fs::is_directory(run_folder() / "exports"));
  // A preview still makes the exports folder, but writes no pages into it.
  EXPECT_FALSE(fs::exists(run_folder() / "exports" / "index.html")) << "a preview writes no pages";

  const std::string report_text = read_whole_file(report());
  EXPECT_EQ(json::parse(report_text)["page_count"], 2);
  const std::string stdout_text = response.value("stdout", "");
  EXPECT_NE(stdout_text.find("Shopping"), std::string::npos) << stdout_text;

  // The whole answer, byte for byte: compact, keys in order, no `skipped`.
  const std::string expected = R"({"exitCode":0,"reportJson":)" + quoted(report_text) +
                               R"(,"stderr":"","stdout":)" + quoted(stdout_text) +
                               R"(,"exportDir":)" + quoted((run_folder() / "exports").string()) +
                               R"(,"integrity":{"algorithm":"SHA-256","before":")" + hash +
                               R"(","after":")" + hash + R"(","verified":true}})";
  EXPECT_EQ(answer.body, expected);
}

// The \xE9 bytes make these names invalid UTF-8, so they are passed as native bytes and read back
// with read_page_json, which must return the same bytes.
TEST_F(RunVellorTest, NamesThatAreNotUtf8ReachTheEngineAndThePageAsTheirBytes) {
  // A Latin-1 system: the app folder, the section and the export folder.
  const fs::path latin1_app = root.path() /
                              "donn\xE9"
                              "es";
  const fs::path latin1_input = root.path() / "caf\xE9.one";
  const fs::path latin1_export = root.path() / "\xE9t\xE9";
  fs::copy_file(input, latin1_input);
  const platform::AppHandle app{std::make_shared<FakeAppData>(latin1_app), nullptr};
  // The preview reports its run folder's exports; the export adds exportDir and reports that
  // folder instead.
  for (const bool preview : {true, false}) {
    Args args{{"inputPath", latin1_input.native()}, {"phase", preview ? "preview" : "export"}};
    if (!preview) args["exportDir"] = latin1_export.native();
    const auto answer = testing::invoke(dispatcher, "run_vellor", std::move(args), app);
    ASSERT_TRUE(answer.ok) << answer.body;
    auto response = platform::read_page_json(answer.body);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ((*response)["exitCode"], 0) << preview;
    const fs::path staging_folder = latin1_app / "preview-staging";
    const fs::path run_folder = run_folder_in(staging_folder);
    EXPECT_TRUE((*response)["exportDir"] ==
                (preview ? (run_folder / "exports").native() : latin1_export.native()))
        << preview;
    // The report was written where it is read back from.
    EXPECT_EQ((*response)["reportJson"], read_whole_file(run_folder / "recovery-report.json"));
    EXPECT_NE((*response)["reportJson"], "");
    EXPECT_EQ((*response)["integrity"]["verified"], true);
  }
  // Only the export pass wrote pages, into the chosen folder.
  EXPECT_TRUE(fs::is_regular_file(latin1_export / "index.html"));
}

TEST_F(RunVellorTest, ExportWritesTheNotebookIntoTheChosenFolderAndTheReportIntoStaging) {
  // The text is answered exactly as given, odd spelling and all.
  const std::string export_text = root.path().string() + "/chosen//nested";
  // A null overwriteConfirmed is accepted; the chosen folder does not yet exist, so the guard has
  // nothing to refuse.
  const json response = answer_json(run({{"inputPath", input.string()},
                                         {"phase", "export"},
                                         {"exportDir", export_text},
                                         {"overwriteConfirmed", nullptr}}));

  EXPECT_EQ(response["exitCode"], 0) << response.dump(2);
  EXPECT_EQ(response["exportDir"], export_text);
  const fs::path out = root.path() / "chosen" / "nested";
  EXPECT_TRUE(fs::is_regular_file(out / "index.html"));
  EXPECT_NE(read_whole_file(out / "recovered-notes.txt").find("Milk and eggs"), std::string::npos);
  // The report stays in the run folder in staging, never in the chosen folder.
  EXPECT_FALSE(fs::exists(out / "recovery-report.json"));
  EXPECT_FALSE(fs::exists(run_folder() / "exports")) << "an export with a folder makes none";
  EXPECT_FALSE(fs::exists(staging / "stale.txt"));
  EXPECT_EQ(response["reportJson"], read_whole_file(report()));
  EXPECT_EQ(response["integrity"], json({{"algorithm", "SHA-256"},
                                         {"before", input_hash()},
                                         {"after", input_hash()},
                                         {"verified", true}}));
}

TEST_F(RunVellorTest, TheExportFolderNotThePhaseDecidesWhereOutputsGo) {
  // A preview given a folder writes its (page-less) outputs there, guarded.
  const fs::path chosen = root.path() / "chosen";
  testing::write_file(chosen / "notes.txt", "mine");
  // The chosen folder already holds notes.txt, so an unconfirmed preview into it is refused.
  EXPECT_FALSE(
      run({{"inputPath", input.string()}, {"phase", "preview"}, {"exportDir", chosen.string()}})
          .ok);
  json response = answer_json(run({{"inputPath", input.string()},
                                   {"phase", "preview"},
                                   {"exportDir", chosen.string()},
                                   {"overwriteConfirmed", true}}));
  EXPECT_EQ(response["exitCode"], 0);
  EXPECT_EQ(response["exportDir"], chosen.string());
  // Confirmed, the preview writes into the chosen folder and reports it, but still writes no
  // pages.
  EXPECT_FALSE(fs::exists(chosen / "index.html"));
  EXPECT_FALSE(fs::exists(run_folder() / "exports"));

  // An export without a folder goes to the staging folder's exports.
  response = answer_json(run({{"inputPath", input.string()}, {"phase", "export"}}));
  EXPECT_EQ(response["exitCode"], 0) << response.dump(2);
  EXPECT_EQ(response["exportDir"], (run_folder() / "exports").string());
  EXPECT_TRUE(fs::is_regular_file(run_folder() / "exports" / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(run_folder() / "exports" / "recovered-notes.txt"));
}

// Hidden entries (names starting with '.') do not trip the guard; the first visible entry is named
// in the refusal, and confirming lets the run go ahead. In the confirmed case an existing
// index.html stays as it was and the new page is written as "index (2).html".
TEST_F(RunVellorTest, OverwriteGuard) {
  struct Case {
    std::vector<std::string> files;
    bool confirmed;
    std::string refused_name;  // empty: the run goes ahead
  };
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{".git/config", ".DS_Store"}, false, ""},
      {{"notes.txt", ".hidden"}, false, "notes.txt"},
      {{"notes.txt", ".hidden", "index.html"}, true, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const fs::path chosen = root.path() / ("chosen" + std::to_string(i));
    fs::create_directories(chosen);
    for (const auto& name : c.files) testing::write_file(chosen / name, "kept: " + name);
    // Put back each pass so the snapshot holds it, showing that a refusal does not empty staging.
    testing::write_file(staging / "stale.txt", "from an earlier run");
    const auto before = snapshot(root.path());

    const auto answer = run({{"inputPath", input.string()},
                             {"phase", "export"},
                             {"exportDir", chosen.string()},
                             {"overwriteConfirmed", c.confirmed}});
    if (!c.refused_name.empty()) {
      EXPECT_FALSE(answer.ok) << i;
      EXPECT_EQ(answer.body,
                "That folder already has something in it (for example “" + c.refused_name +
                    "”), and saving here would write over files with the same names. Nothing has "
                    "been changed. Choose an empty folder — a brand-new one is perfect — or "
                    "confirm you're happy to write into this one.");
      EXPECT_EQ(snapshot(root.path()), before) << "a refusal changes nothing on disk";
      continue;
    }
    EXPECT_EQ(answer_json(answer)["exitCode"], 0) << i;
    // Nothing that was there is replaced; a taken name gets a number instead.
    for (const auto& name : c.files)
      EXPECT_EQ(read_whole_file(chosen / name), "kept: " + name) << i;
    const bool had_index = std::find(c.files.begin(), c.files.end(), "index.html") != c.files.end();
    EXPECT_EQ(fs::exists(chosen / "index (2).html"), had_index) << i;
  }
}

// A file as export folder passes the guard, since scanning a file finds no visible entry, then
// fails when the folder is created; the message carries the OS error and the file keeps its
// content.
TEST_F(RunVellorTest, AnExportFolderThatIsAFileIsRejectedAfterTheGuard) {
  const fs::path file = root.path() / "taken";
  testing::write_file(file, "not a folder");
  const auto answer =
      run({{"inputPath", input.string()}, {"phase", "export"}, {"exportDir", file.string()}});
  EXPECT_FALSE(answer.ok);
  const std::string prefix = "Could not create the export folder: ";
  EXPECT_EQ(answer.body.rfind(prefix, 0), 0u) << answer.body;
  EXPECT_NE(answer.body.find(" (os error "), std::string::npos) << answer.body;
  EXPECT_EQ(read_whole_file(file), "not a folder");
}

TEST_F(RunVellorTest, AFolderAsInputRunsAndSkipsTheChecksum) {
  const fs::path folder = root.path() / "a folder";
  fs::create_directories(folder);
  const json response = answer_json(run({{"inputPath", folder.string()}, {"phase", "preview"}}));
  EXPECT_EQ(response["exitCode"], 3);
  // Dumped in order: for a folder both hashes are empty and "skipped" comes last.
  EXPECT_EQ(response["integrity"].dump(),
            R"({"algorithm":"SHA-256","before":"","after":"","verified":false,"skipped":)" +
                quoted(kNoCheck) + "}");
  EXPECT_EQ(response["reportJson"], "") << "a failed read writes no report";
}

// A FIFO would hold the worker for good; the engine refuses it at once.
TEST_F(RunVellorTest, AFifoAsInputIsAnsweredWithExitThreeInsteadOfHangingTheWorker) {
  const fs::path fifo = root.path() / "pipe.one";
  // A FIFO with no writer; the expected stdout shows the copy step refuses it because it is not a
  // regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const json response = answer_json(run({{"inputPath", fifo.string()}, {"phase", "preview"}}));
  EXPECT_EQ(response["exitCode"], 3);
  EXPECT_NE(response["stdout"].get<std::string>().find(
                "(Technical detail: copy source failed: not a regular file)"),
            std::string::npos)
      << response["stdout"];
  EXPECT_EQ(response["integrity"]["skipped"], kNoCheck);
  EXPECT_EQ(response["reportJson"], "");
}

// Every run empties the staging folder first, so nothing may be read from or
// exported into it, however the path gets there. These refusals, like those of
// a missing input or a bad argument, come before the run and change nothing.
TEST_F(RunVellorTest, RejectionsBeforeTheRunLeaveTheDiskAsItWas) {
  // Refusal for an export folder in staging, because the next run would delete what it holds.
  constexpr const char* kExportInStaging =
      "That folder is inside the app's own working folder, which is emptied at the start of every "
      "run, so whatever is in it would be lost. Nothing has been changed. Choose a folder "
      "somewhere else.";
  fs::create_directories(root.path() / "out");
  const fs::path inside = staging / "exports" / "Kept.one";
  fs::create_directories(inside.parent_path());
  fs::copy_file(input, inside);
  fs::create_symlink(input, staging / "link-to-outside.one");
  fs::create_symlink(inside, root.path() / "link-to-inside.one");
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere / "out");
  fs::copy_file(input, elsewhere / "In.one");
  fs::create_symlink(elsewhere, staging / "linkdir");
  testing::write_file(staging / "mine" / "precious.txt", "the user's own");
  const std::string missing = (root.path() / "gone.one").string();

  struct Case {
    Args arguments;
    std::string rejection;
  };
  // Also refused before the run: a missing input, including one whose text holds NUL; a phase with
  // the wrong case; and a missing phase, which fails at argument parsing. The input cases reach
  // staging by path, by dots, through a link inside staging (even to a file outside), by a link
  // outside leading in, as staging itself, and through linkdir. The export cases include a folder
  // not yet made and one reached through "elsewhere-link", which does not exist.
  const std::vector<Case> cases = {
      {{{"inputPath", missing}, {"phase", "preview"}},
       "The chosen item no longer exists: " + missing},
      {{{"inputPath", input.string() + std::string("\0x", 2)}, {"phase", "preview"}},
       "The chosen item no longer exists: " + input.string() + std::string("\0x", 2)},
      {{{"inputPath", input.string()}, {"phase", "Preview"}},
       "internal: unknown run phase Preview"},
      {{{"inputPath", input.string()}, {"exportDir", (root.path() / "new").string()}},
       "invalid args `phase` for command `run_vellor`: command run_vellor missing required key "
       "phase"},
      // Emptying the staging folder would delete these before they are read.
      {{{"inputPath", inside.string()}, {"phase", "preview"}}, kInsideStaging},
      {{{"inputPath", (staging / "exports" / ".." / "exports" / "Kept.one").string()},
        {"phase", "export"},
        {"exportDir", (root.path() / "new").string()}},
       kInsideStaging},
      {{{"inputPath", (staging / "link-to-outside.one").string()}, {"phase", "preview"}},
       kInsideStaging},
      {{{"inputPath", (root.path() / "link-to-inside.one").string()}, {"phase", "preview"}},
       kInsideStaging},
      {{{"inputPath", staging.string()}, {"phase", "preview"}}, kInsideStaging},
      {{{"inputPath", (staging / "linkdir" / "In.one").string()}, {"phase", "preview"}},
       kInsideStaging},
      // ... and exports written there would be deleted by the next run.
      {{{"inputPath", input.string()},
        {"phase", "export"},
        {"exportDir", (staging / "mine").string()},
        {"overwriteConfirmed", true}},
       kExportInStaging},
      {{{"inputPath", input.string()},
        {"phase", "export"},
        {"exportDir", (staging / "linkdir" / "out").string()}},
       kExportInStaging},
      {{{"inputPath", input.string()},
        {"phase", "export"},
        {"exportDir", (staging / "not-yet" / "deeper").string()}},
       kExportInStaging},
      {{{"inputPath", input.string()},
        {"phase", "export"},
        {"exportDir", (app / "elsewhere-link" / ".." / "preview-staging" / "x").string()}},
       kExportInStaging},
  };
  // Taken once: every case must leave the disk exactly so, stale file included.
  const auto before = snapshot(root.path());
  for (const auto& c : cases) {
    const auto answer = run(c.arguments);
    EXPECT_FALSE(answer.ok) << c.arguments.dump();
    EXPECT_EQ(answer.body, c.rejection) << c.arguments.dump();
    EXPECT_EQ(snapshot(root.path()), before) << c.arguments.dump();
  }
}

// A link in the staging folder makes only the paths through it inside; the
// folder it leads to, named by its own path, is fine.
TEST_F(RunVellorTest, WhereALinkInTheStagingFolderLeadsIsFineByItsOwnPath) {
  // elsewhere is reached only through staging/linkdir in the previous test; named directly it is
  // an ordinary location.
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere / "out");
  fs::copy_file(input, elsewhere / "In.one");
  fs::create_symlink(elsewhere, staging / "linkdir");
  testing::write_file(staging / "mine" / "precious.txt", "the user's own");

  const json response = answer_json(run({{"inputPath", (elsewhere / "In.one").string()},
                                         {"phase", "export"},
                                         {"exportDir", (elsewhere / "out").string()}}));
  EXPECT_EQ(response["exitCode"], 0);
  // The run still empties staging, removing mine even though nothing of the run touched it.
  EXPECT_FALSE(fs::exists(staging / "mine")) << "a run still empties the staging folder";
}

TEST_F(RunVellorTest, ANeighbourOfTheStagingFolderIsNotInsideIt) {
  // Its folder name begins with "preview-staging" but is a different component, so it is not
  // inside staging.
  const fs::path neighbour = app / "preview-staging-old" / "Notes.one";
  fs::create_directories(neighbour.parent_path());
  fs::copy_file(input, neighbour);
  const json response = answer_json(run({{"inputPath", neighbour.string()}, {"phase", "preview"}}));
  EXPECT_EQ(response["exitCode"], 0);
  EXPECT_TRUE(response["integrity"]["verified"]);
}

TEST_F(RunVellorTest, WorkingFolderFailures) {
  const auto unresolved = testing::invoke(
      dispatcher, "run_vellor", Args{{"inputPath", input.string()}, {"phase", "preview"}},
      platform::AppHandle{FakeAppData::failing("no home"), nullptr});
  // A resolver failure is wrapped with the working-folder prefix.
  EXPECT_EQ(unresolved.body, "Could not resolve a working folder: no home");

  // An application-data "folder" that is a file cannot hold the staging folder.
  const fs::path blocked = root.path() / "blocked";
  // The resolver's folder is a file, so staging cannot be created under it and the answer carries
  // the OS error.
  testing::write_file(blocked, "a file");
  const auto unprepared = testing::invoke(
      dispatcher, "run_vellor", Args{{"inputPath", input.string()}, {"phase", "preview"}},
      platform::AppHandle{std::make_shared<FakeAppData>(blocked), nullptr});
  EXPECT_FALSE(unprepared.ok);
  EXPECT_EQ(unprepared.body.rfind("Could not prepare the working folder: ", 0), 0u)
      << unprepared.body;
  EXPECT_NE(unprepared.body.find(" (os error "), std::string::npos) << unprepared.body;
}

// Paths at the system's length limit (4095 bytes): a run folder that can be
// made but whose "exports" cannot, and a staging folder that holds no run
// folder at all.
TEST_F(RunVellorTest, FoldersPastThePathLengthLimitAreRejected) {
  // A run folder is named "run-{pid}-{number}"; this test process has made
  // fewer than 1000 runs, so the number has at most three digits.
  const std::size_t longest_name =
      std::string("run--999").size() + std::to_string(::getpid()).size();
  struct Case {
    std::size_t staging_length;
    std::string rejection;
  };
  // First case: staging plus "/" and the longest name totals 4095, so the run folder fits but its
  // "exports" does not. Second case: staging itself is 4095 long, so no run folder fits under it.
  const Case cases[] = {
      {4095 - 1 - longest_name,
       "Could not prepare the preview folder: File name too long (os error 36)"},
      {4095, "Could not prepare the working folder: File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    fs::path deep = root.path() / "deep";
    const std::size_t wanted = c.staging_length - std::string("/preview-staging").size();
    while (deep.native().size() + 1 + 200 < wanted) deep /= std::string(200, 'd');
    deep /= std::string(wanted - deep.native().size() - 1, 'e');
    ASSERT_EQ((deep / "preview-staging").native().size(), c.staging_length);

    const auto answer = testing::invoke(
        dispatcher, "run_vellor", Args{{"inputPath", input.string()}, {"phase", "preview"}},
        platform::AppHandle{std::make_shared<FakeAppData>(deep), nullptr});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, c.rejection);
    EXPECT_TRUE(fs::is_directory(deep / "preview-staging"));
    // Removed so the next case builds its own path from scratch.
    fs::remove_all(root.path() / "deep");
  }
}

TEST_F(RunVellorTest, AHelpFlagInTheArgumentListIsAnsweredWithoutARun) {
  // A real file named "--help", a copy of the input, so the relative input text exists and its
  // hash matches input_hash().
  fs::copy_file(input, root.path() / "--help");
  const std::string hash = input_hash();
  const auto answer = in_folder(root.path(), [&] {
    return run({{"inputPath", "--help"}, {"phase", "preview"}});
  });

  // The help flag stops the run before the engine, after staging was emptied; the answer has exit
  // 2, kHelpFlag in stderr, and a verified integrity record because the input was a readable file.
  EXPECT_FALSE(fs::exists(report())) << "the engine did not run";
  EXPECT_FALSE(fs::exists(staging / "stale.txt")) << "the staging folder is emptied first";
  EXPECT_EQ(answer.body, R"({"exitCode":2,"reportJson":"","stderr":)" + quoted(kHelpFlag) +
                             R"(,"stdout":"","exportDir":)" +
                             quoted((run_folder() / "exports").string()) +
                             R"(,"integrity":{"algorithm":"SHA-256","before":")" + hash +
                             R"(","after":")" + hash + R"(","verified":true}})");
}

TEST_F(RunVellorTest, AnInputTextHoldingAPlaceholderReachesTheEngineAsChosen) {
  const fs::path odd = root.path() / "a{report}b{exportDir}.one";
  fs::copy_file(input, odd);
  const json response = answer_json(run({{"inputPath", odd.string()}, {"phase", "preview"}}));
  EXPECT_EQ(response["exitCode"], 0) << response.dump(2);
  // Braces in the input's name are not treated as placeholders: the report's source_path is the
  // exact text.
  EXPECT_EQ(json::parse(response["reportJson"].get<std::string>())["source_path"], odd.string());
  EXPECT_TRUE(response["integrity"]["verified"]);

  // Every option of an export run, with placeholders in both chosen paths.
  std::optional<engine::RunOptions> seen;
  const std::string out = (root.path() / "out{input}").string();
  // The engine is replaced by a lambda that records the options and returns an empty run, so all
  // the option fields can be checked without a real export.
  run_with_engine({{"inputPath", odd.string()}, {"phase", "export"}, {"exportDir", out}},
                  [&](engine::RunOptions options) {
                    seen = options;
                    return engine::CapturedRun{};
                  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->file, odd);
  EXPECT_EQ(seen->report, report());
  EXPECT_EQ(seen->export_dir, fs::path(out));
  // The text output is the chosen folder's text with "/recovered-notes.txt" appended, so the
  // braces in "out{input}" are left as they are.
  EXPECT_EQ(seen->text, fs::path(out + "/recovered-notes.txt"));
  EXPECT_FALSE(seen->preview_only);
}

TEST_F(RunVellorTest, AnInputDeletedDuringTheRunIsReportedMissingWithoutAChecksum) {
  const json response = answer_json(run_with_engine(
      {{"inputPath", input.string()}, {"phase", "preview"}}, [&](engine::RunOptions options) {
        // Removed after the shell hashed it, so the real engine finds no file; exit 2, and with no
        // file left to hash afterwards, integrity is skipped.
        fs::remove(input);
        return engine::run_recovery_captured(std::move(options));
      }));
  EXPECT_EQ(response["exitCode"], 2);
  EXPECT_NE(response["stdout"].get<std::string>().find("I couldn't find a file at"),
            std::string::npos);
  EXPECT_EQ(response["integrity"], json({{"algorithm", "SHA-256"},
                                         {"before", ""},
                                         {"after", ""},
                                         {"verified", false},
                                         {"skipped", kNoCheck}}));
}

// The page reads the report as text, so only a report that is UTF-8 is
// answered; anything else answers "" and the run's other answers stand.
TEST_F(RunVellorTest, TheReportIsAnsweredOnlyWhenItIsReadableUtf8) {
  // The lambda writes the case's report at options.report, or makes a folder there, and returns
  // stdout empty, exit 0 and stderr "done", so only the report answer varies.
  struct Case {
    const char* what;
    std::optional<std::string> written;  // none: the engine writes no report
    bool as_folder;
    std::string expected;
  };
  // Over 3 MiB with the only non-ASCII character at the end, so validation must reach the last
  // bytes.
  const std::string big = "{\"t\":\"" + std::string(3 << 20, 'x') + "\u00e9\"}";
  const std::vector<Case> cases = {
      {"UTF-8 beyond ASCII", "{\"a\":\"caf\u00e9 \U0001F389\"}", false,
       "{\"a\":\"caf\u00e9 \U0001F389\"}"},
      {"a large report", big, false, big},
      {"an empty report", "", false, ""},
      {"a byte that is not UTF-8", "{\"a\":\"caf\xe9\"}", false, ""},
      {"a character cut short at the end", "{\"a\":1}\xe2\x82", false, ""},
      {"no report", std::nullopt, false, ""},
      {"a folder where the report goes", std::nullopt, true, ""},
  };
  const std::string hash = input_hash();
  for (const auto& c : cases) {
    const platform::InvokeAnswer answer =
        run_with_engine({{"inputPath", input.string()}, {"phase", "preview"}},
                        [&](engine::RunOptions options) -> engine::CapturedRun {
                          if (c.written) testing::write_file(*options.report, *c.written);
                          if (c.as_folder) fs::create_directories(*options.report);
                          return {"", 0, "done"};
                        });
    ASSERT_TRUE(answer.ok) << c.what;
    // A long report travels apart from the rest: put it back as the page does.
    const json response = json::parse(platform::full_body(answer));
    EXPECT_TRUE(response["reportJson"] == c.expected) << c.what;
    EXPECT_EQ(response["stderr"], "done") << c.what;
    EXPECT_EQ(
        response["integrity"],
        json({{"algorithm", "SHA-256"}, {"before", hash}, {"after", hash}, {"verified", true}}))
        << c.what;
  }
}

// A thrown std::runtime_error and a thrown int both give exit 101 with the apology in stderr and
// empty stdout. A report written before the throw is still answered, and integrity is still
// checked.
TEST_F(RunVellorTest, AnAbruptEngineFailureIsAnsweredWithTheApology) {
  struct Case {
    bool report_first;
    std::function<void()> fail;
  };
  const std::vector<Case> cases = {
      {true, [] { throw std::runtime_error("index out of range"); }},
      {false, [] { throw 42; }},
  };
  const std::string hash = input_hash();
  for (const auto& c : cases) {
    const auto answer =
        run_with_engine({{"inputPath", input.string()}, {"phase", "preview"}},
                        [&](engine::RunOptions options) -> engine::CapturedRun {
                          if (c.report_first) {
                            testing::write_file(*options.report, "{\n  \"a\": 1\n}");
                          }
                          c.fail();
                          return {};
                        });
    const std::string report_json = c.report_first ? "{\n  \"a\": 1\n}" : "";
    EXPECT_EQ(answer.body, R"({"exitCode":101,"reportJson":)" + quoted(report_json) +
                               R"(,"stderr":)" + quoted(kApology) + R"(,"stdout":"","exportDir":)" +
                               quoted((run_folder() / "exports").string()) +
                               R"(,"integrity":{"algorithm":"SHA-256","before":")" + hash +
                               R"(","after":")" + hash + R"(","verified":true}})");
  }
}

// Memory running out in the engine during an export is answered as the
// command line ends: code 3 and its words, not the apology for an engine
// failure; the chosen folder holds nothing of the run.
TEST_F(RunVellorTest, AnEngineRunOutOfMemoryIsAnsweredWithThreeAndLeavesTheFolderEmpty) {
  const fs::path out = root.path() / "chosen";
  // The countdown is armed just around the real engine and disarmed before the shell resumes, so
  // only the engine's requests can fail; the count taken after is the engine's total.
  const auto export_with_failure_at = [&](long at, long* counted) {
    return run_with_engine({{"inputPath", input.string()},
                            {"phase", "export"},
                            {"exportDir", out.string()},
                            {"overwriteConfirmed", true}},
                           [at, counted](engine::RunOptions options) {
                             requests_counted = 0;
                             requests_before_one_fails = at;
                             engine::CapturedRun run =
                                 engine::run_recovery_captured(std::move(options));
                             requests_before_one_fails = -1;
                             if (counted != nullptr) *counted = requests_counted;
                             return run;
                           });
  };
  long requests = 0;
  // An unarmed run gives the number of requests a full export makes.
  ASSERT_EQ(answer_json(export_with_failure_at(-1, &requests))["exitCode"], 0);
  fs::remove_all(out);
  int ran_out = 0;
  // Tries every fifth request; a run that ran out must end with the out-of-memory text and leave
  // the folder empty, while any other must be a complete success.
  for (long at = 0; at < requests; at += 5) {
    SCOPED_TRACE("request " + std::to_string(at) + " of " + std::to_string(requests));
    const json response = answer_json(export_with_failure_at(at, nullptr));
    if (response["exitCode"] == 3) {
      ++ran_out;
      EXPECT_TRUE(response["stdout"].get<std::string>().ends_with(
          vellorin::testing::kOutOfMemoryWithDetail))
          << response;
      // Made by the command before the run, and left empty by it.
      EXPECT_EQ(names_in(out), std::vector<std::string>{});
    } else {
      EXPECT_EQ(response["exitCode"], 0) << response;
      EXPECT_TRUE(fs::is_regular_file(out / "index.html"));
    }
    fs::remove_all(out);
  }
  // Over half the sampled requests must run out: with 1000 requests, 200 are tried and more than
  // 100 must answer exit 3.
  EXPECT_GT(ran_out, requests / 10);
}

TEST(HashFileSha256, StreamsTheWholeFile) {
  ScratchFolder root;
  // The byte pattern (i*31 + i/7, cast to char) keeps the content varied.
  std::string large(200'003, '\0');  // more than three pieces, not a whole number of them
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 7);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {large, sha256_of(large)},
  };
  for (const auto& [content, digest] : cases) {
    testing::write_file(root.path() / "f", content);
    EXPECT_EQ(hash_file_sha256(root.path() / "f"), digest) << content.size();
  }
  // Missing files and folders give nullopt rather than a digest.
  EXPECT_EQ(hash_file_sha256(root.path() / "missing"), std::nullopt);
  EXPECT_EQ(hash_file_sha256(root.path()), std::nullopt) << "a folder cannot be read";
}

// Only when a before-hash exists and the path is still a regular file is an after-hash taken, with
// verified set if the two match. A changed file keeps both hashes with verified false, and
// deleted, replaced-by-folder and never-hashed inputs clear both and set kNoCheck.
TEST(IntegrityAfterRun, ChecksOnlyAFileThatWasHashedAndIsStillAFile) {
  ScratchFolder root;
  const fs::path file = root.path() / "input.one";
  const std::string hash = sha256_of("original");
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::function<void()> after_run;
    IntegrityRecord expected;
  };
  const std::vector<Case> cases = {
      {"unchanged", hash, [] {}, {hash, hash, true, std::nullopt}},
      {"changed",
       hash,
       [&] { testing::write_file(file, "changed"); },
       {hash, sha256_of("changed"), false, std::nullopt}},
      {"deleted", hash, [&] { fs::remove(file); }, {"", "", false, kNoCheck}},
      {"now a folder",
       hash,
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       },
       {"", "", false, kNoCheck}},
      {"not hashed before", std::nullopt, [] {}, {"", "", false, kNoCheck}},
  };
  for (const auto& c : cases) {
    // remove_all also clears the folder left by the "now a folder" case.
    fs::remove_all(file);
    testing::write_file(file, "original");
    c.after_run();
    const IntegrityRecord record = integrity_after_run(c.before, file);
    EXPECT_EQ(record.before, c.expected.before) << c.name;
    EXPECT_EQ(record.after, c.expected.after) << c.name;
    EXPECT_EQ(record.verified, c.expected.verified) << c.name;
    EXPECT_EQ(record.skipped, c.expected.skipped) << c.name;
  }
}

// Returns the first name not starting with '.', so a .git folder and .DS_Store are both passed
// over. A name that is not UTF-8 comes back converted, as the expected text shows, and a missing
// folder or a regular file gives nullopt.
TEST(FirstVisibleEntry, PassesOverHiddenEntriesAndUnlistableFolders) {
  ScratchFolder root;
  testing::write_file(root.path() / "file", "x");
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{".git/config", ".DS_Store"}, std::nullopt},
      {{".hidden", "notes.txt"}, "notes.txt"},
      {{"\xff.txt"}, "\xEF\xBF\xBD.txt"},  // a name that is not UTF-8
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path folder = root.path() / ("case" + std::to_string(i));
    fs::create_directories(folder);
    for (const auto& entry : cases[i].entries) testing::write_file(folder / entry, "x");
    EXPECT_EQ(first_visible_entry(folder), cases[i].expected) << i;
  }
  EXPECT_EQ(first_visible_entry(root.path() / "missing"), std::nullopt);
  EXPECT_EQ(first_visible_entry(root.path() / "file"), std::nullopt);
}

// Placeholders are replaced wherever they occur in a token, including several per token and inside
// extra braces. An unclosed or unknown placeholder stays as written, substituted values are never
// searched again, and empty values give empty text.
TEST(ExpandArgsTemplate, FillsOnlyTheTemplatesOwnPlaceholders) {
  const std::vector<std::string> args_template = {
      "--vellor-run",   "--file",   "{input}",
      "--report",       "{report}", "--export-dir",
      "{exportDir}",    "--text",   "{exportDir}/recovered-notes.txt",
      "{input}{input}", "{report",  "{unknown}",
      "{{input}}"};
  struct Case {
    std::string input, report, export_dir;
  };
  const std::vector<Case> cases = {
      {"/in/Notes.one", "/s/recovery-report.json", "/out"},
      // Values holding placeholders are put in as they are, never searched again.
      {"/in/{report}{exportDir}.one", "/s/{input}.json", "/out/{report}"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = {
        "--vellor-run",     "--file",  c.input,
        "--report",         c.report,  "--export-dir",
        c.export_dir,       "--text",  c.export_dir + "/recovered-notes.txt",
        c.input + c.input,  "{report", "{unknown}",
        "{" + c.input + "}"};
    EXPECT_EQ(expand_args_template(args_template, c.input, c.report, c.export_dir), expected)
        << c.input;
  }
}

TEST(RunResponseJson, KeysInOrderAndSkippedOnlyWithoutACheck) {
  // Fields in order: exit code, report, stderr, stdout, export folder, then the integrity record
  // (before, after, verified, skipped).
  RunResponse response{-1, "{}", "err", "out", "/x", {"", "", false, "why"}};
  EXPECT_EQ(run_response_to_json(response).dump(),
            R"({"exitCode":-1,"reportJson":"{}","stderr":"err","stdout":"out","exportDir":"/x",)"
            R"("integrity":{"algorithm":"SHA-256","before":"","after":"","verified":false,)"
            R"("skipped":"why"}})");
  // With no skipped text the integrity object has no "skipped" key at all.
  response.integrity = {"a", "b", false, std::nullopt};
  EXPECT_EQ(run_response_to_json(response)["integrity"].dump(),
            R"({"algorithm":"SHA-256","before":"a","after":"b","verified":false})");
}

TEST(RunResponseJson, TheTextsAreMovedInNotCopied) {
  // The report can be a hundred megabytes: the answer takes over the very
  // buffers the run filled.
  RunResponse response{0,
                       std::string(1 << 20, 'r'),
                       std::string(200, 'e'),
                       std::string(200, 'o'),
                       std::string(200, 'x'),
                       {"", "", false, "why"}};
  // Each buffer's address is taken before the move; every 200-byte text is long enough to live on
  // the heap, so a copy would give a different address.
  const std::vector<std::pair<const char*, const char*>> buffers = {
      {"reportJson", response.report_json.data()},
      {"stderr", response.stderr_text.data()},
      {"stdout", response.stdout_text.data()},
      {"exportDir", response.export_dir.data()},
  };
  const nlohmann::ordered_json json = run_response_to_json(std::move(response));
  for (const auto& [key, buffer] : buffers) {
    EXPECT_EQ(static_cast<const void*>(json[key].get_ref<const std::string&>().data()),
              static_cast<const void*>(buffer))
        << key;
  }
}

}  // namespace
}  // namespace vellorin::shell
