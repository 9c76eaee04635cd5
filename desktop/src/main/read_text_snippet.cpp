#include "main/read_text_snippet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/io_error.h"
#include "main/path_containment.h"

namespace vellorin::shell {

namespace {

constexpr const char* kReadFailed = "Could not read the recovered text: ";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (length > text.size() - i) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The first `max_chars` scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::uint64_t max_chars) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == max_chars) return text.substr(0, i);
    ++count;
  }
  return text;
}

// The whole file, opened for reading only, or the I/O error's text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from holding the worker at open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(engine::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(engine::os_error_text(errno));
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxSnippetFileBytes) {
    return fail("the file is larger than 64 MiB");
  }

  std::string content;
  if (S_ISREG(info.st_mode)) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(engine::os_error_text(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read; the limit holds all the same.
    if (static_cast<std::uint64_t>(got) > kMaxSnippetFileBytes - content.size()) {
      return fail("the file is larger than 64 MiB");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

Result<nlohmann::ordered_json> read_text_snippet(const ReadTextSnippetArgs& args,
                                                 const platform::AppHandle& app) {
  auto app_folder = app.app_data->app_data_path({});
  if (!app_folder) return fail("Could not resolve the app folder: " + app_folder.error());

  // A NUL would make the OS see a shorter path than the one that was checked.
  if (args.path.find('\0') != std::string::npos) {
    return fail(std::string(kReadFailed) + "the path contains a NUL character");
  }
  std::error_code error;
  const auto path = std::filesystem::canonical(args.path, error);
  if (error) return fail(kReadFailed + engine::os_error_text(error));

  const auto folder = std::filesystem::canonical(*app_folder, error);
  if (error) return fail("Could not resolve the app folder: " + engine::os_error_text(error));

  if (!is_within(path, folder)) return fail("Only files the preview itself produced can be read.");

  auto content = read_whole_file(path);
  if (!content) return fail(kReadFailed + content.error());
  if (!is_valid_utf8(*content))
    return fail(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  return nlohmann::ordered_json(std::string(first_chars(*content, args.max_chars)));
}

}  // namespace vellorin::shell
