/*
 * Keeps each object's text and title back to back in text blocks, with a fixed-size record (data
 * pointer, sizes, read-only bit) for each object in huge-page record blocks of kRecordsPerBlock
 * records. An object comes in through push_back, which copies, or by writing at room and then
 * calling add. block_ends_ marks where each text block's objects end, so release_before can free
 * whole blocks of both kinds.
 */
#include "onestore/text_objects.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vellorin::onestore {

char* TextObjects::room(std::size_t bytes) { return texts_.room(bytes); }

void TextObjects::add(std::size_t text_size, std::optional<std::size_t> title_size,
                      bool read_only) {
  const char* const data = texts_.keep(text_size + title_size.value_or(0)).data();
  while (block_ends_.size() + 1 < texts_.block_count()) block_ends_.push_back(size_);
  // Released record blocks stay in records_, so its size still counts every block ever made and
  // the index arithmetic holds.
  if (size_ / kRecordsPerBlock == records_.size()) {
    records_.emplace_back(kRecordsPerBlock * sizeof(Record));
  }
  Record* records = reinterpret_cast<Record*>(records_.back().data());
  records[size_ % kRecordsPerBlock] =
      Record{data, std::uint64_t{text_size} | (read_only ? kReadOnlyBit : 0),
             title_size ? std::uint64_t{*title_size} + 1 : 0};
  ++size_;
  if (title_size) ++titled_;
}

void TextObjects::push_back(std::string_view text, std::optional<std::string_view> title,
                            bool read_only) {
  const std::size_t title_size = title ? title->size() : 0;
  char* p = texts_.room(text.size() + title_size);
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  if (title_size > 0) std::memcpy(p + text.size(), title->data(), title_size);
  add(text.size(), title ? std::optional<std::size_t>(title_size) : std::nullopt, read_only);
}

void TextObjects::release_before(std::size_t index, std::vector<base::HugePageBlock>* spare) {
  std::size_t blocks = 0;
  while (blocks < block_ends_.size() && block_ends_[blocks] <= index) ++blocks;
  texts_.release_blocks_before(blocks, spare);
  while (released_records_ < records_.size() &&
         (released_records_ + 1) * kRecordsPerBlock <= index) {
    base::HugePageBlock& block = records_[released_records_++];
    if (spare != nullptr) {
      spare->push_back(std::move(block));
    } else {
      block.release();
    }
  }
}

TextObjects& TextObjects::operator=(TextObjects&& other) noexcept {
  if (this != &other) {
    // exchange leaves other empty and still usable.
    texts_ = std::exchange(other.texts_, {});
    block_ends_ = std::exchange(other.block_ends_, {});
    records_ = std::exchange(other.records_, {});
    size_ = std::exchange(other.size_, 0);
    released_records_ = std::exchange(other.released_records_, 0);
    titled_ = std::exchange(other.titled_, 0);
  }
  return *this;
}

void TextObjects::clear() { *this = TextObjects(); }

}  // namespace vellorin::onestore
