/*
 * Tests build_notes_text, which produces a fixed header followed, for each page, by "# title", an
 * optional read-only line, the page text unchanged and a "---" separator. It also tests
 * write_text_file, which writes that text without replacing existing files, creates the missing
 * folder, logs each path written and reports each outcome as one line to a BufferWriter.
 */
#include "engine/notes_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/no_clobber_writer.h"
#include "engine/scratch_folder.h"

namespace vellorin::engine {
namespace {

using vellorin::testing::buffer_text;
using vellorin::testing::names_in;
using vellorin::testing::put_file;
using vellorin::testing::read_whole_file;
using vellorin::testing::ScratchFolder;

constexpr const char* kHeader = "Recovered OneNote notes\n=======================\n\n";

TEST(BuildNotesText, HeaderAndEveryPageInOrder) {
  EXPECT_EQ(build_notes_text({}), kHeader);
  // The header is 49 bytes: two 23-character lines, each with its newline, and one empty line.
  EXPECT_EQ(std::string(kHeader).size(), 49u);

  // The fourth field set to true adds the "(read-only in the original store)" line under that
  // page's title.
  const std::vector<ReportPage> pages = {{1, "A", "x", true}, {2, "B", "y", false}};
  EXPECT_EQ(build_notes_text(pages),
            "Recovered OneNote notes\n=======================\n\n"
            "# A\n(read-only in the original store)\n\nx\n\n---\n\n"
            "# B\n\ny\n\n---\n\n");

  // The page text goes in exactly as it is, carriage returns and all.
  const std::vector<ReportPage> raw = {{1, "T", "a\r\n\tb \xE2\x80\xA6", false}};
  EXPECT_EQ(build_notes_text(raw),
            std::string(kHeader) + "# T\n\na\r\n\tb \xE2\x80\xA6\n\n---\n\n");
}

class WriteTextFile : public ::testing::Test {
 protected:
  // The written-files log is per thread and outlives each test, so it is emptied before each one.
  void SetUp() override { clear_written_files(); }
  ScratchFolder folder_;
  BufferWriter out_;
  std::vector<ReportPage> pages_ = {{1, "Title", "Body", false}};
};

TEST_F(WriteTextFile, WritesLogsAndNeverReplaces) {
  const auto path = folder_.path() / "export" / "recovered-notes.txt";
  write_text_file(pages_, path, out_);
  EXPECT_EQ(read_whole_file(path), build_notes_text(pages_));

  // The same path again, this time with no pages, goes to "recovered-notes (2).txt" and holds only
  // the header.
  write_text_file({}, path, out_);
  const auto second = folder_.path() / "export" / "recovered-notes (2).txt";
  EXPECT_EQ(read_whole_file(second), kHeader);
  EXPECT_EQ(read_whole_file(path), build_notes_text(pages_));  // the first file is untouched

  // No empty line before these messages.
  EXPECT_EQ(buffer_text(out_.bytes()), "Wrote plain-text notes to: " + path.string() +
                                           "\nWrote plain-text notes to: " + second.string() +
                                           "\n");
  EXPECT_EQ(take_written_files(), (std::vector<std::filesystem::path>{path, second}));
  EXPECT_EQ(names_in(path.parent_path()),
            (std::vector<std::string>{"recovered-notes (2).txt", "recovered-notes.txt"}));
}

TEST_F(WriteTextFile, LargeNotesStreamInPiecesToTheSameBytes) {
  std::vector<ReportPage> pages;
  for (std::uint64_t i = 1; i <= 30000; ++i) {
    pages.push_back({i, "Title " + std::to_string(i),
                     std::string(150, 'n') + "\n\xC3\xA9 " + std::to_string(i), i % 4 == 0});
  }
  const std::string expected = build_notes_text(pages);
  // About 170 bytes of text per page over 30000 pages pass 4 MiB; the assertion keeps the case
  // large enough to need many pieces.
  ASSERT_GT(expected.size(), 4u << 20);
  const auto path = folder_.path() / "big.txt";
  write_text_file(pages, path, out_);
  EXPECT_EQ(read_whole_file(path), expected);
}

TEST_F(WriteTextFile, FolderThatCannotBeCreatedWritesNothing) {
  // "blocker" is a file, so the "blocker" folder cannot be created, and nothing is written or
  // logged.
  put_file(folder_.path() / "blocker", "a file");
  write_text_file(pages_, folder_.path() / "blocker" / "notes.txt", out_);
  const std::string text = buffer_text(out_.bytes());
  EXPECT_TRUE(text.starts_with("Could not write text: ")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"blocker"});
  EXPECT_TRUE(take_written_files().empty());
}

TEST_F(WriteTextFile, WriterFailureIsReportedAndNotLogged) {
  const auto crowded = folder_.path() / "crowded";
  std::filesystem::create_directory(crowded);
  put_file(crowded / "n.txt", "mine");
  // "n.txt" and all 998 alternatives are taken, so the writer's "all already exist" error comes
  // back behind the "Could not write text: " prefix, and "n.txt" keeps its content.
  for (int n = 2; n <= 999; ++n) put_file(crowded / ("n (" + std::to_string(n) + ").txt"), "");
  write_text_file(pages_, crowded / "n.txt", out_);
  EXPECT_EQ(buffer_text(out_.bytes()),
            "Could not write text: " + (crowded / "n.txt").string() +
                " and 998 numbered alternatives all already exist — nothing was written, and "
                "nothing of yours was changed. Please choose an emptier folder.\n");
  EXPECT_EQ(read_whole_file(crowded / "n.txt"), "mine");
  EXPECT_TRUE(take_written_files().empty());
}

}  // namespace
}  // namespace vellorin::engine
