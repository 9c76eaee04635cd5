// The executable end to end: every exit code, the console texts that go with
// it and the files a run leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

const std::string kNoFilesWritten =
    "The export finished but wrote no files, so there is nothing in that folder yet — I would "
    "rather tell you that than show you a tick. Your original is exactly as it was. Please send "
    "us this file and we will find out why.\n";

std::string not_found(const std::string& path) {
  return "I couldn't find a file at: " + path +
         "\n"
         "Point me at your OneNote section with --file <path-to-your-.one-file>,\n"
         "and don't worry — I only ever read it, I never change it.\n";
}

// The last-write time of a folder changes whenever an entry is created in it
// or removed from it; after age_by() an unchanged time means no entry came
// and went.
timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}
bool same_time(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// "<message> (os error N)" as the platform renders an I/O error.
const std::string kOsError = R"([^\n]+ \(os error [0-9]+\))";

TEST(FullExport, WritesEveryOutputAndExitsZero) {
  Sandbox box;
  box.put_input("notes.one", section_bytes());
  age_by(box.tmp(), std::chrono::hours(2));
  const timespec tmp_before = mtime_of(box.tmp());

  const ProcessResult r = box.run({"--vellor-run", "--file", "notes.one", "--report", "report.json",
                                   "--export-dir", "out", "--text", "notes.txt"});

  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner + kSummary +
                       "Wrote HTML notebook to: out\n"
                       "Extracted 2 embedded file(s) to: out/attachments\n"
                       "\nWrote recovery report: report.json\n"
                       "Wrote plain-text notes to: notes.txt\n" +
                       kDone);
  EXPECT_EQ(r.err, "");

  // The private copy was made in this TMPDIR and removed again.
  EXPECT_FALSE(same_time(tmp_before, mtime_of(box.tmp())));
  box.expect_tmp_empty();

  EXPECT_EQ(names_in(box.work()),
            (std::vector<std::string>{"notes.one", "notes.txt", "out", "report.json"}));
  EXPECT_EQ(
      names_in(box.work() / "out"),
      (std::vector<std::string>{"1_groceries.html", "2_trip.html", "attachments", "index.html"}));
  EXPECT_EQ(names_in(box.work() / "out/attachments"),
            (std::vector<std::string>{"attachment-001.png", "attachment-002.pdf"}));
  EXPECT_EQ(box.read("out/attachments/attachment-001.png"), buffer_text(png_blob()));
  EXPECT_EQ(box.read("out/attachments/attachment-002.pdf"), buffer_text(pdf_blob()));
  EXPECT_EQ(box.read("notes.txt"), kNotes);

  const std::string index = box.read("out/index.html");
  EXPECT_NE(index.find("<li><a href=\"1_groceries.html\">Groceries</a></li>\n"
                       "<li><a href=\"2_trip.html\">Trip</a></li>\n"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<img src=\"attachments/attachment-001.png\""), std::string::npos) << index;
  EXPECT_NE(index.find("<p><a href=\"attachments/attachment-002.pdf\">attachment-002.pdf</a>"),
            std::string::npos)
      << index;

  const json report = read_json(box.work() / "report.json");
  EXPECT_EQ(report["source_path"], "notes.one");
  EXPECT_EQ(report["page_count"], 2);
  ASSERT_EQ(report["attachments"].size(), 2u);
  for (const json& a : report["attachments"]) {
    EXPECT_EQ(a["written_as"], "original") << a;
    EXPECT_EQ(a["written_bytes"], a["size"]) << a;
  }
  EXPECT_EQ(report["catalogued_objects"].size(), 1u);
}

// Runs that ask for less write less; the last word is always "Done.".
TEST(FullExport, SmallerRunsWriteOnlyWhatWasAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // stdout after the summary
    std::vector<std::string> work_after;
  };
  const std::vector<Case> cases = {
      {{"--vellor-run", "--file", "notes.one"}, kDone, {"notes.one"}},
      {{"notes.one", "--vellor-run"}, kDone, {"notes.one"}},
      {{"--report", "r.json", "--vellor-run", "-f", "notes.one"},
       "\nWrote recovery report: r.json\n" + kDone,
       {"notes.one", "r.json"}},
      {{"--library", "notes.one", "-t", "deep/er/notes.txt", "--vellor-run"},
       "Wrote plain-text notes to: deep/er/notes.txt\n" + kDone,
       {"deep", "notes.one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Sandbox box;
    box.put_input("notes.one", section_bytes());
    const ProcessResult r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBanner + kSummary + c.tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(box.work()), c.work_after);
    box.expect_tmp_empty();
  }
}

