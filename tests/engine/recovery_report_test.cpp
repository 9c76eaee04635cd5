/*
 * Tests the recovery report: how build_recovery_report turns a parsed section and assembled pages
 * into a RecoveryReport, how report_to_json lays it out byte for byte, and how write_report_file
 * puts it on disk. The JSON tests pin the exact text, including escapes, replacement of invalid
 * UTF-8 and agreement with nlohmann's dump(2) layout. The file tests cover streaming a
 * multi-megabyte report, creating parent folders, picking a numbered name instead of replacing an
 * existing file, and failure messages on the output writer. Each file test starts from an empty
 * written-files log, so the report can be shown never to join it.
 */
#include "engine/recovery_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/no_clobber_writer.h"
#include "engine/scratch_folder.h"
#include "onestore/sha256.h"

namespace vellorin::engine {
namespace {

using vellorin::testing::buffer_text;
using vellorin::testing::names_in;
using vellorin::testing::put_file;
using vellorin::testing::read_whole_file;
using vellorin::testing::ScratchFolder;

// Builds an attachment blob from text; data is copied out before kind and extension are moved into
// the aggregate.
onestore::AttachmentBlob blob(std::uint64_t index, std::string kind, std::string extension,
                              std::string data) {
  return onestore::AttachmentBlob{std::vector<std::uint8_t>(data.begin(), data.end()),
                                  std::move(kind), std::move(extension), index};
}

// A report with one of each field, whose values hit every escaping case: an invalid byte in the
// path, a quote, a backslash and a tab in the title, and the largest uint64 as a count.
RecoveryReport every_escape_report() {
  RecoveryReport r;
  // The lone 0xFF byte is invalid UTF-8 and must come out as the replacement character, encoded as
  // the three bytes EF BF BD.
  r.source_path = "C:\\notes\\bad\xFF.one";  // a command-line path need not be UTF-8
  r.parser_status = "status";
  r.file_kind = ".one section file";
  r.page_count = 1;
  r.objects_seen = 42;
  r.has_password_protected_content = true;
  r.recovered_char_count = std::numeric_limits<std::uint64_t>::max();
  r.pages.push_back(
      {1, "Quote \" back \\ tab \t caf\xC3\xA9",
       std::string("b\bf\fn\nr\r\x01\x1F\x7F\0", 12) + "\xE2\x80\xA6/<>&'\xF0\x9F\x93\x93", true});
  r.attachments.push_back({"attachment-007.png", "PNG", 5,
                           "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824", true,
                           WrittenAs::Original, 5});
  r.catalogued_objects.push_back({3, 1024, "present-not-extracted", "why"});
  r.limitations = {"one", "two"};
  return r;
}

// The exact bytes of the report format: two-space indent, fixed key order, the
// JSON escapes and nothing else escaped, one line feed at the end.
TEST(ReportToJson, EveryEscapeAndTheLayoutByteForByte) {
  // The expected text is spliced from raw-string pieces so that raw bytes such as 0x7F and EF BF
  // BD can sit between them; recovered_char_count shows the full 20-digit maximum printed exactly.
  const std::string expected = std::string(R"json({
  "source_path": "C:\\notes\\bad)json") +
                               "\xEF\xBF\xBD" +
                               R"json(.one",
  "parser_status": "status",
  "file_kind": ".one section file",
  "page_count": 1,
  "objects_seen": 42,
  "has_password_protected_content": true,
  "recovered_char_count": 18446744073709551615,
  "pages": [
    {
      "index": 1,
      "title": "Quote \" back \\ tab \t café",
      "text": "b\bf\fn\nr\r\u0001\u001f)json" +
                               "\x7F" +
                               R"json(\u0000…/<>&'📓",
      "read_only": true
    }
  ],
  "attachments": [
    {
      "file_name": "attachment-007.png",
      "kind": "PNG",
      "size": 5,
      "sha256": "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
      "inline_image": true,
      "written_as": "original",
      "written_bytes": 5
    }
  ],
  "catalogued_objects": [
    {
      "index": 3,
      "size": 1024,
      "status": "present-not-extracted",
      "reason": "why"
    }
  ],
  "limitations": [
    "one",
    "two"
  ]
}
)json";
  EXPECT_EQ(report_to_json(every_escape_report()), expected);
}

// A bare parsed section; objects_seen is 12 so that the tests can see it carried into the report.
onestore::ParsedSection section(bool is_package, bool password) {
  onestore::ParsedSection s;
  s.is_package = is_package;
  s.has_password_protected_content = password;
  s.objects_seen = 12;
  return s;
}

