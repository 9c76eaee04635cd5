#include "onestore/revision_store.h"

#include <array>
#include <cstring>
#include <unordered_set>

#include "onestore/guids.h"
#include "onestore/property_set.h"

namespace vellorin::onestore {
namespace {


constexpr std::size_t kHeaderSize = 1024;
constexpr std::uint64_t kFragmentMagic = 0xA4567AB1F5F7F4C4ull;
constexpr std::uint64_t kNone = ~0ull;

struct FragmentRef {
  std::uint64_t stp;
  std::uint64_t cb;
  bool operator==(const FragmentRef&) const = default;
};

struct FragmentRefHash {
  std::size_t operator()(const FragmentRef& r) const {
    return std::hash<std::uint64_t>()(r.stp * 0x9E3779B97F4A7C15ull ^ r.cb);
  }
};

struct FileNodeWalker {
  Bytes file;
  std::vector<TextObject> text_objects;
  std::unordered_set<FragmentRef, FragmentRefHash> visited;
  std::uint64_t objects_seen = 0;
  std::uint64_t node_budget = kNodeBudget;
  bool password_protected = false;
};

// The chunk reference that follows a node header, widened to 64 bits, or
// nothing when its bytes do not fit the node.
std::optional<FragmentRef> read_chunk_reference(const std::uint8_t* node, std::uint32_t header,
                                                std::uint32_t node_size) {
  const unsigned stp_format = (header >> 23) & 0x3;
  const unsigned cb_format = (header >> 25) & 0x3;
  static constexpr unsigned kStpBytes[] = {8, 4, 2, 4};
  static constexpr unsigned kCbBytes[] = {4, 8, 1, 2};
  const unsigned stp_bytes = kStpBytes[stp_format];
  const unsigned cb_bytes = kCbBytes[cb_format];
  if (node_size < 4 || stp_bytes + cb_bytes > node_size - 4) return std::nullopt;

  const std::uint8_t* p = node + 4;
  std::uint64_t stp = 0;
  switch (stp_format) {
    case 0: stp = load_u64le(p); break;
    case 1: stp = load_u32le(p); break;
    case 2: stp = static_cast<std::uint64_t>(load_u16le(p)) * 8; break;
    case 3: stp = static_cast<std::uint64_t>(load_u32le(p)) * 8; break;
  }
  p += stp_bytes;
  std::uint64_t cb = 0;
  switch (cb_format) {
    case 0: cb = load_u32le(p); break;
    case 1: cb = load_u64le(p); break;
    case 2: cb = static_cast<std::uint64_t>(p[0]) * 8; break;
    case 3: cb = static_cast<std::uint64_t>(load_u16le(p)) * 8; break;
  }
  return FragmentRef{stp, cb};
}

bool is_absent(const FragmentRef& r) { return r.stp == kNone || r.cb == 0; }

void walk_file_node_list(FileNodeWalker& walker, std::uint64_t stp, std::uint64_t cb,
                         unsigned depth);

void act_on_node(FileNodeWalker& walker, const std::uint8_t* node, std::uint32_t header,
                 std::uint32_t node_size, unsigned depth) {
  const std::uint32_t id = header & 0x3FF;
  const std::uint32_t base_type = (header >> 27) & 0xF;
  switch (id) {
    case 0x07C:  // ObjectDataEncryptionKeyV2FNDX: never decoded, only noted
      walker.password_protected = true;
      return;
    case 0x0A4:
    case 0x0A5:
    case 0x0C4:
    case 0x0C5: {  // object declarations
      ++walker.objects_seen;
      if (base_type != 1) return;
      auto ref = read_chunk_reference(node, header, node_size);
      if (!ref || is_absent(*ref) || !fits(walker.file.size(), ref->stp, ref->cb)) return;
      auto found = parse_object_prop_set(walker.file.subspan(static_cast<std::size_t>(ref->stp),
                                                             static_cast<std::size_t>(ref->cb)));
      if (found) {
        record_text_object(walker.text_objects, std::move(*found), id == 0x0C4 || id == 0x0C5);
      }
      return;
    }
    case 0x008:
    case 0x010:
    case 0x0B0: {  // references to child file node lists
      if (base_type != 2) return;
      auto ref = read_chunk_reference(node, header, node_size);
      if (!ref || is_absent(*ref)) return;
      walk_file_node_list(walker, ref->stp, ref->cb, depth + 1);
      return;
    }
    default:
      return;
  }
}

void walk_file_node_list(FileNodeWalker& walker, std::uint64_t stp, std::uint64_t cb,
                         unsigned depth) {
  if (depth > kMaxListDepth) return;
  std::uint64_t allowance = kFragmentsPerList;
  const std::uint64_t file_size = walker.file.size();
  for (;;) {
    if (walker.node_budget == 0 || allowance == 0) return;
    if (!walker.visited.insert(FragmentRef{stp, cb}).second) return;
    if (!fits(file_size, stp, cb) || cb < 16) return;
    const std::uint8_t* fragment = walker.file.data() + stp;
    if (load_u64le(fragment) != kFragmentMagic || cb < 20) return;
    --allowance;

    const std::uint64_t nodes_end = cb - 20;
    for (std::uint64_t offset = 16; offset + 4 <= nodes_end;) {
      if (walker.node_budget == 0) break;
      --walker.node_budget;
      const std::uint32_t header = load_u32le(fragment + offset);
      const std::uint32_t id = header & 0x3FF;
      const std::uint32_t node_size = (header >> 10) & 0x1FFF;
      if (id == 0x0FF || node_size < 4 || offset + node_size > nodes_end) break;
      act_on_node(walker, fragment + offset, header, node_size, depth);
      offset += node_size;
    }

    const std::uint64_t next_stp = load_u64le(fragment + cb - 20);
    const std::uint64_t next_cb = load_u32le(fragment + cb - 12);
    if (next_stp == kNone || next_cb == 0) return;
    stp = next_stp;
    cb = next_cb;
  }
}

}  // namespace

Result<ParsedSection> open_revision_store(Bytes bytes) {
  if (bytes.size() < kHeaderSize) {
    return fail("file is too small to be a OneNote revision store (need a 1024-byte header)");
  }
  if (!guid_at(bytes, 48, kRevisionStoreFormatGuid)) {
    return fail(
        "not a OneNote revision store — the file-format GUID does not match [MS-ONESTORE]");
  }
  bool table_of_contents = false;
  if (guid_at(bytes, 0, kOnetoc2FileTypeGuid)) {
    table_of_contents = true;
  } else if (!guid_at(bytes, 0, kOneFileTypeGuid)) {
    return fail("unrecognised OneNote file-type GUID in the header");
  }

  FileNodeWalker walker;
  walker.file = bytes;
  const std::uint64_t root_stp = load_u64le(bytes.data() + 172);
  const std::uint64_t root_cb = load_u32le(bytes.data() + 180);
  if (root_stp != kNone && root_cb != 0) walk_file_node_list(walker, root_stp, root_cb, 0);

  ParsedSection section;
  section.text_objects = std::move(walker.text_objects);
  section.objects_seen = walker.objects_seen;
  section.is_table_of_contents = table_of_contents;
  section.is_package = false;
  section.has_password_protected_content = walker.password_protected;
  return section;
}

}  // namespace vellorin::onestore
