#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "memory_map.h"
#include "support/scratch_folder.h"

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

// Letting pages go loses nothing, even once the file has no name any more,
// as the run's private copy has none while it is read; only the pages that
// hold the stretch asked for go, and the others stay mapped.
TEST(MapReadOnly, ForgettingAStretchKeepsTheBytesAndTheOtherPages) {
  ScratchFolder folder;
  constexpr std::uint64_t kMiB = 1u << 20;
  std::string content(4 * kMiB, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 / 3);
  put_file(folder / "f", content);
  auto fd = open_for_reading(folder / "f");
  ASSERT_TRUE(fd);
  const auto mapped = map_read_only(*fd, content.size());
  ASSERT_TRUE(mapped) << mapped.error();
  std::filesystem::remove(folder / "f");
  EXPECT_EQ(as_text(mapped->bytes()), content);
  const void* start = mapped->bytes().data();
  ASSERT_EQ(mapping_kib(start, "Rss"), 4096u);

  // The pages that hold any byte of the stretch go. Where the kernel maps
  // the file in 2 MiB pieces, a piece goes whole once part of it goes; the
  // pages beyond those pieces stay.
  struct Case {
    const char* name;
    std::uint64_t begin, end;
    std::uint64_t most_kept_kib, least_kept_kib;
  };
  const Case cases[] = {
      {"nothing", 2 * kMiB, 2 * kMiB, 4096, 4096},
      {"backwards", 3 * kMiB, kMiB, 4096, 4096},
      {"a page", 3 * kMiB + 4096, 3 * kMiB + 8192, 4092, 2048},
      {"a stretch across page edges", kMiB + 5, 2 * kMiB + 3, 4096 - 1028, 0},
      {"past the end", 3 * kMiB, 9 * kMiB, 3072, 2048},
      {"the first half", 0, 2 * kMiB, 2048, 2048},
      {"the rest", 0, 4 * kMiB, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything mapped again first: each case starts from the whole file.
    EXPECT_EQ(as_text(mapped->bytes()), content);
    ASSERT_EQ(mapping_kib(start, "Rss"), 4096u);
    mapped->forget_read(c.begin, c.end);
    EXPECT_LE(mapping_kib(start, "Rss"), c.most_kept_kib);
    EXPECT_GE(mapping_kib(start, "Rss"), c.least_kept_kib);
    EXPECT_EQ(as_text(mapped->bytes()), content);
  }
  MappedFile empty;
  empty.forget_read(0, 100);  // nothing mapped: nothing to do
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
