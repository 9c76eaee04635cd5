#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::testing {

// A fresh, private folder under the system temporary folder, removed with
// everything in it when the test ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellorin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that paths the code under test resolves compare equal.
    path_ = std::filesystem::canonical(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // A test may have taken the owner's rights away to provoke a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file directly, bypassing the code under test.
inline void put_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

// The whole content of a file, byte for byte; a file that cannot be opened
// throws, so a missing output fails loudly instead of reading as empty.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file directly in `folder`, name to content; a sub-folder is
// listed with the content "<folder>".
inline std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries[entry.path().filename().string()] =
        entry.is_directory() ? std::string("<folder>") : read_whole_file(entry.path());
  }
  return entries;
}

// Everything below `folder`, recursively: each path relative to it, to the
// file's content or "<folder>". A folder that is not there holds nothing.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    entries[std::filesystem::relative(entry.path(), folder).string()] =
        entry.is_directory() ? std::string("<folder>") : read_whole_file(entry.path());
  }
  return entries;
}

// File names in a folder, sorted; a folder that is not there has none.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every item below `folder`, at any depth, as a path relative to it, sorted;
// none when it cannot be read.
inline std::vector<std::string> names_under(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Takes `path` and every numbered alternative a no-clobber write falls back
// to, "stem (2).ext" to "stem (999).ext", so that a write there finds no name
// left. `path` holds `content`; alternative n holds `alternative(n)`, or
// nothing without it. Makes the folder when it is missing.
inline void take_every_name(const std::filesystem::path& path, std::string_view content,
                            const std::function<std::string(int)>& alternative = {}) {
  std::filesystem::create_directories(path.parent_path());
  put_file(path, content);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 2; n <= 999; ++n) {
    put_file(path.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension),
             alternative ? alternative(n) : std::string());
  }
}

inline std::string buffer_text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vellorin::testing
