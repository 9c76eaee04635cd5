/*
 * Checks write_preview_pictures, which writes a reduced copy of an inline picture attachment when
 * it is wider than 240 pixels. The copy is named "<attachment>-preview" and stays JPEG for JPEG
 * input; the other formats shown become PNG. The fixture keeps report attachments and blobs in
 * step and gives each test a fresh folder. The call returns one result per blob, telling whether a
 * preview was written, under what name and with how many bytes. A picture is left unwritten when
 * it fits, is not inline, does not decode, is over the decode limits, or its copy would not be
 * smaller.
 */
#include "engine/preview_pictures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "../imaging/test_pictures.h"
#include "engine/no_clobber_writer.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "imaging/preview_picture.h"

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using imaging::PictureFormat;
using imaging::PixelLayout;
using imaging::test::Bytes;

class PreviewPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus a static counter keep folders apart across processes and across tests in
    // one process.
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("vellorin-preview-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    attachments_ = root_ / "attachments";
    fs::create_directories(attachments_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // One attachment per call, numbered like the run names them.
  void add(const std::string& extension, Bytes bytes, bool inline_image = true) {
    // n is the 1-based attachment number, used both in the file name and as the blob's index.
    const std::size_t n = report_.attachments.size() + 1;
    ReportAttachment a;
    a.file_name = "attachment-00" + std::to_string(n) + "." + extension;
    a.inline_image = inline_image;
    a.size = bytes.size();
    report_.attachments.push_back(a);
    onestore::AttachmentBlob blob;
    blob.data = std::move(bytes);
    blob.index = n;
    blobs_.push_back(std::move(blob));
  }

  Result<NotebookResult> run() { return write_preview_pictures(report_, blobs_, attachments_); }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(attachments_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A picture that will not decode is recorded as a test failure, and an empty Picture is returned
  // so the remaining checks still run.
  imaging::Picture decode_written(const std::string& name, PictureFormat format) const {
    auto picture = imaging::decode_picture(imaging::test::read_file(attachments_ / name), format,
                                           {imaging::kThumbnailDecodeLimits, 0});
    EXPECT_TRUE(picture) << name;
    return picture ? *picture : imaging::Picture{};
  }

  fs::path root_;
  fs::path attachments_;
  RecoveryReport report_;
  std::vector<onestore::AttachmentBlob> blobs_;
};

Bytes noisy_png(std::uint32_t w, std::uint32_t h, PixelLayout layout = PixelLayout::Rgb) {
  return *imaging::encode_png(imaging::test::noise_picture(w, h, layout));
}

Bytes noisy_jpeg(std::uint32_t w, std::uint32_t h, bool grey = false) {
  const imaging::Picture p =
      imaging::test::noise_picture(w, h, grey ? PixelLayout::Grey : PixelLayout::Rgb);
  return imaging::test::make_jpeg({w, h, grey, false, 95}, &p);
}

TEST_F(PreviewPicturesTest, LargerPicturesGetReducedCopiesNamedAfterTheAttachment) {
  struct Case {
    const char* extension;
    Bytes bytes;
    const char* written_name;
    PictureFormat format;
    std::uint32_t width, height;
  };
  // The width is cut to 240 and the aspect ratio kept. 1000×500 becomes 240×120, 480×100 becomes
  // 240×50, and 241×10 stays 10 high. 10000×1 keeps a height of 1.
  const Case cases[] = {
      {"jpg", noisy_jpeg(1000, 500), "attachment-001-preview.jpg", PictureFormat::Jpeg, 240, 120},
      {"png", noisy_png(241, 10), "attachment-002-preview.png", PictureFormat::Png, 240, 10},
      {"gif", imaging::test::make_gif({600, 300, 0, 0, 600, 300}), "attachment-003-preview.png",
       PictureFormat::Png, 240, 120},
      {"bmp", imaging::test::make_bmp(imaging::test::noise_picture(480, 100, PixelLayout::Rgb)),
       "attachment-004-preview.png", PictureFormat::Png, 240, 50},
      {"png", noisy_png(10000, 1), "attachment-005-preview.png", PictureFormat::Png, 240, 1},
  };
  for (const Case& c : cases) add(c.extension, c.bytes);
  // The export log is emptied first, so the final check sees only what this run logged.
  clear_written_files();

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->attachment_files_written, std::size(cases));
  ASSERT_EQ(result->results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const AttachmentWriteResult& r = result->results[i];
    SCOPED_TRACE(c.written_name);
    EXPECT_EQ(r.written_as, WrittenAs::PreviewThumbnail);
    EXPECT_EQ(r.written_name, c.written_name);
    ASSERT_TRUE(fs::exists(attachments_ / c.written_name));
    EXPECT_EQ(r.written_bytes, fs::file_size(attachments_ / c.written_name));
    EXPECT_LT(r.written_bytes, c.bytes.size());
    const imaging::Picture back = decode_written(c.written_name, c.format);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
  }
  // Previews are not export files.
  EXPECT_TRUE(take_written_files().empty());
}

TEST_F(PreviewPicturesTest, PicturesThatFitOrAreNotPicturesAreNotWritten) {
  add("png", noisy_png(240, 240));
  add("jpg", noisy_jpeg(200, 100));
  // These are PNG bytes, but an attachment that is not an inline image is never decoded.
  add("pdf", noisy_png(1000, 1000), /*inline_image=*/false);  // never decoded
  add("png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});            // damaged
  // Over the preview limits: 30,000 pixels wide.
  add("png", imaging::test::png_with_size(noisy_png(4, 4), 30000, 30));
  add("jpg", imaging::test::jpeg_with_size(noisy_jpeg(16, 16), 30000, 30000));

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->attachment_files_written, 0u);
  ASSERT_EQ(result->results.size(), report_.attachments.size());
  for (std::size_t i = 0; i < report_.attachments.size(); ++i) {
    EXPECT_EQ(result->results[i].written_as, WrittenAs::NotWritten) << i;
    // Unwritten entries keep the attachment's own name and report 0 bytes.
    EXPECT_EQ(result->results[i].written_name, report_.attachments[i].file_name);
    EXPECT_EQ(result->results[i].written_bytes, 0u);
  }
  EXPECT_TRUE(fs::is_directory(attachments_));
  EXPECT_TRUE(files().empty());
}

TEST_F(PreviewPicturesTest, APreviewThatWouldNotBeSmallerIsNotWritten) {
  // A 1-bit checkerboard packs into almost nothing; its slightly reduced
  // copy is 8-bit grey moiré that packs far worse.
  const Bytes checker = imaging::test::make_png({300, 300, PNG_COLOR_TYPE_GRAY, 1});
  // Made directly to confirm that the reduced copy really is no smaller.
  auto preview = imaging::make_preview_picture(checker);
  ASSERT_TRUE(preview);
  ASSERT_GE(preview->bytes.size(), checker.size());  // the premise of this test
  add("png", checker);
  add("png", noisy_png(500, 20));

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->results[0].written_as, WrittenAs::NotWritten);
  EXPECT_EQ(result->results[1].written_as, WrittenAs::PreviewThumbnail);
  EXPECT_EQ(files(), std::vector<std::string>{"attachment-002-preview.png"});
  EXPECT_EQ(result->attachment_files_written, 1u);
}

