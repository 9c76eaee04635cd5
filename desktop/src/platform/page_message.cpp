#include "platform/page_message.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "base/utf8.h"
#include "platform/answer_server.h"

namespace vellorin::platform {

namespace {

// The one text for every syntax error, for text left after the value, and for a top level that is
// not an object, so the page sees a single refusal for any malformed message.
constexpr const char* kNotAnObject = "internal: the page sent a message that is not a JSON object";

// Exactly JSON's four whitespace characters: a form feed or vertical tab between tokens is not
// skipped, and it makes the text malformed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one hex digit in either case, or -1 for any other character so that callers can
// refuse it; 'B' gives 11 and 'g' gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader of RFC 8259 JSON into nlohmann::json. Recursion
// is bounded by the depth limit, which is checked before each descent.
class PageJsonReader {
 public:
  // Holds only a view, so the text must outlive the reader. Depth counts enclosing arrays and
  // objects, with the outermost counted as 1, so with max_depth 64 a 65th nested bracket is
  // refused.
  PageJsonReader(std::string_view text, std::size_t max_depth)
      : text_(text), max_depth_(max_depth) {}

  // Parses exactly one value, with optional whitespace around it; any characters after it, as in
  // "{} x", refuse the whole text. The top-level value may be of any type, so callers check for an
  // object themselves.
  Result<nlohmann::json> read() {
    nlohmann::json value;
    skip_space();
    if (!read_value(value, 0)) return fail(error_);
    skip_space();
    if (pos_ != text_.size()) return fail(kNotAnObject);
    return value;
  }

 private:
  // Keeps only the first refusal: once a deep call has named the cause, the outer callers that
  // fail with it report that cause rather than a generic one. It always returns false, so it can
  // end a return statement.
  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool malformed() { return refuse(kNotAnObject); }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // Checks the whole word once its first letter has picked the case; a cut-off "tru" at the end
  // gives a shorter substr and is malformed.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return malformed();
    pos_ += word.size();
    return true;
  }

  // Picks the kind of value from its first character; anything that is not a bracket, a quote or a
  // literal's letter goes to read_number, which refuses what is not a number. Depth rises only for
  // brackets, so a scalar never counts as a level.
  bool read_value(nlohmann::json& out, std::size_t depth) {
    if (pos_ >= text_.size()) return malformed();
    switch (text_[pos_]) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return read_number(out);
    }
  }

  // Checks the depth before any member is read, so nesting beyond max_depth is refused before it
  // is built, however long the text is. On success it steps over the bracket and the whitespace
  // after it.
  bool enter(std::size_t depth) {
    if (depth > max_depth_) {
      return refuse(fmt::format("internal: the page sent a message nested more than {} levels deep",
                                max_depth_));
    }
    ++pos_;  // the opening bracket
    skip_space();
    return true;
  }

