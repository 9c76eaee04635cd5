/*
 * Checks that ReadStretches merges added byte ranges into at most kMost sorted, disjoint stretches
 * that cover every read. A read is joined with neighbours at most kNear bytes away, and when too
 * many stretches remain, the two closest are joined. Each case also fixes the exact stretches
 * expected, and then checks that clear() empties the set so it can be used again.
 */
#include "onestore/read_stretches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vellorin::onestore {
namespace {

using Reads = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
constexpr std::uint64_t kNear = ReadStretches::kNear;
// Far enough apart that no two such reads are joined by nearness alone.
constexpr std::uint64_t kFar = 100 * kNear;

// Prints stretches as half-open [begin,end) pairs, both for failure messages and for comparing
// against the expected list.
std::string shown(const std::vector<ReadStretch>& stretches) {
  std::string text;
  for (const ReadStretch& s : stretches) {
    text += "[" + std::to_string(s.begin) + "," + std::to_string(s.end) + ")";
  }
  return text;
}

// Every read lies in one stretch, and the stretches are few, in order and
// apart; each case also gives the stretches it must come to.
TEST(ReadStretches, HoldEveryReadInFewStretchesInFileOrder) {
  struct Case {
    const char* name;
    Reads reads;
    std::vector<ReadStretch> expected;
  };
  // A gap of exactly kNear bytes is closed, while kNear + 1 is kept.
  std::vector<Case> cases = {
      {"one read", {{100, 200}}, {{100, 200}}},
      {"reads one after another", {{0, 10}, {10, 50}, {50, 4096}}, {{0, 4096}}},
      {"a gap within reach is closed", {{0, 10}, {10 + kNear, 20 + kNear}}, {{0, 20 + kNear}}},
      {"a gap beyond reach is kept",
       {{0, 10}, {11 + kNear, 20 + kNear}},
       {{0, 10}, {11 + kNear, 20 + kNear}}},
      {"reads backwards",
       {{3 * kFar, 3 * kFar + 5}, {kFar, kFar + 5}, {0, 5}},
       {{0, 5}, {kFar, kFar + 5}, {3 * kFar, 3 * kFar + 5}}},
      {"a list far after the objects it declares",
       {{10 * kFar, 10 * kFar + 40},
        {0, 100},
        {100, 300},
        {10 * kFar + 40, 10 * kFar + 80},
        {300, 700}},
       {{0, 700}, {10 * kFar, 10 * kFar + 80}}},
      {"a read that joins its two neighbours",
       {{0, 10}, {2 * kFar, 2 * kFar + 10}, {kFar, kFar + 10}, {10, 2 * kFar}},
       {{0, 2 * kFar + 10}}},
      {"a read that reaches back over earlier stretches",
       {{kFar, kFar + 1}, {2 * kFar, 2 * kFar + 1}, {3 * kFar, 3 * kFar + 1}, {0, 3 * kFar}},
       {{0, 3 * kFar + 1}}},
      {"a read inside a stretch", {{0, 1000}, {200, 300}}, {{0, 1000}}},
  };
  // More runs than are kept, with gaps that grow along the file: the two
  // closest are joined each time one run too many is added.
  Reads many;
  // kMost + 1 runs at i*i*kFar. The gap between i = 0 and i = 1 is the smallest, so those two are
  // the first pair joined.
  for (std::uint64_t i = 0; i <= ReadStretches::kMost; ++i) {
    many.push_back({i * i * kFar, i * i * kFar + 1});  // 0 and 1 are joined
  }
  // This run is too far for nearness, but once the set is full again its gap to the run at 49*kFar
  // is the smallest, so it joins that run.
  many.push_back({49 * kFar + 3 * kNear, 49 * kFar + 3 * kNear + 1});  // joins 49
  cases.push_back({"more runs than are kept",
                   many,
                   {{0, kFar + 1},
                    {4 * kFar, 4 * kFar + 1},
                    {9 * kFar, 9 * kFar + 1},
                    {16 * kFar, 16 * kFar + 1},
                    {25 * kFar, 25 * kFar + 1},
                    {36 * kFar, 36 * kFar + 1},
                    {49 * kFar, 49 * kFar + 3 * kNear + 1},
                    {64 * kFar, 64 * kFar + 1}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadStretches stretches;
    for (const auto& [begin, end] : c.reads) stretches.add(begin, end);
    const std::vector<ReadStretch>& got = stretches.stretches();
    EXPECT_LE(got.size(), ReadStretches::kMost);
    // Strictly less: touching stretches would have been joined into one.
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].end, got[i].begin);
    for (const auto& [begin, end] : c.reads) {
      bool inside = false;
      for (const ReadStretch& s : got) inside = inside || (s.begin <= begin && end <= s.end);
      EXPECT_TRUE(inside) << begin << ".." << end << " in " << shown(got);
    }
    EXPECT_EQ(shown(got), shown(c.expected));
    // After clear() the object starts afresh, holding only what is added next.
    stretches.clear();
    EXPECT_TRUE(stretches.stretches().empty());
    stretches.add(7, 9);
    EXPECT_EQ(shown(stretches.stretches()), "[7,9)");
  }
}

}  // namespace
}  // namespace vellorin::onestore
