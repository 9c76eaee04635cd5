// Running out of memory is an ordinary failure of a run: a clear message and
// exit code 3, never an abort, and never the copy of the user's section left
// behind in the temporary folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "support/console_texts.h"
#if VELLORIN_BENCH_SECTIONS
#include "bench_sections.h"
#endif

namespace vellorin::cli_testing {
namespace {

using vellorin::testing::kOutOfMemory;

TEST(MemoryLimit, EveryLimitEndsWithZeroOrThreeAndLeavesTmpdirClean) {
#if VELLORIN_SANITIZED_EXECUTABLE
  GTEST_SKIP() << "the sanitizer build reserves terabytes of address space at start-up, so it "
                  "cannot run under an address-space limit";
#elif !VELLORIN_BENCH_SECTIONS
  GTEST_SKIP() << "built without the benchmark section generator";
#else
  // Big enough that reading it needs far more than the program itself.
  constexpr std::size_t kStoreBytes = std::size_t{16} << 20;
  const ByteVec store = bench::revision_store_section(
      kStoreBytes, [](std::size_t i) { return "Note " + std::to_string(i) + ": water the plants"; },
      8);

  Sandbox box;
  box.put_input("big.one", store);
  const std::vector<std::string> read_only = {"--vellor-run", "--file", "big.one"};
  // The report and the notes file are written through temporaries that an
  // interrupted write must not leave behind.
  const std::vector<std::string> with_outputs = {"--vellor-run", "--file", "big.one",  "--report",
                                                 "report.json",  "--text", "notes.txt"};
  const ProcessResult unlimited = box.run(read_only);
  ASSERT_EQ(unlimited.exit_code, 0) << unlimited.out;

  // From just enough to start the program to comfortably enough, in steps
  // finer than the stretch in which the reading itself runs out (about
  // 10 MiB here), so that some step lands in it on any machine.
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t limits[] = {24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 512};
  int ran_out = 0;
  for (const std::vector<std::string>* args : {&read_only, &with_outputs}) {
    for (std::uint64_t mib : limits) {
      SCOPED_TRACE(std::to_string(mib) + " MiB, " + args->back());
      RunSettings settings;
      settings.address_space = mib * kMiB;
      const ProcessResult r = box.run(*args, settings);
      // run_process reports a death by a signal as a failure itself.
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 3) << "exit " << r.exit_code << "\n"
                                                        << r.out << r.err;
      if (r.exit_code == 3 && r.out.find(kOutOfMemory) != std::string::npos) ++ran_out;
      if (mib == std::end(limits)[-1]) {
        EXPECT_EQ(r.exit_code, 0);
      }
      if (args == &read_only && r.exit_code == 0) {
        EXPECT_EQ(r.out, unlimited.out);
      }
      box.expect_tmp_empty();
      for (const std::string& name : names_in(box.work())) {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
      }
    }
  }
  // The table reaches both ends: runs that ran out on the way, and runs
  // that had enough.
  EXPECT_GT(ran_out, 0);
#endif
}

}  // namespace
}  // namespace vellorin::cli_testing
