#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::onestore {

// One object whose property set gave text or a title. Invariant: `text` or
// `title` is non-empty after trimming Unicode white space.
struct TextObject {
  std::string text;                  // as decoded, not trimmed
  std::optional<std::string> title;  // only when non-blank
  bool read_only = false;
};

// Kept in a deque: a section holds millions of them, and a deque never
// moves what it already holds as it grows.
using TextObjects = std::deque<TextObject>;

// An embedded file recognised by its signature (packaged sections only).
struct AttachmentBlob {
  std::vector<std::uint8_t> data;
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
// buffer may be released as soon as the read returns.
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
