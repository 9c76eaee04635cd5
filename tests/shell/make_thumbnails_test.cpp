/*
 * Tests the make_thumbnails command through a CommandDispatcher on a two-thread TaskRuntime, with
 * a fake app-data resolver rooted in a scratch folder. Each test writes PNG files under the app
 * folder's preview-staging folder, invokes the command with a path list and a maxEdge, and parses
 * the JSON array of records it answers. Records are checked for their fitted size, canonical
 * source path, key order and a base64 JPEG data URL that decodes back to the same size. Paths
 * outside the app folder, unreadable or oversized files, and links swapped in after the check
 * yield no record.
 */
#include "shell/make_thumbnails.h"

#include <gtest/gtest.h>

#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "platform/page_message.h"
#include "shell/app_files.h"
#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppData;
using testing::ScratchFolder;

// Builds a real PNG with 8-bit channels, filling byte i with i*7 truncated to 8 bits so the
// picture is not flat; for example byte 37 holds 259 mod 256 = 3.
std::string png_bytes(std::uint32_t width, std::uint32_t height,
                      imaging::PixelLayout layout = imaging::PixelLayout::Rgb) {
  imaging::Picture picture = imaging::make_picture(width, height, layout, 8);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  auto png = imaging::encode_png(picture);
  EXPECT_TRUE(png.has_value());
  return std::string(png->begin(), png->end());
}

// Each character adds 6 bits to the accumulator, and a byte is emitted whenever 8 or more are
// pending, so four characters give three bytes; decoding stops at the first '=' padding.
std::vector<std::uint8_t> from_base64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Casting to uint8 keeps only the 8 bits just above the ones still pending, so older bits
      // left high in the accumulator do not matter.
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

class MakeThumbnailsTest : public ::testing::Test {
 protected:
  // Creates the app folder with it, so every test starts with a resolvable app folder and a place
  // to write pictures.
  MakeThumbnailsTest() { fs::create_directories(staging); }

  // A resolver passed in replaces the fixture's app_data, which lets a test make resolution fail;
  // with none, the fake rooted at app is used.
  platform::InvokeAnswer run(const std::vector<std::string>& paths, std::uint64_t max_edge,
                             std::shared_ptr<const platform::AppDataResolver> resolver = nullptr) {
    return testing::invoke(dispatcher, "make_thumbnails",
                           nlohmann::json{{"paths", paths}, {"maxEdge", max_edge}},
                           platform::AppHandle{resolver ? resolver : app_data, nullptr});
  }
  // Fails the test on a rejected answer, showing its body, and hands back the parsed record array.
  nlohmann::json records(const std::vector<std::string>& paths, std::uint64_t max_edge) {
    const platform::InvokeAnswer answer = run(paths, max_edge);
    EXPECT_TRUE(answer.ok) << answer.body;
    return nlohmann::json::parse(answer.body);
  }
  std::string put(const fs::path& path, const std::string& content) {
    testing::write_file(path, content);
    return path.string();
  }

  ScratchFolder root;
  fs::path app = root.path() / "com.brantwick.vellorin";
  fs::path staging = app / "preview-staging";
  std::shared_ptr<const platform::AppDataResolver> app_data = std::make_shared<FakeAppData>(app);
  // Members initialize in declaration order: root exists before app, staging and app_data are
  // derived from it, and runtime exists before the dispatcher that takes it.
  platform::TaskRuntime runtime{2};
  CommandDispatcher dispatcher{runtime};
};

// Requested edges are clamped into 64..400, from 0 up to the largest uint32.
TEST(ThumbnailBoxEdge, HeldBetween64And400) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 64},    {63, 64},   {64, 64},   {65, 65},
      {240, 240}, {400, 400}, {401, 400}, {4294967295u, 400}};
  for (const auto& [given, edge] : cases) EXPECT_EQ(thumbnail_box_edge(given), edge) << given;
}

