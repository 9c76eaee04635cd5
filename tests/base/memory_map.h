#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vellorin::base {

// A size, in KiB, that the kernel gives for the mapping that starts at
// `start` in the process's own map ("Rss", "AnonHugePages", ...).
inline std::uint64_t mapping_kib(const void* start, std::string_view field) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream wanted;
  wanted << std::hex << reinterpret_cast<std::uintptr_t>(start) << "-";
  const std::string label = std::string(field) + ":";
  std::string line;
  bool in_mapping = false;
  while (std::getline(smaps, line)) {
    // A mapping's first line starts with its address range; the lines of
    // sizes after it start with a field name.
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && dash < line.find(' ') &&
        std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' ')) {
      in_mapping = line.rfind(wanted.str(), 0) == 0;
    } else if (in_mapping && line.rfind(label, 0) == 0) {
      return std::stoull(line.substr(label.size()));
    }
  }
  ADD_FAILURE() << "no " << field << " for a mapping at " << wanted.str();
  return 0;
}

}  // namespace vellorin::base
