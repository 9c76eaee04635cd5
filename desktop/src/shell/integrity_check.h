#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vellorin::shell {

// SHA-256 of a file as 64 lowercase hexadecimal digits, streamed in 64 KiB
// pieces so memory does not grow with the file. None when the file cannot be
// opened for reading or a read fails.
std::optional<std::string> hash_file_sha256(const std::filesystem::path& path);

// The input file's checksum around one run, shown to the user as proof that
// the file was left as it was.
struct IntegrityRecord {
  std::string before;
  std::string after;
  bool verified = false;
  std::optional<std::string> skipped;  // why no check ran
};

// The record after a run, given the checksum taken before it (none when the
// input was not a regular file or could not be hashed then).
IntegrityRecord integrity_after_run(const std::optional<std::string>& before,
                                    const std::filesystem::path& input);

// Keys in order: algorithm, before, after, verified, then skipped only when
// no check ran.
nlohmann::ordered_json integrity_to_json(const IntegrityRecord& record);

}  // namespace vellorin::shell
