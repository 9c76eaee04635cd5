#include "engine/recovery_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/file.h"
#include "engine/console_summary.h"
#include "engine/html_notebook.h"
#include "engine/no_clobber_writer.h"
#include "engine/notes_file.h"
#include "engine/page_assembly.h"
#include "engine/recovery_report.h"
#include "engine/unfinished_outputs.h"
#include "onestore/packaged_section.h"

namespace vellorin::engine {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempPrefix = "one_vellor_open_";
constexpr auto kLeftoverAge = std::chrono::seconds(3600);

std::atomic<std::uint64_t> run_sequence{0};

// Removes the run's private folder on every way out of the run, an
// exception included.
class PrivateFolder {
 public:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Allocates nothing: it also runs while memory running out unwinds the run.
  ~PrivateFolder() {
    finish_unfinished({path_}, [this] {
      remove_tree(path_);
      return 0;
    });
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Exit code 3 with the technical detail of the failing step.
std::int32_t could_not_open(RunWriter& out, const std::string& detail) {
  out.write_fmt("Sorry — I couldn't open this one, and don't worry, I haven't\n");
  out.write_fmt("touched your original. Your .one file is exactly as it was.\n\n");
  out.write_fmt("This can happen if the file is only part of a notebook, is from a\n");
  out.write_fmt("newer OneNote that stores notes differently, or isn't a OneNote\n");
  out.write_fmt("section file at all.\n");
  out.write_fmt("\n(Technical detail: {})\n", detail);
  return 3;
}

// Removes private folders that runs of other processes left behind when
// they ended abruptly, once they are more than an hour old. Listed with
// readdir: the standard directory iterator allocates inside functions that
// may not throw, so that running out of memory there would end the process.
void sweep_leftovers(const fs::path& temp_root) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(temp_root.c_str()), ::closedir);
  if (!dir) return;
  const std::string own_pid = std::to_string(::getpid());
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() < 16 || !name.starts_with(kTempPrefix)) continue;
    const std::string_view rest = name.substr(kTempPrefix.size());
    if (rest.substr(0, rest.find('_')) == own_pid) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (written > now) continue;
    if (now - written > kLeftoverAge) remove_tree(temp_root / name);
  }
}

// Creates the private folder exclusively and readable by its owner only.
Result<fs::path> create_private_folder(const fs::path& temp_root, std::uint64_t nanos) {
  const std::uint64_t sequence = run_sequence.fetch_add(1);
  fs::path folder = temp_root / fmt::format("{}{}_{}_{}", kTempPrefix, ::getpid(), sequence, nanos);
  std::error_code ec;
  fs::create_directories(temp_root, ec);
  if (ec) return fail(base::Error::from_os(ec));
  // Noted at once: an interrupted run removes it with the copy inside.
  const int err =
      create_unfinished(folder, [&] { return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno; });
  if (err != 0) return fail(base::Error::from_os(err));
  return folder;
}

// Copies the input into the private folder; the input is opened for
// reading only. Only a regular file is copied: a FIFO would block for ever
// and a device such as /dev/zero never ends. O_NONBLOCK keeps the open itself
// from waiting on a FIFO; it is cleared again for the copy. The kernel copies
// the bytes (copy_file_range), falling back to read and write where it
// cannot. Returns the number of bytes copied.
Result<std::uint64_t> copy_input(const fs::path& from, const fs::path& to) {
  TRY(base::UniqueFd in, base::open_for_reading(from));
  struct stat st {};
  const int flags = ::fstat(in.get(), &st) == 0 ? ::fcntl(in.get(), F_GETFL) : -1;
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return fail(base::Error::from_os(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? base::Error::from_os(EISDIR)
                                    : base::Error("not a regular file"));
  }
  base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return fail(base::Error::from_os(errno));
  std::uint64_t copied = 0;
  int err = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = 0;
    if (kernel_copy) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
          copied == 0) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
      n = ::read(in.get(), buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          err = w < 0 ? errno : EIO;
          break;
        }
        done += w;
      }
      if (err != 0) break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  if (const int closed = out.close(); closed != 0 && err == 0) err = closed;
  if (err != 0) return fail(base::Error::from_os(err));
  return copied;
}

bool has_onetoc2_extension(const fs::path& file) {
  return base::ascii_iequals(path_to_text(file.extension()), ".onetoc2");
}

