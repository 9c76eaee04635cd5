#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "engine/scratch_folder.h"

namespace vellorin::base {
namespace {

using vellorin::testing::put_file;
using vellorin::testing::ScratchFolder;

TEST(ReadFile, ReadsWholeFilesUpToTheLimit) {
  ScratchFolder folder;
  const std::string content(200000, 'x');  // more than one read
  put_file(folder / "f", content);
  EXPECT_EQ(read_file(folder / "f"), content);
  EXPECT_EQ(read_file(folder / "f", content.size()), content);
  const auto over = read_file(folder / "f", content.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the file is too large");
}

TEST(MapReadOnly, MapsTheWholeFileAndRefusesOneThatChangedSize) {
  ScratchFolder folder;
  const std::string content(300000, 'm');
  put_file(folder / "f", content);
  put_file(folder / "empty", "");
  {
    auto fd = open_for_reading(folder / "f");
    ASSERT_TRUE(fd);
    auto mapped = map_read_only(*fd, content.size());
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(as_text(mapped->bytes()), content);
    // Moved, the mapping stays valid in its new owner.
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(moved.bytes().size(), content.size());
    EXPECT_EQ(moved.bytes()[299999], 'm');
    moved.release();
    EXPECT_TRUE(moved.bytes().empty());
  }
  {
    // Expecting more than is there must not map past the end of the file.
    auto fd = open_for_reading(folder / "f");
    ASSERT_TRUE(fd);
    for (std::uint64_t expected : {content.size() + 1, content.size() - 1}) {
      const auto mapped = map_read_only(*fd, expected);
      ASSERT_FALSE(mapped) << expected;
      EXPECT_EQ(mapped.error(), "the file changed size while it was being read");
    }
  }
  {
    auto fd = open_for_reading(folder / "empty");
    ASSERT_TRUE(fd);
    const auto mapped = map_read_only(*fd, 0);
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_TRUE(mapped->bytes().empty());
  }
  {
    auto fd = open_for_reading(folder.path());
    ASSERT_TRUE(fd);
    EXPECT_FALSE(map_read_only(*fd, 0));
  }
}

// Letting the pages read so far go loses nothing, even once the file has
// no name any more, as the run's private copy has none while it is read.
TEST(MapReadOnly, ForgettingWhatWasReadKeepsTheBytes) {
  ScratchFolder folder;
  std::string content(3u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 / 3);
  put_file(folder / "f", content);
  auto fd = open_for_reading(folder / "f");
  ASSERT_TRUE(fd);
  const auto mapped = map_read_only(*fd, content.size());
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(as_text(mapped->bytes()), content);
  std::filesystem::remove(folder / "f");
  mapped->forget_read();
  EXPECT_EQ(as_text(mapped->bytes()), content);
  mapped->forget_read();
  EXPECT_EQ(as_text(mapped->bytes().subspan(1u << 20)), content.substr(1u << 20));
  MappedFile empty;
  empty.forget_read();  // nothing mapped: nothing to do
}

TEST(ReadFile, FailuresKeepTheSystemCode) {
  ScratchFolder folder;
  const struct {
    std::filesystem::path path;
    int code;
  } cases[] = {
      {folder / "missing", ENOENT},
      {folder.path(), EISDIR},
      {std::filesystem::path(std::string("a\0b", 3)), EINVAL},  // never opens "a"
  };
  for (const auto& c : cases) {
    const auto read = read_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().os_code(), c.code) << c.path;
    EXPECT_EQ(read.error(), os_error_text(c.code)) << c.path;
  }
}

TEST(ReadFile, NeverWaitsForAWriterOnAFifo) {
  ScratchFolder folder;
  const auto fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file(fifo), "");
}

TEST(OpenForReading, RefusesALastLinkOnlyWhenAsked) {
  ScratchFolder folder;
  put_file(folder / "target", "t");
  std::filesystem::create_symlink(folder / "target", folder / "link");
  EXPECT_TRUE(open_for_reading(folder / "link"));
  const auto refused = open_for_reading(folder / "link", LastLink::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), ELOOP);
}

TEST(PagePath, ATextWithANulNamesNothing) {
  ScratchFolder folder;
  put_file(folder / "a", "a");
  const PagePath with_nul(folder.path().string() + std::string("/a\0/../b", 8));
  EXPECT_TRUE(with_nul.has_nul());
  EXPECT_FALSE(with_nul.metadata());
  ASSERT_FALSE(with_nul.canonical());
  EXPECT_EQ(with_nul.canonical().error(), "the path contains a NUL character");
  ASSERT_FALSE(with_nul.path());
  EXPECT_EQ(with_nul.path().error().os_code(), EINVAL);

  const PagePath plain((folder / "." / "a").string());
  EXPECT_TRUE(plain.metadata());
  EXPECT_EQ(plain.canonical(), folder / "a");
  const auto missing = PagePath((folder / "missing").string()).canonical();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace vellorin::base
