#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "lib/scratch_folder.h"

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
