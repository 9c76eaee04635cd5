// An export into a folder that already holds files of the same names: nothing
// is replaced, the new files get numbered names and the run says so.

#include <gtest/gtest.h>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

TEST(TakenNames, NothingIsReplacedAndTheNewNamesAreReported) {
  Sandbox box;
  box.put_input("notes.one", section_bytes());
  // The old picture goes into out/attachments, so that folder has to exist before put_file writes
  // into it.
  fs::create_directories(box.work() / "out/attachments");
  const std::map<std::string, std::string> old_files = {
      {"out/index.html", "old index"},
      {"out/1_groceries.html", "old page"},
      {"out/attachments/attachment-001.png", "old picture"},
      {"out/recovered-notes.txt", "old notes"},
      {"recovery-report.json", "old report"},
  };
  // These five files take exactly the names the run would choose for its own output, so every
  // output meets a clash except 2_trip.html and attachment-002.pdf.
  for (const auto& [path, content] : old_files) testing::put_file(box.work() / path, content);

  const ProcessResult r =
      box.run({"--vellor-run", "--file", "notes.one", "--export-dir", "out", "--report",
               "recovery-report.json", "--text", "out/recovered-notes.txt"});

  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Each clash keeps its old name, and the new file gets " (2)" before its extension. The
  // attachment note sits in standard output, between the HTML line and the extraction count.
  EXPECT_EQ(r.out, kBanner + kSummary +
                       "Wrote HTML notebook to: out\n"
                       "  note: 'attachment-001.png' was already in that folder, so yours is "
                       "untouched and the recovered file was written as 'attachment-001 (2).png'\n"
                       "Extracted 2 embedded file(s) to: out/attachments\n"
                       "\nWrote recovery report: recovery-report (2).json\n"
                       "Wrote plain-text notes to: out/recovered-notes (2).txt\n" +
                       kDone);
  // The index.html clash is the only one reported on standard error, and the name it gives
  // includes the export folder.
  EXPECT_EQ(r.err,
            "note: an index.html was already in that folder, so yours is untouched and the "
            "recovered one was written as out/index (2).html\n");

  // Every planted file still holds exactly the text it was written with.
  for (const auto& [path, content] : old_files) EXPECT_EQ(box.read(path), content) << path;
  // Only the new names were added; no placeholder or .part- file stayed behind.
  EXPECT_EQ(names_in(box.work()),
            (std::vector<std::string>{"notes.one", "out", "recovery-report (2).json",
                                      "recovery-report.json"}));
  // 2_trip.html met no old file, so it keeps its plain name next to the numbered ones.
  EXPECT_EQ(names_in(box.work() / "out"),
            (std::vector<std::string>{"1_groceries (2).html", "1_groceries.html", "2_trip.html",
                                      "attachments", "index (2).html", "index.html",
                                      "recovered-notes (2).txt", "recovered-notes.txt"}));
  EXPECT_EQ(names_in(box.work() / "out/attachments"),
            (std::vector<std::string>{"attachment-001 (2).png", "attachment-001.png",
                                      "attachment-002.pdf"}));
  // The numbered attachment holds the recovered PNG bytes, not the old picture's text.
  EXPECT_EQ(box.read("out/attachments/attachment-001 (2).png"), buffer_text(png_blob()));
  EXPECT_EQ(box.read("out/recovered-notes (2).txt"), kNotes);

  // The new index links to the names really written; the caption keeps the
  // name the report was built with.
  const std::string index = box.read("out/index (2).html");
  EXPECT_NE(index.find("<li><a href=\"1_groceries (2).html\">Groceries</a></li>\n"),
            std::string::npos)
      << index;
  EXPECT_NE(
      index.find("<img src=\"attachments/attachment-001 (2).png\" alt=\"attachment-001.png\""),
      std::string::npos)
      << index;

  // The report is read from its numbered name, because recovery-report.json still holds the old
  // text.
  const json report = read_json(box.work() / "recovery-report (2).json");
  ASSERT_EQ(report["attachments"].size(), 2u);
  // file_name records the numbered name actually written, while the first entry's written_as and
  // written_bytes describe the recovered data itself.
  EXPECT_EQ(report["attachments"][0]["file_name"], "attachment-001 (2).png");
  EXPECT_EQ(report["attachments"][0]["written_as"], "original");
  EXPECT_EQ(report["attachments"][0]["written_bytes"], png_blob().size());
  EXPECT_EQ(report["attachments"][1]["file_name"], "attachment-002.pdf");
  // Besides the checks on the folders above, nothing may be left in the sandbox's temporary
  // folder.
  box.expect_tmp_empty();
}

}  // namespace
}  // namespace vellorin::cli_testing
