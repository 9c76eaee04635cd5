// Pictures made to cost far more than their bytes: each must end quickly and
// small, through every path that decodes pictures, or be refused with a
// clear reason. Each case runs in a forked child whose CPU time and peak
// resident memory are measured from inside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// The bounds every crafted picture must keep, per path: CPU time, not wall
// time, so a loaded machine does not matter. The costliest path (two runs
// over a small section and a command) takes under 25 ms and 12 MB even in
// the sanitizer build; decoding any of these pictures takes from 100 ms and
// 130 MB to tens of seconds.
constexpr double kMostCpuMs = 50;
constexpr double kMostGrowthMb = 30;

struct Outcome {
  bool decoded = false;
  std::string text;  // why it was refused, or what was made
};

struct Cost {
  double cpu_ms = 0;
  double growth_mb = 0;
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

// Runs `work` in a child process, which starts with the parent's memory
// already resident: its growth of peak memory is what the work itself took.
Cost measure(const std::function<Outcome()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(pipe_fds[0]);
    const long rss_before = peak_rss_kb();
    const double cpu_before = cpu_ms_now();
    const Outcome outcome = work();
    const double cpu = cpu_ms_now() - cpu_before;
    const long growth = peak_rss_kb() - rss_before;
    const std::string message = std::to_string(cpu) + " " + std::to_string(growth) + " " +
                                (outcome.decoded ? "1" : "0") + " " + outcome.text;
    ::_exit(write_all(pipe_fds[1], message) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measured child did not end normally: " + message);
  }
  Cost cost;
  std::size_t at = 0;
  cost.cpu_ms = std::stod(message, &at);
  message.erase(0, at + 1);
  cost.growth_mb = std::stod(message, &at) / 1024.0;
  message.erase(0, at + 1);
  cost.outcome.decoded = message.front() == '1';
  cost.outcome.text = message.substr(2);
  return cost;
}

template <class T>
Outcome outcome_of(const Result<T>& result) {
  if (result) return {true, "decoded"};
  return {false, result.error().text()};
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
  if (!answer.ok) return {false, answer.body};
  const std::size_t records = nlohmann::json::parse(answer.body).size();
  return {records > 0,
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

TEST(CraftedPictures, EndCheaplyOrAreRefusedOnEveryPath) {
  testing::ScratchFolder scratch;
  for (const CraftedCase& c : kCrafted) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    EXPECT_LT(bytes.size(), 200'000u);
    const fs::path file = scratch.path() / (std::string("picture.") + c.extension);
    ASSERT_TRUE(fixtures::write_file(file, bytes));
    const fs::path section = scratch.path() / "pictures.one";
    ASSERT_TRUE(fixtures::write_file(
        section, fixtures::package_with_pages({{"Pictures", {"one picture"}}}, {bytes})));
    const fs::path out = scratch.path() / "out";

    struct Path {
      const char* name;
      std::function<Outcome()> work;
      // A refusal must say why; a run must end well whatever the picture.
      bool refusal_has_text;
      bool must_succeed;
    };
    const Path paths[] = {
        {"preview picture", [&] { return outcome_of(imaging::make_preview_picture(bytes)); }, true,
         false},
        {"thumbnail picture",
         [&] { return outcome_of(imaging::make_thumbnail_picture(bytes, c.format, 240)); }, true,
         false},
        {"the make_thumbnails command on the file",
         [&] { return thumbnails_command(scratch.path(), {file}); }, false, false},
        {"a preview run and an export of the section, then make_thumbnails on what they wrote",
         [&] {
           engine::RunOptions preview;
           preview.file = section;
           preview.export_dir = out / "preview";
           preview.preview_only = true;
           engine::RunOptions full;
           full.file = section;
           full.export_dir = out / "export";
           const int preview_exit = engine::run_recovery_captured(preview).exit_code;
           const int export_exit = engine::run_recovery_captured(full).exit_code;
           std::vector<fs::path> written = files_under(out / "preview" / "attachments");
           for (const fs::path& path : files_under(out / "export" / "attachments")) {
             written.push_back(path);
           }
           const Outcome thumbnails = thumbnails_command(scratch.path(), written);
           return Outcome{preview_exit == 0 && export_exit == 0,
                          "exit codes " + std::to_string(preview_exit) + " and " +
                              std::to_string(export_exit) + ", " + thumbnails.text};
         },
         false, true},
    };
    for (const Path& path : paths) {
      SCOPED_TRACE(path.name);
      const Cost cost = measure(path.work);
      EXPECT_LT(cost.cpu_ms, kMostCpuMs) << cost.outcome.text;
      EXPECT_LT(cost.growth_mb, kMostGrowthMb) << cost.outcome.text;
      if (path.must_succeed) {
        EXPECT_TRUE(cost.outcome.decoded) << cost.outcome.text;
      }
      if (path.refusal_has_text && !cost.outcome.decoded) {
        EXPECT_THAT(cost.outcome.text,
                    AnyOf(HasSubstr("too short for"), HasSubstr("over the memory limit"),
                          HasSubstr("not a picture format that previews are made of")));
      }
    }
    fs::remove_all(out);
  }
}

}  // namespace
}  // namespace vellorin::shell
