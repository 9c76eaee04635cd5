#include "onestore/packaged_section.h"

#include <array>
#include <cstring>
#include <vector>

#include "onestore/file_signature.h"
#include "onestore/guids.h"
#include "onestore/property_set.h"
#include "onestore/revision_store.h"
#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

constexpr std::size_t kHeaderSize = 68;
constexpr std::uint64_t kNoPartition = ~0ull;

// Stream object types acted on.
enum : std::uint32_t {
  kDataElement = 0x01,
  kObjectDataBlob = 0x02,
  kBlobDataDeclaration = 0x05,
  kObjectData = 0x16,
  kObjectDataExcluded = 0x17,
  kObjectDeclare = 0x18,
  kBlobReference = 0x1C,
  kPackagingStart = 0x7A,
};

// Size of the extended GUID that starts with `first`, or 0 when not valid.
std::size_t extended_guid_size(std::uint8_t first) {
  if (first == 0x00) return 1;
  if ((first & 0x07) == 0x04) return 17;
  if ((first & 0x3F) == 0x20) return 18;
  if ((first & 0x7F) == 0x40) return 19;
  if (first == 0x80) return 21;
  return 0;
}

// Reads a compact unsigned 64-bit integer at the reader's position.
std::optional<std::uint64_t> read_compact(ByteReader& r) {
  const auto compact = read_compact_u64(r.whole(), r.position());
  if (!compact) return std::nullopt;
  r.seek(compact->next);
  return compact->value;
}

// Steps over one extended GUID; false when it is not valid or runs past.
bool skip_extended_guid(ByteReader& r) {
  const auto first = r.peek_u8();
  if (!first) return false;
  const std::size_t n = extended_guid_size(*first);
  return n != 0 && r.skip(n);
}

// Reads a compact count no larger than the whole data and steps over that
// many groups of `guids_each` extended GUIDs.
bool skip_guid_array(ByteReader& r, int guids_each) {
  const auto count = read_compact(r);
  if (!count || *count > r.size()) return false;
  for (std::uint64_t i = 0; i < *count * guids_each; ++i) {
    if (!skip_extended_guid(r)) return false;
  }
  return true;
}

// The bytes of a compact size followed by that many bytes.
std::optional<ByteView> read_sized_bytes(ByteReader& r) {
  const auto size = read_compact(r);
  if (!size) return std::nullopt;
  return r.read_bytes(*size);
}

struct PackageScan {
  ParsedSection section;
  std::shared_ptr<const void> keep_alive;   // when set, blobs view the input
  std::vector<std::uint64_t> declarations;  // partition ids of this data element
  std::uint64_t data_index = 0;
  PropertyTexts found;  // reused for every object

  void declare(ByteView d) {
    std::uint64_t partition = kNoPartition;
    ByteReader r(d);
    // The object's extended GUID, then its partition id.
    if (skip_extended_guid(r) && !r.at_end()) {
      if (auto id = read_compact(r)) partition = *id;
    }
    if (partition == 1) ++section.objects_seen;
    declarations.push_back(partition);
  }

  void object_data(ByteView d) {
    const std::uint64_t k = data_index++;
    if (k >= declarations.size() || declarations[k] != 1 || d.empty()) return;
    ByteReader r(d);
    // The object's extended GUIDs, its cell ids, then its property set.
    if (!skip_guid_array(r, 1) || !skip_guid_array(r, 2)) return;
    const auto prop_set = read_sized_bytes(r);
    if (!prop_set) return;
    collect_object_prop_set(*prop_set, found);
    record_text_object(section.text_objects, found, false);
  }

  void blob(ByteView d) {
    ByteReader r(d);
    const auto found = read_sized_bytes(r);
    if (!found) return;
    const ByteView content = *found;
    if (auto signature = sniff_file_signature(content)) {
      if (section.attachments.size() >= kMaxAttachments) return;
      section.attachments.push_back(AttachmentBlob{
          keep_alive ? BlobBytes(content, keep_alive)
                     : BlobBytes(std::vector<std::uint8_t>(content.begin(), content.end())),
          std::move(signature->kind), std::move(signature->extension),
          section.attachments.size() + 1});
    } else {
      if (section.catalogue.size() >= kMaxCatalogueEntries) return;
      CatalogueEntry entry;
      entry.index = section.catalogue.size() + 1;
      entry.size = content.size();
      section.catalogue.push_back(std::move(entry));
    }
  }

