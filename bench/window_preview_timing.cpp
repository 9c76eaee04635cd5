// The window's preview of large sections against the command line on the same
// files, and the longest pause of the window's main loop meanwhile. Prints
// figures only; run it under a display (bench/window_preview.sh does).
//
//   window_preview_timing [--runs N] GUI FILE...
//
// For each FILE, N times each, alternating so that load from elsewhere hits
// both alike:
// - window: the page invokes run_vellor (preview) through the test driver;
//   timed from the call until the answer is decoded in the page, and apart
//   from that the page's parse of the report it carries;
// - command line: `GUI --vellor-run --preview-only --file FILE --report R
//   --export-dir D` with the input hashed before and after (SHA-256), which is
//   what the window's command does around the same engine run.
// During each window run a GLib timer fires every 10 ms on the window's main
// loop and records the longest interval between two of its turns.

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/integrity_check.h"
#include "timing_figures.h"
#include "window_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vellorin::bench::median;
using vellorin::window_testing::WindowHarness;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The longest interval between two turns of the main loop's 10 ms timer.
class GapMonitor {
 public:
  GapMonitor() { source_ = g_timeout_add(10, &GapMonitor::tick, this); }
  ~GapMonitor() { g_source_remove(source_); }
  void reset() {
    last_ = g_get_monotonic_time();
    longest_ = 0;
  }
  double longest_ms() const { return static_cast<double>(longest_) / 1000.0; }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<GapMonitor*>(data);
    const gint64 now = g_get_monotonic_time();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  gint64 last_ = 0;
  gint64 longest_ = 0;
};

// Runs a program without a shell and waits for it; its exit status.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Figures {
  std::vector<double> window_ms, parse_ms, decode_ms, fill_ms, gap_ms, cli_ms;
  std::size_t report_bytes = 0;
};

bool window_run(WindowHarness& harness, GapMonitor& gaps, const fs::path& file, Figures& out) {
  const std::string script =
      "const t0 = performance.now();\n"
      "const answer = await window.__VELLORIN_IPC__.invoke('run_vellor', {inputPath: " +
      nlohmann::json(file.string()).dump() +
      ", phase: 'preview'});\n"
      "const t1 = performance.now();\n"
      "const report = JSON.parse(answer.reportJson);\n"
      "const parse = performance.now() - t1;\n"
      // What no transport can save: making a string of the report's bytes
      // once they are already in the page, and, below that, making a string
      // of the report's length at all (a 16-bit one when the report holds a
      // character beyond Latin-1, as this one does).
      "const bytes = new TextEncoder().encode(answer.reportJson);\n"
      "const t2 = performance.now();\n"
      "const decoded = new TextDecoder().decode(bytes);\n"
      "const decode = performance.now() - t2;\n"
      "if (decoded !== answer.reportJson) throw new Error('the report decoded differently');\n"
      "const t3 = performance.now();\n"
      "const filled = '\\u2014'.repeat(answer.reportJson.length);\n"
      "const fill = performance.now() - t3;\n"
      "if (filled.charCodeAt(filled.length - 1) !== 0x2014) throw new Error('the fill is wrong');\n"
      "return {exitCode: answer.exitCode, verified: answer.integrity.verified,\n"
      "        pages: report.page_count, length: answer.reportJson.length,\n"
      "        parse, decode, fill, afterAnswer: performance.now() - t1};";
  gaps.reset();
  const auto start = Clock::now();
  auto result = harness.driver().run_script(script, std::chrono::minutes(10));
  const double elapsed = ms_since(start);
  if (!result) {
    std::fprintf(stderr, "window run failed: %s\n", result.error().text().c_str());
    return false;
  }
  const auto& value = *result;
  if (value["exitCode"] != 0 || value["verified"] != true) {
    std::fprintf(stderr, "window run answered %s\n", value.dump().c_str());
    return false;
  }
  // What the page does after the answer came is not the window's time.
  out.window_ms.push_back(elapsed - value["afterAnswer"].get<double>());
  out.parse_ms.push_back(value["parse"].get<double>());
  out.decode_ms.push_back(value["decode"].get<double>());
  out.fill_ms.push_back(value["fill"].get<double>());
  out.gap_ms.push_back(gaps.longest_ms());
  out.report_bytes = value["length"].get<std::size_t>();
  return true;
}

bool cli_run(const std::string& gui, const fs::path& file, const fs::path& scratch, Figures& out) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const auto start = Clock::now();
  const auto before = vellorin::shell::hash_file_sha256(file);
  const int code = run_program({gui, "--vellor-run", "--preview-only", "--file", file.string(),
                                "--report", (scratch / "recovery-report.json").string(),
                                "--export-dir", (scratch / "exports").string()});
  const auto after = vellorin::shell::hash_file_sha256(file);
  const double elapsed = ms_since(start);
  fs::remove_all(scratch);
  if (code != 0 || !before || before != after) {
    std::fprintf(stderr, "command line run failed (exit %d)\n", code);
    return false;
  }
  out.cli_ms.push_back(elapsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = vellorin::bench::take_runs_option(args, 5, 1);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: window_preview_timing [--runs N] GUI FILE...\n");
    return 2;
  }
  const std::string gui = fs::absolute(args[0]).string();
  WindowHarness harness;
  GapMonitor gaps;
  const fs::path scratch = fs::temp_directory_path() / ("vellorin-cli-" + std::to_string(getpid()));

  // "decode" and "fill" are taken in the page after each answer (see
  // window_run); "floor" is (command line + decode) / command line: the
  // ratio no way of bringing the report's bytes into the page can beat here.
  std::printf("%-20s %9s %10s %9s %9s %8s %8s %6s %6s %8s %8s\n", "file", "report", "window ms",
              "parse ms", "decode ms", "fill ms", "cli ms", "ratio", "floor", "gap ms", "max gap");
  for (auto it = args.begin() + 1; it != args.end(); ++it) {
    const fs::path file = fs::absolute(*it);
    Figures figures;
    for (int i = 0; i < runs; ++i) {
      if (!window_run(harness, gaps, file, figures) || !cli_run(gui, file, scratch, figures)) {
        return 1;
      }
    }
    const double window = median(figures.window_ms), cli = median(figures.cli_ms);
    const double decode = median(figures.decode_ms);
    std::printf("%-20s %6.1f MB %10.0f %9.0f %9.0f %8.0f %8.0f %6.2f %6.2f %8.1f %8.1f\n",
                file.filename().string().c_str(),
                static_cast<double>(figures.report_bytes) / 1048576.0, window,
                median(figures.parse_ms), decode, median(figures.fill_ms), cli, window / cli,
                (cli + decode) / cli, median(figures.gap_ms),
                *std::max_element(figures.gap_ms.begin(), figures.gap_ms.end()));
    std::printf("  longest gap of each window run (ms):");
    for (double gap : figures.gap_ms) std::printf(" %.1f", gap);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
