#pragma once

#include <cstddef>

namespace vellorin::base {

// A large block of anonymous memory straight from the kernel, asking for
// transparent huge pages: millions of small texts kept in a few of these
// cost a fault per 2 MiB instead of one per 4 KiB and per heap allocation.
// The memory reads as zero until written. Throws std::bad_alloc when the
// kernel refuses, as operator new would.
class BigBlock {
 public:
  BigBlock() = default;
  explicit BigBlock(std::size_t size);
  BigBlock(BigBlock&& other) noexcept;
  BigBlock& operator=(BigBlock&& other) noexcept;
  BigBlock(const BigBlock&) = delete;
  BigBlock& operator=(const BigBlock&) = delete;
  ~BigBlock();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives the memory back now.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The size a block needs to hold `bytes`: a whole number of huge pages.
std::size_t big_block_size(std::size_t bytes);

}  // namespace vellorin::base
