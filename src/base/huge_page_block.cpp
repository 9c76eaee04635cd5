/*
 * Gets large anonymous mappings from the kernel, aligned to 2 MiB huge pages, and packs texts into
 * them. HugePageBlock owns one mapping and unmaps it on release, move-assignment or destruction.
 * TextBlocks keeps a list of blocks and hands out room at the end of the last one. It starts a new
 * block when the last one is too full. Blocks it gives up can pass to another TextBlocks through
 * reuse, so their pages are already faulted in.
 */
#include "base/huge_page_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace vellorin::base {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargestBlock = std::size_t{32} << 20;
}  // namespace

std::size_t huge_page_block_size(std::size_t bytes) {
  // Checked before rounding up, so bytes + kHugePage - 1 cannot wrap. For example, 0 bytes gives 2
  // MiB and 5 MiB gives 6 MiB.
  if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
  return bytes == 0 ? kHugePage : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void advise_huge_pages(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  if (size > UINTPTR_MAX - start) return;
  // Only whole huge pages are advised, because the start rounds up and the end rounds down. Start
  // 3 MiB with size 6 MiB advises [4 MiB, 8 MiB), and a range inside one huge page advises
  // nothing.
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (start + size) / kHugePage * kHugePage;
  if (first < last) {
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

HugePageBlock::HugePageBlock(std::size_t size) : size_(huge_page_block_size(size)) {
  // Mapped a huge page larger and trimmed to a huge-page boundary, since
  // only aligned stretches can be huge pages.
  if (size_ > SIZE_MAX - kHugePage) throw std::bad_alloc();
  const std::size_t mapped = size_ + kHugePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(p);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  // head is the distance to the next 2 MiB boundary, or 0 when already aligned. An address 0.5 MiB
  // past a boundary gives head 1.5 MiB, and the tail unmapped after the block is the remaining 0.5
  // MiB.
  const std::size_t head = (kHugePage - address % kHugePage) % kHugePage;
  if (head > 0) ::munmap(start, head);
  ::munmap(start + head + size_, kHugePage - head);
  data_ = start + head;
  // Only a hint: without huge pages the block still works, a page at a time.
  (void)::madvise(data_, size_, MADV_HUGEPAGE);
}

HugePageBlock::HugePageBlock(HugePageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HugePageBlock& HugePageBlock::operator=(HugePageBlock&& other) noexcept {
  if (this != &other) {
    // Drops this block's own mapping first. The self check keeps a self-move from unmapping the
    // memory it would then keep.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HugePageBlock::~HugePageBlock() { release(); }

void HugePageBlock::release() {
  // Nulling afterwards makes a second release, or the destructor after one, do nothing.
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

char* TextBlocks::room(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().size() - used_ < bytes) {
    // New blocks grow with a quarter of all bytes held, between 2 MiB and 32 MiB, and are never
    // smaller than the request. Holding 40 MiB gives 10 MiB blocks.
    const std::size_t size = std::max(bytes, std::clamp(held_ / 4, kHugePage, kLargestBlock));
    while (!spare_.empty() && spare_.back().size() < bytes) spare_.pop_back();
    // Spares too small for the request were popped above and so unmapped. A reused spare may be
    // smaller than size but always fits bytes.
    if (!spare_.empty()) {
      blocks_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    } else {
      blocks_.emplace_back(size);
    }
    // held_ counts reused blocks too, so they also raise the size of later blocks.
    held_ += blocks_.back().size();
    used_ = 0;
  }
  return blocks_.back().data() + used_;
}

std::string_view TextBlocks::keep(std::size_t bytes) {
  // When room was just called with at least bytes, this room call returns the same start, since
  // the last block still has that much left.
  const char* const start = room(bytes);
  used_ += bytes;
  return {start, bytes};
}

std::string_view TextBlocks::append(std::string_view text) {
  char* const start = room(text.size());
  // The copy comes before keep so the text lands in the room that keep then claims. The empty
  // check avoids handing memcpy a possibly null data pointer.
  if (!text.empty()) std::memcpy(start, text.data(), text.size());
  return keep(text.size());
}

void TextBlocks::release_blocks_before(std::size_t count, std::vector<HugePageBlock>* spare) {
  // released_ carries over between calls, so a later call continues where the last one stopped.
  // Released entries stay in blocks_ as empty blocks, keeping block_count and the indices
  // unchanged.
  for (; released_ < count && released_ + 1 < blocks_.size(); ++released_) {
    if (spare != nullptr) {
      spare->push_back(std::move(blocks_[released_]));
    } else {
      blocks_[released_].release();
    }
  }
}

void TextBlocks::reuse(std::vector<HugePageBlock>& spare) {
  for (HugePageBlock& block : spare) {
    // Empty blocks, such as moved-from or released ones, are dropped. The caller's vector is left
    // empty either way.
    if (block.size() > 0) spare_.push_back(std::move(block));
  }
  spare.clear();
}

}  // namespace vellorin::base