  bool read_object(nlohmann::json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    out = nlohmann::json::object();
    if (at('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string key;
      // read_string fails only after recording its own cause, so the generic text is used only
      // when the key does not start with a quote, as in {a:1}.
      if (!at('"') || !read_string(key)) return error_.empty() ? malformed() : false;
      skip_space();
      if (!at(':')) return malformed();
      ++pos_;
      skip_space();
      // A repeated key keeps its first value, as the id scan below reads a
      // refused message; the later ones are still read, and must be sound.
      if (out.contains(key)) {
        nlohmann::json repeated;
        if (!read_value(repeated, depth)) return false;
      } else if (!read_value(out[key], depth)) {
        return false;
      }
      skip_space();
      if (at(',')) {
        ++pos_;
        skip_space();
        continue;
      }
      if (!at('}')) return malformed();
      ++pos_;
      return true;
    }
  }

  bool read_array(nlohmann::json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    out = nlohmann::json::array();
    if (at(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      nlohmann::json item;
      // After a comma the next character must begin a value, so [1,] reaches read_number at "]"
      // and is malformed.
      if (!read_value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (at(',')) {
        ++pos_;
        skip_space();
        continue;
      }
      if (!at(']')) return malformed();
      ++pos_;
      return true;
    }
  }

  // Reads exactly four hex digits into a 16-bit unit; fewer than four characters left, or any
  // digit that is not hex, is malformed.
  bool read_hex4(unsigned& unit) {
    if (text_.size() - pos_ < 4) return malformed();
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return malformed();
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    return true;
  }

  bool lone_surrogate(unsigned unit) {
    return refuse(
        fmt::format("internal: the page sent text with an unpaired surrogate (\\u{:04x}) that "
                    "stands for no file name byte",
                    unit));
  }

  // After "\u": one code point, a surrogate pair, or a byte that is not UTF-8.
  bool read_unicode_escape(std::string& out) {
    unsigned unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return lone_surrogate(unit);
      pos_ += 2;
      unsigned low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return lone_surrogate(unit);
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out.push_back(static_cast<char>(unit - 0xDC00));
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return lone_surrogate(unit);
    // Any other unit is a code point below 0x10000 and is stored as UTF-8.
    base::append_utf8(out, unit);
    return true;
  }

  // Called with pos_ on the opening quote, and leaves pos_ just past the closing one. A raw
  // control character is refused, because JSON requires it to be escaped.
  bool read_string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) return malformed();
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return malformed();
      if (static_cast<unsigned char>(c) >= 0x80) {
        const base::Utf8Step step = base::utf8_step(text_, pos_);
        if (!step.valid) {
          return refuse("internal: the page sent a message that is not valid UTF-8");
        }
        out.append(text_.substr(pos_, step.length));
        pos_ += step.length;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character leaves the escape unfinished.
      if (pos_ >= text_.size()) return malformed();
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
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
        case 'u':
          if (!read_unicode_escape(out)) return false;
          break;
        default:
          return malformed();
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, typed as nlohmann's parser
  // types it: unsigned when not negative, signed when negative, and a double
  // for a fraction, an exponent or an integer too large for either.
  bool read_number(nlohmann::json& out) {
    const std::size_t start = pos_;
    const bool negative = at('-');
    if (negative) ++pos_;
    // A leading 0 takes no more digits, so "01" reads as 0, and the "1" left behind makes the
    // caller refuse the text.
    if (at('0')) {
      ++pos_;
    } else if (pos_ < text_.size() && is_digit(text_[pos_])) {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
      return malformed();
    }
    // A fraction or an exponent makes the number a double even when its value is whole, so 1.0 and
    // 1e2 never become integers.
    bool integral = true;
    if (at('.')) {
      integral = false;
      ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return malformed();
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (at('e') || at('E')) {
      integral = false;
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return malformed();
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // On an integer too wide for its type, from_chars reports out of range, and the text falls
    // through to be read as a double: 18446744073709551616, one past the uint64 maximum, becomes
    // 1.8446744073709552e19. "-0" reads as a signed 0.
    if (integral) {
      if (negative) {
        std::int64_t number = 0;
        if (std::from_chars(first, last, number).ec == std::errc()) {
          out = number;
          return true;
        }
      } else {
        std::uint64_t number = 0;
        if (std::from_chars(first, last, number).ec == std::errc()) {
          out = number;
          return true;
        }
      }
    }
    // A value outside a double's range, such as 1e400, makes from_chars fail, and the text is
    // refused.
    double number = 0;
    const auto parsed = std::from_chars(first, last, number);
    // JSON.stringify never writes a number beyond a double's range.
    if (parsed.ec != std::errc() || parsed.ptr != last) return malformed();
    out = number;
    return true;
  }

  // A view of the caller's text; pos_ indexes the next unread character, and error_ stays empty
  // until the first refusal.
  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The value of "id" at the top level of an object, found without building
// anything: strings and nested values are stepped over, so this stays cheap
// for any text, however deep. The first "id" counts, as in the reader.
class IdScan {
 public:
  // Works on the raw text without checking its syntax, so it can give an id for text the reader
  // refused for any reason, truncation included.
  explicit IdScan(std::string_view text) : text_(text) {}

  // Walks the top-level members in order and returns at the first key that reads as id, without
  // looking at what follows. Anything it cannot step over, the closing brace, or the end of the
  // text ends the search with no id.
  std::optional<std::uint64_t> find() {
    skip_space();
    if (!take('{')) return std::nullopt;
    for (;;) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
      const std::size_t key_start = pos_ + 1;
      if (!skip_string()) return std::nullopt;
      // The key as written, escapes included, taken from between the quotes that skip_string has
      // just passed.
      const std::string_view key = text_.substr(key_start, pos_ - 1 - key_start);
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      if (is_id(key)) return number();
      if (!skip_value()) return std::nullopt;
      skip_space();
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Whether a key, as written between its quotes, reads as "id": the reader
  // decodes escapes, so "\u0069d" is the same key.
  static bool is_id(std::string_view key) {
    constexpr std::string_view kId = "id";
    std::size_t matched = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
      unsigned unit = static_cast<unsigned char>(key[i]);
      if (unit == '\\') {
        // Only a \u escape can stand for a letter.
        if (key.size() - i < 6 || key[i + 1] != 'u') return false;
        unit = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const int digit = hex_value(key[k]);
          if (digit < 0) return false;
          unit = unit << 4 | static_cast<unsigned>(digit);
        }
        i += 5;
      }
      if (matched == kId.size() || unit != static_cast<unsigned char>(kId[matched])) return false;
      ++matched;
    }
    return matched == kId.size();
  }
  // From an opening quote to just past its closing one.
  bool skip_string() {
    // A backslash skips the character after it, so an escaped quote does not end the string;
    // running off the end returns false.
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }
  // A scalar, or a bracketed value counted open and close, strings aside.
  bool skip_value() {
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '"') return skip_string();
    // A scalar runs to the next delimiter or whitespace, and its form is not checked here.
    if (text_[pos_] != '{' && text_[pos_] != '[') {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' &&
             text_[pos_] != ']' && !is_space(text_[pos_])) {
        ++pos_;
      }
      return true;
    }
    // Both kinds of bracket share one counter, and strings are skipped whole so that brackets
    // inside them do not count; the value ends when the counter returns to zero. Nothing is kept
    // per level, so depth costs nothing.
    std::size_t open = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++pos_;
      if (c == '{' || c == '[') {
        ++open;
      } else if (c == '}' || c == ']') {
        if (--open == 0) return true;
      }
    }
    return false;
  }
  // A plain non-negative integer that fits 64 bits, and nothing else.
  std::optional<std::uint64_t> number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    // Only digits are taken, so a negative id gives nothing, as in read_id, which takes only
    // unsigned numbers. A leading zero as in 07, or a fraction or exponent after the digits as in
    // 7.0, also gives nothing, since the reader would not make either an unsigned id.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      return std::nullopt;
    }
    std::uint64_t id = 0;
    // Too many digits for 64 bits, as in 18446744073709551616, give no id; the reader makes that
    // number a double.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec != std::errc()) {
      return std::nullopt;
    }
    return id;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Answers are made by the program, not the page, and are shallow; the limit
// only keeps their reading bounded.
constexpr std::size_t kAnswerMaxDepth = 256;

// How much of an oversized message is scanned for its id: the page's bridge
// writes the id first.
constexpr std::size_t kOversizedIdScanBytes = 64 * 1024;

// Only a number stored as unsigned counts: nlohmann keeps negative integers as signed and
// fractions as doubles, so -1 and 1.0 give no id.
std::optional<std::uint64_t> read_id(const nlohmann::json& message) {
  auto it = message.find("id");
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The writer behind body_json and script_json.
class JsonTextWriter {
 public:
  // for_script picks between raw UTF-8 (body_json) and ASCII with "<", ">" and "&" escaped
  // (script_json).
  explicit JsonTextWriter(bool for_script) : for_script_(for_script) {}

  // Serves both nlohmann::json and ordered_json, so members come out in each type's own iteration
  // order: sorted by key for json, in insertion order for ordered_json. No whitespace is written.
  template <class Json>
  void value(const Json& json) {
    switch (json.type()) {
      case nlohmann::json::value_t::object: {
        out_.push_back('{');
        bool first = true;
        for (auto it = json.begin(); it != json.end(); ++it) {
          if (!first) out_.push_back(',');
          first = false;
          string(it.key());
          out_.push_back(':');
          value(it.value());
        }
        out_.push_back('}');
        return;
      }
      case nlohmann::json::value_t::array: {
        out_.push_back('[');
        bool first = true;
        for (const auto& item : json) {
          if (!first) out_.push_back(',');
          first = false;
          value(item);
        }
        out_.push_back(']');
        return;
      }
      case nlohmann::json::value_t::string:
        string(json.template get_ref<const std::string&>());
        return;
      default:
        // Numbers, booleans and null hold no text; nlohmann writes them.
        out_ += json.dump();
        return;
    }
  }

  // Moves the text out, so it is called once, after value.
  std::string take() { return std::move(out_); }

 private:
  void unit_escape(unsigned unit) { out_ += fmt::format("\\u{:04x}", unit); }

  void string(std::string_view text) {
    out_.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c >= 0x80) {
        const base::Utf8Step step = base::utf8_step(text, pos);
        if (!step.valid) {
          for (std::size_t k = 0; k < step.length; ++k) {
            unit_escape(0xDC00 + static_cast<unsigned char>(text[pos + k]));
          }
        } else if (!for_script_) {
          out_.append(text.substr(pos, step.length));
        } else if (step.code_point < 0x10000) {
          unit_escape(step.code_point);
        } else {
          const char32_t v = step.code_point - 0x10000;
          unit_escape(0xD800 + (v >> 10));
          unit_escape(0xDC00 + (v & 0x3FF));
        }
        pos += step.length;
        continue;
      }
      ++pos;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          // Only inside a script could these end the element or start markup.
          if (for_script_) {
            unit_escape(c);
          } else {
            out_.push_back(static_cast<char>(c));
          }
          break;
        default:
          if (c < 0x20) {
            unit_escape(c);
          } else {
            out_.push_back(static_cast<char>(c));
          }
      }
    }
    out_.push_back('"');
  }

  bool for_script_;
  std::string out_;
};

