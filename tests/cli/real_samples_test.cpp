// Every real section file in the sample folder, through a full export: the run
// either finishes or reports the file as unreadable, never anything else, and
// a finished run leaves a complete, well-formed set of outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cli/cli_harness.h"
#include "imaging/decode_limits.h"
#include "imaging/picture_decoder.h"

namespace vellorin::cli_testing {
namespace {

const fs::path kSamples = VELLORIN_SAMPLES_DIR;

// Collects the sample sections once, when the test suite is registered; a missing folder or any
// directory error yields a shorter or empty list rather than an exception, and the result is
// sorted so each file keeps the same index, and so the same test name, from run to run.
std::vector<fs::path> sample_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  // With no folder the parameter list is empty and RealSample gets no instances, which the
  // uninstantiated-test allowance at the end accepts.
  if (!fs::is_directory(kSamples, ec)) return files;
  // The error_code overloads end the walk at the first unreadable entry instead of throwing during
  // registration, where a throw could not be reported as a test failure.
  for (auto it = fs::recursive_directory_iterator(kSamples, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // By the name's ending: a file named just ".onetoc2" counts too.
    std::string name = it->path().filename().string();
    // Lower-cased first, so "Notes.ONE" and "x.OneToc2" match as well.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with(".one") || name.ends_with(".onetoc2")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Keys in the order the json object iterates them; kReportKeys is not alphabetical, so the
// comparisons below hold only while that order is the order in the file.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The exact top-level keys of a report, in the order they must appear.
const std::vector<std::string> kReportKeys = {
    "source_path",          "parser_status", "file_kind",
    "page_count",           "objects_seen",  "has_password_protected_content",
    "recovered_char_count", "pages",         "attachments",
    "catalogued_objects",   "limitations"};
const std::vector<std::string> kPageKeys = {"index", "title", "text", "read_only"};
const std::vector<std::string> kAttachmentKeys = {
    "file_name", "kind", "size", "sha256", "inline_image", "written_as", "written_bytes"};
const std::vector<std::string> kCataloguedKeys = {"index", "size", "status", "reason"};

// Skips without a folder, but fails when the folder is there and holds no matching file.
TEST(RealSamples, FolderIsPresent) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample folder at " << kSamples;
  EXPECT_FALSE(sample_files().empty());
}

class RealSample : public ::testing::TestWithParam<fs::path> {};

// Each sample either opens fully or is refused with exit 3; any other code, a changed input or a
// leftover in TMPDIR fails it.
TEST_P(RealSample, FullExportFinishesOrIsReportedUnreadable) {
  const fs::path input = GetParam();
  // Read before the run so the comparison afterwards proves the sample was left byte for byte as
  // it was.
  const std::string before = testing::read_whole_file(input);
  Sandbox box;
  const ProcessResult r = box.run({"--vellor-run", "--file", input.string(), "--report",
                                   "report.json", "--export-dir", "out", "--text", "notes.txt"});
  EXPECT_EQ(testing::read_whole_file(input), before) << "the sample changed";
  box.expect_tmp_empty();
  EXPECT_TRUE(r.out.starts_with(kBanner)) << r.out;
  EXPECT_EQ(r.err, "");

  // A refused file must leave the work folder empty: no report, no notebook, no notes file.
  if (r.exit_code == 3) {
    EXPECT_NE(r.out.find("Sorry — I couldn't open this one"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(box.work()), std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(kDone));

  const json report = read_json(box.work() / "report.json");
  EXPECT_EQ(keys_of(report), kReportKeys);
  EXPECT_EQ(report["source_path"], input.string());
  // page_count must agree with the number of page entries actually listed.
  EXPECT_EQ(report["page_count"], report["pages"].size());
  for (const json& page : report["pages"]) EXPECT_EQ(keys_of(page), kPageKeys);
  for (const json& object : report["catalogued_objects"])
    EXPECT_EQ(keys_of(object), kCataloguedKeys);
  // In a full export every attachment is written as its original, and the file on disk has exactly
  // the size the report gives.
  for (const json& a : report["attachments"]) {
    EXPECT_EQ(keys_of(a), kAttachmentKeys);
    EXPECT_EQ(a["written_as"], "original") << a;
    EXPECT_EQ(a["written_bytes"], a["size"]) << a;
    const fs::path written = box.work() / "out/attachments" / a["file_name"].get<std::string>();
    EXPECT_EQ(fs::file_size(written), a["size"].get<std::uintmax_t>()) << written;
  }

  EXPECT_TRUE(fs::is_regular_file(box.work() / "out/index.html"));
  EXPECT_TRUE(testing::read_whole_file(box.work() / "notes.txt")
                  .starts_with("Recovered OneNote notes\n=======================\n\n"));
}

// In a preview an attachment is either not written at all or written as a smaller thumbnail.
TEST_P(RealSample, PreviewReducesOnlyPicturesLargerThanTheBox) {
  const fs::path input = GetParam();
  Sandbox box;
  const ProcessResult r = box.run({"--vellor-run", "--preview-only", "--file", input.string(),
                                   "--report", "report.json", "--export-dir", "out"});
  box.expect_tmp_empty();
  // An unreadable sample has nothing to preview and is already covered by the test above.
  if (r.exit_code == 3) return;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const json report = read_json(box.work() / "report.json");
  const json& attachments = report["attachments"];
  std::vector<std::string> expected_files;
  for (const json& a : attachments) {
    const std::string name = a["file_name"];
    if (a["written_as"] == "not-written") {
      EXPECT_EQ(a["written_bytes"], 0) << a;
      continue;
    }
    ASSERT_EQ(a["written_as"], "preview-thumbnail") << a;
    EXPECT_TRUE(a["inline_image"].get<bool>()) << a;
    // JPEG pictures stay JPEG; every other picture becomes PNG.
    const std::string extension = a["kind"] == "JPEG" ? ".jpg" : ".png";
    EXPECT_TRUE(name.ends_with("-preview" + extension)) << name;
    const fs::path written = box.work() / "out/attachments" / name;
    const std::string bytes = testing::read_whole_file(written);
    EXPECT_EQ(bytes.size(), a["written_bytes"].get<std::size_t>()) << name;
    // Strictly smaller: a thumbnail no smaller than its original would be a wasted write.
    EXPECT_LT(bytes.size(), a["size"].get<std::size_t>()) << "a preview must save space";
    // The thumbnail must decode within the preview limits in the format its extension names.
    const auto picture = imaging::decode_picture(
        imaging::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        a["kind"] == "JPEG" ? imaging::PictureFormat::Jpeg : imaging::PictureFormat::Png,
        {imaging::kPreviewDecodeLimits, 0});
    ASSERT_TRUE(picture.has_value()) << name;
    // The longer side is exactly 240: a picture larger than the box is reduced to fit it, not
    // cropped or left at some other size.
    EXPECT_EQ(std::max(picture->width, picture->height), 240u) << name;
    expected_files.push_back(name);
  }
  // No notebook in a preview: only the reduced pictures, in `attachments`.
  if (attachments.empty()) {
    EXPECT_EQ(names_in(box.work() / "out"), std::vector<std::string>{});
  } else {
    EXPECT_EQ(names_in(box.work() / "out"), std::vector<std::string>{"attachments"});
    // Sorted before comparing, so the order in which the report lists attachments does not matter.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(names_in(box.work() / "out/attachments"), expected_files);
  }
}

// Pictures that the samples are known to hold, reduced in a preview.
TEST(RealSamples, KnownPicturesGetPreviews) {
  // The listed files are expected in the folder; a missing one fails the test instead of skipping
  // it.
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample folder at " << kSamples;
  const std::pair<const char*, const char*> cases[] = {
      {"apache__tika/testOneNoteEmbeddedImage.one", "attachment-001-preview.png"},
      {"msiemens__onenote.rs/New Section 1.one", "attachment-001-preview.jpg"},
  };
  for (const auto& [file, preview] : cases) {
    Sandbox box;
    const ProcessResult r =
        box.run({"--vellor-run", "--preview-only", "--file", (kSamples / file).string(), "--report",
                 "report.json", "--export-dir", "out"});
    ASSERT_EQ(r.exit_code, 0) << file;
    const json report = read_json(box.work() / "report.json");
    ASSERT_EQ(report["attachments"].size(), 1u) << file;
    EXPECT_EQ(report["attachments"][0]["file_name"], preview);
    EXPECT_EQ(report["attachments"][0]["written_as"], "preview-thumbnail");
  }
}

// The index keeps names unique when two subfolders hold files of the same name, and every
// character other than a letter or digit becomes '_', since test names allow nothing else; "New
// Section 1.one" at index 3 becomes "3_New_Section_1_one".
std::string test_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char c : info.param.filename().string()) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, RealSample, ::testing::ValuesIn(sample_files()), test_name);
// Lets a build without samples pass with no RealSample instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealSample);

}  // namespace
}  // namespace vellorin::cli_testing