TEST_F(MakeThumbnailsTest, FitsEachPictureIntoTheBoxAsARealJpeg) {
  struct Case {
    std::uint32_t width, height, max_edge, thumb_width, thumb_height;
  };
  // The longer side becomes the box edge and the shorter side is scaled and rounded to nearest:
  // 128x3 into 64 gives 3*64/128 = 1.5, which becomes 2, and 1000x3 into 240 gives 0.72, which
  // becomes 1. A maxEdge of 0 is clamped up to 64, so 1x1 is enlarged to 64x64.
  const Case cases[] = {
      {400, 300, 240, 240, 180},  // reduced
      {100, 50, 240, 240, 120},   // small pictures are enlarged
      {1, 1, 0, 64, 64},          // the smallest box
      {128, 3, 64, 64, 2},        // 1.5 rounds up
      {1000, 3, 240, 240, 1},     // 0.72 rounds to 1
      {3, 1000, 240, 1, 240},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
    const std::string path = put(staging / name, png_bytes(c.width, c.height));
    const nlohmann::json answer = records({path}, c.max_edge);
    ASSERT_EQ(answer.size(), 1u) << name;
    const nlohmann::json& record = answer[0];
    EXPECT_EQ(record["width"], c.thumb_width) << name;
    EXPECT_EQ(record["height"], c.thumb_height) << name;
    EXPECT_EQ(record["name"], name);
    // name is the bare file name; sourcePath must equal the canonical form of the path that was
    // given.
    EXPECT_EQ(record["sourcePath"], fs::canonical(path).string());

    const std::string url = record["dataUrl"];
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0);
    const std::vector<std::uint8_t> jpeg = from_base64(std::string_view(url).substr(prefix.size()));
    // Decoding the payload shows the URL holds a real JPEG of the reported size, not just the
    // right prefix.
    auto decoded = imaging::decode_picture(jpeg, imaging::PictureFormat::Jpeg,
                                           {imaging::kThumbnailDecodeLimits, 0});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, c.thumb_width);
    EXPECT_EQ(decoded->height, c.thumb_height);
    EXPECT_EQ(decoded->layout, imaging::PixelLayout::Rgb);
  }
}

TEST_F(MakeThumbnailsTest, KeysInOrderAndCanonicalSourcePath) {
  const std::string path = put(staging / "exports" / "attachments" / "Pic.PNG", png_bytes(8, 4));
  // A relative spelling with ".." comes back canonical.
  const fs::path old_cwd = fs::current_path();
  // The working directory is shared by the whole process, so it is put back right after the one
  // call that needs the relative spelling.
  fs::current_path(staging);
  const nlohmann::json answer = records({"exports/../exports/attachments/Pic.PNG"}, 240);
  fs::current_path(old_cwd);
  ASSERT_EQ(answer.size(), 1u);
  // nlohmann::json sorts keys when it parses; the order is checked on the wire.
  const std::string raw = run({path}, 240).body;
  EXPECT_LT(raw.find("\"sourcePath\""), raw.find("\"name\""));
  EXPECT_LT(raw.find("\"name\""), raw.find("\"dataUrl\""));
  EXPECT_LT(raw.find("\"dataUrl\""), raw.find("\"width\""));
  EXPECT_LT(raw.find("\"width\""), raw.find("\"height\""));
  EXPECT_EQ(answer[0]["sourcePath"], fs::canonical(path).string());
  EXPECT_EQ(answer[0]["name"], "Pic.PNG");
}

TEST_F(MakeThumbnailsTest, ANameThatIsNotUtf8ComesBackAsItsBytes) {
  // The folder and file names hold a lone 0xE9 byte, which is not valid UTF-8; the answer is read
  // with read_page_json, and both fields must carry those raw bytes unchanged.
  const std::string path = put(staging / "\xE9t\xE9" / "caf\xE9.png", png_bytes(8, 4));
  const platform::InvokeAnswer answer = run({path}, 240);
  ASSERT_TRUE(answer.ok) << answer.body;
  auto records = platform::read_page_json(answer.body);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0]["sourcePath"], fs::canonical(path).native());
  EXPECT_EQ((*records)[0]["name"], "caf\xE9.png");
}

TEST_F(MakeThumbnailsTest, TransparencyIsDropped) {
  const std::string path =
      put(staging / "clear.png", png_bytes(300, 300, imaging::PixelLayout::Rgba));
  const nlohmann::json answer = records({path}, 240);
  ASSERT_EQ(answer.size(), 1u);
  const std::string url = answer[0]["dataUrl"];
  const auto jpeg = from_base64(std::string_view(url).substr(url.find(',') + 1));
  auto decoded = imaging::decode_picture(jpeg, imaging::PictureFormat::Jpeg,
                                         {imaging::kThumbnailDecodeLimits, 0});
  ASSERT_TRUE(decoded.has_value());
  // An RGBA source still decodes as three-channel RGB, since JPEG carries no alpha.
  EXPECT_EQ(decoded->layout, imaging::PixelLayout::Rgb);
}