template <class Json>
std::string write_json(const Json& value, bool for_script) {
  JsonTextWriter writer(for_script);
  writer.value(value);
  return writer.take();
}

}  // namespace

// The size is checked before any parsing. The text gives the limit in whole MiB, so the default 4
// << 20 reads as 4 MiB.
Result<nlohmann::json> read_page_json(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return fail(fmt::format("internal: the page sent a message larger than {} MiB",
                            limits.max_bytes >> 20));
  }
  return PageJsonReader(text, limits.max_depth).read();
}

tl::expected<PageMessage, PageMessageError> read_page_message(std::string_view text) {
  auto parsed = read_page_json(text);
  if (!parsed) {
    // A message over the size limit is scanned only over its first kOversizedIdScanBytes; a
    // smaller one that failed for depth, UTF-8 or syntax is scanned whole.
    const std::string_view scanned =
        text.size() > kPageMessageMaxBytes ? text.substr(0, kOversizedIdScanBytes) : text;
    return tl::unexpected(PageMessageError{parsed.error().text(), IdScan(scanned).find()});
  }
  nlohmann::json& message = *parsed;
  // A top level that parsed but is not an object has no members to give an id, so bad_id stays
  // empty.
  if (!message.is_object()) return tl::unexpected(PageMessageError{kNotAnObject, {}});
  const auto id = read_id(message);
  // A message that parsed but has no unsigned id gives no bad_id, since there is no call to
  // reject.
  if (!id)
    return tl::unexpected(
        PageMessageError{"internal: the page sent a message without a numeric id", {}});
  auto cmd = message.find("cmd");
  // From here the id is known, so a missing, non-string or empty cmd still returns it and the call
  // can be rejected.
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return tl::unexpected(
        PageMessageError{"internal: the page sent a message without a command name", id});
  }
  // Arguments start as an empty object, so a missing or null args reaches the handler as {}. Any
  // other type, even an array, is kept as sent.
  PageMessage result{*id, cmd->get<std::string>(), nlohmann::json::object(), {}};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    result.arguments = std::move(*args);
  }
  // A token that is not one is ignored: the answer then goes as a script,
  // which the bridge takes as well.
  if (auto token = message.find("answer"); token != message.end() && token->is_string() &&
                                           is_answer_token(token->get_ref<const std::string&>())) {
    result.answer_token = token->get<std::string>();
  }
  return result;
}

