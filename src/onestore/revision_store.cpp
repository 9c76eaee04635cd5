#include "onestore/revision_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/huge_page_block.h"
#include "onestore/guids.h"
#include "onestore/property_set.h"
#include "onestore/read_stretches.h"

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

// The fragments a walk has read, so that none is read twice. A fragment is
// only recorded once its magic has been found at its stp, and the magic
// cannot overlap a copy of itself (its first byte occurs nowhere else in
// it), so no two recorded fragments start in the same 8-byte window of the
// file unless they share their stp. One bit per window then tells a new
// fragment from one that may have been read, without hashing or allocating
// per fragment; only a window met twice (a reference cycle, or one stp read
// with two sizes) needs the exact pairs, which are kept in a list until then.
class VisitedFragments {
 public:
  explicit VisitedFragments(std::uint64_t file_size) : file_size_(file_size) {}

  // Records (stp, cb); false when it was recorded before. The caller has
  // checked that the fragment lies in the file and begins with the magic.
  bool insert(std::uint64_t stp, std::uint64_t cb) {
    // One bit for each window, in whole 64-bit words.
    if (windows_.data() == nullptr) windows_ = base::HugePageBlock((file_size_ / 8 / 64 + 1) * 8);
    auto* const word = reinterpret_cast<std::uint64_t*>(windows_.data()) + stp / 512;
    const std::uint64_t bit = std::uint64_t{1} << (stp / 8 % 64);
    const bool window_seen = (*word & bit) != 0;
    *word |= bit;
    if (!exact_.empty() || window_seen) {
      if (exact_.empty()) {
        for (std::size_t i = 0; i < read_count_; ++i) exact_.insert(read_at(i));
        read_.clear();
        read_count_ = 0;
      }
      return exact_.insert(FragmentRef{stp, cb}).second;
    }
    // In huge-page blocks that never move: a growing vector would copy them
    // all again and again, into fresh memory each time, and fresh memory a
    // small page at a time costs a fault per page.
    if (read_count_ == read_.size() * kReadPerBlock)
      read_.emplace_back(kReadPerBlock * sizeof(FragmentRef));
    read_at(read_count_++) = FragmentRef{stp, cb};
    return true;
  }

 private:
  FragmentRef& read_at(std::size_t i) {
    return reinterpret_cast<FragmentRef*>(read_[i / kReadPerBlock].data())[i % kReadPerBlock];
  }

  std::uint64_t file_size_;
  base::HugePageBlock windows_;  // reads as zero until written
  static constexpr std::size_t kReadPerBlock = (std::size_t{2} << 20) / sizeof(FragmentRef);
  std::vector<base::HugePageBlock> read_;
  std::size_t read_count_ = 0;
  std::unordered_set<FragmentRef, FragmentRefHash> exact_;
};

struct FileNodeWalker {
  explicit FileNodeWalker(ByteView bytes) : file(bytes), visited(bytes.size()) {}

  ByteView file;
  TextObjects text_objects;
  PropertyTexts found;  // reused for every object
  VisitedFragments visited;
  std::uint64_t objects_seen = 0;
  std::uint64_t node_budget = kNodeBudget;
  const ForgetRead* forget_read = nullptr;
  std::uint64_t read_since_forget = 0;
  ReadStretches read;  // since the last forget_read
  bool password_protected = false;
  std::uint64_t prefetched_to = 0;  // see prefetch_ahead
};

// The chunk reference that follows a node's header, widened to 64 bits, or
// nothing when its bytes do not fit the node. `node` is the whole node.
std::optional<FragmentRef> read_chunk_reference(ByteView node, std::uint32_t header) {
  ByteReader r(node);
  r.skip(4);  // the header
  std::optional<std::uint64_t> stp;
  switch ((header >> 23) & 0x3) {  // StpFormat
    case 0:
      stp = r.read_u64le();
      break;
    case 1:
      stp = r.read_u32le();
      break;
    case 2:
      if (auto v = r.read_u16le()) stp = std::uint64_t{*v} * 8;
      break;
    case 3:
      if (auto v = r.read_u32le()) stp = std::uint64_t{*v} * 8;
      break;
  }
  std::optional<std::uint64_t> cb;
  switch ((header >> 25) & 0x3) {  // CbFormat
    case 0:
      cb = r.read_u32le();
      break;
    case 1:
      cb = r.read_u64le();
      break;
    case 2:
      if (auto v = r.read_u8()) cb = std::uint64_t{*v} * 8;
      break;
    case 3:
      if (auto v = r.read_u16le()) cb = std::uint64_t{*v} * 8;
      break;
  }
  if (!stp || !cb) return std::nullopt;
  return FragmentRef{*stp, *cb};
}

// Notes that the `cb` bytes at `stp` (which lie in the file) are read.
void note_read(FileNodeWalker& walker, std::uint64_t stp, std::uint64_t cb) {
  if (walker.forget_read == nullptr || !*walker.forget_read) return;
  walker.read.add(stp, stp + cb);
  walker.read_since_forget += cb;
  if (walker.read_since_forget < kForgetReadEvery) return;
  (*walker.forget_read)(walker.read.stretches());
  walker.read_since_forget = 0;
  walker.read.clear();
}

