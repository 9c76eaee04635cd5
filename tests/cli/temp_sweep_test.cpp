// The sweep of temporary folders that runs of other processes left behind.

#include <gtest/gtest.h>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 4194305 is above the largest process id Linux hands out, so it never
// names the run's own process.
struct Leftover {
  std::string name;
  bool folder;
  seconds age;  // negative: last written in the future
  bool removed;
};

const std::vector<Leftover> kLeftovers = {
    {"one_vellor_open_4194305_0_1700000000000000000", true, hours(2), true},
    {"one_vellor_open_1_7_1700000000000000000", true, hours(2), true},
    {"one_vellor_open_4194305_1_2", false, hours(2), true},  // a file goes too
    {"one_vellor_open_4194305_2_3", true, seconds(3600 + 120), true},
    {"one_vellor_open_", true, hours(2), true},  // 16 bytes: the prefix alone
    {"one_vellor_open_4194305_3_4", true, minutes(30), false},
    {"one_vellor_open_4194305_4_5", true, seconds(3600 - 120), false},
    {"one_vellor_open_4194305_5_6", true, -hours(1), false},
    {"one_vellor_open", true, hours(2), false},  // 15 bytes
    {"ONE_VELLOR_OPEN_4194305_0_1", true, hours(2), false},
    {"xone_vellor_open_4194305_0_1", true, hours(2), false},
    {"something-else", true, hours(5), false},
};

void plant(const Sandbox& box) {
  for (const Leftover& l : kLeftovers) {
    const fs::path path = box.tmp() / l.name;
    if (l.folder) {
      fs::create_directories(path / "inner");
      testing::put_file(path / "inner" / "Section.one", "old copy");
      age_by(path / "inner", l.age);
    } else {
      testing::put_file(path, "old");
    }
    age_by(path, l.age);
  }
}

TEST(TempSweep, RemovesOnlyOldFoldersOfOtherProcesses) {
  Sandbox box;
  box.put_input("notes.one", section_bytes());
  plant(box);
  const ProcessResult r = box.run({"--vellor-run", "--file", "notes.one"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  std::vector<std::string> expected;
  for (const Leftover& l : kLeftovers) {
    if (!l.removed) expected.push_back(l.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(box.tmp()), expected);
  // What stays is untouched, content included.
  EXPECT_EQ(testing::read_whole_file(box.tmp() / "one_vellor_open_4194305_3_4/inner/Section.one"),
            "old copy");
}

// The sweep also runs before a read that fails, but not when the input is
// missing: that run ends before it.
TEST(TempSweep, RunsAfterTheInputCheckOnly) {
  struct Case {
    std::string input;
    int code;
    bool swept;
  };
  const std::vector<Case> cases = {{"junk.one", 3, true}, {"missing.one", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Sandbox box;
    if (c.input == "junk.one") box.put_input(c.input, {'j', 'u', 'n', 'k'});
    plant(box);
    const ProcessResult r = box.run({"--vellor-run", "--file", c.input});
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    std::vector<std::string> expected;
    for (const Leftover& l : kLeftovers) {
      if (!(c.swept && l.removed)) expected.push_back(l.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(box.tmp()), expected);
  }
}

}  // namespace
}  // namespace vellorin::cli_testing