std::string body_json(const nlohmann::json& value) { return write_json(value, false); }

std::string body_json(const nlohmann::ordered_json& value) { return write_json(value, false); }

std::string script_json(const nlohmann::json& value) { return write_json(value, true); }

std::string render_settle(std::uint64_t id, const InvokeAnswer& answer) {
  nlohmann::json value;
  // ok is a copy, so a body that fails to re-read can turn the answer into a rejection. A success
  // body is read again rather than pasted, so that script_json can escape it for a script; its
  // size is unlimited, and its depth is capped at kAnswerMaxDepth.
  bool ok = answer.ok;
  if (ok) {
    // The body was written by body_json on a worker: any size, and bytes that
    // are not UTF-8 as their escapes, which this reader keeps.
    auto parsed = read_page_json(full_body(answer),
                                 {std::numeric_limits<std::size_t>::max(), kAnswerMaxDepth});
    if (parsed) {
      value = std::move(*parsed);
    } else {
      ok = false;
      value = "internal: the command answered with something that is not JSON";
    }
  } else {
    // A failed answer's body goes into the script as it is, through script_json.
    value = answer.body;
  }
  // For id 7 and a body of {}, this gives window.__VELLORIN_IPC__.settle(7, true, {});
  return fmt::format("window.__VELLORIN_IPC__.settle({}, {}, {});", id, ok ? "true" : "false",
                     script_json(value));
}

std::string render_answered(std::uint64_t id) {
  return fmt::format("window.__VELLORIN_IPC__.answered({});", id);
}

std::string render_callback(std::uint64_t handler_id, const nlohmann::json& event) {
  return fmt::format("window.__VELLORIN_IPC__.callback({}, {});", handler_id, script_json(event));
}

}  // namespace vellorin::platform
