#include "onestore/text_objects.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vellorin::onestore {

namespace {
constexpr std::size_t kSmallestBlock = std::size_t{2} << 20;
constexpr std::size_t kLargestBlock = std::size_t{32} << 20;
}  // namespace

char* TextObjects::room(std::size_t bytes) {
  if (texts_.empty() || texts_.back().block.size() - used_ < bytes) {
    // Blocks grow with what is held, so that a small section takes little
    // and a large one few blocks; what the last one had left goes unused.
    std::size_t held = 0;
    for (const TextBlock& t : texts_) held += t.block.size();
    const std::size_t size = std::max(bytes, std::clamp(held / 4, kSmallestBlock, kLargestBlock));
    if (!texts_.empty()) texts_.back().end_index = size_;
    texts_.push_back(TextBlock{base::BigBlock(size), 0});
    used_ = 0;
  }
  return texts_.back().block.data() + used_;
}

void TextObjects::add(std::size_t text_size, std::optional<std::size_t> title_size,
                      bool read_only) {
  const std::size_t bytes = text_size + title_size.value_or(0);
  char* const data = room(bytes);
  if (size_ / kRecordsPerBlock == records_.size()) {
    records_.emplace_back(kRecordsPerBlock * sizeof(Record));
  }
  Record* records = reinterpret_cast<Record*>(records_.back().data());
  records[size_ % kRecordsPerBlock] =
      Record{data, std::uint64_t{text_size} | (read_only ? kReadOnlyBit : 0),
             title_size ? std::uint64_t{*title_size} + 1 : 0};
  used_ += bytes;
  ++size_;
}

void TextObjects::push_back(std::string_view text, std::optional<std::string_view> title,
                            bool read_only) {
  const std::size_t title_size = title ? title->size() : 0;
  char* p = room(text.size() + title_size);
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  if (title_size > 0) std::memcpy(p + text.size(), title->data(), title_size);
  add(text.size(), title ? std::optional<std::size_t>(title_size) : std::nullopt, read_only);
}

void TextObjects::release_before(std::size_t index) {
  // The last text block is still being written, so it stays.
  while (released_texts_ + 1 < texts_.size() && texts_[released_texts_].end_index <= index) {
    texts_[released_texts_++].block.release();
  }
  while (released_records_ < records_.size() &&
         (released_records_ + 1) * kRecordsPerBlock <= index) {
    records_[released_records_++].release();
  }
}

TextObjects& TextObjects::operator=(TextObjects&& other) noexcept {
  if (this != &other) {
    texts_ = std::move(other.texts_);
    records_ = std::move(other.records_);
    used_ = std::exchange(other.used_, 0);
    size_ = std::exchange(other.size_, 0);
    released_texts_ = std::exchange(other.released_texts_, 0);
    released_records_ = std::exchange(other.released_records_, 0);
    other.texts_.clear();
    other.records_.clear();
  }
  return *this;
}

void TextObjects::clear() { *this = TextObjects(); }

}  // namespace vellorin::onestore
