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

// Steps over one extended GUID at `pos` within `d`; nothing when invalid.
std::optional<std::size_t> skip_extended_guid(Bytes d, std::size_t pos) {
  if (pos >= d.size()) return std::nullopt;
  std::size_t n = extended_guid_size(d[pos]);
  if (n == 0 || !fits(d.size(), pos, n)) return std::nullopt;
  return pos + n;
}

// Reads a compact count no larger than |d| and steps over that many arrays
// of `guids_each` extended GUIDs.
std::optional<std::size_t> skip_guid_array(Bytes d, std::size_t pos, int guids_each) {
  auto count = read_compact_u64(d, pos);
  if (!count || count->value > d.size()) return std::nullopt;
  pos = count->next;
  for (std::uint64_t i = 0; i < count->value * guids_each; ++i) {
    auto next = skip_extended_guid(d, pos);
    if (!next) return std::nullopt;
    pos = *next;
  }
  return pos;
}

struct PackageScan {
  ParsedSection section;
  std::vector<std::uint64_t> declarations;  // partition ids of this data element
  std::uint64_t data_index = 0;

  void declare(Bytes d) {
    std::uint64_t partition = kNoPartition;
    if (!d.empty()) {
      auto after_guid = skip_extended_guid(d, 0);
      if (after_guid && *after_guid < d.size()) {
        if (auto id = read_compact_u64(d, *after_guid)) partition = id->value;
      }
    }
    if (partition == 1) ++section.objects_seen;
    declarations.push_back(partition);
  }

  void object_data(Bytes d) {
    const std::uint64_t k = data_index++;
    if (k >= declarations.size() || declarations[k] != 1 || d.empty()) return;
    auto pos = skip_guid_array(d, 0, 1);              // the object's extended GUIDs
    if (pos) pos = skip_guid_array(d, *pos, 2);       // its cell ids
    if (!pos) return;
    auto size = read_compact_u64(d, *pos);
    if (!size || !fits(d.size(), size->next, size->value)) return;
    auto found = parse_object_prop_set(d.subspan(size->next, static_cast<std::size_t>(size->value)));
    if (!found) return;
    found->title = keep_non_empty_title(std::move(found->title));
    record_text_object(section.text_objects, std::move(*found), false);
  }

  void blob(Bytes d) {
    if (d.empty()) return;
    auto size = read_compact_u64(d, 0);
    if (!size || !fits(d.size(), size->next, size->value)) return;
    Bytes content = d.subspan(size->next, static_cast<std::size_t>(size->value));
    if (auto signature = sniff_file_signature(content)) {
      if (section.attachments.size() >= kMaxAttachments) return;
      section.attachments.push_back(AttachmentBlob{
          std::vector<std::uint8_t>(content.begin(), content.end()), std::move(signature->kind),
          std::move(signature->extension), section.attachments.size() + 1});
    } else {
      if (section.catalogue.size() >= kMaxCatalogueEntries) return;
      CatalogueEntry entry;
      entry.index = section.catalogue.size() + 1;
      entry.size = size->value;
      section.catalogue.push_back(std::move(entry));
    }
  }

  void act(std::uint32_t type, Bytes d) {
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

std::optional<CompactU64> read_compact_u64(Bytes buffer, std::size_t position) {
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

Result<ParsedSection> open_onenote_package(Bytes bytes) {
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
  scan.section.is_table_of_contents = !is_one;
  scan.section.is_package = true;

  const std::size_t size = bytes.size();
  std::size_t pos = kHeaderSize;
  std::int64_t open = 0;  // 64 bits: end headers before the start may count far down
  bool start_seen = false;
  while (pos < size) {
    const std::uint8_t first = bytes[pos];
    const unsigned form = first & 0x3;
    if (form == 1 || form == 3) {  // end headers close the innermost compound
      const std::size_t length = form == 1 ? 1 : 2;
      if (!fits(size, pos, length)) break;
      --open;
      if (start_seen && open <= 0) break;  // the outermost object closed
      pos += length;
      continue;
    }
    bool compound = false;
    std::uint32_t type = 0;
    std::uint64_t length = 0;
    std::size_t data_start = 0;
    if (form == 0) {
      if (!fits(size, pos, 2)) break;
      const std::uint16_t h = load_u16le(bytes.data() + pos);
      compound = h & 0x4;
      type = (h >> 3) & 0x3F;
      length = h >> 9;
      data_start = pos + 2;
    } else {
      if (!fits(size, pos, 4)) break;
      const std::uint32_t h = load_u32le(bytes.data() + pos);
      compound = h & 0x4;
      type = (h >> 3) & 0x3FFF;
      length = h >> 17;
      data_start = pos + 4;
      if (length == 32767) {
        auto large = read_compact_u64(bytes, data_start);
        if (!large) break;
        length = large->value;
        data_start = large->next;
      }
    }
    if (!fits(size, data_start, length)) break;
    if (!start_seen && type != kPackagingStart) break;
    scan.act(type, bytes.subspan(data_start, static_cast<std::size_t>(length)));
    start_seen = true;
    if (compound && ++open > kMaxOpenCompounds) break;
    pos = data_start + static_cast<std::size_t>(length);
  }
  return std::move(scan.section);
}

Result<ParsedSection> open_onenote_file(Bytes bytes) {
  if (bytes.size() >= 64 && guid_at(bytes, 48, kPackagingFormatGuid)) {
    return open_onenote_package(bytes);
  }
  return open_revision_store(bytes);
}

}  // namespace vellorin::onestore
