#pragma once

#include <optional>
#include <string>

#include "onestore/byte_reader.h"

namespace vellorin::onestore {

struct FileSignature {
  std::string kind;
  std::string extension;
};

// Recognises an embedded file from its first bytes only; nothing is guessed.
std::optional<FileSignature> sniff_file_signature(ByteView bytes);

}  // namespace vellorin::onestore
