#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vellorin::base {

// A large block of anonymous memory straight from the kernel, asking for
// transparent huge pages: millions of small texts kept in a few of these
// cost a fault per 2 MiB instead of one per 4 KiB and per heap allocation.
// The memory reads as zero until written. Throws std::bad_alloc when the
// kernel refuses, as operator new would.
class HugePageBlock {
 public:
  HugePageBlock() = default;
  explicit HugePageBlock(std::size_t size);
  HugePageBlock(HugePageBlock&& other) noexcept;
  HugePageBlock& operator=(HugePageBlock&& other) noexcept;
  HugePageBlock(const HugePageBlock&) = delete;
  HugePageBlock& operator=(const HugePageBlock&) = delete;
  ~HugePageBlock();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives the memory back now.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Asks for transparent huge pages for the whole huge pages that lie inside
// [data, data + size), such as a big container's storage before it is first
// written: a fault per 2 MiB then rather than one per 4 KiB. Only a hint.
void advise_huge_pages(const void* data, std::size_t size);

// The size a block needs to hold `bytes`: a whole number of huge pages.
std::size_t huge_page_block_size(std::size_t bytes);

// Texts written one after another into big blocks, where they never move.
// Blocks grow with what is held, so that a few texts take little and
// millions few blocks.
class TextBlocks {
 public:
  // Room for at least `bytes` after what is kept; nothing is kept until
  // `keep`. When the last block has too little left, a new one begins and
  // the rest of the old one goes unused.
  char* room(std::size_t bytes);
  // Keeps the `bytes` written at the last `room`.
  std::string_view keep(std::size_t bytes);
  // Keeps a copy.
  std::string_view append(std::string_view text);

  std::size_t block_count() const { return blocks_.size(); }
  // Gives back the first `count` blocks, but never the last one; what they
  // held must not be looked at again. With `spare` they go there, to be
  // reused, rather than to the kernel.
  void release_blocks_before(std::size_t count, std::vector<HugePageBlock>* spare = nullptr);

  // Takes blocks to fill before new ones are made: memory already in use
  // costs no page faults, and fresh memory is most of the cost of writing
  // millions of texts.
  void reuse(std::vector<HugePageBlock>& spare);
  // Gives back the blocks taken for reuse that were not needed.
  void drop_spare() { spare_.clear(); }

 private:
  std::vector<HugePageBlock> blocks_;
  std::vector<HugePageBlock> spare_;
  std::size_t used_ = 0;  // bytes kept in the last block
  std::size_t held_ = 0;  // bytes of all blocks made
  std::size_t released_ = 0;
};

}  // namespace vellorin::base
