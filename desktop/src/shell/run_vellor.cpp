#include "shell/run_vellor.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "engine/no_clobber_writer.h"
#include "engine/recovery_run.h"
#include "shell/app_files.h"
#include "shell/product_manifest.h"
#include "shell/run_folder.h"

namespace vellorin::shell {

namespace fs = std::filesystem;

namespace {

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
  if (base::is_within(absolute.lexically_normal(), folder)) return true;
  fs::path resolved = absolute.root_path();
  for (const fs::path& part : absolute.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path entry = resolved / part;
    if (base::is_within(entry, folder)) return true;
    fs::path next = fs::canonical(entry, error);
    if (error) {
      next = entry;
      error.clear();
    }
    if (base::is_within(next, folder)) return true;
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
  auto content = base::read_file(path);
  if (!content || !base::is_valid_utf8(*content)) return {};
  return std::move(*content);
}

bool is_help_flag(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// The input must still exist, and must not lie in the staging folder, whose
// emptying would delete it before it is read.
Result<void> check_input(const base::PagePath& input, const fs::path& staging) {
  if (!input.metadata()) return fail(kNoLongerExists + input.text());
  const auto inside = lies_in_staging(input.text(), staging);
  if (!inside) return fail(kNoLongerExists + input.text());
  if (*inside) return fail(kInsideStaging);
  return {};
}

// Creates the folder the run writes into: the given export folder, or the
// run folder's exports. Returns that folder as the engine is told it.
Result<std::string> prepare_export_folder(const fs::path& run_folder,
                                          const std::optional<base::PagePath>& export_dir) {
  std::error_code error;
  if (export_dir) {
    constexpr const char* kCreateFailed = "Could not create the export folder: ";
    const auto path = export_dir->path();
    if (!path) return fail(path.error().prefixed(kCreateFailed));
    fs::create_directories(*path, error);
    if (error) return fail(base::Error::from_os(error).prefixed(kCreateFailed));
    return export_dir->text();
  }
  const fs::path exports = run_folder / kPreviewExportsName;
  fs::create_directories(exports, error);
  if (error) {
    return fail(base::Error::from_os(error).prefixed("Could not prepare the preview folder: "));
  }
  // As the bytes it is: the page builds the pictures' paths from it.
  return exports.native();
}

// Runs the engine on the expanded arguments. A help flag never reaches it.
engine::CapturedRun run_engine(const std::vector<std::string>& arguments,
                               const EngineRun& engine_run) {
  if (std::any_of(arguments.begin(), arguments.end(), is_help_flag)) {
    return engine::CapturedRun{"", 2, kHelpFlagText};
  }
  engine::RunOptions options = engine::parse_cli_options(arguments);
  // The one place where an unexpected engine failure is turned into an answer.
  try {
    return engine_run(std::move(options));
  } catch (...) {
    return engine::CapturedRun{"", 101, apology()};
  }
}

}  // namespace

nlohmann::ordered_json run_response_to_json(RunResponse response) {
  // Moved, not copied: the report can be a hundred megabytes. Every key is
  // in place before the texts go in, because growing an ordered object copies
  // the values already in it (its pairs' const keys make their moves
  // possibly throwing).
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["exitCode"] = response.exit_code;
  for (const char* key : {"reportJson", "stderr", "stdout", "exportDir"}) json[key] = "";
  json["integrity"] = integrity_to_json(response.integrity);
  json["reportJson"] = std::move(response.report_json);
  json["stderr"] = std::move(response.stderr_text);
  json["stdout"] = std::move(response.stdout_text);
  json["exportDir"] = std::move(response.export_dir);
  return json;
}

std::optional<std::string> first_visible_entry(const base::PagePath& folder) {
  const auto path = folder.path();
  if (!path) return std::nullopt;
  std::error_code error;
  fs::directory_iterator entry(*path, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (name.native().empty() || name.native().front() == '.') continue;
    return base::path_to_text(name);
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
  if (!staging) return fail(staging.error().prefixed("Could not resolve a working folder: "));

  TRY(const std::vector<std::string> args_template, args_for_phase(args.phase));
  TRY_VOID(check_input(args.input_path, *staging));
  // The same emptying would wipe an export folder in there, and what the user had in it.
  if (args.export_dir && !args.export_dir->has_nul() &&
      reaches_staging(args.export_dir->text(), *staging)) {
    return fail(kExportInStaging);
  }
  if (args.export_dir && !args.overwrite_confirmed) {
    if (auto name = first_visible_entry(*args.export_dir)) return fail(overwrite_refusal(*name));
  }
  // The run's own folder, never shared with another run: the staging folder
  // is emptied of everything no live run holds.
  TRY(const RunFolder run_folder, RunFolder::create(*staging));
  TRY(std::string export_text, prepare_export_folder(run_folder.path(), args.export_dir));

  const fs::path report_path = run_folder.path() / kReportFileName;
  const std::string& input = args.input_path.text();
  const std::vector<std::string> arguments =
      expand_args_template(args_template, input, report_path.native(), export_text);

  std::optional<std::string> before;
  if (const auto info = args.input_path.metadata(); info && S_ISREG(info->st_mode)) {
    before = hash_file_sha256(input);
  }
  engine::CapturedRun outcome = run_engine(arguments, engine_run);

  RunResponse response;
  response.exit_code = outcome.exit_code;
  response.stdout_text = std::move(outcome.stdout_text);
  response.stderr_text = std::move(outcome.stderr_text);
  // Both read a large file that is still in the page cache: read the report
  // while the input is hashed again rather than after it.
  auto report = std::async(std::launch::async | std::launch::deferred,
                           [&report_path] { return read_report_text(report_path); });
  response.integrity = integrity_after_run(before, input);
  response.report_json = report.get();
  response.export_dir = std::move(export_text);
  return run_response_to_json(std::move(response));
}

}  // namespace vellorin::shell
