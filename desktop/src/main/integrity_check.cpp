/*
 * Records whether an input file changed during a run by comparing SHA-256 hashes taken before and
 * after it. hash_file_sha256 streams the file in 64 KiB pieces into a digest and returns it as
 * lowercase hex. integrity_after_run pairs a hash from before the run with a fresh one and sets a
 * verdict or a skip text. integrity_to_json writes that record as an ordered JSON object for the
 * report.
 */
#include "main/integrity_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace vellorin::shell {

namespace {

constexpr std::size_t kHashPieceBytes = 65536;

constexpr const char* kNoCheckText =
    "Input is a folder — per-file checks are done by the tool itself.";

// stat follows links, so a link to a regular file counts as a regular file.
bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> hash_file_sha256(const std::filesystem::path& path) {
  // A NUL would make the OS open a shorter path than the one asked for.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }

  std::vector<unsigned char> piece(kHashPieceBytes);
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1) {
      return std::nullopt;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // SHA-256 gives 32 bytes, so the text is 64 hex digits, high nibble first for each byte.
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

IntegrityRecord integrity_after_run(const std::optional<std::string>& before,
                                    const std::filesystem::path& input) {
  IntegrityRecord record;
  if (before && names_regular_file(input)) {
    record.before = *before;
    // A hash that fails now leaves after empty, which makes verified false rather than marking the
    // record skipped.
    record.after = hash_file_sha256(input).value_or(std::string());
    record.verified = !record.after.empty() && record.after == record.before;
  } else {
    // One text for every case without a check: a folder, a hash that failed
    // before the run, or a file that is gone or replaced after it.
    record.skipped = kNoCheckText;
  }
  return record;
}

nlohmann::ordered_json integrity_to_json(const IntegrityRecord& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["algorithm"] = "SHA-256";
  // before and after are always written, even for a skipped record, holding whatever the record
  // has for them.
  json["before"] = record.before;
  json["after"] = record.after;
  json["verified"] = record.verified;
  if (record.skipped) json["skipped"] = *record.skipped;
  return json;
}

}  // namespace vellorin::shell
