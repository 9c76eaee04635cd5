/*
 * Parses a manifest's JSON text into ManifestArgs with a hand-written reader that tracks its byte
 * position, so every failure can be reported with a line and column. ViewReader is a recursive
 * descent over one string view. read_document reads the top value and allows only whitespace after
 * it; the template readers build lists of strings, and skip_value checks and drops everything
 * else. Nested lists and objects pass through enter() and leave(), which step over the brackets
 * and count depth. parse_manifest_args runs one reader and turns its ReadError into the failure
 * text.
 */
#include "main/manifest_args.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "onestore/text_decoding.h"

namespace vellorin::shell {

namespace {

// A reader for the manifest's view that knows where each error happened, which
// a general JSON library does not tell. It reads exactly the view: the two
// templates as lists of texts, everything else only checked for well-formedness.

struct ReadError {
  std::string message;
  std::size_t offset;  // bytes consumed when the error was found
};

template <class T>
using Read = tl::expected<T, ReadError>;

// enter() fails when the count reaches zero, so at most 127 lists and objects may be nested and
// the 128th fails.
constexpr int kDepthAllowance = 128;

class ViewReader {
 public:
  explicit ViewReader(std::string_view text) : text_(text) {}

  // read_manifest_args leaves the cursor after the top value; only whitespace may follow, so
  // "{...} x" fails with trailing characters.
  Read<ManifestArgs> read_document() {
    auto args = read_manifest_args();
    if (!args) return args;
    skip_whitespace();
    if (!at_end()) return error_here("trailing characters");
    return args;
  }

  std::string describe(const ReadError& error) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error.offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format("{} at line {} column {}", error.message, line, error.offset - line_start);
  }

 private:
  // --- positions and errors ---

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns -1 at the end and bytes as 0 to 255 otherwise, so UTF-8 lead bytes compare as large
  // values rather than negative ones.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Reports an exact offset without moving the cursor; used where the error lies after what was
  // read, as for a bad escape or a missing field.
  tl::unexpected<ReadError> error_at(std::string message, std::size_t offset) const {
    return tl::unexpected<ReadError>(ReadError{std::move(message), offset});
  }
  // An error about the byte under the cursor: it counts as read.
  tl::unexpected<ReadError> error_here(std::string message) {
    if (!at_end()) ++pos_;
    return error_at(std::move(message), pos_);
  }

  // Consumes the opening bracket and spends one level of depth; each success path pairs it with
  // leave(), while an error ends the whole read and needs no leave().
  Read<void> enter() {
    if (--depth_ == 0) return error_here("recursion limit exceeded");
    ++pos_;
    return {};
  }
  void leave() {
    ++depth_;
    ++pos_;  // the closing bracket
  }

