#include "engine/no_clobber_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/file.h"
#include "engine/unfinished_outputs.h"

namespace vellorin::engine {
namespace fs = std::filesystem;
namespace {

constexpr int kLastAlternative = 999;

struct NameParts {
  fs::path folder;  // empty for a bare file name: the current folder
  std::string stem;
  std::string extension_part;  // "." + extension, or empty
};

NameParts split_name(const fs::path& path) {
  NameParts parts;
  // A bare name stays bare, so the path handed back (and shown to the user)
  // reads "notes (2).txt", not "./notes (2).txt".
  parts.folder = path.parent_path();
  // Not path::extension(): a name of dots such as ".." must still split at
  // its last dot, so its numbered alternatives read ". (2).", as they always have.
  std::string name = path_to_text(path.filename());
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    parts.stem = name;
  } else {
    parts.stem = name.substr(0, dot);
    parts.extension_part = name.substr(dot);
  }
  return parts;
}

// Creates `p` exclusively and closes it at once; the empty file reserves the
// name. Returns 0 or the errno of the failure.
int create_placeholder(const fs::path& p) {
  return create_unfinished(p, [&] {
    const base::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd ? 0 : errno;
  });
}

int write_everything(int fd, ByteView content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;  // the device accepted nothing
    content = content.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Result<fs::path> write_file_no_clobber(const fs::path& path, ByteView content, bool log_written) {
  return write_file_no_clobber(
      path, [content](const ContentSink& sink) { return sink(base::as_text(content)); },
      log_written);
}

Result<fs::path> write_file_no_clobber(const fs::path& path, const ContentSource& source,
                                       bool log_written) {
  const NameParts parts = split_name(path);

  fs::path chosen;
  for (int n = 1; n <= kLastAlternative && chosen.empty(); ++n) {
    fs::path candidate =
        n == 1 ? path
               : parts.folder / fmt::format("{} ({}){}", parts.stem, n, parts.extension_part);
    int err = create_placeholder(candidate);
    if (err == 0) {
      chosen = std::move(candidate);  // a move cannot fail and leave the placeholder
    } else if (err != EEXIST) {
      return fail(base::Error::from_os(err));
    }
  }
  if (chosen.empty()) {
    return fail(fmt::format(
        "{} and 998 numbered alternatives all already exist — nothing was written, and nothing "
        "of yours was changed. Please choose an emptier folder.",
        path_to_text(path)));
  }

  // From here on the call owns the placeholder: whatever way it fails, a
  // thrown exception included, it removes it and its own temporary.
  bool remove_temporary = false;
  base::UniqueFd fd;
  // Allocates nothing, so that it also serves while memory running out
  // unwinds the call.
  std::optional<fs::path> temporary_name;
  const auto remove_own = [&] {
    fd.close();
    if (!temporary_name) {
      finish_unfinished({chosen}, [&] {
        ::unlink(chosen.c_str());
        return 0;
      });
      return;
    }
    finish_unfinished({*temporary_name, chosen}, [&] {
      if (remove_temporary) ::unlink(temporary_name->c_str());
      ::unlink(chosen.c_str());
      return 0;
    });
  };
  try {
    const fs::path& temporary = temporary_name.emplace(
        parts.folder / fmt::format("{}.part-{}", path_to_text(chosen.filename()), ::getpid()));
    std::optional<base::Error> error;
    const int open_error = create_unfinished(temporary, [&] {
      fd = base::UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      // A temporary of that name that is not ours must not be removed.
      remove_temporary = static_cast<bool>(fd);
      return fd ? 0 : errno;
    });
    if (open_error != 0) {
      error = base::Error::from_os(open_error);
    } else if (int err = source([&fd, written = std::uint64_t{0}](std::string_view piece) mutable {
                 const int failed = write_everything(fd.get(), base::as_bytes(piece));
                 if (failed != 0) return failed;
                 // The device starts on each piece while the next is made, so
                 // that the flush below waits for the last pieces only. Only a
                 // hint: the flush still reports any failure to write.
                 (void)::sync_file_range(fd.get(), static_cast<off64_t>(written), piece.size(),
                                         SYNC_FILE_RANGE_WRITE);
                 written += piece.size();
                 return 0;
               });
               err != 0) {
      error = err < 0 ? base::Error("failed to write whole buffer") : base::Error::from_os(err);
    } else if (::fsync(fd.get()) != 0) {
      error = base::Error::from_os(errno);
    } else if (int moved = finish_unfinished(
                   {temporary, chosen},
                   [&] { return ::rename(temporary.c_str(), chosen.c_str()) == 0 ? 0 : errno; });
               moved != 0) {
      error = base::Error::from_os(moved);
    } else {
      remove_temporary = false;  // it is the written file now
    }
    if (error) {
      remove_own();
      return fail(std::move(*error));
    }
    fd.close();
    if (log_written) log_written_file(chosen);
  } catch (...) {
    remove_own();
    throw;
  }
  return chosen;
}

Result<fs::path> write_file_no_clobber(const fs::path& path, std::string_view content,
                                       bool log_written) {
  return write_file_no_clobber(path, base::as_bytes(content), log_written);
}

Result<fs::path> write_file_creating_folder(const fs::path& path, std::string_view content,
                                            bool log_written) {
  return write_file_creating_folder(
      path, [content](const ContentSink& sink) { return sink(content); }, log_written);
}

Result<fs::path> write_file_creating_folder(const fs::path& path, const ContentSource& source,
                                            bool log_written) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    if (log_written) {
      TRY_VOID(create_export_folder(parent));
    } else {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return fail(base::Error::from_os(ec));
    }
  }
  return write_file_no_clobber(path, source, log_written);
}

Result<void> create_export_folder(const fs::path& folder) {
  // One component at a time, from the outermost: a folder counts as made by
  // this run only where its own creation says so. A look beforehand would be
  // wrong for a path such as "x/../out", which names an existing "out"
  // through an "x" that does not exist yet.
  if (folder.empty()) return fail(base::Error::from_os(ENOENT));
  fs::path at;
  for (const fs::path& part : folder) {
    at /= part;
    bool made = false;
    if (const int err = make_export_folder(at, made); err != 0) {
      return fail(base::Error::from_os(err));
    }
  }
  return {};
}

void log_written_file(const fs::path& path) { note_export_file(path); }

std::vector<fs::path> take_written_files() { return export_files(); }

void clear_written_files() { clear_export_log(); }

}  // namespace vellorin::engine
