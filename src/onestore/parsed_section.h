#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "onestore/text_objects.h"

namespace vellorin::onestore {

// The bytes of an embedded file: its own copy, or a view into the input
// that shares ownership of whatever keeps the input alive (the run's mapping
// of its private copy), so that a large section is not held twice. Never
// changed once made; copies share the bytes.
class BlobBytes {
 public:
  BlobBytes() = default;
  BlobBytes(std::vector<std::uint8_t> bytes)  // NOLINT: a copy of bytes is blob bytes
      : owner_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
        view_(*static_cast<const std::vector<std::uint8_t>*>(owner_.get())) {}
  BlobBytes(std::span<const std::uint8_t> view, std::shared_ptr<const void> keep_alive)
      : owner_(std::move(keep_alive)), view_(view) {}

  template <class It>
  void assign(It first, It last) {
    *this = BlobBytes(std::vector<std::uint8_t>(first, last));
  }

  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* begin() const { return view_.data(); }
  const std::uint8_t* end() const { return view_.data() + view_.size(); }
  std::uint8_t operator[](std::size_t i) const { return view_[i]; }
  operator std::span<const std::uint8_t>() const { return view_; }  // NOLINT

  friend bool operator==(const BlobBytes& a, const std::vector<std::uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
};

// An embedded file recognised by its signature (packaged sections only).
struct AttachmentBlob {
  BlobBytes data;
  std::string kind;
  std::string extension;
  std::uint64_t index = 0;  // 1-based, in file order, no gaps
};

inline constexpr const char* kCatalogueReason =
    "embedded object present but its format was not recognised by file signature — reported, "
    "not extracted (never guessed)";

// Embedded data whose format was not recognised: listed, never extracted.
struct CatalogueEntry {
  std::string reason = kCatalogueReason;
  std::uint64_t index = 0;  // 1-based, counted apart from attachments
  std::uint64_t size = 0;
};

// What either section reader gives. It owns everything in it, so the input
// buffer may be released as soon as the read returns, unless the input was
// given with something that keeps it alive: attachments then view it.
struct ParsedSection {
  TextObjects text_objects;
  std::vector<AttachmentBlob> attachments;
  std::vector<CatalogueEntry> catalogue;
  std::uint64_t objects_seen = 0;
  bool is_table_of_contents = false;
  bool is_package = false;
  bool has_password_protected_content = false;
};

}  // namespace vellorin::onestore
