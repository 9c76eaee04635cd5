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
#include "lib/page_assembly.h"
#include "onestore/text_decoding.h"
#include "main/path_containment.h"

namespace vellorin::shell {

namespace {

constexpr const char* kReadFailed = "Could not read the recovered text: ";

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
  if (!onestore::is_valid_utf8(*content))
    return fail(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  return nlohmann::ordered_json(std::string(engine::first_chars(*content, args.max_chars)));
}

}  // namespace vellorin::shell