  void act(std::uint32_t type, ByteView d) {
    switch (type) {
      case kDataElement:
        declarations.clear();
        data_index = 0;
        break;
      case kBlobDataDeclaration:
        declarations.push_back(kNoPartition);
        break;
      case kObjectDeclare:
        declare(d);
        break;
      case kObjectData:
        object_data(d);
        break;
      case kObjectDataExcluded:
      case kBlobReference:  // answers a BLOB declaration: keeps the matching in step
        ++data_index;
        break;
      case kObjectDataBlob:
        blob(d);
        break;
      default:
        break;
    }
  }
};

}  // namespace

std::optional<CompactU64> read_compact_u64(ByteView buffer, std::size_t position) {
  if (position >= buffer.size()) return std::nullopt;
  const std::uint8_t first = buffer[position];
  if (first == 0x00) return CompactU64{0, position + 1};
  if (first == 0x80) {
    if (!fits(buffer.size(), position + 1, 8)) return std::nullopt;
    return CompactU64{load_u64le(buffer.data() + position + 1), position + 9};
  }
  // The lowest set bit (0 to 6) gives the width: bit k means k + 1 bytes.
  unsigned width = 1;
  while (!(first & (1u << (width - 1)))) ++width;
  if (!fits(buffer.size(), position, width)) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(buffer[position + i]) << (8 * i);
  }
  return CompactU64{value >> width, position + width};
}

Result<ParsedSection> open_onenote_package(ByteView bytes, std::shared_ptr<const void> keep_alive) {
  if (bytes.size() < kHeaderSize) {
    return fail("file is too small to hold a OneNote packaging header");
  }
  if (!guid_at(bytes, 48, kPackagingFormatGuid)) {
    return fail("not a OneNote packaging file — the format GUID does not match [MS-ONESTORE] §2.8");
  }
  const bool is_one = guid_at(bytes, 0, kOneFileTypeGuid);
  if (!is_one && !guid_at(bytes, 0, kOnetoc2FileTypeGuid)) {
    return fail("unrecognised OneNote file-type GUID in the packaging header");
  }

  PackageScan scan;
  scan.keep_alive = std::move(keep_alive);
  scan.section.is_table_of_contents = !is_one;
  scan.section.is_package = true;

  ByteReader r(bytes);
  r.seek(kHeaderSize);
  std::int64_t open = 0;  // 64 bits: end headers before the start may count far down
  bool start_seen = false;
  while (!r.at_end()) {
    const unsigned form = *r.peek_u8() & 0x3;
    if (form == 1 || form == 3) {  // end headers close the innermost compound
      if (!r.skip(form == 1 ? 1 : 2)) break;
      --open;
      if (start_seen && open <= 0) break;  // the outermost object closed
      continue;
    }
    bool compound = false;
    std::uint32_t type = 0;
    std::uint64_t length = 0;
    if (form == 0) {
      const auto h = r.read_u16le();
      if (!h) break;
      compound = *h & 0x4;
      type = (*h >> 3) & 0x3F;
      length = *h >> 9;
    } else {
      const auto h = r.read_u32le();
      if (!h) break;
      compound = *h & 0x4;
      type = (*h >> 3) & 0x3FFF;
      length = *h >> 17;
      if (length == 32767) {  // the real length follows as a compact integer
        const auto large = read_compact(r);
        if (!large) break;
        length = *large;
      }
    }
    const auto data = r.read_bytes(length);
    if (!data) break;
    if (!start_seen && type != kPackagingStart) break;
    scan.act(type, *data);
    start_seen = true;
    if (compound && ++open > kMaxOpenCompounds) break;
  }
  return std::move(scan.section);
}

Result<ParsedSection> open_onenote_file(ByteView bytes, std::shared_ptr<const void> keep_alive,
                                        const ForgetRead& forget_read) {
  if (bytes.size() >= 64 && guid_at(bytes, 48, kPackagingFormatGuid)) {
    return open_onenote_package(bytes, std::move(keep_alive));
  }
  return open_revision_store(bytes, forget_read);
}

Result<ParsedSection> open_onenote_file(ByteView bytes) {
  return open_onenote_file(bytes, nullptr);
}

Result<ParsedSection> open_onenote_package(ByteView bytes) {
  return open_onenote_package(bytes, nullptr);
}

}  // namespace vellorin::onestore
