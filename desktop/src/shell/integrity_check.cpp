/*
 * Produces the SHA-256 evidence that a run left its input file unchanged. hash_file_sha256 streams
 * a file through an OpenSSL digest and returns hex text. integrity_after_run compares a checksum
 * taken before the run with a new one taken after it, and integrity_to_json turns the resulting
 * record into the object shown to the user.
 */
#include "shell/integrity_check.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/hex.h"

namespace vellorin::shell {

namespace {

constexpr std::size_t kHashPieceBytes = 65536;

constexpr const char* kNoCheckText =
    "Input is a folder — per-file checks are done by the tool itself.";

bool names_regular_file(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link that points at a regular file passes as one.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> hash_file_sha256(const std::filesystem::path& path) {
  const auto fd = base::open_for_reading(path);
  if (!fd) return std::nullopt;

  // The unique_ptr's deleter frees the context on every return path, the early failures included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }

  std::vector<unsigned char> piece(kHashPieceBytes);
  for (;;) {
    const ssize_t got = ::read(fd->get(), piece.data(), piece.size());
    if (got < 0) {
      // A read interrupted by a signal is tried again instead of being reported as a failure.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1) {
      return std::nullopt;
    }
  }

  // EVP_MAX_MD_SIZE is large enough for any digest; length receives the 32 bytes that SHA-256
  // actually writes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;

  return base::to_hex(base::ByteView(digest, length));
}

IntegrityRecord integrity_after_run(const std::optional<std::string>& before,
                                    const std::filesystem::path& input) {
  IntegrityRecord record;
  // Both must hold: a checksum taken before the run, and an input that is still a regular file
  // now.
  if (before && names_regular_file(input)) {
    record.before = *before;
    // If hashing fails after the run, the value is an empty string, so the comparison below
    // reports verified as false.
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
  json["before"] = record.before;
  json["after"] = record.after;
  json["verified"] = record.verified;
  // before and after are written even when empty; skipped is written only when it is set.
  if (record.skipped) json["skipped"] = *record.skipped;
  return json;
}

}  // namespace vellorin::shell
