// Pictures made to cost far more than their bytes: each must end quickly and
// small, through every path that decodes pictures, or be refused with a
// clear reason. Each case runs in a forked child whose CPU time and peak
// resident memory are measured from inside it.
//
// CPU time moves with the machine and the build (the sanitizers make a run
// several times slower), so it is judged against a control measured in the
// same test on the same path: an ordinary small picture of the same format.
// Memory does not, and keeps a fixed bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../imaging/test_pictures.h"
#include "engine/recovery_run.h"
#include "engine/run_options.h"
#include "fixtures/sample_sections.h"
#include "imaging/preview_picture.h"
#include "imaging/thumbnail_picture.h"
#include "shell/make_thumbnails.h"
#include "shell_test_support.h"

namespace vellorin::shell {
namespace {

namespace fs = std::filesystem;
using imaging::PictureFormat;
using imaging::test::Bytes;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// A crafted picture may cost twice what the control costs on the same path,
// plus a slack for the noise of a loaded machine. Refusing a picture costs
// less than decoding an ordinary one, so the crafted pictures stay at or
// below their control, in either build. Decoded, each costs far more. The
// least of them, the 2048 × 2048 JPEG of 499 scans, needs little memory and
// takes about five times its control or more in the sanitizer build on a
// loaded machine (the format libraries are not instrumented, while the rest
// of a run slows down), thirty times or more in the plain build; the others
// take seconds and a hundred megabytes or more.
constexpr double kTimesControl = 2;
constexpr double kSlackMs = 40;
constexpr double kMostGrowthMb = 30;
// The control's cost is the least of a few measurements, so one slow one
// does not loosen the bound; a crafted picture fails the CPU bound only when
// every try crosses it, so one slow try does not fail it.
constexpr int kControlTries = 3;
constexpr int kTries = 3;
// A try is stopped once its CPU time passes this many times the bound: it
// has crossed it beyond any noise, and a fault need not run for minutes.
constexpr double kStopAtTimesBound = 10;

struct Outcome {
  bool decoded = false;    // a picture came out of the work
  bool ended_well = true;  // every run in the work ended with exit code 0
  std::string text;        // why it was refused, or what was made
};

struct Cost {
  double cpu_ms = 0;
  double growth_mb = 0;
  bool stopped = false;  // stopped at the CPU limit; the outcome is unknown
  Outcome outcome;
};

double cpu_ms_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The exit status of a child stopped at its CPU limit.
constexpr int kStoppedExit = 86;

void stop_at_cpu_limit(int) { ::_exit(kStoppedExit); }

// Runs `work` in a child process, which starts with the parent's memory
// already resident: its growth of peak memory is what the work itself took.
// The child is stopped once its CPU time reaches `cpu_limit_s` seconds.
Cost measure(const std::function<Outcome()>& work, int cpu_limit_s) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXCPU, stop_at_cpu_limit);
    const rlimit limit{static_cast<rlim_t>(cpu_limit_s), static_cast<rlim_t>(cpu_limit_s + 5)};
    ::setrlimit(RLIMIT_CPU, &limit);
    const long rss_before = peak_rss_kb();
    if (!write_all(pipe_fds[1], std::to_string(rss_before) + "\n")) ::_exit(1);
    const double cpu_before = cpu_ms_now();
    const Outcome outcome = work();
    const double cpu = cpu_ms_now() - cpu_before;
    const std::string message = std::to_string(cpu) + " " + std::to_string(peak_rss_kb()) + " " +
                                (outcome.decoded ? "1" : "0") + (outcome.ended_well ? "1" : "0") +
                                " " + outcome.text;
    ::_exit(write_all(pipe_fds[1], message) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const bool stopped = WIFEXITED(status) && WEXITSTATUS(status) == kStoppedExit;
  if (!stopped && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    throw std::runtime_error("the measured child did not end normally: " + message);
  }
  Cost cost;
  std::size_t at = 0;
  const long rss_before = std::stol(message, &at);
  message.erase(0, at + 1);
  if (stopped) {
    cost.stopped = true;
    cost.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    cost.growth_mb = (usage.ru_maxrss - rss_before) / 1024.0;
    cost.outcome.text = "stopped at the CPU limit of " + std::to_string(cpu_limit_s) + " s";
    return cost;
  }
  cost.cpu_ms = std::stod(message, &at);
  message.erase(0, at + 1);
  cost.growth_mb = (std::stol(message, &at) - rss_before) / 1024.0;
  message.erase(0, at + 1);
  cost.outcome.decoded = message.at(0) == '1';
  cost.outcome.ended_well = message.at(1) == '1';
  cost.outcome.text = message.substr(3);
  return cost;
}

template <class T>
Outcome outcome_of(const Result<T>& result) {
  if (result) return {true, true, "decoded"};
  return {false, true, result.error().text()};
}

struct CraftedCase {
  const char* name;
  std::function<Bytes()> make;
  PictureFormat format;
  const char* extension;
};

const CraftedCase kCrafted[] = {
    {"gif 9000x9000, 2.9 KB of random data",
     [] { return imaging::test::random_data_gif(9000, 9000, 9000, 9000, false); },
     PictureFormat::Gif, "gif"},
    {"gif 9000x9000 interlaced, 2.9 KB of random data",
     [] { return imaging::test::random_data_gif(9000, 9000, 9000, 9000, true); },
     PictureFormat::Gif, "gif"},
    {"gif 1x1 frame on a 9000x9000 screen",
     [] { return imaging::test::random_data_gif(9000, 9000, 1, 1, false); }, PictureFormat::Gif,
     "gif"},
    {"progressive jpeg 8192x8192, 1 DC and 499 AC scans",
     [] { return imaging::test::progressive_jpeg_of_band_runs(8192, 499); }, PictureFormat::Jpeg,
     "jpg"},
    {"progressive jpeg 2048x2048, 1 DC and 499 AC scans",
     [] { return imaging::test::progressive_jpeg_of_band_runs(2048, 499); }, PictureFormat::Jpeg,
     "jpg"},
    {"tiff 11585x11585 group 4, no data",
     [] {
       return imaging::test::one_strip_tiff(11585, 11585, COMPRESSION_CCITTFAX4, 1,
                                            PHOTOMETRIC_MINISWHITE, {});
     },
     PictureFormat::Tiff, "tif"},
    {"tiff 11585x11585 jpeg, no data",
     [] {
       return imaging::test::one_strip_tiff(11585, 11585, COMPRESSION_JPEG, 8,
                                            PHOTOMETRIC_MINISBLACK, {});
     },
     PictureFormat::Tiff, "tif"},
    {"tiff 11585x11585 zstd, no data",
     [] {
       return imaging::test::one_strip_tiff(11585, 11585, COMPRESSION_ZSTD, 8,
                                            PHOTOMETRIC_MINISBLACK, {});
     },
     PictureFormat::Tiff, "tif"},
    {"tiff 11585x11585 all white in group 4",
     [] { return imaging::test::white_group4_tiff(11585, 11585); }, PictureFormat::Tiff, "tif"},
};

// The make_thumbnails command as the window sends it, with `app_folder` as
// the application-data folder.
Outcome thumbnails_command(const fs::path& app_folder, const std::vector<fs::path>& paths) {
  platform::TaskRuntime runtime{1};
  CommandDispatcher dispatcher{runtime};
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(path.string());
  const platform::InvokeAnswer answer = testing::invoke(
      dispatcher, "make_thumbnails", nlohmann::json{{"paths", texts}, {"maxEdge", 240}},
      platform::AppHandle{std::make_shared<testing::FakeAppData>(app_folder), nullptr});
  if (!answer.ok) return {false, true, answer.body};
  const std::size_t records = nlohmann::json::parse(answer.body).size();
  return {records > 0, true,
          std::to_string(records) + " thumbnails of " + std::to_string(paths.size()) + " pictures"};
}

// Every file under `folder`, recursively.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// The control of each format: an ordinary picture wider than the preview and
// thumbnail boxes, so that every path decodes, reduces and encodes it.
Bytes control_picture(PictureFormat format) {
  constexpr std::uint32_t kWidth = 320;
  constexpr std::uint32_t kHeight = 240;
  switch (format) {
    case PictureFormat::Gif:
      return imaging::test::make_gif(
          {.screen_width = kWidth, .screen_height = kHeight, .width = kWidth, .height = kHeight});
    case PictureFormat::Jpeg:
      return imaging::test::make_jpeg(
          {.width = kWidth, .height = kHeight, .grey = true, .progressive = true});
    case PictureFormat::Tiff:
      return imaging::test::make_group4_page(kWidth, kHeight);
    default:
      throw std::logic_error("no control picture for this format");
  }
}

// A picture and the files holding it, for the paths that read files.
struct PictureFiles {
  PictureFiles(const fs::path& folder, const Bytes& picture, PictureFormat picture_format,
               const char* extension)
      : bytes(picture),
        format(picture_format),
        file(folder / (std::string("picture.") + extension)),
        section(folder / "pictures.one"),
        out(folder / "out") {
    fs::create_directories(folder);
    fs::remove_all(out);
    if (!fixtures::write_file(file, bytes) ||
        !fixtures::write_file(
            section, fixtures::package_with_pages({{"Pictures", {"one picture"}}}, {bytes}))) {
      throw std::runtime_error("the picture's files could not be written");
    }
  }
  Bytes bytes;
  PictureFormat format;
  fs::path file, section, out;
};

struct Path {
  const char* name;
  std::function<Outcome(const fs::path& app_folder, const PictureFiles&)> work;
  // A refusal must say why.
  bool refusal_has_text;
  // Whether the path decodes TIFF at all: previews are made of the formats
  // a page shows, and a section's pictures are found by their signatures,
  // which TIFF is not among; there the control is refused like the crafted
  // pictures, and measures the rest of the path.
  bool decodes_tiff;
};

const Path kPaths[] = {
    {"preview picture",
     [](const fs::path&, const PictureFiles& p) {
       return outcome_of(imaging::make_preview_picture(p.bytes));
     },
     true, false},
    {"thumbnail picture",
     [](const fs::path&, const PictureFiles& p) {
       return outcome_of(imaging::make_thumbnail_picture(p.bytes, p.format, 240));
     },
     true, true},
    {"the make_thumbnails command on the file",
     [](const fs::path& app_folder, const PictureFiles& p) {
       return thumbnails_command(app_folder, {p.file});
     },
     false, true},
    {"a preview run and an export of the section, then make_thumbnails on what they wrote",
     [](const fs::path& app_folder, const PictureFiles& p) {
       engine::RunOptions preview;
       preview.file = p.section;
       preview.export_dir = p.out / "preview";
       preview.preview_only = true;
       engine::RunOptions full;
       full.file = p.section;
       full.export_dir = p.out / "export";
       const int preview_exit = engine::run_recovery_captured(preview).exit_code;
       const int export_exit = engine::run_recovery_captured(full).exit_code;
       std::vector<fs::path> written = files_under(p.out / "preview" / "attachments");
       for (const fs::path& path : files_under(p.out / "export" / "attachments")) {
         written.push_back(path);
       }
       Outcome thumbnails = thumbnails_command(app_folder, written);
       thumbnails.ended_well = preview_exit == 0 && export_exit == 0;
       thumbnails.text = "exit codes " + std::to_string(preview_exit) + " and " +
                         std::to_string(export_exit) + ", " + thumbnails.text;
       return thumbnails;
     },
     false, false},
};

// The CPU bound of a path, from its control's cost.
double allowed_ms(double control_ms) { return kTimesControl * control_ms + kSlackMs; }

// Where a try is stopped, in whole seconds as the system counts them.
int cpu_limit_s(double allowed) {
  return std::max(1, static_cast<int>(std::ceil(kStopAtTimesBound * allowed / 1e3)));
}

TEST(CraftedPictures, EndCheaplyOrAreRefusedOnEveryPath) {
  testing::ScratchFolder scratch;
  const fs::path app_folder = scratch.path();
  // The least CPU time of the control, by format and path.
  std::map<std::pair<PictureFormat, std::size_t>, double> control_ms;
  auto control_of = [&](const CraftedCase& c, std::size_t p) {
    const auto key = std::make_pair(c.format, p);
    if (const auto found = control_ms.find(key); found != control_ms.end()) return found->second;
    double least = 0;
    for (int i = 0; i < kControlTries; ++i) {
      const PictureFiles files(scratch.path() / "control", control_picture(c.format), c.format,
                               c.extension);
      const Cost cost = measure([&] { return kPaths[p].work(app_folder, files); }, 60);
      // The control must do the whole work of the path, or it is no measure.
      EXPECT_EQ(cost.outcome.decoded, c.format != PictureFormat::Tiff || kPaths[p].decodes_tiff)
          << "the control: " << cost.outcome.text;
      EXPECT_TRUE(cost.outcome.ended_well) << "the control: " << cost.outcome.text;
      least = i == 0 ? cost.cpu_ms : std::min(least, cost.cpu_ms);
    }
    control_ms[key] = least;
    return least;
  };

  for (const CraftedCase& c : kCrafted) {
    SCOPED_TRACE(c.name);
    const PictureFiles files(scratch.path() / "crafted", c.make(), c.format, c.extension);
    EXPECT_LT(files.bytes.size(), 200'000u);
    for (std::size_t p = 0; p < std::size(kPaths); ++p) {
      const Path& path = kPaths[p];
      SCOPED_TRACE(path.name);
      const double control = control_of(c, p);
      const double allowed = allowed_ms(control);
      const auto run = [&] {
        fs::remove_all(files.out);
        return measure([&] { return path.work(app_folder, files); }, cpu_limit_s(allowed));
      };
      Cost cost = run();
      const Cost first = cost;
      int tries = 1;
      // A try stopped at the CPU limit is far past the bound: not noise.
      while (cost.cpu_ms > allowed && !cost.stopped && tries < kTries) {
        cost = run();
        ++tries;
      }
      std::printf("[ cost ] %s | %s: %.1f ms of %.1f allowed (control %.1f ms, %d %s), %+.1f MB\n",
                  c.name, path.name, cost.cpu_ms, allowed, control, tries,
                  tries == 1 ? "try" : "tries", first.growth_mb);
      EXPECT_LE(cost.cpu_ms, allowed)
          << "CPU time in ms over " << kTimesControl << " × the control's " << control << " + "
          << kSlackMs << ", in every try (" << tries << "): " << cost.outcome.text;
      EXPECT_LT(first.growth_mb, kMostGrowthMb)
          << "peak memory growth in MB: " << first.outcome.text;
      if (cost.stopped) continue;
      // A run must end well whatever the picture.
      EXPECT_TRUE(cost.outcome.ended_well) << cost.outcome.text;
      if (path.refusal_has_text && !cost.outcome.decoded) {
        EXPECT_THAT(cost.outcome.text,
                    AnyOf(HasSubstr("too short for"), HasSubstr("over the memory limit"),
                          HasSubstr("not a picture format that previews are made of")));
      }
    }
  }
}

}  // namespace
}  // namespace vellorin::shell
