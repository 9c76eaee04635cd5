/*
 * Tests the OneNote reader against a tree of real sample files, and every test skips when that
 * directory is absent. One test walks the whole tree and opens each .one and .onetoc2 file. Each
 * file must either parse or fail with one of a fixed set of header messages, and must then meet
 * per-file rules and corpus-wide counts. The other tests open named samples by relative path and
 * check for known strings, picture kinds and flags. Each file is read whole into memory and handed
 * to open_onenote_file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "onestore/packaged_section.h"
#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

namespace fs = std::filesystem;

// Root of every sample path; open_sample joins relative names onto it.
const fs::path kSamples = VELLORIN_SAMPLES_DIR;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened gives an empty vector, not an error, so the failure shows up as
  // whatever the reader reports for zero bytes.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result<ParsedSection> open_sample(const std::string& relative) {
  return open_onenote_file(read_bytes(kSamples / fs::path(relative)));
}

// Every title and text of the file, one after another.
std::string all_text(const ParsedSection& s) {
  std::string out;
  for (const TextObject t : s.text_objects) {
    // A title goes before its own text, and each piece ends in a newline, so a searched string
    // without a newline cannot match across two objects.
    if (t.title) out.append(*t.title).append("\n");
    out.append(t.text).append("\n");
  }
  return out;
}

// Expands to a bare if statement, so it must stand alone as a statement; GTEST_SKIP returns from
// the test body.
#define SKIP_WITHOUT_SAMPLES() \
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample files at " << kSamples

TEST(SampleFiles, EveryFileReadsOrFailsWithAHeaderError) {
  SKIP_WITHOUT_SAMPLES();
  // Compared as exact strings: a failure with any other message, such as one raised after a good
  // header, fails the test.
  const std::set<std::string> header_errors = {
      "file is too small to be a OneNote revision store (need a 1024-byte header)",
      "not a OneNote revision store — the file-format GUID does not match [MS-ONESTORE]",
      "unrecognised OneNote file-type GUID in the header",
      "file is too small to hold a OneNote packaging header",
      "not a OneNote packaging file — the format GUID does not match [MS-ONESTORE] §2.8",
      "unrecognised OneNote file-type GUID in the packaging header",
  };
  std::size_t files = 0, read = 0, packages = 0, with_text = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
    // By name ending: a file called ".onetoc2" has no extension to the library.
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !(name.ends_with(".one") || name.ends_with(".onetoc2"))) {
      continue;
    }
    ++files;
    // Tags every failure below with the path of the file being checked.
    SCOPED_TRACE(entry.path().string());
    auto result = open_onenote_file(read_bytes(entry.path()));
    if (!result) {
      EXPECT_EQ(header_errors.count(result.error()), 1u) << result.error();
      continue;
    }
    ++read;
    // The bools add 0 or 1 to the counters.
    packages += result->is_package;
    with_text += !result->text_objects.empty();
    for (const TextObject t : result->text_objects) {
      // Every object must carry non-blank text or a non-blank title.
      EXPECT_TRUE(!is_blank(t.text) || (t.title && !is_blank(*t.title)));
      if (result->is_package) {
        EXPECT_FALSE(t.read_only);
      }
    }
    // Packages must not report password-protected content, and non-package revision stores must
    // have no attachments or catalogue entries.
    if (result->is_package) {
      EXPECT_FALSE(result->has_password_protected_content);
    } else {
      EXPECT_TRUE(result->attachments.empty());
      EXPECT_TRUE(result->catalogue.empty());
    }
    // Indices are 1-based and contiguous: entry i must have index i + 1.
    for (std::size_t i = 0; i < result->attachments.size(); ++i) {
      EXPECT_EQ(result->attachments[i].index, i + 1);
    }
    for (std::size_t i = 0; i < result->catalogue.size(); ++i) {
      EXPECT_EQ(result->catalogue[i].index, i + 1);
    }
  }
  // Corpus-wide floors. For example, with 130 files at least 127 must read, 65 must hold text, and
  // 30 must be packages.
  EXPECT_GE(files, 130u);
  // Files written by OneNote nearly all read, and most hold text.
  EXPECT_GE(read, files - 3);
  EXPECT_GE(packages, 30u);
  EXPECT_GE(with_text, files / 2);
}

TEST(SampleFiles, KnownFilesHoldTheirStrings) {
  SKIP_WITHOUT_SAMPLES();
  struct Case {
    std::string file;
    bool is_package;
    std::vector<std::string> strings;
  };
  // Each case gives a path under kSamples, the expected package flag and substrings that must
  // appear somewhere in all_text.
  const Case cases[] = {
      {"apache__tika/testOneNote2016.one", false, {"So good", "This is one note 2016"}},
      {"apache__tika/testOneNote2.one",
       false,
       {"wow this is neat", "Section1HeaderTitle", "Section1TextArea1"}},
      {"apache__tika/test-tika-4303-Chinese-notes.one", false, {"中文标题"}},
      {"apache__tika/testOneNoteNonAscii.one", false, {"äöüß", "的是😊"}},
      {"apache__tika/testOneNoteFromOffice365.one",
       true,
       {"Section1Page1Content", "Section1Page2Content"}},
      {"msiemens__onenote.rs/New Section 1.one", true, {"Test Page", "ABCDEFGH"}},
      {"laurent22__joplin/simple_notebook/Simple notebook/Quick Notes.one",
       true,
       {"Page title", "Page content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = open_sample(c.file);
    // ASSERT ends the whole test, so one unreadable sample stops the cases after it.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->is_package, c.is_package);
    const std::string text = all_text(*result);
    for (const std::string& s : c.strings) {
      EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s;
    }
  }
}

TEST(SampleFiles, EmbeddedPicturesAndFileFlags) {
  SKIP_WITHOUT_SAMPLES();
  {
    auto s = open_sample("apache__tika/testOneNoteEmbeddedImage.one");
    ASSERT_TRUE(s) << s.error();
    // Exactly one attachment must be classed "PNG".
    std::size_t png = std::count_if(s->attachments.begin(), s->attachments.end(),
                                    [](const AttachmentBlob& a) { return a.kind == "PNG"; });
    EXPECT_EQ(png, 1u);
  }
  {
    auto s = open_sample("msiemens__onenote.rs/New Section 1.one");
    ASSERT_TRUE(s) << s.error();
    std::size_t jpeg = std::count_if(s->attachments.begin(), s->attachments.end(),
                                     [](const AttachmentBlob& a) { return a.kind == "JPEG"; });
    EXPECT_EQ(jpeg, 1u);
  }
  {
    // This sample must report password-protected content and must not be taken for a table of
    // contents.
    auto s = open_sample(
        "OfficeDev__Interop-TestSuites/Source/MS-ONESTORE/TestSuite/Resources/Encryption.one");
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->has_password_protected_content);
    EXPECT_FALSE(s->is_table_of_contents);
  }
  {
    auto s = open_sample(
        "OfficeDev__Interop-TestSuites/Source/MS-ONESTORE/TestSuite/Resources/NoSection.onetoc2");
    ASSERT_TRUE(s) << s.error();
    // A .onetoc2 revision store must set the table-of-contents flag and neither of the others.
    EXPECT_TRUE(s->is_table_of_contents);
    EXPECT_FALSE(s->is_package);
    EXPECT_FALSE(s->has_password_protected_content);
  }
}

}  // namespace
}  // namespace vellorin::onestore