constexpr const char* kPasswordText =
    "This section contains password-protected content, which is reported but NEVER decrypted or "
    "cracked.";
constexpr const char* kPackageOrderText =
    "OneDrive-format sections: page order follows the file's internal storage order, and "
    "password-protection markers are not yet detected in this container (nothing is ever "
    "decrypted either way).";

// Three limitations always; the password text is added when the section is protected and the
// package text when it is a package, so the four cases expect 3, 4, 4 and 5.
TEST(BuildRecoveryReport, StatusAndLimitationsFollowTheContainer) {
  struct Case {
    bool is_package;
    bool password;
    std::size_t limitations;
    int password_at;  // position of the password text, -1 when absent
  };
  const std::vector<Case> cases = {
      {false, false, 3, -1},
      {false, true, 4, 3},
      {true, false, 4, -1},
      {true, true, 5, 3},
  };
  // Only the first limitation's wording depends on the container; the second and third stay fixed,
  // and the package text is always last.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "package " << c.is_package << " password " << c.password);
    const RecoveryReport r =
        build_recovery_report("in.one", section(c.is_package, c.password), ".one section file", {});
    ASSERT_EQ(r.limitations.size(), c.limitations);
    EXPECT_EQ(r.has_password_protected_content, c.password);
    for (std::size_t i = 0; i < r.limitations.size(); ++i) {
      // The password text must sit at exactly position 3 when present and at no other position.
      EXPECT_EQ(r.limitations[i] == kPasswordText, static_cast<int>(i) == c.password_at) << i;
    }
    EXPECT_EQ(r.limitations.back() == kPackageOrderText, c.is_package);
    EXPECT_EQ(r.limitations[0].starts_with("Embedded images and file attachments are extracted"),
              c.is_package);
    EXPECT_EQ(r.limitations[1],
              "Rich formatting (bold/colour/fonts) and exact page/section hierarchy are "
              "simplified to readable plain text.");
    EXPECT_TRUE(r.limitations[2].starts_with("OneNote-for-Windows-10 (UWP) notebooks"));
    EXPECT_EQ(r.parser_status,
              c.is_package ? "Parsed a OneDrive-format OneNote package (.one section file) "
                             "read-only from the [MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; "
                             "local-only, no upload."
                           : "Parsed a Microsoft ONESTORE revision store (.one section file) "
                             "read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, "
                             "no upload.");
  }
}

// A section with nothing in it still yields all eleven keys in fixed order, with empty arrays
// written as [] on one line.
TEST(BuildRecoveryReport, EmptyRevisionStoreKeepsEveryKey) {
  const RecoveryReport r = build_recovery_report("dir/Section.one", section(false, false),
                                                 ".onetoc2 table of contents", {});
  // ordered_json keeps keys in file order, so the collected list checks the writer's order and not
  // just which keys exist.
  const std::string json = report_to_json(r);
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "source_path", "parser_status", "file_kind", "page_count", "objects_seen",
                      "has_password_protected_content", "recovered_char_count", "pages",
                      "attachments", "catalogued_objects", "limitations"}));
  EXPECT_EQ(parsed["source_path"], "dir/Section.one");
  // The file kind is taken from the caller as given, even though the path ends in .one.
  EXPECT_EQ(parsed["file_kind"], ".onetoc2 table of contents");
  EXPECT_EQ(parsed["page_count"], 0);
  EXPECT_EQ(parsed["objects_seen"], 12);
  EXPECT_EQ(parsed["recovered_char_count"], 0);
  EXPECT_NE(json.find("  \"pages\": [],\n  \"attachments\": [],\n  \"catalogued_objects\": [],\n"),
            std::string::npos);
  EXPECT_EQ(parsed["limitations"].size(), 3u);
}

