/*
 * Reads only the argument templates, the preview and export string lists, out of a manifest JSON
 * text, with errors worded and placed the way a typed reader would report them. nlohmann's SAX
 * parser sends its events to a TemplatesSaxReader, while a CountingIterator updates a shared byte
 * count at every advance so the handler can tell where an error falls. The handler keeps a stack
 * of open containers that decides what kind of value may come next. It accepts the manifest and
 * its templates either as objects or as lists, and it stops at the first failure, recording a
 * message and a byte offset. describe then turns that offset into a line and a column.
 */
#include "shell/manifest_args.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace vellorin::shell {

namespace {

// nlohmann's SAX parser reads the document; the handler below applies the
// view's rules on top of its events. The events carry no positions, so the
// input is fed through an iterator that counts the bytes the parser has taken,
// and the view's errors are placed from that count.

struct ViewError {
  std::string message;
  std::size_t offset;  // bytes consumed when the error was found
};

// depth_ starts at this value and drops by one for each opened container; opening the 128th nested
// level brings it to 0 and fails, so at most 127 levels are accepted.
constexpr int kDepthAllowance = 128;

// Counts how far the parser has read. nlohmann reads one byte at a time.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  // Every advance stores the distance from the start in the shared counter, so the count always
  // equals the number of bytes the parser has taken.
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the position is compared, since both ends of one parse share the same start and counter.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* begin_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// Only the four JSON white-space bytes count as space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What the reader expects of the next value.
enum class ExpectedValue { ManifestArgs, ArgsTemplates, Template, String, Any, Trailing };

// An object or list that has been opened and not yet closed.
struct OpenContainer {
  // ManifestObject and ManifestList are the document itself, TemplatesObject and TemplatesList are
  // the argsTemplates value, and Template is a preview or export list; the contents of an Other
  // container are never checked.
  enum class Kind { ManifestObject, ManifestList, TemplatesObject, TemplatesList, Template, Other };
  Kind kind;
  bool is_object;
  // Advanced by after_value for objects too, once per member value; describe_syntax_error uses it
  // there to tell whether a first key is still expected.
  std::size_t count = 0;   // elements read, for lists
  bool after_key = false;  // objects: a key was read, its value is next
  // objects: what the current key's value must be
  ExpectedValue value_expected = ExpectedValue::Any;
  // Set on Template frames, and on a templates-object frame while the value of a preview or export
  // key is still pending.
  std::vector<std::string>* target = nullptr;  // the template a value goes to
};

// Takes the SAX events of the manifest and keeps only the argument templates,
// failing at the first value of the wrong kind.
class TemplatesSaxReader {
 public:
  using json = nlohmann::json;

  TemplatesSaxReader(std::string_view text, const std::size_t& consumed)
      : text_(text), consumed_(consumed) {}

  // --- SAX events ---

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(fmt::format("boolean `{}`", value)); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const json::string_t&) { return number(); }
  bool binary(json::binary_t&) { return scalar("bytes"); }

  // Strings are kept only inside a Template list; anywhere else a string goes through scalar's
  // type check. The {:?} format writes the string quoted and escaped in the message.
  bool string(json::string_t& value) {
    if (expected_here() == ExpectedValue::String) {
      open_containers_.back().target->push_back(std::move(value));
      return after_value(consumed_);
    }
    return scalar(fmt::format("string {:?}", value));
  }

  bool start_object(std::size_t) { return start_container(true); }
  bool start_array(std::size_t) { return start_container(false); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  // Each key resets the frame to Any, so unknown keys and their values pass without any check.
  // Only argsTemplates in the manifest object, and preview and export in the templates object, are
  // checked, and a repeat of any of them fails.
  bool key(json::string_t& key) {
    OpenContainer& frame = open_containers_.back();
    frame.after_key = true;
    frame.value_expected = ExpectedValue::Any;
    frame.target = nullptr;
    // Moving last_end_ past the key lets value_start find the value that follows the colon.
    last_end_ = consumed_;
    if (frame.kind == OpenContainer::Kind::ManifestObject && key == "argsTemplates") {
      if (have_templates_) return fail_at("duplicate field `argsTemplates`", consumed_);
      have_templates_ = true;
      frame.value_expected = ExpectedValue::ArgsTemplates;
    } else if (frame.kind == OpenContainer::Kind::TemplatesObject &&
               (key == "preview" || key == "export")) {
      bool& seen = key == "preview" ? seen_preview_ : seen_export_;
      if (seen) return fail_at(fmt::format("duplicate field `{}`", key), consumed_);
      seen = true;
      frame.value_expected = ExpectedValue::Template;
      frame.target =
          key == "preview" ? &args_.args_templates.preview : &args_.args_templates.export_;
    }
    return true;
  }

  // nlohmann's own message and position are discarded; the error is rebuilt from the text,
  // starting at last_end_.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    error_ = describe_syntax_error();
    return false;
  }

