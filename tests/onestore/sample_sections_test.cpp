/*
 * Round-trip tests for the fixture builders. Pages built into a revision store or a package are
 * opened with open_onenote_file and must come back as the same titles and paragraphs in order.
 * write_file must produce bytes that read back unchanged, and it must report failure for a folder
 * that does not exist.
 */
#include "fixtures/sample_sections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/byte_writer.h"
#include "onestore/packaged_section.h"

namespace vellorin::fixtures {
namespace {

using onestore::ParsedSection;
using onestore::TextObject;

// Two titles plus three paragraphs make the five objects that objects_seen is checked against; the
// second paragraph holds non-ASCII and a character outside the BMP.
const std::vector<PageSpec> kPages = {
    {"First page", {"Hello", "Grüße 😊"}},
    {"Second page", {"Only paragraph"}},
};

// The objects a reader must deliver for kPages: title objects (no text) then
// one object per paragraph.
void expect_pages(const ParsedSection& section) {
  std::vector<std::pair<std::string, std::string>> got;
  // A missing title becomes "", so title objects and paragraph objects compare as one list of
  // pairs.
  for (const TextObject t : section.text_objects) got.emplace_back(t.title.value_or(""), t.text);
  const std::vector<std::pair<std::string, std::string>> want = {{"First page", ""},
                                                                 {"", "Hello"},
                                                                 {"", "Grüße 😊"},
                                                                 {"Second page", ""},
                                                                 {"", "Only paragraph"}};
  EXPECT_EQ(got, want);
}

TEST(SampleSections, RevisionStoreWithPagesReadsBack) {
  // The same pages are built as both kinds; only is_table_of_contents should differ.
  for (FileKind kind : {FileKind::kSection, FileKind::kTableOfContents}) {
    const ByteVec bytes = revision_store_with_pages(kPages, kind);
    auto section = onestore::open_onenote_file(bytes);
    ASSERT_TRUE(section) << section.error();
    expect_pages(*section);
    EXPECT_EQ(section->objects_seen, 5u);
    EXPECT_FALSE(section->is_package);
    EXPECT_EQ(section->is_table_of_contents, kind == FileKind::kTableOfContents);
  }
}

TEST(SampleSections, PackageWithPagesAndBlobsReadsBack) {
  // png and jpeg open with their format signatures, and unknown matches neither. The test expects
  // only png and jpeg as attachments, in input order with jpeg at index 2. The 3-byte unknown blob
  // should be the single catalogue entry.
  const ByteVec png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  const ByteVec unknown = {'?', '?', '?'};
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  const ByteVec bytes = package_with_pages(kPages, {png, unknown, jpeg});
  auto section = onestore::open_onenote_file(bytes);
  ASSERT_TRUE(section) << section.error();
  expect_pages(*section);
  EXPECT_TRUE(section->is_package);
  EXPECT_EQ(section->objects_seen, 5u);
  ASSERT_EQ(section->attachments.size(), 2u);
  EXPECT_EQ(section->attachments[0].data, png);
  EXPECT_EQ(section->attachments[0].kind, "PNG");
  EXPECT_EQ(section->attachments[1].data, jpeg);
  EXPECT_EQ(section->attachments[1].index, 2u);
  ASSERT_EQ(section->catalogue.size(), 1u);
  EXPECT_EQ(section->catalogue[0].size, 3u);
}

TEST(SampleSections, WriteFileWritesTheBytes) {
  // The run's random seed goes in the name so that separate runs do not share one temp file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("vellorin-fixture-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".one");
  const ByteVec bytes = revision_store_with_pages(kPages);
  ASSERT_TRUE(write_file(path, bytes));
  std::ifstream in(path, std::ios::binary);
  const ByteVec back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Removed before the comparison, so a failed expectation leaves no file behind.
  std::filesystem::remove(path);
  EXPECT_EQ(back, bytes);
  // The parent folder does not exist, so write_file must return false.
  EXPECT_FALSE(write_file(path.parent_path() / "no-such-folder" / "x.one", bytes));
}

}  // namespace
}  // namespace vellorin::fixtures