// Attachment names are attachment-NNN with the blob's own extension, the index padded to three
// digits, so 1000 comes out with four.
TEST(BuildRecoveryReport, PagesAttachmentsAndCataloguedObjects) {
  onestore::ParsedSection s = section(true, false);
  s.attachments = {blob(1, "PNG", "png", "abc"),   blob(7, "JPEG", "jpg", ""),
                   blob(12, "GIF", "gif", "g"),    blob(99, "BMP", "bmp", "b"),
                   blob(100, "WEBP", "webp", "w"), blob(999, "PDF", "pdf", "p"),
                   blob(1000, "EMF", "emf", "e")};
  s.catalogue = {onestore::CatalogueEntry{onestore::kCatalogueReason, 1, 77},
                 onestore::CatalogueEntry{"other reason", 2, 0}};
  AssembledPages pages;
  pages.pages = {{1, "T", "body", true}};
  pages.recovered_char_count = 4;
  const RecoveryReport r = build_recovery_report("x.one", s, ".one section file", pages);

  EXPECT_EQ(r.page_count, 1u);
  EXPECT_EQ(r.recovered_char_count, 4u);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].text, "body");

  struct Expected {
    const char* name;
    bool inline_image;
  };
  // Only the PNG, JPEG, GIF and BMP blobs are expected as inline images; WEBP, PDF and EMF are
  // not.
  const std::vector<Expected> expected = {
      {"attachment-001.png", true},  {"attachment-007.jpg", true},   {"attachment-012.gif", true},
      {"attachment-099.bmp", true},  {"attachment-100.webp", false}, {"attachment-999.pdf", false},
      {"attachment-1000.emf", false}};
  ASSERT_EQ(r.attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const ReportAttachment& a = r.attachments[i];
    EXPECT_EQ(a.file_name, expected[i].name);
    EXPECT_EQ(a.kind, s.attachments[i].kind);
    EXPECT_EQ(a.size, s.attachments[i].data.size());
    EXPECT_EQ(a.inline_image, expected[i].inline_image);
    // A freshly built report has written nothing yet: every attachment is NotWritten with zero
    // bytes.
    EXPECT_EQ(a.written_as, WrittenAs::NotWritten);
    EXPECT_EQ(a.written_bytes, 0u);
    EXPECT_EQ(a.sha256.size(), 64u);
  }
  // The first two blobs hold "abc" and no bytes at all, so these lines pin the hex digest of each
  // exact content.
  EXPECT_EQ(r.attachments[0].sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r.attachments[1].sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  ASSERT_EQ(r.catalogued_objects.size(), 2u);
  EXPECT_EQ(r.catalogued_objects[0].index, 1u);
  EXPECT_EQ(r.catalogued_objects[0].size, 77u);
  // Both catalogue entries get the same status whatever their reason.
  EXPECT_EQ(r.catalogued_objects[0].status, "present-not-extracted");
  EXPECT_EQ(r.catalogued_objects[0].reason, onestore::kCatalogueReason);
  EXPECT_EQ(r.catalogued_objects[1].reason, "other reason");
  EXPECT_EQ(r.catalogued_objects[1].status, "present-not-extracted");

  // Our writer and the standard JSON library agree on the whole layout.
  const std::string json = report_to_json(r);
  // Parsing and redumping with a two-space indent, plus the final line feed, must reproduce the
  // writer's text exactly.
  EXPECT_EQ(nlohmann::ordered_json::parse(json).dump(2) + "\n", json);
}

// A large package's attachments are hashed on several threads; each digest
// must still land on its own attachment.
TEST(BuildRecoveryReport, ManyLargeAttachmentsEachGetTheirOwnDigest) {
  onestore::ParsedSection s = section(true, false);
  std::vector<std::string> expected;
  for (std::uint64_t i = 1; i <= 40; ++i) {
    // 1 MiB each, 40 in all, the size differing a little so that no two
    // take the same time.
    std::string data(std::size_t{1} << 20 | i * 977, static_cast<char>('a' + i % 26));
    // Fill letters repeat every 26 attachments, so the '#' at a position unique to each one keeps
    // every content, and so every digest, distinct.
    data[i] = '#';
    expected.push_back(onestore::sha256_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    s.attachments.push_back(blob(i, "PDF", "pdf", std::move(data)));
  }
  const RecoveryReport r = build_recovery_report("x.one", s, ".one section file", {});
  ASSERT_EQ(r.attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.attachments[i].sha256, expected[i]) << "attachment " << i + 1;
  }
}

TEST(WrittenAsText, EveryValue) {
  EXPECT_STREQ(written_as_text(WrittenAs::NotWritten), "not-written");
  EXPECT_STREQ(written_as_text(WrittenAs::PreviewThumbnail), "preview-thumbnail");
  EXPECT_STREQ(written_as_text(WrittenAs::Original), "original");
}

// Each test gets its own scratch folder, a fresh output buffer, and a minimal report built from an
// empty revision store.
class WriteReportFile : public ::testing::Test {
 protected:
  // Clears the written-files log so that a later take_written_files sees only what this test
  // wrote.
  void SetUp() override { clear_written_files(); }
  ScratchFolder folder_;
  BufferWriter out_;
  RecoveryReport report_ =
      build_recovery_report("in.one", section(false, false), ".one section file", {});
};

