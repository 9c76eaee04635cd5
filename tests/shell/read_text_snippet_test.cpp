/*
 * Tests the read_text_snippet command through the dispatcher, mostly by writing a file under the
 * fake app folder's preview-staging subfolder and comparing the command's answer body with the
 * expected JSON text. The fixture owns a scratch folder, a FakeAppData resolver that points at the
 * app folder, and a two-thread runtime that drives the dispatcher. A test can pass its own
 * resolver to read() to simulate a failing or absent app folder. The cases cover counting by code
 * point, UTF-8 validation of the whole file, containment after links and dots are resolved, NUL in
 * paths, relative paths, the order of error reports and very large files. The last test calls
 * read_app_file directly to show that it refuses a path that now leads through a link.
 */
#include "shell/read_text_snippet.h"

#include <gtest/gtest.h>

#include "shell/app_files.h"
#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppData;
using testing::ScratchFolder;

// Refusal body for any path whose canonical form lies outside the app folder; the tests compare it
// word for word.
constexpr const char* kOutside = "Only files the preview itself produced can be read.";

class ReadTextSnippetTest : public ::testing::Test {
 protected:
  // inside() writes into preview-staging, so that folder and its parent, the app folder, must
  // exist before any test runs.
  ReadTextSnippetTest() { fs::create_directories(app / "preview-staging"); }

  // Sends {"path","maxChars"} as the command arguments; a null resolver falls back to the
  // fixture's app_data, and the handle gets no second member.
  platform::InvokeAnswer read(const std::string& path, std::uint64_t max_chars,
                              std::shared_ptr<const platform::AppDataResolver> resolver = nullptr) {
    return testing::invoke(dispatcher, "read_text_snippet",
                           nlohmann::json{{"path", path}, {"maxChars", max_chars}},
                           platform::AppHandle{resolver ? resolver : app_data, nullptr});
  }
  // Reusing a name overwrites the earlier file, as the invalid-UTF-8 loop does with bad.txt on
  // every pass.
  std::string inside(const std::string& name, std::string_view content) {
    const auto path = app / "preview-staging" / name;
    testing::write_file(path, content);
    return path.string();
  }
  // The answer body is the snippet as a JSON string literal, so "012" is expected as "\"012\"",
  // and a NUL byte appears escaped rather than raw.
  static std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
  }

  ScratchFolder root;
  fs::path app = root.path() / "com.brantwick.vellorin";
  std::shared_ptr<const platform::AppDataResolver> app_data = std::make_shared<FakeAppData>(app);
  // Declared before dispatcher, which takes it by reference; members are built in declaration
  // order, so this order must stay.
  platform::TaskRuntime runtime{2};
  CommandDispatcher dispatcher{runtime};
};

// maxChars counts Unicode code points, not bytes or user-visible characters: a two-byte é counts
// once, e plus a combining accent counts twice, and each four-byte emoji counts once, so limit 3
// on two emoji plus "ab" yields 8 + 1 bytes. A leading BOM is one kept character, CR LF is two,
// spaces are not trimmed, NUL passes through, and the largest uint64 limit returns the whole file.
TEST_F(ReadTextSnippetTest, AnswersTheFirstCharacters) {
  struct Case {
    std::string content;
    std::uint64_t max_chars;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";        // U+00E9, one character
  const std::string e_combining = "e\xCC\x81";   // e + U+0301, two characters
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, outside the BMP
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"0123456789", 500, "0123456789"},
      {"0123456789", 10, "0123456789"},
      {"0123456789", 3, "012"},
      {"0123456789", 0, ""},
      {"", 5, ""},
      {e_acute + "xyz", 1, e_acute},
      {e_combining + "xyz", 1, "e"},
      {e_combining + "xyz", 2, e_combining},
      {emoji + emoji + "ab", 1, emoji},
      {emoji + emoji + "ab", 3, emoji + emoji + "a"},
      {bom + "abc", 2, bom + "a"},
      {"a\r\nb\r\n", 3, "a\r\n"},
      {"  padded  ", 100, "  padded  "},
      {std::string("a\0b", 3), 2, std::string("a\0", 2)},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", 18446744073709551615ull, "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  // Numbers the files so each case reads its own file rather than one written by an earlier case.
  int n = 0;
  for (const auto& c : cases) {
    const auto answer = read(inside("case" + std::to_string(n++) + ".txt", c.content), c.max_chars);
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, json_string(c.expected)) << c.content << " / " << c.max_chars;
  }
}

