// Build-time packer for the window face's embedded data. Two jobs:
//
//   pack_assets assets <folder> <out.cpp> <symbol>
//     Brotli-compresses every file under <folder> (22-bit window), keys it by
//     its path from the folder's root, hashes each .js file's plain bytes for
//     the global script list, gives each .html file its own (empty) list, and
//     picks a perfect hash over the paths. Writes a PackedAssets `symbol`.
//
//   pack_assets icon <icon.ico> <out.cpp> <symbol>
//     Takes the 256-pixel 32-bit bitmap of an icon file and writes its pixels
//     as RGBA rows from the top: the window icon, stored uncompressed.
//
// Output is written only when it changes, so unchanged assets rebuild nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_path_hash.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

bool fail(const std::string& message) {
  std::fprintf(stderr, "pack_assets: %s\n", message.c_str());
  return false;
}

std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (auto old = read_file(path); old && std::string(old->begin(), old->end()) == text) return true;
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return fail("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return ec ? fail("cannot write " + path.string()) : true;
}

std::optional<Bytes> brotli_compress(const Bytes& plain) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!encoder) return std::nullopt;
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(
      encoder.get(), BROTLI_PARAM_SIZE_HINT,
      static_cast<std::uint32_t>(std::min<std::size_t>(plain.size(), 1u << 30)));

  Bytes out;
  const std::uint8_t* next_in = plain.data();
  std::size_t available_in = plain.size();
  std::uint8_t chunk[16384];
  while (true) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in,
                                     &next_in, &available_out, &next_out, nullptr)) {
      return std::nullopt;
    }
    out.insert(out.end(), chunk, next_out);
    if (BrotliEncoderIsFinished(encoder.get())) return out;
  }
}

// "'sha256-<standard Base64 with padding>'" of the plain bytes.
std::string script_hash(const Bytes& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" +
         std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written)) + "'";
}

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A C++ string literal; paths come from our own build output, but escape
// anyway so that no file name can break the generated source.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_byte_array(std::ostringstream& out, const std::string& name, const Bytes& bytes) {
  out << "constexpr std::uint8_t " << name << "[" << std::max<std::size_t>(bytes.size(), 1)
      << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n    ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x,", bytes[i]);
    out << buf;
  }
  if (bytes.empty()) out << "0";
  out << "};\n";
}

// Slots for a perfect hash: a seed under which no two paths share a slot.
struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> slots;
};

PerfectHash perfect_hash(const std::vector<std::string>& paths) {
  PerfectHash result;
  if (paths.empty()) return result;
  std::size_t size = 1;
  while (size < 2 * paths.size()) size *= 2;
  for (;; size *= 2) {
    for (std::uint64_t seed = 0; seed < 100000; ++seed) {
      std::vector<std::int32_t> slots(size, -1);
      bool clash = false;
      for (std::size_t i = 0; i < paths.size() && !clash; ++i) {
        std::int32_t& slot = slots[vellorin::config::asset_path_hash(seed, paths[i]) % size];
        clash = slot >= 0;
        slot = static_cast<std::int32_t>(i);
      }
      if (!clash) return {seed, std::move(slots)};
    }
  }
}

