/*
 * Turns a parsed section and its assembled pages into the run's report, and writes that report as
 * JSON. build_recovery_report copies the section's counts and moves the pages in. It hashes the
 * attachments, spreading the work over threads when they are large, names each attachment by its
 * index and extension, and marks picture kinds as inline images. It then adds the catalogue
 * entries and the limitations that fit the container. write_report_json emits keys in the struct's
 * order and calls a flush between pages: report_to_json keeps the whole text, while
 * write_report_file streams it to disk in pieces.
 */
#include "engine/recovery_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "engine/json_writer.h"
#include "engine/no_clobber_writer.h"
#include "onestore/sha256.h"

namespace vellorin::engine {

namespace fs = std::filesystem;

namespace {

// Both status texts are filled with the file kind through fmt::runtime in build_recovery_report,
// so each must keep exactly one {} placeholder or formatting fails at run time.
constexpr std::string_view kPackageStatus =
    "Parsed a OneDrive-format OneNote package ({}) read-only from the "
    "[MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload.";
constexpr std::string_view kRevisionStoreStatus =
    "Parsed a Microsoft ONESTORE revision store ({}) read-only from the [MS-ONESTORE]/[MS-ONE] "
    "open specs; local-only, no upload.";

constexpr const char* kPackageAttachmentsLimitation =
    "Embedded images and file attachments are extracted when their format is recognised by file "
    "signature; anything unrecognised is listed as present-but-not-extracted (never guessed). Ink "
    "(handwriting) strokes are noted, not converted to text.";
constexpr const char* kRevisionStoreAttachmentsLimitation =
    "Embedded images, file attachments and ink (handwriting) in this desktop revision-store file "
    "are not extracted, and this pass does not detect or list them individually either — so if "
    "any are in there, nothing above accounts for them. Extraction works for OneDrive-format "
    "sections. Saying so plainly is better than a list you might trust.";
constexpr const char* kFormattingLimitation =
    "Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to "
    "readable plain text.";
constexpr const char* kUwpLimitation =
    "OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one files; "
    "this tool targets .one section files (OneNote 2016 / desktop and OneDrive-downloaded "
    "copies).";
constexpr const char* kPasswordLimitation =
    "This section contains password-protected content, which is reported but NEVER decrypted or "
    "cracked.";
constexpr const char* kPackageOrderLimitation =
    "OneDrive-format sections: page order follows the file's internal storage order, and "
    "password-protection markers are not yet detected in this container (nothing is ever "
    "decrypted either way).";

// The same text as CataloguedObject's default status; build_catalogued_objects still sets it
// explicitly for every entry.
constexpr const char* kCataloguedStatus = "present-not-extracted";

// An exact, case-sensitive match: any other kind, such as "jpeg" or "TIFF", is not an inline
// image, and write_preview_pictures then leaves it out.
bool is_inline_image_kind(std::string_view kind) {
  return kind == "JPEG" || kind == "PNG" || kind == "GIF" || kind == "BMP";
}

// The order is fixed: the attachments note for the container, then formatting and UWP, then the
// password note when flagged and the order note for packages. A package with password content
// gives five entries; a revision store without gives three.
std::vector<std::string> build_limitations(bool is_package, bool password_protected) {
  std::vector<std::string> limitations;
  limitations.emplace_back(is_package ? kPackageAttachmentsLimitation
                                      : kRevisionStoreAttachmentsLimitation);
  limitations.emplace_back(kFormattingLimitation);
  limitations.emplace_back(kUwpLimitation);
  if (password_protected) limitations.emplace_back(kPasswordLimitation);
  if (is_package) limitations.emplace_back(kPackageOrderLimitation);
  return limitations;
}

}  // namespace

// Any value that no case returns for, NotWritten included, reaches the final return and reads
// "not-written".
const char* written_as_text(WrittenAs value) {
  switch (value) {
    case WrittenAs::PreviewThumbnail:
      return "preview-thumbnail";
    case WrittenAs::Original:
      return "original";
    case WrittenAs::NotWritten:
      break;
  }
  return "not-written";
}

// One object per entry, in the same order, carrying its index, size and reason; an empty catalogue
// gives an empty list.
std::vector<CataloguedObject> build_catalogued_objects(
    const std::vector<onestore::CatalogueEntry>& entries) {
  std::vector<CataloguedObject> objects;
  objects.reserve(entries.size());
  for (const onestore::CatalogueEntry& entry : entries) {
    objects.push_back(CataloguedObject{entry.index, entry.size, kCataloguedStatus, entry.reason});
  }
  return objects;
}

namespace {

// Below this much in all, the threads would cost more than they save.
constexpr std::size_t kBytesWorthAThread = std::size_t{8} << 20;
constexpr unsigned kMostHashThreads = 8;

// The SHA-256 of every attachment, in order. Hashing is most of what
// reading a large package costs, and each digest stands alone, so a large
// set is shared out over a few threads taking the next unhashed attachment
// in turn. The blobs are only read.
std::vector<std::string> hash_attachments(const std::vector<onestore::AttachmentBlob>& blobs) {
  std::vector<std::string> digests(blobs.size());
  std::size_t total = 0;
  for (const onestore::AttachmentBlob& blob : blobs) total += blob.data.size();
  // The least of the core count (at least 1), 8, the blob count and whole 8 MiB units. For
  // example, 3 blobs totalling 20 MiB on 16 cores give min(16, 8, 3, 2) = 2: one helper plus the
  // calling thread. Under 8 MiB in all gives 0, so only the caller hashes.
  const std::size_t wanted =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kMostHashThreads,
                             blobs.size(), total / kBytesWorthAThread});