// Validation covers the entire file, not just the part returned: "abc\xFF" with maxChars 1 fails
// although its first character is fine.
TEST_F(ReadTextSnippetTest, RefusesInvalidUtf8AnywhereInTheFile) {
  const std::string invalid[] = {
      "abc\xFF",           // beyond the characters asked for
      "\x80",              // stray continuation byte
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ok\xE2\x82",        // cut short at the end
      "\xE2\x82z",         // cut short in the middle
  };
  for (const auto& content : invalid) {
    const auto answer = read(inside("bad.txt", content), 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Could not read the recovered text: stream did not contain valid UTF-8")
        << content;
  }
}

// Containment is judged on the canonical path, after links and dots are resolved: a link inside
// the app folder that leads outside is refused, and a link outside that leads in is accepted. The
// sibling folder whose name only extends the app folder's name is refused, so the comparison is by
// path components, not text prefix. other/.. fails as missing because "other" never exists, and
// folders pass containment but fail at the read.
TEST_F(ReadTextSnippetTest, ReadsOnlyInsideTheAppDataFolder) {
  testing::write_file(root.path() / "outside.txt", "secret");
  testing::write_file(root.path() / "com.brantwick.vellorin-other" / "x.txt", "sibling");
  const std::string target = inside("x.txt", "mine");
  fs::create_symlink(root.path() / "outside.txt", app / "link-out.txt");
  fs::create_symlink(target, root.path() / "link-in.txt");

  struct Case {
    std::string path;
    bool ok;
    std::string body;
  };
  const Case cases[] = {
      {(root.path() / "outside.txt").string(), false, kOutside},
      {(app / ".." / "outside.txt").string(), false, kOutside},
      {(app / "preview-staging" / ".." / ".." / "outside.txt").string(), false, kOutside},
      {(root.path() / "com.brantwick.vellorin-other" / "x.txt").string(), false, kOutside},
      {(app / "link-out.txt").string(), false, kOutside},  // the link's target counts
      {(root.path() / "link-in.txt").string(), true, R"("mine")"},
      {(app / "preview-staging" / "." / "x.txt").string(), true, R"("mine")"},
      {(app / "other" / ".." / "preview-staging" / "x.txt").string(), false,
       "Could not read the recovered text: No such file or directory (os error 2)"},
      {(root.path() / "missing.txt").string(), false,
       "Could not read the recovered text: No such file or directory (os error 2)"},
      {(app / "missing.txt").string(), false,
       "Could not read the recovered text: No such file or directory (os error 2)"},
      {(app / "preview-staging").string(), false,
       "Could not read the recovered text: Is a directory (os error 21)"},
      {app.string(), false, "Could not read the recovered text: Is a directory (os error 21)"},
      // An empty text names nothing at all.
      {"", false, "Could not read the recovered text: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const auto answer = read(c.path, 100);
    EXPECT_EQ(answer.ok, c.ok) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
}

// The NUL gets its own error rather than cutting the text at the NUL, which would otherwise name
// x.txt, an existing file that is inside the folder.
TEST_F(ReadTextSnippetTest, PathWithNulIsRefusedNotShortened) {
  const std::string target = inside("x.txt", "mine");
  const auto answer = read(target + std::string("\0.bak", 5), 10);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "Could not read the recovered text: the path contains a NUL character");
}

TEST_F(ReadTextSnippetTest, RelativePathResolvesAgainstTheCurrentFolder) {
  inside("rel.txt", "relative");
  const fs::path before = fs::current_path();
  // The relative text is resolved against the process's current folder; the old one is put back
  // right after the call, so later tests are not affected.
  fs::current_path(app);
  const auto answer = read("preview-staging/rel.txt", 3);
  fs::current_path(before);
  EXPECT_EQ(answer.body, R"("rel")");
}

// A failing resolver is reported even for a missing path. With a resolver whose folder was never
// created, the target is canonicalised first, so a missing target reports the read error. An
// existing target then reports the app folder's own failure to canonicalise.
TEST_F(ReadTextSnippetTest, AppFolderProblemsComeInOrder) {
  testing::write_file(root.path() / "outside.txt", "x");
  // The resolver is asked first, before the path is looked at.
  EXPECT_EQ(read("/definitely/missing", 1, FakeAppData::failing("no home")).body,
            "Could not resolve the app folder: no home");
  // A path that cannot be made canonical is reported before the folder.
  const auto no_folder = std::make_shared<FakeAppData>(root.path() / "never-created");
  EXPECT_EQ(read("/definitely/missing", 1, no_folder).body,
            "Could not read the recovered text: No such file or directory (os error 2)");
  EXPECT_EQ(read((root.path() / "outside.txt").string(), 1, no_folder).body,
            "Could not resolve the app folder: No such file or directory (os error 2)");
}

TEST_F(ReadTextSnippetTest, LargeFilesAreReadWhole) {
  // The notes of a large section may well pass 64 MiB; the snippet has no
  // size limit of its own. A sparse file: zeros are valid UTF-8.
  const fs::path large = app / "large.txt";
  testing::write_file(large, "abc");
  // Grows the file to 67,108,865 bytes; the added bytes read back as zeros.
  fs::resize_file(large, (64ull << 20) + 1);
  // Four characters are "abc" and the first zero byte past them.
  EXPECT_EQ(read(large.string(), 4).body, json_string(std::string("abc\0", 4)));
}

// read_text_snippet reads through read_app_file after its containment check;
// given the checked path, the reader must open that very file, not whatever a
// link swapped in since then points to.
TEST(ReadAppFile, OpensOnlyTheFileAtTheCheckedPath) {
  ScratchFolder root;
  const fs::path app = root.path() / "app";
  testing::write_file(root.path() / "outside" / "secret.txt", "not yours");
  testing::write_file(app / "notes.txt", "recovered");
  fs::create_symlink(root.path() / "outside" / "secret.txt", app / "swapped.txt");
  fs::create_symlink(root.path() / "outside", app / "swapped-folder");

  // A plain file at the checked path reads normally, so the refusals below come from the links
  // alone.
  const auto own = read_app_file(app / "notes.txt");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, "recovered");
  // One link is the final component and the other is a parent folder; both must be refused with
  // kNotTheCheckedFile.
  for (const fs::path& path : {app / "swapped.txt", app / "swapped-folder" / "secret.txt"}) {
    const auto swapped = read_app_file(path);
    // The streamed *swapped is evaluated only when the assertion fails, that is, when a value was
    // returned.
    ASSERT_FALSE(swapped) << path << " gave: " << *swapped;
    EXPECT_EQ(swapped.error(), kNotTheCheckedFile);
  }
}

}  // namespace
}  // namespace vellorin::shell