  // --- results ---

  ManifestArgs take_args() { return std::move(args_); }
  const std::optional<ViewError>& error() const { return error_; }

 private:
  // --- where things are ---

  std::size_t skip_space(std::size_t pos) const {
    while (pos < text_.size() && is_space(text_[pos])) ++pos;
    return pos;
  }
  // The first byte of the value whose event is being handled: past the last
  // token, the white space and the separator before it.
  std::size_t value_start() const {
    // For example, with last_end_ just past a key and the text continuing `: 5`, the colon and the
    // space are skipped and the result is the offset of the 5.
    std::size_t pos = last_end_;
    while (pos < text_.size() && (is_space(text_[pos]) || text_[pos] == ',' || text_[pos] == ':')) {
      ++pos;
    }
    return pos;
  }
  // The parser looks one byte past a number, so its end comes from the text.
  std::size_t number_end(std::size_t pos) const {
    auto digits = [&] {
      while (pos < text_.size() && is_digit(text_[pos])) ++pos;
    };
    // For example, for `-12.5e3,` starting at the minus sign, the result is the offset of the
    // comma; for `007` it stops just after the first 0.
    if (pos < text_.size() && text_[pos] == '-') ++pos;
    if (pos < text_.size() && text_[pos] == '0') {
      ++pos;  // no digit follows a leading zero
    } else {
      digits();
    }
    if (pos < text_.size() && text_[pos] == '.') {
      ++pos;
      digits();
    }
    if (pos < text_.size() && (text_[pos] == 'e' || text_[pos] == 'E')) {
      ++pos;
      if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
      digits();
    }
    return pos;
  }

  bool fail_at(std::string message, std::size_t offset) {
    error_ = ViewError{std::move(message), offset};
    return false;
  }

  // --- the view's rules ---

  ExpectedValue expected_here() const {
    // An empty stack means the next value is the whole document.
    if (open_containers_.empty()) return ExpectedValue::ManifestArgs;
    const OpenContainer& frame = open_containers_.back();
    switch (frame.kind) {
      case OpenContainer::Kind::ManifestObject:
      case OpenContainer::Kind::TemplatesObject:
        return frame.value_expected;
      case OpenContainer::Kind::ManifestList:
        // In list form the first element is the argsTemplates value, and any further element
        // counts as trailing.
        return frame.count == 0 ? ExpectedValue::ArgsTemplates : ExpectedValue::Trailing;
      case OpenContainer::Kind::TemplatesList:
        // The first two elements are preview and then export, in that order; a third is trailing.
        return frame.count < 2 ? ExpectedValue::Template : ExpectedValue::Trailing;
      case OpenContainer::Kind::Template:
        return ExpectedValue::String;
      case OpenContainer::Kind::Other:
        break;
    }
    return ExpectedValue::Any;
  }

  static std::string_view expected_text(ExpectedValue expected) {
    switch (expected) {
      case ExpectedValue::ManifestArgs:
        return "struct ManifestArgs";
      case ExpectedValue::ArgsTemplates:
        return "struct ArgsTemplates";
      case ExpectedValue::Template:
        return "a sequence";
      case ExpectedValue::String:
        return "a string";
      case ExpectedValue::Any:
      case ExpectedValue::Trailing:
        break;
    }
    // Any and Trailing never appear in a message, because scalar and start_container deal with
    // both before they ask for the text.
    return "";
  }

  bool after_value(std::size_t end) {
    last_end_ = end;
    if (open_containers_.empty()) {
      // Marks the document as finished, so that a later syntax error reads "trailing characters".
      top_done_ = true;
      return true;
    }
    OpenContainer& frame = open_containers_.back();
    ++frame.count;
    frame.after_key = false;
    return true;
  }