TEST_F(PreviewPicturesTest, ATakenNameGetsANumberedAlternative) {
  { std::ofstream(attachments_ / "attachment-001-preview.jpg") << "mine"; }
  add("jpg", noisy_jpeg(800, 600));

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->results[0].written_name, "attachment-001-preview (2).jpg");
  EXPECT_EQ(imaging::test::read_file(attachments_ / "attachment-001-preview.jpg"),
            (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::exists(attachments_ / "attachment-001-preview (2).jpg"));
}

TEST_F(PreviewPicturesTest, TransparencyStaysAndGreyJpegsBecomeRgb) {
  add("png", noisy_png(600, 300, PixelLayout::Rgba));
  add("png", noisy_png(600, 300, PixelLayout::GreyAlpha));
  // A grey JPEG's preview decodes as RGB, while the PNGs keep their alpha layouts.
  add("jpg", noisy_jpeg(640, 480, /*grey=*/true));

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->attachment_files_written, 3u);
  EXPECT_EQ(decode_written("attachment-001-preview.png", PictureFormat::Png).layout,
            PixelLayout::Rgba);
  EXPECT_EQ(decode_written("attachment-002-preview.png", PictureFormat::Png).layout,
            PixelLayout::GreyAlpha);
  EXPECT_EQ(decode_written("attachment-003-preview.jpg", PictureFormat::Jpeg).layout,
            PixelLayout::Rgb);
}

TEST_F(PreviewPicturesTest, OnlyAttachmentsWithABlobAreHandled) {
  add("jpg", noisy_jpeg(800, 600));
  add("jpg", noisy_jpeg(800, 600));
  // Without its blob the second attachment gets no result at all.
  blobs_.pop_back();
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->results.size(), 1u);
}

TEST_F(PreviewPicturesTest, AFailedWriteEndsTheCallWithItsError) {
  add("jpg", noisy_jpeg(200, 100));  // fits: nothing to write
  add("jpg", noisy_jpeg(800, 600));
  // With the folder gone, the second picture's write fails. The first fits and never writes, so
  // the error comes from the second.
  fs::remove_all(attachments_);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("os error"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace vellorin::engine
