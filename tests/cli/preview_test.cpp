// A preview-only run into an export folder: no notebook, no export files, and
// the run is not an export run, so it ends with "Done." and 0.

#include <gtest/gtest.h>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

TEST(PreviewOnly, CreatesTheFoldersWritesNoHtmlAndEndsDone) {
  struct Case {
    std::string label;
    std::vector<ByteVec> blobs;
    std::vector<std::string> out_after;
  };
  // The stand-in PNG cannot be decoded and the PDF is no picture, so neither
  // gets a preview.
  const std::vector<Case> cases = {
      {"with attachments", {png_blob(), {1, 2, 3}, pdf_blob()}, {"attachments"}},
      {"without attachments", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    box.put_input("notes.one", fixtures::package_with_pages(kPages, c.blobs));
    const ProcessResult r = box.run({"--vellor-run", "--preview-only", "--file", "notes.one",
                                     "--export-dir", "staging/out", "--report", "report.json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\nWrote recovery report: report.json\n" + kDone)) << r.out;
    EXPECT_EQ(r.out.find("Wrote HTML notebook"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Extracted"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    ASSERT_TRUE(fs::is_directory(box.work() / "staging/out"));
    EXPECT_EQ(names_in(box.work() / "staging/out"), c.out_after);
    if (!c.blobs.empty()) {
      EXPECT_EQ(names_in(box.work() / "staging/out/attachments"), std::vector<std::string>{});
    }

    const json report = read_json(box.work() / "report.json");
    ASSERT_EQ(report["attachments"].size(), c.blobs.empty() ? 0u : 2u);
    const std::vector<std::string> names = {"attachment-001.png", "attachment-002.pdf"};
    for (std::size_t i = 0; i < report["attachments"].size(); ++i) {
      const json& a = report["attachments"][i];
      EXPECT_EQ(a["file_name"], names[i]);
      EXPECT_EQ(a["written_as"], "not-written") << a;
      EXPECT_EQ(a["written_bytes"], 0) << a;
    }
    box.expect_tmp_empty();
  }
}

// Without an export folder a preview writes only what it was asked for; a
// text file is still written and, not being an export, never decides the code.
TEST(PreviewOnly, TextFailureInAPreviewStillEndsDone) {
  Sandbox box;
  box.put_input("notes.one", section_bytes());
  testing::put_file(box.work() / "blocker", "x");
  const ProcessResult r =
      box.run({"--vellor-run", "--preview-only", "notes.one", "--text", "blocker/notes.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(kDone)) << r.out;
  EXPECT_NE(r.out.find("Could not write text: "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vellorin::cli_testing