  // Before each element of a list or member of an object: false at its end
  // (the closing bracket is left for leave()).
  Read<bool> has_next(bool first, char close) {
    // In "[1,]" the second call sees ',' then ']' and fails with trailing comma; in "[1 2]" it
    // fails with expected `,` or `]`.
    skip_whitespace();
    const int c = peek();
    if (c < 0) {
      return error_here(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (c == close) return false;
    if (!first) {
      if (c != ',') {
        return error_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      ++pos_;
      skip_whitespace();
      if (peek() == close) return error_here("trailing comma");
    }
    return true;
  }

  // After the last element a fixed-length list expects: its closing bracket.
  Read<void> end_fixed_list() {
    // With two elements wanted, "[a, b, c]" fails here as trailing characters and "[a, b,]" as
    // trailing comma.
    skip_whitespace();
    switch (peek()) {
      case ']':
        leave();
        return {};
      case ',':
        ++pos_;
        skip_whitespace();
        return error_here(peek() == ']' ? "trailing comma" : "trailing characters");
      case -1:
        return error_here("EOF while parsing a list");
      default:
        return error_here("trailing characters");
    }
  }

  // Reads an object key and the colon after it.
  Read<std::string> read_key() {
    // Whitespace before the key is already skipped, since every caller runs has_next just before.
    if (peek() != '"') return error_here("key must be a string");
    return read_string();
  }
  Read<void> read_colon() {
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing an object");
    if (peek() != ':') return error_here("expected `:`");
    ++pos_;
    return {};
  }

  // --- scalars ---

  Read<unsigned> read_hex4() {
    // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      if (c < 0) return error_here("EOF while parsing a string");
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return error_here("invalid escape");
      }
      value = value * 16 + digit;
      ++pos_;
    }
    return value;
  }

  // One raw UTF-8 sequence starting at the cursor, copied to `out`.
  Read<void> copy_utf8_sequence(std::string& out) {
    // The cursor is on a byte, since read_string checked peek first. Leads C0, C1 and F5 to FF can
    // never start a valid sequence and fail at once.
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++pos_;
      return {};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      min = 0x10000;
    } else {
      return error_here("invalid unicode code point");
    }
    if (length > text_.size() - pos_) return error_here("invalid unicode code point");
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[pos_ + i]);
      if ((next & 0xC0) != 0x80) return error_here("invalid unicode code point");
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and encoded surrogates; E0 80 80, for example,
    // decodes to 0, below the three-byte minimum 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return error_here("invalid unicode code point");
    }
    // The bytes are copied as written, having just been shown to be one well-formed sequence.
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return {};
  }

  // A string at the cursor (on its opening quote), escapes decoded.
  Read<std::string> read_string() {
    ++pos_;
    std::string out;
    for (;;) {
      const int c = peek();
      if (c < 0) return error_here("EOF while parsing a string");
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Bytes of 0x80 and above pass this check as unsigned values and go to the UTF-8 copier.
      if (c < 0x20)
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        if (auto copied = copy_utf8_sequence(out); !copied) return tl::unexpected(copied.error());
        continue;
      }
      ++pos_;
      const int escape = peek();
      if (escape < 0) return error_here("EOF while parsing a string");
      ++pos_;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = read_hex4();
          if (!unit) return tl::unexpected(unit.error());
          char32_t cp = *unit;
          // A trailing surrogate with no leading one before it fails, with the offset just after
          // its four digits.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("invalid unicode code point", pos_);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return error_at("lone leading surrogate in hex escape", pos_);
            }
            pos_ += 2;
            auto low = read_hex4();
            if (!low) return tl::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return error_at("lone leading surrogate in hex escape", pos_);
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          onestore::append_utf8(out, cp);
          break;
        }
        default:
          return error_at("invalid escape", pos_);
      }
    }
  }

  // A number at the cursor, returned as written; `is_float` tells its kind.
  Read<std::string> read_number(bool& is_float) {
    // Follows the JSON number grammar: an optional minus, then a lone 0 or digits without a
    // leading zero, then an optional fraction and exponent that each need a digit. After a 0 no
    // more digits are read, so "01" returns "0" and leaves the "1" for the caller to reject.
    const std::size_t start = pos_;
    is_float = false;
    auto digits = [this] {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    };
    auto need_digit = [this]() -> Read<void> {
      if (at_end()) return error_here("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') return error_here("invalid number");
      return {};
    };
    if (peek() == '-') ++pos_;
    if (auto ok = need_digit(); !ok) return tl::unexpected(ok.error());
    if (peek() == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (auto ok = need_digit(); !ok) return tl::unexpected(ok.error());
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (auto ok = need_digit(); !ok) return tl::unexpected(ok.error());
      digits();
    }
    // The text is returned without conversion, so a number of any size reads; numbers here are
    // only described in messages.
    return std::string(text_.substr(start, pos_ - start));
  }

  Read<void> read_literal(std::string_view word) {
    for (const char expected : word) {
      if (at_end()) return error_here("EOF while parsing a value");
      // The mismatched byte counts as read, so in "nul!" the offset includes the "!".
      if (text_[pos_] != expected) return error_here("expected ident");
      ++pos_;
    }
    return {};
  }

  // Reads the scalar at the cursor and says what it is, for type errors.
  Read<std::string> read_scalar_description() {
    // Each case consumes the whole scalar, which lets skip_value use this to step over one.
    switch (peek()) {
      case -1:
        return error_here("EOF while parsing a value");
      case '"': {
        auto text = read_string();
        if (!text) return tl::unexpected(text.error());
        return fmt::format("string {:?}", *text);
      }
      case 't':
      case 'f': {
        const bool value = peek() == 't';
        auto ok = read_literal(value ? "true" : "false");
        if (!ok) return tl::unexpected(ok.error());
        return fmt::format("boolean `{}`", value);
      }
      case 'n': {
        auto ok = read_literal("null");
        if (!ok) return tl::unexpected(ok.error());
        return std::string("null");
      }
      default: {
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return error_here("expected value");
        bool is_float = false;
        auto number = read_number(is_float);
        if (!number) return tl::unexpected(number.error());
        return fmt::format("{} `{}`", is_float ? "floating point" : "integer", *number);
      }
    }
  }

  // A type error for the value at the cursor, reported at its first byte.
  template <class T>
  Read<T> invalid_type(std::string_view expected) {
    // The scalar is read to describe it, but the error points at its first byte. For a map or
    // sequence only the opening bracket is looked at, so its contents are never checked. A 5 where
    // a list is wanted gives "invalid type: integer `5`, expected a sequence".
    const std::size_t start = pos_;
    std::string found;
    if (peek() == '{') {
      found = "map";
    } else if (peek() == '[') {
      found = "sequence";
    } else {
      auto described = read_scalar_description();
      if (!described) return tl::unexpected(described.error());
      found = std::move(*described);
    }
    return error_at(fmt::format("invalid type: {}, expected {}", found, expected), start + 1);
  }

  // --- values ---

  // Any value, checked for well-formedness and dropped.
  Read<void> skip_value() {
    // Recurses once per nested container; enter() bounds the depth, so very deep input ends in
    // "recursion limit exceeded".
    skip_whitespace();
    const int c = peek();
    if (c != '{' && c != '[') {
      auto scalar = read_scalar_description();
      if (!scalar) return tl::unexpected(scalar.error());
      return {};
    }
    const char close = c == '{' ? '}' : ']';
    if (auto ok = enter(); !ok) return ok;
    for (bool first = true;; first = false) {
      auto next = has_next(first, close);
      if (!next) return tl::unexpected(next.error());
      if (!*next) break;
      if (close == '}') {
        if (auto key = read_key(); !key) return tl::unexpected(key.error());
        if (auto ok = read_colon(); !ok) return ok;
      }
      if (auto ok = skip_value(); !ok) return ok;
    }
    leave();
    return {};
  }

  // A template: a list of texts.
  Read<std::vector<std::string>> read_template() {
    skip_whitespace();
    // An empty list is allowed, but each item must be a string, so ["a", 1] fails with an
    // invalid-type error at the 1.
    if (peek() != '[') {
      if (at_end()) return error_here("EOF while parsing a value");
      return invalid_type<std::vector<std::string>>("a sequence");
    }
    if (auto ok = enter(); !ok) return tl::unexpected(ok.error());
    std::vector<std::string> items;
    for (bool first = true;; first = false) {
      auto next = has_next(first, ']');
      if (!next) return tl::unexpected(next.error());
      if (!*next) break;
      if (peek() != '"') return invalid_type<std::vector<std::string>>("a string");
      auto item = read_string();
      if (!item) return tl::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    leave();
    return items;
  }

  Read<ArgsTemplates> read_args_templates() {
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing a value");
    // Two shapes are accepted: a list of exactly two templates, preview then export, or an object
    // holding both keys in any order.
    if (peek() == '[') {
      if (auto ok = enter(); !ok) return tl::unexpected(ok.error());
      ArgsTemplates templates;
      std::vector<std::string>* fields[] = {&templates.preview, &templates.export_};
      for (std::size_t read = 0; read < 2; ++read) {
        auto next = has_next(read == 0, ']');
        if (!next) return tl::unexpected(next.error());
        // With too few elements, as in "[[]]", leave() steps over the closing bracket and the
        // error "invalid length 1" is reported just after it.
        if (!*next) {
          leave();
          return error_at(
              fmt::format("invalid length {}, expected struct ArgsTemplates with 2 elements", read),
              pos_);
        }
        auto item = read_template();
        if (!item) return tl::unexpected(item.error());
        *fields[read] = std::move(*item);
      }
      if (auto ok = end_fixed_list(); !ok) return tl::unexpected(ok.error());
      return templates;
    }
    if (peek() != '{') return invalid_type<ArgsTemplates>("struct ArgsTemplates");

    if (auto ok = enter(); !ok) return tl::unexpected(ok.error());
    std::optional<std::vector<std::string>> preview;
    std::optional<std::vector<std::string>> export_;
    for (bool first = true;; first = false) {
      auto next = has_next(first, '}');
      if (!next) return tl::unexpected(next.error());
      if (!*next) break;
      auto key = read_key();
      if (!key) return tl::unexpected(key.error());
      std::optional<std::vector<std::string>>* field = nullptr;
      if (*key == "preview") field = &preview;
      if (*key == "export") field = &export_;
      // A repeated known key fails before its value is read, with the offset just past the key;
      // unknown keys are skipped, even when repeated.
      if (field != nullptr && field->has_value()) {
        return error_at(fmt::format("duplicate field `{}`", *key), pos_);
      }
      if (auto ok = read_colon(); !ok) return tl::unexpected(ok.error());
      if (field == nullptr) {
        if (auto ok = skip_value(); !ok) return tl::unexpected(ok.error());
        continue;
      }
      auto item = read_template();
      if (!item) return tl::unexpected(item.error());
      *field = std::move(*item);
    }
    leave();
    // Missing fields are reported at the position just after the closing brace.
    if (!preview) return error_at("missing field `preview`", pos_);
    if (!export_) return error_at("missing field `export`", pos_);
    return ArgsTemplates{std::move(*preview), std::move(*export_)};
  }

  Read<ManifestArgs> read_manifest_args() {
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing a value");
    // The list form must hold exactly one element, the templates; the object form needs
    // "argsTemplates" and skips any other key.
    if (peek() == '[') {
      if (auto ok = enter(); !ok) return tl::unexpected(ok.error());
      auto next = has_next(true, ']');
      if (!next) return tl::unexpected(next.error());
      if (!*next) {
        leave();
        return error_at("invalid length 0, expected struct ManifestArgs with 1 element", pos_);
      }
      auto templates = read_args_templates();
      if (!templates) return tl::unexpected(templates.error());
      if (auto ok = end_fixed_list(); !ok) return tl::unexpected(ok.error());
      return ManifestArgs{std::move(*templates)};
    }
    if (peek() != '{') return invalid_type<ManifestArgs>("struct ManifestArgs");

    if (auto ok = enter(); !ok) return tl::unexpected(ok.error());
    std::optional<ArgsTemplates> templates;
    for (bool first = true;; first = false) {
      auto next = has_next(first, '}');
      if (!next) return tl::unexpected(next.error());
      if (!*next) break;
      auto key = read_key();
      if (!key) return tl::unexpected(key.error());
      if (*key != "argsTemplates") {
        if (auto ok = read_colon(); !ok) return tl::unexpected(ok.error());
        if (auto ok = skip_value(); !ok) return tl::unexpected(ok.error());
        continue;
      }
      if (templates) return error_at("duplicate field `argsTemplates`", pos_);
      if (auto ok = read_colon(); !ok) return tl::unexpected(ok.error());
      auto read = read_args_templates();
      if (!read) return tl::unexpected(read.error());
      templates = std::move(*read);
    }
    leave();
    if (!templates) return error_at("missing field `argsTemplates`", pos_);
    return ManifestArgs{std::move(*templates)};
  }

  // A view, not a copy: the text must outlive the reader, which parse_manifest_args keeps true by
  // holding both within one call.
  std::string_view text_;
  std::size_t pos_ = 0;
  // Counts down from kDepthAllowance as containers are entered and back up as they are left.
  int depth_ = kDepthAllowance;
};

}  // namespace

Result<ManifestArgs> parse_manifest_args(std::string_view json_text) {
  ViewReader reader(json_text);
  auto args = reader.read_document();
  // describe uses the reader's own text to turn the offset into a line and column.
  if (!args) return fail(reader.describe(args.error()));
  return std::move(*args);
}

}  // namespace vellorin::shell