  bool number() {
    const std::size_t start = value_start();
    const std::size_t end = number_end(start);
    const std::string_view written = text_.substr(start, end - start);
    // The kind is taken from the written text, so `1e2` is reported as the floating point `1e2`.
    const bool is_float = written.find_first_of(".eE") != std::string_view::npos;
    const std::string found =
        fmt::format("{} `{}`", is_float ? "floating point" : "integer", written);
    return scalar(found, end);
  }

  bool scalar(const std::string& found, std::optional<std::size_t> end = std::nullopt) {
    const ExpectedValue expected = expected_here();
    const std::size_t start = value_start();
    // The offset is one past the value's first byte: for a value starting at byte 10, the error is
    // placed at 11.
    if (expected == ExpectedValue::Trailing) return fail_at("trailing characters", start + 1);
    if (expected != ExpectedValue::Any) {
      return fail_at(fmt::format("invalid type: {}, expected {}", found, expected_text(expected)),
                     start + 1);
    }
    // With no end given, the parser's own count marks where the value ended.
    return after_value(end.value_or(consumed_));
  }

  bool start_container(bool is_object) {
    const ExpectedValue expected = expected_here();
    const std::size_t after = consumed_;
    if (expected == ExpectedValue::Trailing) return fail_at("trailing characters", after);
    // A template has to be a list, while the document and the argsTemplates value may each be an
    // object or a list. Container errors are placed at the count just past the opening bracket.
    const bool fits = expected == ExpectedValue::Any || expected == ExpectedValue::ManifestArgs ||
                      expected == ExpectedValue::ArgsTemplates ||
                      (expected == ExpectedValue::Template && !is_object);
    if (!fits) {
      return fail_at(fmt::format("invalid type: {}, expected {}", is_object ? "map" : "sequence",
                                 expected_text(expected)),
                     after);
    }
    if (--depth_ == 0) return fail_at("recursion limit exceeded", after);

    OpenContainer frame{OpenContainer::Kind::Other, is_object};
    switch (expected) {
      case ExpectedValue::ManifestArgs:
        frame.kind =
            is_object ? OpenContainer::Kind::ManifestObject : OpenContainer::Kind::ManifestList;
        break;
      case ExpectedValue::ArgsTemplates:
        frame.kind =
            is_object ? OpenContainer::Kind::TemplatesObject : OpenContainer::Kind::TemplatesList;
        break;
      case ExpectedValue::Template: {
        const OpenContainer& parent = open_containers_.back();
        frame.kind = OpenContainer::Kind::Template;
        // In list form, the slot comes from how many elements the templates list already holds: 0
        // means preview and 1 means export. In object form it is the target set by the key.
        frame.target = parent.kind == OpenContainer::Kind::TemplatesList
                           ? (parent.count == 0 ? &args_.args_templates.preview
                                                : &args_.args_templates.export_)
                           : parent.target;
        break;
      }
      default:
        break;
    }
    open_containers_.push_back(frame);
    // Placing last_end_ after the bracket lets value_start find the list's first element.
    last_end_ = after;
    return true;
  }

  bool end_container() {
    const std::size_t after = consumed_;
    // The frame is copied before the pop, because pop_back destroys the stored frame; depth_ is
    // given back at the same time.
    const OpenContainer frame = open_containers_.back();
    open_containers_.pop_back();
    ++depth_;
    switch (frame.kind) {
      case OpenContainer::Kind::ManifestObject:
        // Required fields are only checked when their object closes, so a missing field is
        // reported at the closing brace.
        if (!have_templates_) return fail_at("missing field `argsTemplates`", after);
        break;
      case OpenContainer::Kind::TemplatesObject:
        if (!seen_preview_) return fail_at("missing field `preview`", after);
        if (!seen_export_) return fail_at("missing field `export`", after);
        break;
      case OpenContainer::Kind::ManifestList:
        if (frame.count == 0) {
          return fail_at("invalid length 0, expected struct ManifestArgs with 1 element", after);
        }
        break;
      case OpenContainer::Kind::TemplatesList:
        if (frame.count < 2) {
          return fail_at(
              fmt::format("invalid length {}, expected struct ArgsTemplates with 2 elements",
                          frame.count),
              after);
        }
        break;
      case OpenContainer::Kind::Template:
      case OpenContainer::Kind::Other:
        break;
    }
    // The closed container then counts as one value of its parent.
    return after_value(after);
  }

