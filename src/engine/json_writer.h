#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellorin::engine {

// The report's fixed JSON layout, written straight into a text so that it can
// later stream into the output file: two spaces per level, one entry per line,
// "[]" and "{}" when empty, UTF-8 written raw and only the escapes JSON needs.

// A JSON string; invalid UTF-8 becomes U+FFFD so that the output stays JSON.
void append_json_string(std::string& out, std::string_view raw);

// One object or list being written; its entries stand at `level`.
class JsonContainer {
 public:
  JsonContainer(std::string& out, int level, char open, char close);
  // Separator, new line and indent before the next entry.
  void next_entry();
  // The closing bracket: on its own line after entries, right after the opening one without.
  void end();

 private:
  std::string& out_;
  int level_;
  char close_;
  bool first_ = true;
};

// The entries of one object; `level` is the nesting level of the entries.
class JsonObject {
 public:
  JsonObject(std::string& out, int level)
      : out_(out), level_(level), entries_(out, level, '{', '}') {}

  void string(std::string_view key, std::string_view value) {
    begin(key);
    append_json_string(out_, value);
  }
  void number(std::string_view key, std::uint64_t value) {
    begin(key);
    out_.append(std::to_string(value));
  }
  void boolean(std::string_view key, bool value) {
    begin(key);
    out_.append(value ? "true" : "false");
  }
  // `write_item(item, level)` writes one element at the given level.
  template <class Items, class WriteItem>
  void list(std::string_view key, const Items& items, WriteItem write_item) {
    begin(key);
    JsonContainer list(out_, level_ + 1, '[', ']');
    for (const auto& item : items) {
      list.next_entry();
      write_item(item, level_ + 1);
    }
    list.end();
  }
  // A list of objects: `fill(object, item)` writes the entries of one.
  template <class Items, class Fill>
  void object_list(std::string_view key, const Items& items, Fill fill) {
    list(key, items, [&](const auto& item, int level) {
      JsonObject object(out_, level + 1);
      fill(object, item);
      object.close();
    });
  }
  void close() { entries_.end(); }

 private:
  void begin(std::string_view key) {
    entries_.next_entry();
    append_json_string(out_, key);
    out_.append(": ");
  }

  std::string& out_;
  int level_;
  JsonContainer entries_;
};

}  // namespace vellorin::engine