TEST(MissingInput, PrintsTheBannerAndThreeLinesAndExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string shown_path;
  };
  const std::vector<Case> cases = {
      {{"--vellor-run", "--file", "missing.one", "--report", "r.json", "--export-dir", "out",
        "--text", "t.txt"},
       "missing.one"},
      {{"--vellor-run"}, "Section.one"},  // the default input
      {{"--vellor-run", "no such/folder/x.one"}, "no such/folder/x.one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown_path);
    Sandbox box;
    age_by(box.tmp(), std::chrono::hours(2));
    const timespec tmp_before = mtime_of(box.tmp());
    const ProcessResult r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, kBanner + not_found(c.shown_path));
    EXPECT_EQ(r.err, "");
    // No temporary folder was created, not even for a moment.
    EXPECT_TRUE(same_time(tmp_before, mtime_of(box.tmp())));
    box.expect_tmp_empty();
    EXPECT_EQ(names_in(box.work()), std::vector<std::string>{});
  }
}

TEST(UnreadableInput, PrintsTheFailureBlockAndExitsThree) {
  struct Case {
    std::string name;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"short.one", "file is too small to be a OneNote revision store (need a 1024-byte header)"},
      {"a folder.one", "copy source failed: " + std::string(std::strerror(EISDIR)) + " (os error " +
                           std::to_string(EISDIR) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.name == "a folder.one") {
      fs::create_directory(box.work() / c.name);
    } else {
      box.put_input(c.name, {'n', 'o', 't', ' ', 'a', ' ', 's', 'e', 'c', 't', 'i', 'o', 'n'});
    }
    age_by(box.tmp(), std::chrono::hours(2));
    const timespec tmp_before = mtime_of(box.tmp());
    const ProcessResult r = box.run({"--vellor-run", "--file", c.name, "--report", "r.json",
                                     "--export-dir", "out", "--text", "t.txt"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, kBanner + failure_block(c.detail));
    EXPECT_EQ(r.err, "");
    // The private folder was made in TMPDIR and is gone again; no output exists.
    EXPECT_FALSE(same_time(tmp_before, mtime_of(box.tmp())));
    box.expect_tmp_empty();
    EXPECT_EQ(names_in(box.work()), std::vector<std::string>{c.name});
  }
}

TEST(ExportWroteNothing, TextFileThatCannotBeWrittenExitsOne) {
  Sandbox box;
  box.put_input("notes.one", section_bytes());
  testing::put_file(box.work() / "blocker", "in the way");
  const ProcessResult r =
      box.run({"--vellor-run", "--file", "notes.one", "--text", "blocker/notes.txt"});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_TRUE(r.out.starts_with(kBanner + kSummary)) << r.out;
  EXPECT_TRUE(std::regex_match(r.out.substr(kBanner.size() + kSummary.size()),
                               std::regex("Could not write text: " + kOsError + "\n")))
      << r.out;
  EXPECT_EQ(r.err, kNoFilesWritten);
  EXPECT_EQ(box.read("blocker"), "in the way");
  EXPECT_EQ(names_in(box.work()), (std::vector<std::string>{"blocker", "notes.one"}));
  box.expect_tmp_empty();
}

// An export folder whose path is an existing file cannot be created.
TEST(HtmlExportFails, ExportRunsExitFourAndStillWriteTheReportAndText) {
  struct Case {
    std::vector<std::string> extra;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--report", "report.json", "--text", "notes.txt"}, 4},
      {{}, 4},                                             // nothing else was asked for
      {{"--report", "report.json", "--preview-only"}, 0},  // not an export run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    Sandbox box;
    box.put_input("notes.one", section_bytes());
    testing::put_file(box.work() / "blocker", "in the way");
    std::vector<std::string> args = {"--vellor-run", "--file", "notes.one", "--export-dir",
                                     "blocker"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = box.run(args);
    EXPECT_EQ(r.exit_code, c.code);

    ASSERT_TRUE(r.out.starts_with(kBanner + kSummary)) << r.out;
    const std::string rest = r.out.substr(kBanner.size() + kSummary.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m,
                                  std::regex("^Could not write HTML export: (" + kOsError + ")\n")))
        << rest;
    const std::string error = m[1];
    std::string expected_rest = m[0];
    const bool with_report =
        std::find(c.extra.begin(), c.extra.end(), "report.json") != c.extra.end();
    const bool with_text = std::find(c.extra.begin(), c.extra.end(), "notes.txt") != c.extra.end();
    if (with_report) expected_rest += "\nWrote recovery report: report.json\n";
    if (with_text) expected_rest += "Wrote plain-text notes to: notes.txt\n";
    if (c.code == 0) expected_rest += kDone;
    EXPECT_EQ(rest, expected_rest);
    EXPECT_EQ(r.err, c.code == 4 ? "The export could not be written (" + error +
                                       "), so there is nothing in that folder yet. Your original "
                                       "is exactly as it was.\n"
                                 : "");

    EXPECT_EQ(box.read("blocker"), "in the way");
    if (with_report) {
      const json report = read_json(box.work() / "report.json");
      ASSERT_EQ(report["attachments"].size(), 2u);
      EXPECT_EQ(report["attachments"][0]["file_name"], "attachment-001.png");
      for (const json& a : report["attachments"]) {
        EXPECT_EQ(a["written_as"], "not-written") << a;
        EXPECT_EQ(a["written_bytes"], 0) << a;
      }
    }
    if (with_text) {
      EXPECT_EQ(box.read("notes.txt"), kNotes);
    }
    box.expect_tmp_empty();
  }
}