  // --- syntax errors ---

  // The parser stopped inside the text after the last event: at most one
  // separator and one token. The error is named and placed as the view has
  // always done, in the words of the JSON reader it was first built on.
  ViewError describe_syntax_error() const {
    // The parser failed after the last handled event, so the text from last_end_ holds at most one
    // separator and one token; the frame on top decides what was expected there.
    const std::size_t pos = skip_space(last_end_);
    if (open_containers_.empty()) {
      if (top_done_) return here("trailing characters", pos);
      return describe_value(pos);
    }
    const OpenContainer& frame = open_containers_.back();
    const bool at_end = pos >= text_.size();
    const char c = at_end ? '\0' : text_[pos];
    if (frame.is_object) {
      if (at_end) return {"EOF while parsing an object", text_.size()};
      if (frame.after_key) {
        if (c != ':') return here("expected `:`", pos);
        return describe_value(skip_space(pos + 1));
      }
      // An object that has no members yet must continue with its first key.
      if (frame.count == 0) return describe_key(pos);
      if (c != ',') return here("expected `,` or `}`", pos);
      const std::size_t next = skip_space(pos + 1);
      if (next < text_.size() && text_[next] == '}') return here("trailing comma", next);
      return describe_key(next);
    }
    // full means the list already has every element it needs, so anything more is reported as
    // trailing characters rather than as an ordinary list error.
    const bool full = (frame.kind == OpenContainer::Kind::ManifestList && frame.count >= 1) ||
                      (frame.kind == OpenContainer::Kind::TemplatesList && frame.count >= 2);
    if (at_end) return {"EOF while parsing a list", text_.size()};
    if (frame.count == 0) return describe_value(pos);
    if (c != ',') return here(full ? "trailing characters" : "expected `,` or `]`", pos);
    const std::size_t next = skip_space(pos + 1);
    if (next < text_.size() && text_[next] == ']') return here("trailing comma", next);
    if (full) return here("trailing characters", next);
    return describe_value(next);
  }

  // An error about the byte at `pos`: it counts as read, unless the text ended.
  ViewError here(std::string message, std::size_t pos) const {
    // For example, a bad byte at offset 7 is placed at 8; at the end of the text the offset stays
    // at the text's size.
    return {std::move(message), pos < text_.size() ? pos + 1 : pos};
  }

  ViewError describe_key(std::size_t pos) const {
    if (pos < text_.size() && text_[pos] == '"') return describe_string(pos);
    return here("key must be a string", pos);
  }

  ViewError describe_value(std::size_t pos) const {
    if (pos >= text_.size()) return here("EOF while parsing a value", text_.size());
    switch (text_[pos]) {
      case '"':
        return describe_string(pos);
      case 't':
        return describe_literal(pos, "true");
      case 'f':
        return describe_literal(pos, "false");
      case 'n':
        return describe_literal(pos, "null");
      default:
        break;
    }
    if (text_[pos] == '-' || is_digit(text_[pos])) return describe_number(pos);
    return here("expected value", pos);
  }