bool pack_assets(const fs::path& folder, const fs::path& output, const std::string& symbol) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("no folder " + folder.string());

  struct Asset {
    std::string path;
    Bytes plain;
    Bytes stored;
  };
  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto plain = read_file(it->path());
    if (!plain) return fail("cannot read " + it->path().string());
    assets.push_back(
        {"/" + it->path().lexically_relative(folder).generic_string(), std::move(*plain), {}});
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });

  std::vector<std::string> paths;
  for (Asset& asset : assets) {
    auto stored = brotli_compress(asset.plain);
    if (!stored) return fail("cannot compress " + asset.path);
    asset.stored = std::move(*stored);
    paths.push_back(asset.path);
  }
  const PerfectHash hash = perfect_hash(paths);

  std::ostringstream out;
  out << "// Generated by pack_assets from " << folder.generic_string() << "; do not edit.\n"
      << "#include \"config/packed_assets.h\"\n\n"
      << "namespace vellorin::config {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << ": " << assets[i].plain.size() << " bytes\n";
    write_byte_array(out, "kStored" + std::to_string(i), assets[i].stored);
  }

  out << "\nconstexpr platform::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << cpp_literal(assets[i].path) << ", {kStored" << i << ", "
        << assets[i].stored.size() << "}},\n";
  }
  if (assets.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconstexpr std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < hash.slots.size(); ++i)
    out << (i % 16 ? " " : "\n    ") << hash.slots[i] << ",";
  if (hash.slots.empty()) out << "-1";
  out << "\n};\n\nconstexpr std::string_view kGlobalScriptHashes[] = {\n";
  std::size_t script_count = 0;
  for (const Asset& asset : assets) {
    if (!ends_with(asset.path, ".js")) continue;
    out << "    " << cpp_literal(script_hash(asset.plain)) << ",  // " << asset.path << "\n";
    ++script_count;
  }
  if (script_count == 0) out << "    \"\",\n";
  // Every page's own list is empty: its scripts are all files of their own.
  out << "};\n\nconstexpr PageScriptHashes kPages[] = {\n";
  std::size_t page_count = 0;
  for (const Asset& asset : assets) {
    if (!ends_with(asset.path, ".html")) continue;
    out << "    {" << cpp_literal(asset.path) << ", {}},\n";
    ++page_count;
  }
  if (page_count == 0) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "extern const PackedAssets " << symbol << ";\n"
      << "constinit const PackedAssets " << symbol << "{\n"
      << "    std::span(kEntries, " << assets.size() << "),\n"
      << "    std::span(kSlots, " << hash.slots.size() << "),\n"
      << "    " << hash.seed << "u,\n"
      << "    std::span(kGlobalScriptHashes, " << script_count << "),\n"
      << "    std::span(kPages, " << page_count << "),\n"
      << "};\n\n}  // namespace vellorin::config\n";
  return write_if_changed(output, out.str());
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool pack_icon(const fs::path& icon, const fs::path& output, const std::string& symbol) {
  constexpr std::uint32_t side = 256;
  auto file = read_file(icon);
  if (!file) return fail("cannot read " + icon.string());
  const Bytes& ico = *file;
  if (ico.size() < 6 || le16(ico, 2) != 1) return fail(icon.string() + " is no icon file");
  const std::size_t count = le16(ico, 4);
  if (ico.size() < 6 + 16 * count) return fail(icon.string() + " is cut short");

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    if (ico[at] != 0 || ico[at + 1] != 0 || le16(ico, at + 6) != 32) continue;  // 0 means 256
    const std::size_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
    const std::size_t pixels_at = offset + 40;
    if (offset > ico.size() || size > ico.size() - offset || size < 40 + side * side * 4 ||
        le32(ico, offset) != 40 || le32(ico, offset + 4) != side ||
        le32(ico, offset + 8) != 2 * side || le16(ico, offset + 14) != 32 ||
        le32(ico, offset + 16) != 0) {
      return fail("the 256-pixel picture of " + icon.string() + " is no plain 32-bit bitmap");
    }
    // The bitmap holds BGRA rows from the bottom; the window wants RGBA from the top.
    Bytes rgba(side * side * 4);
    for (std::uint32_t y = 0; y < side; ++y) {
      const std::size_t from = pixels_at + static_cast<std::size_t>(side - 1 - y) * side * 4;
      for (std::uint32_t x = 0; x < side; ++x) {
        const std::size_t s = from + x * 4, d = (static_cast<std::size_t>(y) * side + x) * 4;
        rgba[d] = ico[s + 2];
        rgba[d + 1] = ico[s + 1];
        rgba[d + 2] = ico[s];
        rgba[d + 3] = ico[s + 3];
      }
    }
    std::ostringstream out;
    out << "// Generated by pack_assets from " << icon.filename().generic_string()
        << "; do not edit.\n#include <cstdint>\n#include <span>\n\n"
        << "namespace vellorin::config {\n\nnamespace {\n\n";
    write_byte_array(out, "kPixels", rgba);
    out << "\n}  // namespace\n\nextern const std::span<const std::uint8_t> " << symbol << ";\n"
        << "constinit const std::span<const std::uint8_t> " << symbol << "(kPixels);\n\n"
        << "}  // namespace vellorin::config\n";
    return write_if_changed(output, out.str());
  }
  return fail(icon.string() + " has no 256-pixel 32-bit picture");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pack_assets assets|icon <input> <out.cpp> <symbol>\n");
    return 2;
  }
  const std::string job = argv[1];
  if (job == "assets") return pack_assets(argv[2], argv[3], argv[4]) ? 0 : 1;
  if (job == "icon") return pack_icon(argv[2], argv[3], argv[4]) ? 0 : 1;
  std::fprintf(stderr, "pack_assets: unknown job %s\n", job.c_str());
  return 2;
}