bool is_absent(const FragmentRef& r) { return r.stp == kNone || r.cb == 0; }

// A walk reads most files roughly from front to back, a fragment or object
// at a time and going back and forth within a short stretch, so the
// processor's own prefetching keeps missing: the wait on memory at every
// fragment and object was most of the walk's time. This asks for the bytes
// a little ahead of `offset` (which lies in the file), each line once while
// the walk moves forward, and starts again where a jump goes far back. Only
// a hint: a prefetch never faults.
constexpr std::uint64_t kPrefetchAhead = std::uint64_t{16} << 10;
constexpr std::uint64_t kCacheLine = 64;

void prefetch_ahead(FileNodeWalker& walker, std::uint64_t offset) {
  const std::uint64_t size = walker.file.size();
  std::uint64_t from = walker.prefetched_to;
  if (offset > from || offset + 2 * kPrefetchAhead < from) from = offset;
  const std::uint64_t to = std::min(size, offset + kPrefetchAhead);
  if (from >= to) return;
  for (std::uint64_t at = from / kCacheLine * kCacheLine; at < to; at += kCacheLine) {
    __builtin_prefetch(walker.file.data() + static_cast<std::size_t>(at));
  }
  walker.prefetched_to = to;
}

void walk_file_node_list(FileNodeWalker& walker, std::uint64_t stp, std::uint64_t cb,
                         unsigned depth);

void act_on_node(FileNodeWalker& walker, ByteView node, std::uint32_t header, unsigned depth) {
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
      auto ref = read_chunk_reference(node, header);
      if (!ref || is_absent(*ref) || !fits(walker.file.size(), ref->stp, ref->cb)) return;
      prefetch_ahead(walker, ref->stp);
      note_read(walker, ref->stp, ref->cb);
      collect_object_prop_set(walker.file.subspan(static_cast<std::size_t>(ref->stp),
                                                  static_cast<std::size_t>(ref->cb)),
                              walker.found);
      record_text_object(walker.text_objects, walker.found, id == 0x0C4 || id == 0x0C5);
      return;
    }
    case 0x008:
    case 0x010:
    case 0x0B0: {  // references to child file node lists
      if (base_type != 2) return;
      auto ref = read_chunk_reference(node, header);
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
    // A fragment that is not in the file or lacks its magic ends the list
    // whenever it is met, so only the fragments that pass need recording.
    if (!fits(file_size, stp, cb) || cb < 16) return;
    prefetch_ahead(walker, stp);
    const ByteView fragment =
        walker.file.subspan(static_cast<std::size_t>(stp), static_cast<std::size_t>(cb));
    if (load_u64le(fragment.data()) != kFragmentMagic || cb < 20) return;
    if (!walker.visited.insert(stp, cb)) return;
    --allowance;
    note_read(walker, stp, cb);

    // The node records lie between the 16-byte fragment header and the
    // 20 bytes of nextFragment and footer.
    const std::size_t node_area = cb >= 36 ? static_cast<std::size_t>(cb - 36) : 0;
    ByteReader nodes(fragment.subspan(16, node_area));
    while (nodes.remaining() >= 4) {
      if (walker.node_budget == 0) break;
      --walker.node_budget;
      const std::uint32_t header = *nodes.peek_u32le();
      const std::uint32_t id = header & 0x3FF;
      const std::uint32_t node_size = (header >> 10) & 0x1FFF;
      if (id == 0x0FF || node_size < 4) break;
      const auto node = nodes.read_bytes(node_size);
      if (!node) break;  // runs past the node area
      act_on_node(walker, *node, header, depth);
    }

    const std::uint64_t next_stp = load_u64le(fragment.data() + cb - 20);
    const std::uint64_t next_cb = load_u32le(fragment.data() + cb - 12);
    if (next_stp == kNone || next_cb == 0) return;
    stp = next_stp;
    cb = next_cb;
  }
}

}  // namespace

Result<ParsedSection> open_revision_store(ByteView bytes, const ForgetRead& forget_read) {
  if (bytes.size() < kHeaderSize) {
    return fail("file is too small to be a OneNote revision store (need a 1024-byte header)");
  }
  if (!guid_at(bytes, 48, kRevisionStoreFormatGuid)) {
    return fail("not a OneNote revision store — the file-format GUID does not match [MS-ONESTORE]");
  }
  bool table_of_contents = false;
  if (guid_at(bytes, 0, kOnetoc2FileTypeGuid)) {
    table_of_contents = true;
  } else if (!guid_at(bytes, 0, kOneFileTypeGuid)) {
    return fail("unrecognised OneNote file-type GUID in the header");
  }

  FileNodeWalker walker(bytes);
  walker.forget_read = &forget_read;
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
