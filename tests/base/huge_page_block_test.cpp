#include "base/huge_page_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "memory_map.h"

namespace vellorin::base {
namespace {

TEST(HugePageBlock, WholeHugePagesThatCanBeWrittenAndMoved) {
  EXPECT_EQ(huge_page_block_size(0), 2u << 20);
  EXPECT_EQ(huge_page_block_size(1), 2u << 20);
  EXPECT_EQ(huge_page_block_size((2u << 20) + 1), 4u << 20);
  HugePageBlock block(5000);
  ASSERT_EQ(block.size(), 2u << 20);
  block.data()[0] = 'a';
  block.data()[block.size() - 1] = 'z';
  HugePageBlock moved = std::move(block);
  EXPECT_EQ(block.data(), nullptr);  // NOLINT: moved from
  EXPECT_EQ(moved.data()[0], 'a');
  EXPECT_EQ(moved.data()[moved.size() - 1], 'z');
  moved.release();
  EXPECT_EQ(moved.size(), 0u);
}

// Storage that is asked for huge pages before it is first written gets
// them where the kernel hands them out on request.
TEST(AdviseHugePages, LargeStorageGetsHugePages) {
  std::string setting;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
  if (setting.find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "huge pages are not handed out on request here: " << setting;
  }
  constexpr std::size_t kSize = std::size_t{16} << 20;
  const std::unique_ptr<char[]> storage(new char[kSize]);  // a mapping of its own
  advise_huge_pages(storage.get(), kSize);
  for (std::size_t i = 0; i < kSize; i += 4096) storage[i] = 1;
  // The advice makes the whole huge pages inside a mapping of their own.
  const std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto first_whole =
      (reinterpret_cast<std::uintptr_t>(storage.get()) + huge - 1) / huge * huge;
  EXPECT_GE(mapping_kib(reinterpret_cast<const void*>(first_whole), "AnonHugePages"), 2048u);

  advise_huge_pages(storage.get(), 0);  // nothing whole inside: nothing to do
  advise_huge_pages(storage.get() + 1, (2u << 20) - 2);
}

// Texts stay where they were written as blocks fill; blocks given back as
// spare are filled again by another TextBlocks, and what is still held in
// the last block is never given back.
TEST(TextBlocks, TextsStayPutAndSpareBlocksAreReused) {
  TextBlocks first;
  std::vector<std::string_view> kept;
  std::vector<std::string> expected;
  for (int i = 0; i < 100'000; ++i) {
    expected.push_back("text number " + std::to_string(i) + std::string(i % 97, '.'));
    kept.push_back(first.append(expected.back()));
  }
  kept.push_back(first.append(std::string(5u << 20, 'L')));  // more than a block
  expected.emplace_back(5u << 20, 'L');
  ASSERT_GT(first.block_count(), 3u);
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], expected[i]) << i;

  std::vector<HugePageBlock> spare;
  first.release_blocks_before(first.block_count() + 5, &spare);  // never the last one
  EXPECT_EQ(spare.size(), first.block_count() - 1);
  EXPECT_EQ(kept.back(), expected.back());

  std::vector<const char*> starts;
  for (const HugePageBlock& b : spare) starts.push_back(b.data());
  TextBlocks second;
  second.reuse(spare);
  EXPECT_TRUE(spare.empty());
  const std::string_view reused = second.append("again");
  EXPECT_EQ(reused, "again");
  EXPECT_NE(std::find(starts.begin(), starts.end(), reused.data()), starts.end());
  second.drop_spare();
  EXPECT_EQ(second.append("still"), "still");
  EXPECT_EQ(reused, "again");
}

}  // namespace
}  // namespace vellorin::base