// Places a copy of the input in a fresh private folder, reads and parses it,
// and removes the folder again on every way out. The error is the technical
// detail of the failing step.
// The run's private copy and its read-only mapping, which attachments may
// view. The folder goes as soon as the copy is parsed: a mapping stays valid
// after its file is unlinked, so the user's notes do not sit in the temporary
// folder while the outputs are written. Nothing that views the mapping may
// outlive this.
class PrivateCopy {
 public:
  // Made in place: no allocation stands between the folder made on disk and
  // the owner that removes it.
  void set_folder(fs::path path) { folder_.emplace(std::move(path)); }
  void set_mapping(base::MappedFile mapped) {
    mapping_ = std::make_shared<base::MappedFile>(std::move(mapped));
  }
  const fs::path& folder() const { return folder_->path(); }
  ByteView bytes() const { return mapping_->bytes(); }
  std::shared_ptr<const void> keep_alive() const { return mapping_; }
  void forget_read(std::uint64_t begin, std::uint64_t end) const {
    mapping_->forget_read(begin, end);
  }
  // Lets the mapping go as soon as nothing views it any more.
  void let_mapping_go() { mapping_.reset(); }
  void remove_folder() { folder_.reset(); }
  void release() {
    if (mapping_) mapping_->release();
    mapping_.reset();
    folder_.reset();
  }
  ~PrivateCopy() { release(); }

 private:
  std::optional<PrivateFolder> folder_;
  std::shared_ptr<base::MappedFile> mapping_;
};

Result<onestore::ParsedSection> read_private_copy(const fs::path& file, PrivateCopy& private_copy) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return fail("clock error: the system time is before 1970-01-01 00:00:00 UTC");
  }
  // The clock counts nanoseconds in 64 bits, which lasts until the year 2262.
  const auto nanos = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());

  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return fail(base::Error::from_os(ec).prefixed("create temp dir failed: "));
  sweep_leftovers(temp_root);

  Result<fs::path> created = create_private_folder(temp_root, nanos);
  if (!created) return fail(created.error().prefixed("create temp dir failed: "));
  private_copy.set_folder(std::move(*created));

  const fs::path copy = private_copy.folder() / "Section.one";
  const Result<std::uint64_t> copied = copy_input(file, copy);
  if (!copied) return fail(copied.error().prefixed("copy source failed: "));
  // The copy is read through a read-only mapping rather than into fresh
  // memory, and attachments view it rather than copy it. Only this process
  // writes in the owner-only folder, and a copy that no longer has the size
  // just written is refused, so the mapping never reaches past the file's
  // end.
  Result<base::MappedFile> mapped = base::open_for_reading(copy).and_then(
      [&](const base::UniqueFd& fd) { return base::map_read_only(fd, *copied); });
  if (!mapped) return fail(mapped.error().prefixed("read failed: "));
  private_copy.set_mapping(std::move(*mapped));
  // A large revision store's pages go as it is read, so that its texts and
  // the whole copy are never in memory together.
  auto parsed =
      onestore::open_onenote_file(private_copy.bytes(), private_copy.keep_alive(),
                                  [&private_copy](std::span<const onestore::ReadStretch> read) {
                                    for (const onestore::ReadStretch& stretch : read) {
                                      private_copy.forget_read(stretch.begin, stretch.end);
                                    }
                                  });
  private_copy.remove_folder();
  return parsed;
}

// Exit code 2: there is nothing at the given path.
std::int32_t input_not_found(RunWriter& out, const fs::path& file) {
  out.write_fmt("I couldn't find a file at: {}\n", path_to_text(file));
  out.write_fmt("Point me at your OneNote section with --file <path-to-your-.one-file>,\n");
  out.write_fmt("and don't worry — I only ever read it, I never change it.\n");
  return 2;
}

// Records in the report the names and sizes the export wrote, and tells the
// user about every attachment that had to take a numbered name.
void note_written_attachments(RecoveryReport& report, const NotebookResult& notebook, bool full,
                              RunWriter& out) {
  std::vector<std::pair<std::string, std::string>> renamed;
  const std::size_t n = std::min(report.attachments.size(), notebook.results.size());
  for (std::size_t i = 0; i < n; ++i) {
    ReportAttachment& attachment = report.attachments[i];
    const AttachmentWriteResult& result = notebook.results[i];
    attachment.written_as = result.written_as;
    attachment.written_bytes = result.written_bytes;
    if (result.written_name != attachment.file_name) {
      if (full) renamed.emplace_back(attachment.file_name, result.written_name);
      attachment.file_name = result.written_name;
    }
  }
  for (const auto& [old_name, new_name] : renamed) {
    out.write_fmt(
        "  note: '{}' was already in that folder, so yours is untouched and the recovered "
        "file was written as '{}'\n",
        old_name, new_name);
  }
}