TEST_F(WriteReportFile, ALargeReportStreamsInPiecesToTheSameBytes) {
  // Several megabytes of pages, so the file is written in many pieces, with
  // text that needs escapes and replacement on either side of piece ends.
  for (std::uint64_t i = 1; i <= 40000; ++i) {
    // Every page carries a quote, a line feed, a valid é and an invalid 0xFF, so escapes and
    // replacements fall at many places relative to piece ends.
    report_.pages.push_back(
        ReportPage{i, "Title " + std::to_string(i),
                   std::string(100, 'x') + "\"\n\xC3\xA9\xFF" + std::to_string(i), i % 3 == 0});
  }
  report_.page_count = report_.pages.size();
  const std::string expected = report_to_json(report_);
  // More than 4 MiB, so the file cannot be written in one piece.
  ASSERT_GT(expected.size(), 4u << 20);
  const auto path = folder_.path() / "big.json";
  write_report_file(report_, path, out_);
  EXPECT_EQ(read_whole_file(path), expected);
}

// Three missing folders are created for the first report; the second report, with different
// content, must get the numbered name.
TEST_F(WriteReportFile, CreatesMissingFoldersAndNeverReplacesAnExistingReport) {
  const auto path = folder_.path() / "out" / "deeper" / "recovery-report.json";
  write_report_file(report_, path, out_);
  EXPECT_EQ(read_whole_file(path), report_to_json(report_));

  report_.objects_seen = 99;  // a different second report
  write_report_file(report_, path, out_);
  const auto second = folder_.path() / "out" / "deeper" / "recovery-report (2).json";
  EXPECT_EQ(read_whole_file(second), report_to_json(report_));
  EXPECT_NE(read_whole_file(path), read_whole_file(second));  // the first one is untouched

  // Each success is announced on its own line, preceded by a blank line, with the path as passed
  // in.
  EXPECT_EQ(buffer_text(out_.bytes()), "\nWrote recovery report: " + path.string() +
                                           "\n\nWrote recovery report: " + second.string() + "\n");
  // The expected order puts the space before the dot, as byte order does.
  EXPECT_EQ(names_in(path.parent_path()),
            (std::vector<std::string>{"recovery-report (2).json", "recovery-report.json"}));
  // The report never counts as an exported file.
  EXPECT_TRUE(take_written_files().empty());
}

// The working directory is restored before the checks, which then use the absolute scratch path.
TEST_F(WriteReportFile, PathWithoutFolderGoesToTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  write_report_file(report_, "report.json", out_);
  std::filesystem::current_path(previous);
  // The message repeats the bare relative name, not an absolute path.
  EXPECT_EQ(buffer_text(out_.bytes()), "\nWrote recovery report: report.json\n");
  EXPECT_EQ(read_whole_file(folder_.path() / "report.json"), report_to_json(report_));
}

// A plain file where a folder is needed makes creating the parent folders fail; the message
// carries the OS error in parentheses and nothing new appears beside the blocker.
TEST_F(WriteReportFile, FailuresAreReportedOnTheOutputWriter) {
  put_file(folder_.path() / "blocker", "a file, not a folder");
  write_report_file(report_, folder_.path() / "blocker" / "sub" / "r.json", out_);
  const std::string text = buffer_text(out_.bytes());
  EXPECT_TRUE(text.starts_with("\nCould not write report: ")) << text;
  EXPECT_TRUE(text.ends_with(")\n")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"blocker"});

  // The folder exists but every name the writer may use is taken.
  BufferWriter crowded_out;
  const auto crowded = folder_.path() / "crowded";
  std::filesystem::create_directory(crowded);
  put_file(crowded / "r.json", "mine");
  // r.json and r (2).json through r (999).json fill all 999 names the writer may use, that is, the
  // original name plus 998 numbered ones.
  for (int n = 2; n <= 999; ++n) put_file(crowded / ("r (" + std::to_string(n) + ").json"), "");
  write_report_file(report_, crowded / "r.json", crowded_out);
  EXPECT_EQ(buffer_text(crowded_out.bytes()),
            "\nCould not write report: " + (crowded / "r.json").string() +
                " and 998 numbered alternatives all already exist — nothing was written, and "
                "nothing of yours was changed. Please choose an emptier folder.\n");
  // Giving up leaves the user's file as it was and adds no file, so the folder still holds exactly
  // 999 entries.
  EXPECT_EQ(read_whole_file(crowded / "r.json"), "mine");
  EXPECT_EQ(names_in(crowded).size(), 999u);
}

}  // namespace
}  // namespace vellorin::engine
