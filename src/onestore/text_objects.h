#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/huge_page_block.h"

namespace vellorin::onestore {

// One object whose property set gave text or a title, as views into the
// TextObjects that hold it. As the readers record them, `text` or `title` is
// non-empty after trimming Unicode white space.
struct TextObject {
  std::string_view text;                  // as decoded, not trimmed
  std::optional<std::string_view> title;  // only when non-blank
  bool read_only = false;
};

// The text objects of a section in file order. A section holds millions of
// small texts: they are written one after another into a few large blocks
// that never move, rather than allocated one by one.
class TextObjects {
 public:
  class Iterator;

  TextObjects() = default;
  TextObjects(TextObjects&& other) noexcept { *this = std::move(other); }
  TextObjects& operator=(TextObjects&& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TextObject operator[](std::size_t i) const;
  TextObject front() const { return (*this)[0]; }
  TextObject back() const { return (*this)[size_ - 1]; }
  Iterator begin() const;
  Iterator end() const;

  // Appends a copy.
  void push_back(std::string_view text, std::optional<std::string_view> title, bool read_only);

  // Writing an object in place: room for at least `bytes` after what is
  // held, for its text followed by its title; nothing is kept until `add`.
  char* room(std::size_t bytes);
  // Keeps the object whose text and title were written at the last `room`.
  void add(std::size_t text_size, std::optional<std::size_t> title_size, bool read_only);

  // Gives back the memory of the objects before `index`, which must not be
  // looked at again; the objects from `index` on stay. With `spare` the
  // blocks go there, to be reused, rather than to the kernel.
  void release_before(std::size_t index, std::vector<base::HugePageBlock>* spare = nullptr);
  // How many objects have a title: no more pages than one more than this.
  std::size_t titled() const { return titled_; }
  void clear();

 private:
  struct Record {
    const char* data;
    std::uint64_t text_size;   // top bit: read only
    std::uint64_t title_size;  // size + 1; 0 when there is no title
  };
  static constexpr std::size_t kRecordsPerBlock = (std::size_t{2} << 20) / sizeof(Record);
  static constexpr std::uint64_t kReadOnlyBit = std::uint64_t{1} << 63;

  const Record& record(std::size_t i) const {
    return reinterpret_cast<const Record*>(
        records_[i / kRecordsPerBlock].data())[i % kRecordsPerBlock];
  }

  base::TextBlocks texts_;
  // For each text block but the last: the objects before this index live in
  // it or in earlier ones.
  std::vector<std::size_t> block_ends_;
  std::vector<base::HugePageBlock> records_;
  std::size_t size_ = 0;
  std::size_t released_records_ = 0;  // record blocks already given back
  std::size_t titled_ = 0;
};

class TextObjects::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = TextObject;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = TextObject;

  Iterator() = default;
  Iterator(const TextObjects* objects, std::size_t index) : objects_(objects), index_(index) {}
  TextObject operator*() const { return (*objects_)[index_]; }
  Iterator& operator++() {
    ++index_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++index_;
    return before;
  }
  std::size_t index() const { return index_; }
  bool operator==(const Iterator& other) const { return index_ == other.index_; }

 private:
  const TextObjects* objects_ = nullptr;
  std::size_t index_ = 0;
};

inline TextObjects::Iterator TextObjects::begin() const { return Iterator(this, 0); }
inline TextObjects::Iterator TextObjects::end() const { return Iterator(this, size_); }

inline TextObject TextObjects::operator[](std::size_t i) const {
  const Record& r = record(i);
  TextObject object;
  const std::size_t text_size = static_cast<std::size_t>(r.text_size & ~kReadOnlyBit);
  object.text = std::string_view(r.data, text_size);
  if (r.title_size != 0) {
    object.title = std::string_view(r.data + text_size, static_cast<std::size_t>(r.title_size - 1));
  }
  object.read_only = (r.text_size & kReadOnlyBit) != 0;
  return object;
}

}  // namespace vellorin::onestore
