/*
 * Checks the application's packed asset table and the packer's lookup functions. One set of tests
 * compares every path, its decompressed bytes and the script hashes with the files under
 * VELLORIN_DIST_DIR, both through the table's methods and through its four raw operations. Another
 * set uses kFixtureAssets and hand-built PackedAssets values to test slot lookup, damaged streams,
 * large streams and per-page hashes. The helpers read folders into path-sorted maps,
 * Brotli-compress bytes and build CSP sha256 sources with OpenSSL, so expected values come from
 * the files and not from the code under test.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/asset_path_hash.h"
#include "config/packed_assets.h"

namespace vellorin::config {

// This is the table the fixture test compares with the files under VELLORIN_FIXTURE_DIR.
extern const PackedAssets kFixtureAssets;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// path from the folder's root ("/assets/x.js") → plain bytes.
std::map<std::string, Bytes> folder_files(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

// Builds a CSP source of the form 'sha256-<base64>'. A SHA-256 digest is 32 bytes, which
// EVP_EncodeBlock turns into 44 characters plus a terminating NUL, well inside the 64-byte buffer.
std::string script_hash(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) + "'";
}

// Compresses with quality 5 and a 22-bit window in generic mode, into a buffer sized to Brotli's
// worst-case bound. BrotliEncoderCompress then overwrites size with the real length.
Bytes compress(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- the application's table ------------------------------------------------

TEST(EmbeddedAssets, EveryFileOfTheBuildRoundTripsByteForByte) {
  const std::map<std::string, Bytes> files = folder_files(VELLORIN_DIST_DIR);
  const platform::AssetTable table = embedded_asset_table();
  ASSERT_FALSE(files.empty());
  // Equal counts, plus walking both lists in step, means the table has no extra path and misses
  // none.
  ASSERT_EQ(table.entries().size(), files.size());
  auto file = files.begin();
  for (const platform::AssetEntry& entry : table.entries()) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_EQ(entry.path, file->first);  // same paths, same order
    const auto plain = table.get(entry.path);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, file->second);
    // The stream header names a 22-bit window: WBITS marker 1, then 22 - 17.
    ASSERT_FALSE(entry.stored.empty());
    EXPECT_EQ(entry.stored[0] & 0x0f, 0x0b);
    ++file;
  }
  // Guards against an empty or wrong dist folder passing the loop above without the page or its
  // assets being there.
  for (const char* path : {"/index.html", "/assets/"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) {
      return f.first.starts_with(path);
    })) << path;
  }
}

TEST(EmbeddedAssets, GlobalHashesAreThoseOfTheServedScriptsInPathOrder) {
  const platform::AssetTable table = embedded_asset_table();
  std::vector<std::string> expected;
  for (const platform::AssetEntry& entry : table.entries()) {
    if (entry.path.ends_with(".js")) expected.push_back(script_hash(*table.get(entry.path)));
  }
  // A change to how many script files the build produces must be reflected in this count.
  EXPECT_EQ(expected.size(), 4u);  // application module and the three bridges
  EXPECT_EQ(table.script_hashes("/index.html"), expected);
  // A page with no hashes of its own, even one that does not exist, still gets every global hash.
  EXPECT_EQ(table.script_hashes("/assets/no-such-page.html"), expected);
  for (const auto& hash : expected) {
    // Each hash is 53 characters: 8 for "'sha256-", 44 for the base64 digest and 1 for the closing
    // quote.
    EXPECT_EQ(hash.size(), 8 + 44 + 1) << hash;
  }
}

TEST(EmbeddedAssets, PageCarriesTheSettingsPolicyInItsMetaElement) {
  const platform::AppContext context = build_app_context(embedded_asset_table());
  const auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html = text(*page);
  const std::string meta = "http-equiv=\"Content-Security-Policy\" content=\"" +
                           context.settings.content_security_policy + "\"";
  EXPECT_NE(html.find(meta), std::string::npos) << html;
}

TEST(EmbeddedAssets, UnknownPathsGiveNothingAndLaterLookupsStillWork) {
  const platform::AssetTable table = embedded_asset_table();
  // Lookups are exact and case-sensitive, and none of these misses resolves: the bare root, a
  // missing leading slash, a trailing slash, a directory prefix and a ".." segment.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                           "/assets", "/../index.html"}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
  }
  // The 12-character view is "/index.html" followed by a NUL byte. It must miss, which shows the
  // lookup compares the full length and does not stop at the NUL.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)).has_value());
  // Running after the misses, this shows that a failed lookup leaves later lookups working.
  for (const platform::AssetEntry& entry : table.entries()) {
    EXPECT_TRUE(table.get(entry.path).has_value()) << entry.path;
  }
}

// Each of the four operations, called directly, against the build's own
// files: not through the table's methods, which call the same operations.
TEST(EmbeddedAssets, OperationTableHasItsFourEntriesInOrder) {
  const std::map<std::string, Bytes> files = folder_files(VELLORIN_DIST_DIR);
  ASSERT_FALSE(files.empty());
  // The operations are called through the raw pointer, and the ASSERT stops the test before a null
  // pointer could be dereferenced.
  const platform::AssetTableOps* ops = embedded_asset_table().ops;
  ASSERT_NE(ops, nullptr);

  // 1. The hook does nothing: lookups give the same bytes after it.
  ASSERT_NE(ops->hook, nullptr);
  ops->hook();

  // 2. Lookup: each file's plain bytes by its path; nothing for others.
  for (const auto& [path, bytes] : files) {
    const auto found = ops->lookup(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(*found, bytes) << path;
  }
  EXPECT_FALSE(ops->lookup("/assets/missing.js").has_value());

  // 3. The entries: every file's path, in path order.
  std::vector<std::string> listed;
  for (const platform::AssetEntry& entry : ops->entries()) listed.emplace_back(entry.path);
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.first);
  EXPECT_EQ(listed, paths);

  // 4. The page's script hashes: those of the script files, in path order.
  std::vector<std::string> hashes;
  for (const auto& [path, bytes] : files) {
    if (path.ends_with(".js")) hashes.push_back(script_hash(bytes));
  }
  // The hashes here are computed from the files on disk, so they check the operation's stored
  // hashes independently of table.get.
  EXPECT_EQ(ops->script_hashes("/index.html"), hashes);
}

// ---- the packer and lookups, on a small folder ----------------------------------

TEST(PackedAssets, FixtureRoundTripsWithPathOrderAndKnownHashes) {
  const std::map<std::string, Bytes> files = folder_files(VELLORIN_FIXTURE_DIR);
  ASSERT_EQ(kFixtureAssets.entries.size(), files.size());
  auto file = files.begin();
  for (const platform::AssetEntry& entry : kFixtureAssets.entries) {
    EXPECT_EQ(entry.path, file->first);
    EXPECT_EQ(lookup_asset(kFixtureAssets, entry.path), file->second) << entry.path;
    ++file;
  }
  // Worked out once with sha256sum | base64, apart from the code under test.
  EXPECT_EQ(script_hashes_for(kFixtureAssets, "/index.html"),
            (std::vector<std::string>{"'sha256-CNHaRKjQxiaOpiEVtu4ki5apf1tX/5Sd0IpEPa6lr3c='",
                                      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}));
  // The fixture has one page entry, and it adds no hashes of its own on top of the global ones.
  ASSERT_EQ(kFixtureAssets.pages.size(), 1u);
  EXPECT_EQ(kFixtureAssets.pages[0].path, "/index.html");
  EXPECT_TRUE(kFixtureAssets.pages[0].hashes.empty());
  // The perfect hash gives every path its own slot.
  std::set<std::int32_t> used;
  // Negative slots are empty. Every non-negative slot must name a different entry, and their count
  // must equal the entry count.
  for (std::int32_t slot : kFixtureAssets.slots) {
    if (slot >= 0) {
      EXPECT_TRUE(used.insert(slot).second);
    }
  }
  EXPECT_EQ(used.size(), kFixtureAssets.entries.size());
}

// The global hashes come first and the page's own hashes follow, only for the path that matches.
TEST(PackedAssets, PageHashesFollowTheGlobalOnesForThatPageOnly) {
  constexpr std::string_view global[] = {"'sha256-g'"};
  constexpr std::string_view own[] = {"'sha256-p'"};
  const PageScriptHashes pages[] = {{"/page.html", own}};
  PackedAssets table;
  table.global_script_hashes = global;
  table.pages = pages;
  EXPECT_EQ(script_hashes_for(table, "/page.html"),
            (std::vector<std::string>{"'sha256-g'", "'sha256-p'"}));
  EXPECT_EQ(script_hashes_for(table, "/other.html"), std::vector<std::string>{"'sha256-g'"});
}

TEST(PackedAssets, DamagedStreamGivesNothingAndOtherEntriesStillDecode) {
  const Bytes good_plain = {'o', 'k'};
  const Bytes good = compress(good_plain);
  // 5000 bytes of 'x' compress into a stream that is cut in half here, so the stream ends early.
  Bytes truncated = compress(Bytes(5000, 'x'));
  truncated.resize(truncated.size() / 2);
  Bytes trailing = good;
  // One extra zero byte after a complete stream must make the lookup fail as well.
  trailing.push_back(0);
  const Bytes garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

  const platform::AssetEntry entries[] = {
      {"/a", garbage}, {"/b", good}, {"/c", truncated}, {"/d", trailing}, {"/e", {}}};
  // A table with every entry in a slot of its own, found by the real hash.
  std::vector<std::int32_t> slots;
  PackedAssets table;
  table.entries = entries;
  // Tries seeds from 0 upward until asset_path_hash(seed, path) % 16 puts the five paths in five
  // different slots, giving a table where each path is found by the real hash.
  for (std::uint64_t seed = 0;; ++seed) {
    slots.assign(16, -1);
    bool clash = false;
    for (std::int32_t i = 0; i < 5; ++i) {
      auto& slot = slots[asset_path_hash(seed, entries[i].path) % slots.size()];
      // clash stays true once any path lands on a taken slot, and the seed is then dropped.
      clash = clash || slot >= 0;
      slot = i;
    }
    if (!clash) {
      table.seed = seed;
      break;
    }
  }
  table.slots = slots;

  // After each bad entry, "/b" is looked up again, so a failed decode cannot leave state behind
  // that breaks the next one.
  for (const char* bad : {"/a", "/c", "/d", "/e"}) {
    EXPECT_FALSE(lookup_asset(table, bad).has_value()) << bad;
    EXPECT_EQ(lookup_asset(table, "/b"), good_plain) << "after " << bad;
  }
}

TEST(PackedAssets, DecompressesLargeStreamsWhole) {
  // One MiB of values from 0 to 15, drawn with fixed seed 7, repeats between runs and is far
  // larger than one Brotli block.
  Bytes plain(1 << 20);
  std::mt19937 random(7);
  for (auto& b : plain) b = static_cast<std::uint8_t>(random() % 16);  // compressible, not trivial
  EXPECT_EQ(decompress_asset(compress(plain)), plain);
  // An empty input must round-trip to empty bytes.
  EXPECT_EQ(decompress_asset(compress({})), Bytes{});
}

// A default PackedAssets has no entries, pages or hashes, so find_asset must return null and the
// hash list must be empty.
TEST(PackedAssets, EmptyTableFindsNothing) {
  const PackedAssets table;
  EXPECT_EQ(find_asset(table, "/index.html"), nullptr);
  EXPECT_TRUE(script_hashes_for(table, "/index.html").empty());
}

}  // namespace
}  // namespace vellorin::config