// The HTML step: the notebook, or only preview pictures for a preview run.
// Returns the error text when it failed.
std::optional<std::string> write_html_step(const RunOptions& options, RecoveryReport& report,
                                           const std::vector<onestore::AttachmentBlob>& blobs,
                                           RunWriter& out, RunWriter& err) {
  const fs::path& export_dir = *options.export_dir;
  const bool full = !options.preview_only;
  Result<NotebookResult> notebook = write_html_notebook(report, blobs, export_dir, full, err);
  if (!notebook) {
    // An export that stops early takes back what it wrote, so that the
    // folder holds no notebook without its index, and the disk it filled
    // has its room back.
    if (full) remove_export();
    out.write_fmt("Could not write HTML export: {}\n", notebook.error());
    return notebook.error().text();
  }
  if (full) out.write_fmt("Wrote HTML notebook to: {}\n", path_to_text(export_dir));
  note_written_attachments(report, *notebook, full, out);
  if (notebook->attachment_files_written > 0) {
    out.write_fmt("Extracted {} embedded file(s) to: {}\n", notebook->attachment_files_written,
                  path_to_text(export_dir / "attachments"));
  }
  return std::nullopt;
}

// What the run wrote after an export stopped early and that lies inside the
// export folder, named for the message that says what is left there: the
// notebook's files are gone by then, but the report and the notes are still
// written, and either may have been asked for inside that folder.
std::string left_in_export_folder(const fs::path& export_dir,
                                  const std::optional<fs::path>& report_written,
                                  const std::optional<fs::path>& notes_written) {
  const fs::path folder = export_dir.lexically_normal();
  const auto inside = [&folder](const std::optional<fs::path>& file) {
    if (!file) return false;
    const fs::path normal = file->lexically_normal();
    // Component by component, so that "out2/x" is not taken to be in "out".
    auto f = folder.begin();
    auto n = normal.begin();
    for (; f != folder.end() && !f->empty(); ++f, ++n) {
      if (n == normal.end() || *f != *n) return false;
    }
    return n != normal.end();
  };
  const bool report = inside(report_written);
  const bool notes = inside(notes_written);
  if (report && notes) return "the recovery report and the plain-text notes are";
  if (report) return "the recovery report is";
  if (notes) return "the plain-text notes are";
  return "";
}

// The exit code once everything is written: an export run that failed or
// wrote nothing says so rather than claim success.
std::int32_t finish_run(bool export_run, const std::optional<std::string>& html_error,
                        const std::string& left_behind, RunWriter& out, RunWriter& err) {
  if (export_run && html_error) {
    if (!left_behind.empty()) {
      err.write_fmt(
          "The export could not be written ({}), so only {} in that folder. Your original is "
          "exactly as it was.\n",
          *html_error, left_behind);
    } else {
      err.write_fmt(
          "The export could not be written ({}), so there is nothing in that folder yet. Your "
          "original is exactly as it was.\n",
          *html_error);
    }
    return 4;
  }
  if (export_run && take_written_files().empty()) {
    err.write_fmt(
        "The export finished but wrote no files, so there is nothing in that folder yet — I "
        "would rather tell you that than show you a tick. Your original is exactly as it was. "
        "Please send us this file and we will find out why.\n");
    return 1;
  }
  out.write_fmt("\nYour notes were read locally and never left this machine. Done.\n");
  return 0;
}

}  // namespace

