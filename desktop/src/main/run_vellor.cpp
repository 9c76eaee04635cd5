#include "main/run_vellor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "lib/io_error.h"
#include "lib/no_clobber_writer.h"
#include "lib/recovery_run.h"
#include "main/path_containment.h"
#include "main/product_manifest.h"

namespace vellorin::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingFolderName = "preview-staging";
constexpr const char* kReportFileName = "recovery-report.json";
constexpr const char* kPreviewExportsName = "exports";

constexpr const char* kNoLongerExists = "The chosen item no longer exists: ";
constexpr const char* kInsideStaging =
    "That item is inside the app's own working folder, which is emptied at the start of every "
    "run, so it can't be read from there. Nothing has been changed. Copy it somewhere else and "
    "choose the copy.";
constexpr const char* kExportInStaging =
    "That folder is inside the app's own working folder, which is emptied at the start of every "
    "run, so whatever is in it would be lost. Nothing has been changed. Choose a folder somewhere "
    "else.";
constexpr const char* kHelpFlagText = "internal: the run was assembled with a help flag";
constexpr const char* kSupportAddress = "support@vellorin.app";

std::string overwrite_refusal(const std::string& name) {
  return "That folder already has something in it (for example \u201c" + name +
         "\u201d), and saving here would write over files with the same names. Nothing has been "
         "changed. Choose an empty folder \u2014 a brand-new one is perfect \u2014 or confirm "
         "you're happy to write into this one.";
}

std::string apology() {
  return std::string(
             "That file defeated the recovery engine. Your original has not been "
             "touched. Please send it to ") +
         kSupportAddress + " and we will look at it.";
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Metadata through links, as the engine will see the item. A NUL would make
// the OS look at a shorter path than the one given, so such a text names
// nothing.
std::optional<struct stat> item_metadata(const std::string& path) {
  struct stat info {};
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

fs::path canonical_as_far_as_exists(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  if (!error) return resolved;
  auto absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

// Whether `path` leads through `folder` (canonical): the path as written, or
// any of its prefixes resolved one component at a time, lies inside. This
// catches a link placed in the folder as well as a linked folder inside it
// that points elsewhere. Components that do not exist are taken as written.
bool passes_through(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return false;
  if (is_within(absolute.lexically_normal(), folder)) return true;
  fs::path resolved = absolute.root_path();
  for (const fs::path& part : absolute.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path entry = resolved / part;
    if (is_within(entry, folder)) return true;
    fs::path next = fs::canonical(entry, error);
    if (error) {
      next = entry;
      error.clear();
    }
    if (is_within(next, folder)) return true;
    resolved = std::move(next);
  }
  return false;
}

// Whether emptying the staging folder would take `path` with it; the folder
// is taken both resolved and as the resolver wrote it.
bool reaches_staging(const fs::path& path, const fs::path& staging) {
  if (passes_through(path, canonical_as_far_as_exists(staging))) return true;
  std::error_code error;
  const fs::path as_given = fs::absolute(staging, error).lexically_normal();
  return !error && passes_through(path, as_given);
}

// The same for the input; none when it cannot be resolved any more.
std::optional<bool> lies_in_staging(const fs::path& input, const fs::path& staging) {
  std::error_code error;
  static_cast<void>(fs::canonical(input, error));
  if (error) return std::nullopt;
  return reaches_staging(input, staging);
}

// The report as text: "" when it is missing, unreadable or not valid UTF-8.
std::string read_report_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::string content;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // Lossy decoding changes exactly the texts that are not valid UTF-8.
  const auto bytes = std::as_bytes(std::span(content));
  const engine::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (engine::decode_utf8_lossy(view) != content) return {};
  return content;
}

bool is_help_flag(const std::string& argument) { return argument == "-h" || argument == "--help"; }

}  // namespace

nlohmann::ordered_json run_response_to_json(const RunResponse& response) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["exitCode"] = response.exit_code;
  json["reportJson"] = response.report_json;
  json["stderr"] = response.stderr_text;
  json["stdout"] = response.stdout_text;
  json["exportDir"] = response.export_dir;
  json["integrity"] = integrity_to_json(response.integrity);
  return json;
}

std::optional<std::string> first_visible_entry(const fs::path& folder) {
  if (has_nul(folder.native())) return std::nullopt;
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (name.native().empty() || name.native().front() == '.') continue;
    return engine::path_to_text(name);
  }
  return std::nullopt;
}

