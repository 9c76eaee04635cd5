/*
 * Parses the compiled resource file named by VELLORIN_RES_FILE into a map from numeric (type,
 * name) ids to raw bytes, then checks the icon group, version information and manifest against the
 * app context. The fixture reads the file before each test and skips the test when the path is
 * empty. read_res walks the file's headed records, which are aligned to four bytes. read_block
 * walks the nested version blocks recursively, and u16, u32 and utf16 read little-endian values
 * with bounds checks that throw std::out_of_range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"

// Reads back the resources that windres compiled from vellorin.rc (a .res
// file: a list of headed records) and checks them against the context.

namespace vellorin::config {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

std::uint32_t u32(const Bytes& b, std::size_t at) {
  // The check is written as "4 > size - at" only after at <= size holds, so the subtraction cannot
  // wrap. For example, with size 10 and at 8, only 2 bytes remain and it throws.
  if (at > b.size() || 4 > b.size() - at) throw std::out_of_range("u32");
  // The top byte is cast to uint32 before the 24-bit shift, because it would otherwise be promoted
  // to int, and a byte of 0x80 or more would overflow.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
  if (at > b.size() || 2 > b.size() - at) throw std::out_of_range("u16");
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct ResourceId {
  std::uint16_t type;
  std::uint16_t name;
  // The defaulted comparison orders by type, then by name, which std::map needs for its key.
  auto operator<=>(const ResourceId&) const = default;
};

// Only numbered types and names occur in our script.
std::map<ResourceId, Bytes> read_res(const Bytes& file) {
  std::map<ResourceId, Bytes> out;
  std::size_t at = 0;
  while (at < file.size()) {
    // Each record starts with its data size and then its header size, both 32-bit.
    const std::uint32_t data_size = u32(file, at), header_size = u32(file, at + 4);
    // The checks are ordered so that no subtraction wraps: first the header must fit in what
    // remains, then the data must fit after the header.
    if (header_size < 16 || header_size > file.size() - at ||
        data_size > file.size() - at - header_size) {
      throw std::runtime_error("damaged record");
    }
    // Records with no data are stepped over without being stored.
    if (data_size > 0) {
      // Type and name must each be preceded by a 0xffff word; anything else is refused as a named
      // resource.
      if (u16(file, at + 8) != 0xffff || u16(file, at + 12) != 0xffff) {
        throw std::runtime_error("named resource");
      }
      const ResourceId id{u16(file, at + 10), u16(file, at + 14)};
      const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + header_size);
      // A later record with the same id replaces the earlier one.
      out[id] = Bytes(data, data + data_size);
    }
    // Data is padded to four bytes, so 5 data bytes advance by the header size plus 8.
    at += header_size + ((data_size + 3) & ~3u);
  }
  return out;
}

// Reads 16-bit units until a zero unit, writes any unit at or above 0x80 as '?', and leaves at
// just past the terminator. u16 throws if no terminator appears before the end.
std::string utf16(const Bytes& b, std::size_t& at) {
  std::string out;
  for (std::uint16_t c; (c = u16(b, at)) != 0; at += 2)
    out += static_cast<char>(c < 0x80 ? c : '?');
  at += 2;
  return out;
}

struct VersionInfo {
  // This holds the raw value of the root block. tables maps each string-table key to that table's
  // key/value strings.
  Bytes fixed;
  std::map<std::string, std::map<std::string, std::string>> tables;
};

// VS_VERSIONINFO: nested {length, value length, type, key, value, children}.
void read_block(const Bytes& b, std::size_t at, std::size_t end, const std::string& parent,
                VersionInfo& info) {
  // Each block has a 6-byte header of length, value length and type, where type 1 marks a text
  // value.
  while (at + 6 <= end) {
    const std::size_t start = at, length = u16(b, at), value_length = u16(b, at + 2);
    const bool text = u16(b, at + 4) == 1;
    // A block must cover at least its header and must stay within its parent's end, so a damaged
    // length cannot walk past the data.
    if (length < 6 || length > end - start) throw std::runtime_error("damaged version block");
    std::size_t p = start + 6;
    const std::string key = utf16(b, p);
    // The key is followed by padding up to a four-byte boundary.
    p = (p + 3) & ~std::size_t{3};
    // The root's value is the binary fixed info, value_length bytes long, and its children start
    // at the next aligned offset.
    if (key == "VS_VERSION_INFO") {
      info.fixed.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                        b.begin() + static_cast<std::ptrdiff_t>(p + value_length));
      p = (p + value_length + 3) & ~std::size_t{3};
      read_block(b, p, start + length, key, info);
    } else if (key == "StringFileInfo" || key == "VarFileInfo") {
      read_block(b, p, start + length, key, info);
    } else if (parent == "StringFileInfo") {
      // Each child of StringFileInfo is a table. Passing its key as the parent files its strings
      // under it, and the next line creates the entry even when the table is empty.
      read_block(b, p, start + length, key, info);
      info.tables[key];
    } else if (text && value_length > 0) {
      // A copy of p is used, so reading the value does not move the block cursor.
      std::size_t v = p;
      info.tables[parent][key] = utf16(b, v);
    }
    // The next sibling starts at this block's end, rounded up to four bytes.
    at = (start + length + 3) & ~std::size_t{3};
  }
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = VELLORIN_RES_FILE;
    // An empty path means no resource file was produced, so the tests skip instead of failing.
    if (path.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    resources_ = read_res(Bytes((std::istreambuf_iterator<char>(in)), {}));
  }
  std::map<ResourceId, Bytes> resources_;
};

TEST_F(WindowsResources, IconGroupHasSixSizesAndTheLargestIsTheWindowIcon) {
  const auto group = resources_.find({kGroupIcon, 32512});
  ASSERT_NE(group, resources_.end());
  const Bytes& g = group->second;
  ASSERT_EQ(u16(g, 2), 1);  // icons, not cursors
  const std::size_t count = u16(g, 4);
  std::vector<unsigned> sizes;
  std::optional<std::uint16_t> large;
  for (std::size_t i = 0; i < count; ++i) {
    // The group is a 6-byte header followed by one 14-byte entry per icon.
    const std::size_t at = 6 + 14 * i;
    // A width or height byte of 0 stands for 256.
    const unsigned side = g.at(at) == 0 ? 256 : g.at(at);
    EXPECT_EQ(g.at(at + 1) == 0 ? 256u : g.at(at + 1), side);
    EXPECT_EQ(u16(g, at + 6), 32) << side;
    const std::uint16_t id = u16(g, at + 12);
    ASSERT_TRUE(resources_.contains({kIcon, id}));
    // The byte count in the entry must match the size of the icon resource it names.
    EXPECT_EQ(resources_.at({kIcon, id}).size(), u32(g, at + 8));
    sizes.push_back(side);
    if (side == 256) large = id;
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{256, 128, 64, 48, 32, 16}));
  ASSERT_TRUE(large.has_value());

  // A 32-bit bitmap: header, then BGRA rows from the bottom.
  const Bytes& dib = resources_.at({kIcon, *large});
  // The checks cover a 40-byte header, width 256, a height field of 512, 32 bits per pixel and
  // compression 0.
  ASSERT_EQ(u32(dib, 0), 40u);
  ASSERT_EQ(u32(dib, 4), 256u);
  ASSERT_EQ(u32(dib, 8), 512u);
  ASSERT_EQ(u16(dib, 14), 32);
  ASSERT_EQ(u32(dib, 16), 0u);
  ASSERT_GE(dib.size(), 40u + 256 * 256 * 4);
  Bytes rgba(256 * 256 * 4);
  for (std::size_t y = 0; y < 256; ++y) {
    for (std::size_t x = 0; x < 256; ++x) {
      // Rows are stored bottom-up, so y=0 reads source row 255: s = 40 + 255*256*4 = 261160. The
      // loop also swaps blue and red into RGBA order.
      const std::size_t s = 40 + ((255 - y) * 256 + x) * 4, d = (y * 256 + x) * 4;
      rgba[d] = dib[s + 2];
      rgba[d + 1] = dib[s + 1];
      rgba[d + 2] = dib[s];
      rgba[d + 3] = dib[s + 3];
    }
  }
  const platform::AppContext context = build_app_context(embedded_asset_table());
  // The four-iterator std::equal also fails when the two lengths differ.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), context.window_icon.rgba.begin(),
                         context.window_icon.rgba.end()));
}

TEST_F(WindowsResources, VersionInformationMatchesTheSettings) {
  ASSERT_TRUE(resources_.contains({kVersion, 1}));
  VersionInfo info;
  const Bytes& v = resources_.at({kVersion, 1});
  // The root block has an empty parent name.
  read_block(v, 0, v.size(), "", info);

  ASSERT_EQ(info.fixed.size(), 52u);
  const Bytes& f = info.fixed;
  EXPECT_EQ(u32(f, 0), 0xfeef04bdu);
  const platform::AppContext context = build_app_context(embedded_asset_table());
  const platform::SemanticVersion& version = context.package.version;
  // Major goes in the high 16 bits and minor in the low 16 bits, and patch goes in the high half
  // of the second word, leaving 0 below it. For example, 1.2.3 gives 0x00010002 and 0x00030000.
  const std::uint32_t ms = static_cast<std::uint32_t>(version.major << 16 | version.minor);
  const std::uint32_t ls = static_cast<std::uint32_t>(version.patch << 16);
  EXPECT_EQ(u32(f, 8), ms);  // file version
  EXPECT_EQ(u32(f, 12), ls);
  EXPECT_EQ(u32(f, 16), ms);  // product version
  EXPECT_EQ(u32(f, 20), ls);
  EXPECT_EQ(u32(f, 28), 0u);        // flags
  EXPECT_EQ(u32(f, 32), 0x40004u);  // Windows NT, 32-bit interface
  EXPECT_EQ(u32(f, 36), 1u);        // application

  ASSERT_EQ(info.tables.size(), 1u);
  ASSERT_TRUE(info.tables.contains("000004b0"));
  // This is a copy, so the erase below leaves info unchanged.
  auto strings = info.tables.at("000004b0");
  EXPECT_FALSE(strings["LegalCopyright"].empty());
  strings.erase("LegalCopyright");
  const std::string& name = context.settings.product_name;
  const std::string& text_version = context.settings.version;
  EXPECT_EQ(strings, (std::map<std::string, std::string>{{"CompanyName", "brantwick"},
                                                         {"FileDescription", name},
                                                         {"FileVersion", text_version},
                                                         {"ProductName", name},
                                                         {"ProductVersion", text_version}}));
  // The maker's name as the identifier spells it.
  EXPECT_TRUE(context.settings.identifier.starts_with("com.brantwick."));
}

TEST_F(WindowsResources, ManifestDependsOnCommonControlsSix) {
  ASSERT_TRUE(resources_.contains({kManifest, 1}));
  const Bytes& m = resources_.at({kManifest, 1});
  // The manifest is searched as text rather than parsed, so attribute order and spacing do not
  // matter.
  const std::string xml(m.begin(), m.end());
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                           "type=\"win32\"", "processorArchitecture=\"*\"", "language=\"*\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace vellorin::config
