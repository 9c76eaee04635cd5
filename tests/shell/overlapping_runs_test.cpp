// Runs that overlap, in one process or in two sharing one application-data
// folder: each answer carries the report of its own run, and what a run
// still needs is not removed under it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "fixtures/sample_sections.h"
#include "shell/run_folder.h"
#include "shell/run_vellor.h"
#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FakeAppData;
using testing::ScratchFolder;

// Sections that differ in their one page's title, so that a report shows
// which file it came from.
std::vector<fs::path> write_sections(const fs::path& folder, int count) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) {
    const std::string title = "Section number " + std::to_string(i);
    paths.push_back(folder / ("file" + std::to_string(i) + ".one"));
    EXPECT_TRUE(fixtures::write_file(paths.back(),
                                     fixtures::revision_store_with_pages({{title, {"body"}}})));
  }
  return paths;
}

// What went wrong with one answer to a preview of `input`; empty when it
// carried the report of its own run and its folder is still there.
std::string fault_of(bool ok, const std::string& body, const fs::path& input) {
  if (!ok) return "rejected: " + body;
  const json response = json::parse(body);
  const std::string report = response["reportJson"];
  if (report.empty()) return "no report";
  const std::string source = json::parse(report)["source_path"];
  if (source != input.string()) return "the report of " + source;
  // The page makes its thumbnails from this folder after the answer.
  if (!fs::is_directory(response["exportDir"].get<std::string>())) return "its folder is gone";
  return {};
}

class OverlappingRunsTest : public ::testing::Test {
 protected:
  ScratchFolder root;
  fs::path app = root.path() / "app";
  std::vector<fs::path> inputs = write_sections(root.path(), 8);
  platform::AppHandle handle{std::make_shared<FakeAppData>(app), nullptr};
};

TEST_F(OverlappingRunsTest, EightPreviewsAtOnceInOneProcessEachGetTheirOwnReport) {
  platform::TaskRuntime runtime{inputs.size()};
  CommandDispatcher dispatcher{runtime};
  std::vector<std::string> faults;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<testing::AnswerCapture>> captures;
    for (const fs::path& input : inputs) {
      captures.push_back(std::make_unique<testing::AnswerCapture>());
      platform::deliver_invocation(
          platform::Invocation{"run_vellor",
                               json{{"inputPath", input.string()}, {"phase", "preview"}}, handle,
                               captures.back()->responder()},
          dispatcher.invoke_handler());
    }
    std::vector<platform::InvokeAnswer> answers;
    for (auto& capture : captures) answers.push_back(capture->wait());
    // Checked once every run of the round has answered: an answer must stay
    // good while the others finish.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string fault = fault_of(answers[i].ok, answers[i].body, inputs[i]);
      if (!fault.empty()) faults.push_back(inputs[i].filename().string() + ": " + fault);
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " of 40 answers went wrong, e.g. "
                              << faults.front();
}

TEST_F(OverlappingRunsTest, TwoProcessesSharingTheAppFolderEachGetTheirOwnReport) {
  // Forked before this process starts any thread; each side previews its
  // own file over and over, both at once.
  constexpr int kRounds = 25;
  const auto previews = [&](const fs::path& input) {
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto answer = run_vellor(
          RunVellorArgs{base::PagePath(input.string()), std::nullopt, "preview", false}, handle);
      if (!fault_of(answer.has_value(), answer ? answer->dump() : answer.error().text(), input)
               .empty()) {
        ++wrong;
      }
    }
    return wrong;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(previews(inputs[1]));
  const int wrong_here = previews(inputs[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(wrong_here, 0) << "of " << kRounds << " in this process";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "of " << kRounds << " in the other process";
}

TEST_F(OverlappingRunsTest, ARunSweepsWhatNoLiveRunHoldsAndKeepsTheRest) {
  const fs::path staging = app / "preview-staging";
  // Left by an older version of the program and by a process that died.
  testing::write_file(staging / "recovery-report.json", "{}");
  testing::write_file(staging / "exports" / "picture.png", "old");
  testing::write_file(staging / "run-1-1" / "recovery-report.json", "{}");
  // Held by a run of another live process: a lock of its own.
  testing::write_file(staging / "run-2-1" / "exports" / "picture.png", "in use");
  const base::UniqueFd held(::open((staging / "run-2-1").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  // This process keeps its newest finished folders, and lets go of older ones.
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < kKeptRunFolders + 2; ++i) {
    auto answer = run_vellor(
        RunVellorArgs{base::PagePath(inputs[0].string()), std::nullopt, "preview", false}, handle);
    ASSERT_TRUE(answer) << answer.error();
    folders.push_back(fs::path((*answer)["exportDir"].get<std::string>()).parent_path());
    EXPECT_EQ(folders.back().parent_path(), staging);
  }
  std::set<fs::path> present;
  for (const auto& entry : fs::directory_iterator(staging)) present.insert(entry.path());
  std::set<fs::path> expected(folders.end() - kKeptRunFolders, folders.end());
  expected.insert(staging / "run-2-1");
  expected.insert(staging / ".sweep-lock");
  EXPECT_EQ(present, expected);
  EXPECT_TRUE(fs::exists(staging / "run-2-1" / "exports" / "picture.png"));
}

}  // namespace
}  // namespace vellorin::shell