std::vector<std::string> expand_args_template(const std::vector<std::string>& args_template,
                                              std::string_view input, std::string_view report,
                                              std::string_view export_dir) {
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"{input}", input}, {"{report}", report}, {"{exportDir}", export_dir}};

  std::vector<std::string> expanded;
  expanded.reserve(args_template.size());
  for (const std::string& element : args_template) {
    std::string filled;
    std::size_t at = 0;
    while (at < element.size()) {
      bool replaced = false;
      if (element[at] == '{') {
        const std::string_view rest = std::string_view(element).substr(at);
        for (const auto& [placeholder, value] : placeholders) {
          if (rest.starts_with(placeholder)) {
            filled.append(value);
            at += placeholder.size();
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) filled.push_back(element[at++]);
    }
    expanded.push_back(std::move(filled));
  }
  return expanded;
}

Result<nlohmann::ordered_json> run_vellor(const RunVellorArgs& args,
                                          const platform::AppHandle& app) {
  return run_vellor_with_engine(args, app, engine::run_recovery_captured);
}

Result<nlohmann::ordered_json> run_vellor_with_engine(const RunVellorArgs& args,
                                                      const platform::AppHandle& app,
                                                      const EngineRun& engine_run) {
  auto staging = app.app_data->app_data_path(kStagingFolderName);
  if (!staging) return fail("Could not resolve a working folder: " + staging.error());

  auto args_template = args_for_phase(args.phase);
  if (!args_template) return fail(args_template.error());

  if (!item_metadata(args.input_path)) return fail(kNoLongerExists + args.input_path);
  // Emptying the staging folder below would delete such an input before it is read.
  const auto inside = lies_in_staging(args.input_path, *staging);
  if (!inside) return fail(kNoLongerExists + args.input_path);
  if (*inside) return fail(kInsideStaging);
  // The same emptying would wipe an export folder in there, and what the user had in it.
  if (args.export_dir && !has_nul(*args.export_dir) &&
      reaches_staging(*args.export_dir, *staging)) {
    return fail(kExportInStaging);
  }

  if (args.export_dir && !args.overwrite_confirmed) {
    if (auto name = first_visible_entry(*args.export_dir)) return fail(overwrite_refusal(*name));
  }

  std::error_code error;
  fs::remove_all(*staging, error);  // whatever cannot be removed simply stays
  error.clear();
  fs::create_directories(*staging, error);
  if (error) return fail("Could not prepare the working folder: " + engine::os_error_text(error));

  const fs::path report_path = *staging / kReportFileName;
  const std::string report_text = engine::path_to_text(report_path);

  std::string export_text;
  if (args.export_dir) {
    // A NUL would create a shorter path than the one the caller named.
    if (has_nul(*args.export_dir)) {
      return fail("Could not create the export folder: " + engine::os_error_text(EINVAL));
    }
    fs::create_directories(*args.export_dir, error);
    if (error) return fail("Could not create the export folder: " + engine::os_error_text(error));
    export_text = *args.export_dir;
  } else {
    const fs::path exports = *staging / kPreviewExportsName;
    fs::create_directories(exports, error);
    if (error) return fail("Could not prepare the preview folder: " + engine::os_error_text(error));
    export_text = engine::path_to_text(exports);
  }

  const std::vector<std::string> arguments =
      expand_args_template(*args_template, args.input_path, report_text, export_text);

  std::optional<std::string> before;
  if (const auto info = item_metadata(args.input_path); info && S_ISREG(info->st_mode)) {
    before = hash_file_sha256(args.input_path);
  }

  engine::CapturedRun outcome;
  if (std::any_of(arguments.begin(), arguments.end(), is_help_flag)) {
    outcome = engine::CapturedRun{"", 2, kHelpFlagText};
  } else {
    engine::RunOptions options = engine::parse_cli_options(arguments);
    // The one place where an unexpected engine failure is turned into an answer.
    try {
      outcome = engine_run(std::move(options));
    } catch (...) {
      outcome = engine::CapturedRun{"", 101, apology()};
    }
  }

  RunResponse response;
  response.exit_code = outcome.exit_code;
  response.stdout_text = std::move(outcome.stdout_text);
  response.stderr_text = std::move(outcome.stderr_text);
  response.integrity = integrity_after_run(before, args.input_path);
  response.report_json = read_report_text(report_path);
  response.export_dir = std::move(export_text);
  return run_response_to_json(response);
}

}  // namespace vellorin::shell
