/*
 * Writes JSON text: strings are escaped, and JsonContainer opens an object or array, puts each
 * entry on its own line indented two spaces per level, and closes it.
 */
#include "lib/json_writer.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/utf8.h"

namespace vellorin::engine {

void append_json_string(std::string& out, std::string_view raw) {
  // The source path comes from the command line and need not be UTF-8.
  const std::string text = base::decode_utf8_lossy(base::as_bytes(raw));
  out.push_back('"');
  // Works byte by byte. UTF-8 sequences pass unchanged, because all their bytes are 0x80 or above.
  for (const char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append(fmt::format("\\u{:04x}", static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

JsonContainer::JsonContainer(std::string& out, int level, char open, char close)
    : out_(out), level_(level), close_(close) {
  out_.push_back(open);
}

// Called before each entry: the first gets only a newline, later ones a comma and a newline.
void JsonContainer::next_entry() {
  out_.append(first_ ? "\n" : ",\n");
  first_ = false;
  out_.append(static_cast<std::size_t>(level_) * 2, ' ');
}

void JsonContainer::end() {
  // An empty container closes right after its opening bracket, as "{}"; otherwise the closer goes
  // on its own line, one level less indented.
  if (!first_) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(level_ - 1) * 2, ' ');
  }
  out_.push_back(close_);
}

}  // namespace vellorin::engine
