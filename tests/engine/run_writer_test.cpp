/*
 * Tests the helpers of the RunWriter base class (write_all, write_all_vectored, write_vectored,
 * write_fmt) through TrickleWriter. TrickleWriter accepts a limited chunk per call and can inject
 * EINTR or ENOSPC. The file also tests BufferWriter, which accepts everything, and
 * decode_utf8_lossy. TrickleWriter records every byte it accepts and counts its calls, so each
 * test can check both the delivered text and how many writes the helpers made.
 */
#include "engine/run_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/error.h"

namespace vellorin::engine {
namespace {

// Reinterprets the characters as uint8_t. The view points into s, so the string must outlive it;
// string literals do.
ByteView bytes_of(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Copies the bytes into a std::string so EXPECT_EQ can compare them against literals.
std::string text_of(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes at most `chunk` bytes per call and can be told to fail: enough to
// show how write_all copes with partial writes, interruptions and errors.
class TrickleWriter final : public RunWriter {
 public:
  explicit TrickleWriter(std::size_t chunk) : chunk_(chunk) {}

  // Calls are counted before anything else, so interrupted and failed calls count too. Pending
  // interruptions are returned before the fail_after_calls check. A chunk of 0 makes every call
  // return 0 bytes.
  Result<std::size_t> write(ByteView bytes) override {
    ++calls;
    if (interruptions > 0) {
      --interruptions;
      return fail(base::Error::from_os(EINTR));
    }
    // With fail_after_calls = 2, calls 1 and 2 succeed and every call from the third onwards
    // returns ENOSPC.
    if (fail_after_calls && calls > *fail_after_calls) return fail(base::Error::from_os(ENOSPC));
    // Never takes more than the caller offered, so the returned count always matches what was
    // appended to taken.
    const std::size_t n = std::min(chunk_, bytes.size());
    taken.insert(taken.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  Result<void> flush() override { return {}; }

  // Public so tests can arm failures before a call and inspect the results afterwards.
  std::vector<std::uint8_t> taken;
  int calls = 0;
  int interruptions = 0;
  std::optional<int> fail_after_calls;

 private:
  std::size_t chunk_;
};

TEST(RunWriter, WriteAllRetriesPartialWritesUntilEverythingIsTaken) {
  for (std::size_t chunk : {1u, 3u, 7u, 64u}) {
    SCOPED_TRACE(chunk);
    TrickleWriter writer(chunk);
    const std::string text = "Good news — I read your section file safely.\n";
    ASSERT_TRUE(writer.write_all(text));
    EXPECT_EQ(text_of(writer.taken), text);
    // (size + chunk − 1) / chunk rounds up. For example, 10 bytes in chunks of 3 need (10 + 2) / 3
    // = 4 calls, so write_all must make no extra call once everything is taken.
    EXPECT_EQ(writer.calls, static_cast<int>((text.size() + chunk - 1) / chunk));
  }
}

TEST(RunWriter, WriteAllRetriesInterruptions) {
  TrickleWriter writer(4);
  // The first two calls fail with EINTR and take nothing. write_all must retry them and still
  // deliver all 11 bytes.
  writer.interruptions = 2;
  ASSERT_TRUE(writer.write_all(std::string_view("interrupted")));
  EXPECT_EQ(text_of(writer.taken), "interrupted");
}

TEST(RunWriter, WriteAllStopsAtOtherErrorsAndAtZeroLengthWrites) {
  TrickleWriter failing(2);
  // With 2-byte chunks, calls 1 and 2 take "ab" and "cd" and call 3 fails. That is why taken ends
  // at "abcd".
  failing.fail_after_calls = 2;
  const Result<void> r = failing.write_all(std::string_view("abcdefgh"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::os_error_text(ENOSPC));
  // The error carries the OS text for ENOSPC, and the bytes already written stay written.
  EXPECT_EQ(text_of(failing.taken), "abcd");

  // A writer that always takes 0 bytes must make write_all give up after one call instead of
  // looping forever.
  TrickleWriter stuck(0);
  EXPECT_FALSE(stuck.write_all(std::string_view("x")));
  EXPECT_EQ(stuck.calls, 1);

  // Empty input needs no write at all, so even this writer succeeds with zero calls.
  TrickleWriter empty(0);
  EXPECT_TRUE(empty.write_all(std::string_view("")));
  EXPECT_EQ(empty.calls, 0);
}

TEST(RunWriter, VectoredWritesKeepBufferOrder) {
  TrickleWriter writer(3);
  const std::vector<ByteView> buffers = {bytes_of("one "), bytes_of(""), bytes_of("two "),
                                         bytes_of("three")};
  // TrickleWriter does not override is_write_vectored, so this is the base class answer.
  EXPECT_FALSE(writer.is_write_vectored());
  // The default vectored write takes from the first non-empty buffer only.
  const Result<std::size_t> n =
      writer.write_vectored(std::span<const ByteView>(buffers).subspan(1));
  ASSERT_TRUE(n);
  // The span starts at the empty buffer, which is skipped. The 3-byte chunk then limits the single
  // call to "two" without its trailing space.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(text_of(writer.taken), "two");

  TrickleWriter all(3);
  // write_all_vectored keeps calling until every buffer is used up, passing over the empty one.
  // The result is the plain concatenation.
  ASSERT_TRUE(all.write_all_vectored(buffers));
  EXPECT_EQ(text_of(all.taken), "one two three");
}

TEST(RunWriter, WriteFmtRendersTheWholeTemplate) {
  TrickleWriter writer(2);
  // {:>3} right-aligns 7 in three columns. With the two leading spaces that gives 13 bytes, all of
  // which pass through the 2-byte writes.
  ASSERT_TRUE(writer.write_fmt("  {:>3}. {}\n", 7, "Title"));
  EXPECT_EQ(text_of(writer.taken), "    7. Title\n");
}

TEST(BufferWriter, AppendsEverythingAndNeverFails) {
  BufferWriter buffer;
  // Unlike TrickleWriter, BufferWriter reports vectored support.
  EXPECT_TRUE(buffer.is_write_vectored());
  ASSERT_TRUE(buffer.write_all(std::string_view("a")));
  const std::vector<ByteView> buffers = {bytes_of("b"), bytes_of(""), bytes_of("cd")};
  const Result<std::size_t> n = buffer.write_vectored(buffers);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  // The lone 0xFF byte is appended as given; write_fmt does not check UTF-8.
  ASSERT_TRUE(buffer.write_fmt("{}-{}", 1, "\xff"));
  EXPECT_TRUE(buffer.flush());
  EXPECT_EQ(text_of(buffer.bytes()), "abcd1-\xff");
}

TEST(DecodeUtf8Lossy, EachInvalidSequenceBecomesOneReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A sequence cut short costs one replacement. Where the lead byte and its follower can never
  // form a valid character, each byte is replaced separately, as the overlong, surrogate and
  // out-of-range rows show. Valid text after a bad sequence is kept.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ASCII\n", "plain ASCII\n"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x93", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x93"},
      {std::string("\x7F\x00", 2), std::string("\x7F\x00", 2)},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80", r},      // lone continuation byte
      {"\xC3", r},      // truncated at the end
      {"\xE2\x82", r},  // truncated three-byte sequence
      {"\xE2\x82"
       "A",
       r + "A"},                            // cut short by an ASCII byte
      {"\xC0\xAF", r + r},                  // overlong lead is never valid
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x93", r},                  // truncated four-byte sequence
      {"\xF0\x9F\x93"
       "\xC3\xA9",
       r + "\xC3\xA9"},  // valid text after the cut survives
      {"\xF5\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes non-printable bytes, so the trace shows which input failed.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(decode_utf8_lossy(bytes_of(c.in)), c.out);
  }
}

}  // namespace
}  // namespace vellorin::engine