  // Each index is handed to exactly one thread by fetch_add, so each slot of digests is written by
  // a single thread and needs no lock.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto hash_in_turn = [&] {
    try {
      // fetch_add returns the index before the increment; a thread stops once that index reaches
      // the blob count.
      for (std::size_t i; (i = next.fetch_add(1)) < blobs.size();) {
        digests[i] = onestore::sha256_hex(blobs[i].data);
      }
    } catch (...) {
      // The first failure is kept for the caller; the others stop too.
      if (!failed.exchange(true)) failure = std::current_exception();
      // Moving next to the end makes every other thread's following fetch_add land past the end,
      // so they stop after the blob in hand. Only the thread that wins the exchange writes
      // failure.
      next.store(blobs.size());
    }
  };
  std::vector<std::jthread> helpers;
  // Starts at 1 because the calling thread is the last worker, so at most wanted − 1 helpers are
  // started.
  for (std::size_t n = 1; n < wanted; ++n) {
    try {
      helpers.emplace_back(hash_in_turn);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running, and this one, do the rest
    }
  }
  hash_in_turn();
  helpers.clear();  // joins
  // failure is read only after every helper has been joined, so a value stored in any catch is
  // seen here.
  if (failure) std::rethrow_exception(failure);
  return digests;
}

}  // namespace

RecoveryReport build_recovery_report(const fs::path& source_path,
                                     const onestore::ParsedSection& section,
                                     const std::string& file_kind, AssembledPages pages) {
  RecoveryReport report;
  report.source_path = path_to_text(source_path);
  report.parser_status = fmt::format(
      fmt::runtime(section.is_package ? kPackageStatus : kRevisionStoreStatus), file_kind);
  report.file_kind = file_kind;
  // Counted before the pages are moved out below.
  report.page_count = pages.pages.size();
  report.objects_seen = section.objects_seen;
  report.has_password_protected_content = section.has_password_protected_content;
  report.recovered_char_count = pages.recovered_char_count;
  report.pages = std::move(pages.pages);
  report.page_texts = std::move(pages.texts);

  // Hashed before the loop so each digest can be moved into its attachment by index.
  std::vector<std::string> digests = hash_attachments(section.attachments);
  report.attachments.reserve(section.attachments.size());
  for (std::size_t i = 0; i < section.attachments.size(); ++i) {
    const onestore::AttachmentBlob& blob = section.attachments[i];
    ReportAttachment attachment;
    // Index 7 with extension "png" gives "attachment-007.png"; {:03} only pads, so index 1234
    // gives "attachment-1234.png".
    attachment.file_name = fmt::format("attachment-{:03}.{}", blob.index, blob.extension);
    attachment.kind = blob.kind;
    attachment.size = blob.data.size();
    attachment.sha256 = std::move(digests[i]);
    attachment.inline_image = is_inline_image_kind(blob.kind);
    report.attachments.push_back(std::move(attachment));
  }

  report.catalogued_objects = build_catalogued_objects(section.catalogue);
  report.limitations =
      build_limitations(section.is_package, section.has_password_protected_content);
  return report;
}