TEST_F(MakeThumbnailsTest, PassesOverWhatIsNoReadablePictureInsideTheAppFolder) {
  const std::string good = put(staging / "good.png", png_bytes(20, 10));
  const std::string png = png_bytes(20, 10);
  // None of these may produce a record or make the whole answer fail.
  const std::vector<std::string> passed_over = {
      put(root.path() / "outside.png", png),                                   // outside
      (staging / ".." / ".." / "outside.png").string(),                        // outside via ..
      put(root.path() / "com.brantwick.vellorin-other" / "sibling.png", png),  // longer sibling
      put(staging / "wrong.jpg", png),                                         // PNG named .jpg
      put(staging / "picture.webp", png),                                      // no decoder
      put(staging / "noextension", png),
      put(staging / "empty.png", ""),
      (staging / "missing.png").string(),
      staging.string(),  // a folder
  };
  // A folder whose name ends in .png must be passed over like any other non-file.
  fs::create_directories(staging / "folder.png");
  const fs::path too_large = staging / "huge.png";
  testing::write_file(too_large, png);
  // resize_file pads with zero bytes after the PNG's end, so only the size check can turn this
  // file away.
  fs::resize_file(too_large, kMaxAppFileBytes + 1);
  std::vector<std::string> paths = passed_over;
  paths.push_back((staging / "folder.png").string());
  paths.push_back(too_large.string());
  paths.push_back(good);
  paths.push_back(good);  // the same path twice gives two records
  const nlohmann::json answer = records(paths, 240);
  // Only the two copies of good.png come back, in the order they were given.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["name"], "good.png");
  EXPECT_EQ(answer[1]["name"], "good.png");
}

TEST_F(MakeThumbnailsTest, TheAppFolderMustExistAndResolve) {
  // With the app folder present, an empty path list answers an empty array rather than an error.
  EXPECT_EQ(records({}, 240), nlohmann::json::array());

  // Once the folder is removed, resolving it fails with the OS error text after a fixed prefix; a
  // failing resolver gives its own message after the same prefix.
  fs::remove_all(app);
  const platform::InvokeAnswer missing = run({}, 240);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "Could not resolve the app folder: No such file or directory (os error 2)");

  const platform::InvokeAnswer unresolved = run({}, 240, FakeAppData::failing("no home folder"));
  EXPECT_FALSE(unresolved.ok);
  EXPECT_EQ(unresolved.body, "Could not resolve the app folder: no home folder");
}

// The size limit counts bytes: exactly 64 MiB is read, one byte more is not.
// The padding lies after the PNG's end, where the decoder never looks.
TEST_F(MakeThumbnailsTest, AFileOfExactly64MiBIsReadAndOneByteMoreIsNot) {
  const std::string png = png_bytes(20, 10);
  const fs::path at_limit = staging / "at-limit.png";
  const fs::path over_limit = staging / "over-limit.png";
  testing::write_file(at_limit, png);
  testing::write_file(over_limit, png);
  fs::resize_file(at_limit, 67'108'864);
  fs::resize_file(over_limit, 67'108'865);
  // over_limit comes first in the list, yet only at_limit's record comes back, with the 20x10
  // picture enlarged to width 240.
  const nlohmann::json answer = records({over_limit.string(), at_limit.string()}, 240);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["name"], "at-limit.png");
  EXPECT_EQ(answer[0]["width"], 240);
}

// What is read must be the file whose canonical path was checked: a link put
// in its place, or in place of one of its folders, after the check is not
// followed out of the app folder.
TEST_F(MakeThumbnailsTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const fs::path outside = root.path() / "outside";
  testing::write_file(outside / "private.png", png_bytes(20, 10));
  // Both links lead out of the app folder: one to the private file, one to the folder that holds
  // it.
  fs::create_symlink(outside / "private.png", staging / "swapped.png");
  fs::create_symlink(outside, staging / "swapped-folder");
  testing::write_file(staging / "own.png", png_bytes(20, 10));

  // make_thumbnail is handed the path as it was checked.
  EXPECT_FALSE(make_thumbnail(staging / "swapped.png", 64));
  EXPECT_FALSE(make_thumbnail(staging / "swapped-folder" / "private.png", 64));
  // The real file passed in canonical form still yields a thumbnail, so the two false results come
  // from the links.
  EXPECT_TRUE(make_thumbnail(fs::canonical(staging / "own.png"), 64));
}

}  // namespace
}  // namespace vellorin::shell