// A file-size limit (`ulimit -f`) met by the notebook ends the export as a
// full disk does: exit 4, the run's files taken back, and no half-made file,
// placeholder or temporary left, rather than the process killed mid-write. A
// user's empty folder stays, also when the path names it through a folder
// that does not exist.
TEST(HtmlExportFails, AFileSizeLimitEndsTheExportWithFourAndTakesItBack) {
  constexpr std::uint64_t kLimit = 600 << 10;
  // Every "<" is two bytes in the section and four in the page file, so the
  // page file outgrows the limit while the section and the notes fit.
  const std::string angles(200'000, '<');
  const ByteVec bytes = fixtures::package_with_pages({{"Angles", {angles}}}, {png_blob()});
  ASSERT_LT(bytes.size(), kLimit);
  // The user's empty "out", named directly, through a folder that is missing,
  // and beside a new folder that the run makes.
  for (const char* export_dir : {"out", "x/../out", "new/folder"}) {
    SCOPED_TRACE(export_dir);
    Sandbox box;
    box.put_input("notes.one", bytes);
    fs::create_directory(box.work() / "out");
    RunSettings settings;
    settings.file_size = kLimit;
    const ProcessResult r = box.run(
        {"--vellor-run", "--file", "notes.one", "--export-dir", export_dir, "--text", "notes.txt"},
        settings);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    const std::string too_large = std::strerror(EFBIG);
    EXPECT_NE(r.out.find("Could not write HTML export: " + too_large), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.starts_with("The export could not be written (" + too_large)) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "), so there is nothing in that folder yet. Your original is exactly as it was.\n"))
        << r.err;
    EXPECT_EQ(names_in(box.work()), (std::vector<std::string>{"notes.one", "notes.txt", "out"}));
    EXPECT_EQ(names_in(box.work() / "out"), std::vector<std::string>{});
    EXPECT_NE(box.read("notes.txt").find("# Angles\n\n" + angles + "\n"), std::string::npos);
    box.expect_tmp_empty();
  }
}

// "-h" or "--help" anywhere next to the switch prints the usage line and
// nothing else, before any run starts.
TEST(Usage, HelpWithTheSwitchPrintsOnlyTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--vellor-run", "--help"},
      {"--vellor-run", "-f", "notes.one", "-h"},
      {"--vellor-run", "--report", "--help"},  // the value of --report, still help
      {"-h", "--vellor-run", "--file", "notes.one", "--report", "r.json", "--export-dir", "out"},
      {"--file", "notes.one", "--help", "--vellor-run"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Sandbox box;
    box.put_input("notes.one", section_bytes());
    age_by(box.tmp(), std::chrono::hours(2));
    const timespec tmp_before = mtime_of(box.tmp());
    const ProcessResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
    EXPECT_TRUE(same_time(tmp_before, mtime_of(box.tmp())));
    EXPECT_EQ(names_in(box.work()), std::vector<std::string>{"notes.one"});
  }
}

// Only the exact switch selects the command-line face; help flags alone do
// not. The window face is not part of this build, so only the absence of
// any run is checked here.
TEST(Usage, WithoutTheExactSwitchNoRunStarts) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},
      {"--help"},
      {"--VELLOR-RUN", "--file", "notes.one", "--report", "r.json"},
      {"--vellor-run=1", "--file", "notes.one", "--report", "r.json"},
      {"-vellor-run", "--file", "notes.one", "--report", "r.json"},
      {"--file", "notes.one", "--report", "r.json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Sandbox box;
    box.put_input("notes.one", section_bytes());
    const ProcessResult r = box.run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(box.work()), std::vector<std::string>{"notes.one"});
    box.expect_tmp_empty();
  }
}

}  // namespace
}  // namespace vellorin::cli_testing