std::int32_t run_recovery(RunOptions options, RunWriter& out, RunWriter& err) {
  // The thread's export log is this run's from here to its end; nothing
  // written before it started is ever taken back by it.
  const RunExportLog export_log;
  out.write_fmt("OneNote .one Notebook Vellor\n");
  out.write_fmt("============================\n\n");

  std::error_code ec;
  const fs::file_status input = fs::status(options.file, ec);
  if (ec || input.type() == fs::file_type::not_found) return input_not_found(out, options.file);

  // Declared before everything that may view its mapping, so it goes last.
  PrivateCopy private_copy;
  Result<onestore::ParsedSection> section = read_private_copy(options.file, private_copy);
  if (!section) return could_not_open(out, section.error());
  // Without attachments viewing it, the mapping goes now, before the pages
  // are assembled.
  private_copy.let_mapping_go();

  const std::string file_kind = section->is_table_of_contents || has_onetoc2_extension(options.file)
                                    ? ".onetoc2 table of contents"
                                    : ".one section file";
  RecoveryReport report = build_recovery_report(options.file, *section, file_kind,
                                                assemble_pages(std::move(section->text_objects)));

  // Only the attachment bytes are needed from here on.
  std::vector<onestore::AttachmentBlob> blobs = std::move(section->attachments);
  section->text_objects = {};
  section->catalogue = {};

  print_summary(report, out);

  const bool export_run = !options.preview_only && (options.export_dir || options.text);
  // From here until the run returns, an abrupt end of the run or of the
  // process removes what the export wrote; the run itself does so where the
  // export stops early.
  begin_export();

  std::optional<std::string> html_error;
  if (options.export_dir) html_error = write_html_step(options, report, blobs, out, err);
  blobs.clear();
  section->attachments.clear();
  private_copy.release();

  std::optional<fs::path> report_written;
  std::optional<fs::path> notes_written;
  if (options.report) report_written = write_report_file(report, *options.report, out);
  if (options.text) notes_written = write_text_file(report.pages, *options.text, out);

  const std::string left_behind =
      html_error && options.export_dir
          ? left_in_export_folder(*options.export_dir, report_written, notes_written)
          : std::string();
  return finish_run(export_run, html_error, left_behind, out, err);
}

namespace {

// Written without formatting: nothing may be allocated on the way out.
constexpr std::string_view kOutOfMemory =
    "Sorry — I ran out of memory before I could finish, and don't worry, I haven't\n"
    "touched your original. Your .one file is exactly as it was.\n\n"
    "This can happen with a very large section on a computer that is short of\n"
    "free memory; closing other programs and trying again may help.\n"
    "\n(Technical detail: out of memory)\n";

std::terminate_handler terminate_otherwise = nullptr;

// Straight to standard output: a writer's failure would make an error text,
// which allocates.
void write_out_of_memory() {
  std::string_view rest = kOutOfMemory;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where memory runs out in code that cannot pass the failure on (a
// destructor, a thread), the process ends at once; it still says why, and
// removes the private copy of the user's section and any unfinished output.
// Any other failure of that kind keeps the usual handling.
[[noreturn]] void end_on_terminate() {
  bool out_of_memory = false;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
    }
  }
  if (!out_of_memory) {
    if (terminate_otherwise != nullptr) terminate_otherwise();
    std::abort();
  }
  write_out_of_memory();
  remove_unfinished_and_exit(3);
}

}  // namespace

std::int32_t run_recovery_cli(RunOptions options) {
  // The command line runs one recovery and ends, so the process's handler is
  // this run's.
  terminate_otherwise = std::set_terminate(end_on_terminate);
  try {
    return run_recovery(std::move(options), stdout_writer(), stderr_writer());
  } catch (const std::bad_alloc&) {
    // The unwinding has removed the private folder, released what the run
    // held and taken back an export in progress; a half-written output of
    // another kind may remain.
    remove_unfinished();
    write_out_of_memory();
    return 3;
  }
}

CapturedRun run_recovery_captured(RunOptions options) {
  BufferWriter out;
  BufferWriter err;
  CapturedRun captured;
  try {
    captured.exit_code = run_recovery(std::move(options), out, err);
  } catch (const std::bad_alloc&) {
    // As on the command line. Other runs may be writing in this process, so
    // only this run's files went: the unwinding has removed its private
    // folder, its unfinished writes and an export it had begun. Memory that
    // runs out again here reaches the caller.
    captured.exit_code = 3;
    (void)out.write_all(kOutOfMemory);
  }
  // A run that returned keeps its code whatever happens now: what it wrote
  // stays, so the answer must say it finished. Handing the texts over needs
  // no memory of its own.
  captured.stdout_text = out.take_text();
  captured.stderr_text = err.take_text();
  return captured;
}

}  // namespace vellorin::engine
