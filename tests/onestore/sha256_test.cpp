#include "onestore/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace vellorin::onestore {
namespace {

ByteView as_bytes(const std::string& s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// FIPS 180-4 example messages and digests.
struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit two-block message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"one million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

TEST(Sha256, FipsVectorsWholeAndInPieces) {
  // Uneven piece sizes cross the 64-byte block boundary in every way.
  const std::size_t pieces[] = {1, 3, 55, 56, 63, 64, 65, 127, 1000};
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(sha256_hex(as_bytes(v.message)), v.digest);
    EXPECT_EQ(to_hex(sha256_digest(as_bytes(v.message))), v.digest);

    Sha256 hash;
    const ByteView all = as_bytes(v.message);
    std::size_t at = 0;
    for (std::size_t i = 0; at < all.size(); ++i) {
      const std::size_t n = std::min(pieces[i % std::size(pieces)], all.size() - at);
      hash.update(all.subspan(at, n));
      hash.update(ByteView());  // empty updates change nothing
      at += n;
    }
    EXPECT_EQ(to_hex(hash.finish()), v.digest);
  }
  // An empty span with no storage behind it.
  EXPECT_EQ(sha256_hex(ByteView()), vectors()[0].digest);
}

TEST(Sha256, PaddingBoundaries) {
  // Lengths around the 56-byte padding limit and the block size, fed whole
  // and a byte at a time; digests from an independent implementation.
  const std::pair<std::size_t, const char*> cases[] = {
      {55, "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
      {56, "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
      {57, "808f0738aa4401bdee842e5a15a7baad5809f976d8eb6f9bd2683cebd2e8d671"},
      {63, "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
      {64, "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
      {65, "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
      {119, "faef67da856d6fd9c8d12f9ed0a4fefd3cf0ce085ab43e2907418d457e3c354b"},
      {120, "c9512b08619c19fbb503c7da6b46ef20301e5f7a7a5f43989182398536f5c5c8"},
      {128, "6c05be2c4268843ae47e68e611277ce62c02153f2f4d2e1e2a1a4b44f766cf74"},
  };
  for (const auto& [length, digest] : cases) {
    std::string message(length, '\0');
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(sha256_hex(as_bytes(message)), digest) << length;
    Sha256 bytewise;
    for (char c : message) bytewise.update(as_bytes(std::string(1, c)));
    EXPECT_EQ(to_hex(bytewise.finish()), digest) << length;
  }
}

// Bytes that repeat nowhere within a block, so that a mixed-up word or round
// shows.
std::vector<std::uint8_t> pseudo_random_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = 0x9e3779b9;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::string openssl_sha256_hex(ByteView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  return to_hex(ByteView(digest, length));
}

std::string hex_of(Sha256Compression compression, ByteView bytes) {
  Sha256 hash(compression);
  hash.update(bytes);
  return to_hex(hash.finish());
}

// Each compression function against OpenSSL's digest: the machine's own
// choice would leave the portable rounds untested on a processor with SHA
// instructions, and the instructions untested on one without.
class Sha256Compressions : public testing::TestWithParam<Sha256Compression> {};

TEST_P(Sha256Compressions, MatchOpenSslForEveryShortLengthAndALargeBuffer) {
  if (GetParam() == Sha256Compression::Hardware && !Sha256::hardware_available()) {
    GTEST_SKIP() << "this processor has no SHA instructions";
  }
  const std::vector<std::uint8_t> data = pseudo_random_bytes((std::size_t{8} << 20) + 37);
  const ByteView all(data);
  for (std::size_t length = 0; length <= 1000; ++length) {
    ASSERT_EQ(hex_of(GetParam(), all.first(length)), openssl_sha256_hex(all.first(length)))
        << "length " << length;
  }
  const std::string expected = openssl_sha256_hex(all);
  EXPECT_EQ(hex_of(GetParam(), all), expected);
  // In uneven pieces, so that blocks are compressed one by one from the
  // buffer as well as many at once from the message.
  Sha256 pieces(GetParam());
  for (std::size_t at = 0, n = 1; at < all.size(); at += n, n = n * 3 % 10007 + 1) {
    pieces.update(all.subspan(at, std::min(n, all.size() - at)));
  }
  EXPECT_EQ(to_hex(pieces.finish()), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Compressions,
                         testing::Values(Sha256Compression::Portable, Sha256Compression::Hardware,
                                         Sha256Compression::Automatic),
                         [](const testing::TestParamInfo<Sha256Compression>& info) {
                           switch (info.param) {
                             case Sha256Compression::Portable:
                               return "Portable";
                             case Sha256Compression::Hardware:
                               return "Hardware";
                             case Sha256Compression::Automatic:
                               break;
                           }
                           return "Automatic";
                         });

}  // namespace
}  // namespace vellorin::onestore