  ViewError describe_literal(std::size_t pos, std::string_view word) const {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos + i >= text_.size()) return here("EOF while parsing a value", text_.size());
      // For example, `trux` fails with "expected ident" at the x, while `tru` at the end of the
      // text fails as EOF.
      if (text_[pos + i] != word[i]) return here("expected ident", pos + i);
    }
    return here("expected value", pos);
  }

  // Where a digit must stand at `pos`: the error when none does.
  std::optional<ViewError> missing_digit(std::size_t pos) const {
    if (pos >= text_.size()) return here("EOF while parsing a value", text_.size());
    if (!is_digit(text_[pos])) return here("invalid number", pos);
    return std::nullopt;
  }

  std::size_t skip_digits(std::size_t pos) const {
    while (pos < text_.size() && is_digit(text_[pos])) ++pos;
    return pos;
  }

  // For example, `-` at the end of the text gives "EOF while parsing a value", `1.x` gives
  // "invalid number" at the x, and `1e` at the end gives EOF.
  ViewError describe_number(std::size_t pos) const {
    if (text_[pos] == '-') ++pos;
    if (auto error = missing_digit(pos)) return std::move(*error);
    pos = text_[pos] == '0' ? pos + 1 : skip_digits(pos);
    if (pos < text_.size() && text_[pos] == '.') {
      ++pos;
      if (auto error = missing_digit(pos)) return std::move(*error);
      pos = skip_digits(pos);
    }
    if (pos < text_.size() && (text_[pos] == 'e' || text_[pos] == 'E')) {
      ++pos;
      if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
      if (auto error = missing_digit(pos)) return std::move(*error);
    }
    // Well-formed but beyond what a double holds.
    return here("number out of range", pos);
  }

  // Walks the string from its opening quote to its first fault, checking control bytes, UTF-8
  // sequences and escapes in the order they appear.
  ViewError describe_string(std::size_t pos) const {
    const ViewError eof{"EOF while parsing a string", text_.size()};
    // Four hex digits at `at`, or the error among them.
    auto hex4 = [&](std::size_t at, unsigned& value) -> std::optional<ViewError> {
      value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        if (at + i >= text_.size()) return eof;
        const char c = text_[at + i];
        if (!is_hex(c)) return here("invalid escape", at + i);
        // OR-ing with 0x20 turns A to F into a to f, so one formula serves both cases: 'B' becomes
        // 'b', which is 11.
        value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      return std::nullopt;
    };
    for (++pos;;) {
      if (pos >= text_.size()) return eof;
      const auto c = static_cast<unsigned char>(text_[pos]);
      if (c == '"') return here("unexpected string", pos);  // well-formed; not reached
      if (c < 0x20) {
        return here("control character (\\u0000-\\u001F) found while parsing a string", pos);
      }
      if (c != '\\') {
        // Any other byte must start a valid UTF-8 sequence, and the whole sequence is stepped over
        // at once.
        const base::Utf8Step step = base::utf8_step(text_, pos);
        if (!step.valid) return here("invalid unicode code point", pos);
        pos += step.length;
        continue;
      }
      if (++pos >= text_.size()) return eof;
      const char escape = text_[pos++];
      if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) continue;
      // pos is already past the escape letter, so for `\x` the error lands just after the x.
      if (escape != 'u') return {"invalid escape", pos};
      unsigned unit = 0;
      if (auto bad = hex4(pos, unit)) return *bad;
      pos += 4;
      // A low surrogate without a high one before it is refused.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return {"invalid unicode code point", pos};
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (text_.substr(pos, 2) != "\\u") return {"lone leading surrogate in hex escape", pos};
        pos += 2;
        unsigned low = 0;
        if (auto bad = hex4(pos, low)) return *bad;
        pos += 4;
        if (low < 0xDC00 || low > 0xDFFF) return {"lone leading surrogate in hex escape", pos};
      }
    }
  }

  std::string_view text_;
  // Refers to the counter owned by parse_manifest_args, which the iterators update as the parser
  // reads.
  const std::size_t& consumed_;
  // The offset just past the last token an event accounted for; value_start and
  // describe_syntax_error both work forward from it.
  std::size_t last_end_ = 0;
  int depth_ = kDepthAllowance;
  std::vector<OpenContainer> open_containers_;
  bool top_done_ = false;
  bool have_templates_ = false;
  bool seen_preview_ = false;
  bool seen_export_ = false;
  ManifestArgs args_;
  std::optional<ViewError> error_;
};

std::string describe(std::string_view text, const ViewError& error) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", error.message, line, error.offset - line_start);
}

}  // namespace

Result<ManifestArgs> parse_manifest_args(std::string_view json_text) {
  // nlohmann passes over a byte-order mark; the view never has.
  if (json_text.starts_with('\xEF')) return fail(describe(json_text, {"expected value", 1}));

  // consumed outlives both the handler and the iterators for the whole parse.
  std::size_t consumed = 0;
  TemplatesSaxReader handler(json_text, consumed);
  const char* begin = json_text.data();
  const char* end = begin + json_text.size();
  nlohmann::json::sax_parse(CountingIterator(begin, begin, &consumed),
                            CountingIterator(end, begin, &consumed), &handler);
  // Every false return from the handler records error_, so error_ alone decides the outcome and
  // sax_parse's return value is not needed.
  if (handler.error()) return fail(describe(json_text, *handler.error()));
  // On success the collected preview and export strings are moved out of the handler.
  return handler.take_args();
}

}  // namespace vellorin::shell