namespace {

// Writes the report's JSON into `out`, calling `flush(out)` between pages,
// which may take the text written so far and empty `out`. Returns the first
// non-zero result of `flush`, after which nothing more is written.
template <class Flush>
int write_report_json(const RecoveryReport& report, std::string& out, Flush flush) {
  // Holds the first non-zero flush result. Once it is set, flush is not called again, though the
  // remaining pages' objects are still appended to out.
  int failed = 0;
  JsonObject top(out, 1);
  top.string("source_path", report.source_path);
  top.string("parser_status", report.parser_status);
  top.string("file_kind", report.file_kind);
  top.number("page_count", report.page_count);
  top.number("objects_seen", report.objects_seen);
  top.boolean("has_password_protected_content", report.has_password_protected_content);
  top.number("recovered_char_count", report.recovered_char_count);
  top.object_list("pages", report.pages, [&](JsonObject& object, const ReportPage& page) {
    object.number("index", page.index);
    object.string("title", page.title);
    object.string("text", page.text);
    object.boolean("read_only", page.read_only);
    if (failed == 0) failed = flush(out);
  });
  // After a failed flush the attachments and the rest are not written and out is left as an
  // unfinished JSON text; the caller gets the flush result instead of 0.
  if (failed != 0) return failed;
  top.object_list("attachments", report.attachments,
                  [](JsonObject& object, const ReportAttachment& a) {
                    object.string("file_name", a.file_name);
                    object.string("kind", a.kind);
                    object.number("size", a.size);
                    object.string("sha256", a.sha256);
                    object.boolean("inline_image", a.inline_image);
                    object.string("written_as", written_as_text(a.written_as));
                    object.number("written_bytes", a.written_bytes);
                  });
  top.object_list("catalogued_objects", report.catalogued_objects,
                  [](JsonObject& object, const CataloguedObject& c) {
                    object.number("index", c.index);
                    object.number("size", c.size);
                    object.string("status", c.status);
                    object.string("reason", c.reason);
                  });
  // Written as a plain array of JSON strings, each escaped by append_json_string.
  top.list("limitations", report.limitations,
           [&out](const std::string& text, int) { append_json_string(out, text); });
  top.close();
  // The one line feed after the closing brace that report_to_json's header promises.
  out.push_back('\n');
  return 0;
}

}  // namespace

std::string report_to_json(const RecoveryReport& report) {
  std::string out;
  // This flush never fails and never empties out, so the whole text builds up in out and the
  // result is always 0.
  write_report_json(report, out, [](std::string&) { return 0; });
  return out;
}

std::optional<fs::path> write_report_file(const RecoveryReport& report, const fs::path& path,
                                          RunWriter& out) {
  // The report is an account of the run, not part of the export: it must not
  // make an export that wrote nothing else look successful.
  // Streamed rather than built whole: a large report would otherwise sit in
  // memory twice over.
  const ContentSource source = streamed_in_pieces([&report](std::string& buffer, auto flush) {
    // The buffer and flush given by streamed_in_pieces are passed straight through, so the pieces
    // are cut at page boundaries.
    return write_report_json(report, buffer, flush);
  });
  // The name written under may differ from path, so the message and the result use *written.
  const Result<fs::path> written = write_file_creating_folder(path, source, /*log_written=*/false);
  if (written) {
    out.write_fmt("\nWrote recovery report: {}\n", path_to_text(*written));
    return *written;
  }
  // A failure is only reported here; the empty result leaves the run's exit code to the other
  // steps.
  out.write_fmt("\nCould not write report: {}\n", written.error());
  return std::nullopt;
}

}  // namespace vellorin::engine
