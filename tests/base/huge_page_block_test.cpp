#include "base/huge_page_block.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_map.h"

namespace vellorin::base {
namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The process's address space in KiB (VmSize). Read without allocating, so
// that between two readings only the code under test maps or unmaps.
std::uint64_t address_space_kib() {
  char text[16384];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(fd, text + got, sizeof text - 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text[got] = '\0';
  const char* const field = std::strstr(text, "\nVmSize:");
  return field == nullptr ? 0 : std::strtoull(field + 8, nullptr, 10);
}

struct Stretch {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool operator==(const Stretch&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stretch& s) {
  return out << std::hex << s.begin << "-" << s.end << std::dec;
}

// The mappings that reach into [begin, end) and were asked for huge pages
// (the "hg" flag), whole, so that advice that spills past is seen too.
std::vector<Stretch> advised_near(std::uintptr_t begin, std::uintptr_t end) {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Stretch> found;
  Stretch mapping;
  std::string line;
  while (std::getline(smaps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      bool advised = false;
      while (flags >> flag) advised = advised || flag == "hg";
      if (advised && mapping.begin < end && mapping.end > begin) found.push_back(mapping);
      continue;
    }
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      mapping = {from, to};
    }
  }
  return found;
}

bool huge_pages_known() {
  return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

TEST(HugePageBlock, SizesAreWholeHugePages) {
  const struct {
    std::size_t bytes;
    std::size_t size;
  } cases[] = {
      {0, kHuge},
      {1, kHuge},
      {5000, kHuge},
      {kHuge, kHuge},
      {kHuge + 1, 2 * kHuge},
      {7 * kHuge - 1, 7 * kHuge},
  };
  for (const auto& c : cases) EXPECT_EQ(huge_page_block_size(c.bytes), c.size) << c.bytes;
  EXPECT_THROW(huge_page_block_size(SIZE_MAX - 5), std::bad_alloc);
}

// A block starts on a huge-page boundary, since only aligned stretches can
// be huge pages, and takes exactly its size of the address space: what was
// mapped beyond it to find the boundary is given back, and so is the block
// itself on release. Moving hands the same memory over.
TEST(HugePageBlock, AlignedAndHoldingNoMoreThanItsSize) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{5000}, kHuge + 1, 3 * kHuge}) {
    const std::uint64_t before = address_space_kib();
    HugePageBlock block(bytes);
    const std::uint64_t with_block = address_space_kib();
    ASSERT_EQ(block.size(), huge_page_block_size(bytes));
    EXPECT_EQ(address(block.data()) % kHuge, 0u) << static_cast<void*>(block.data());
    EXPECT_EQ(with_block - before, block.size() / 1024) << bytes;

    block.data()[0] = 'a';
    block.data()[block.size() - 1] = 'z';
    char* const data = block.data();
    HugePageBlock moved = std::move(block);
    EXPECT_EQ(block.data(), nullptr);  // NOLINT: moved from
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved.data()[0], 'a');
    EXPECT_EQ(moved.data()[moved.size() - 1], 'z');
    if (huge_pages_known()) {
      EXPECT_THAT(advised_near(address(data) - kHuge, address(data) + moved.size() + kHuge),
                  ::testing::ElementsAre(Stretch{address(data), address(data) + moved.size()}));
    }

    const std::size_t size = moved.size();
    const std::uint64_t before_release = address_space_kib();
    moved.release();
    EXPECT_EQ(before_release - address_space_kib(), size / 1024) << bytes;
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(moved.size(), 0u);
  }
}

// Makes a block where the kernel can only hand out memory that does not
// start on a huge-page boundary, `past` bytes beyond one: every other gap
// in the address space is filled first. Returns what went wrong, or empty.
std::string block_in_a_misaligned_gap(std::size_t bytes, std::uintptr_t past) {
  const std::size_t size = huge_page_block_size(bytes);
  const std::size_t mapped = size + kHuge;  // what the block maps to trim
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // Filled largest first; the first filling large enough holds the gap.
  std::uintptr_t holder = 0;
  for (std::size_t fill = std::size_t{1} << 46; fill >= kPage; fill /= 2) {
    for (void* p; (p = ::mmap(nullptr, fill, PROT_NONE, kFlags, -1, 0)) != MAP_FAILED;) {
      if (holder == 0 && fill >= mapped + 2 * kHuge) holder = address(p);
    }
  }
  if (holder == 0) return "no room to make the gap";
  const std::uintptr_t gap = (holder + kHuge - 1) / kHuge * kHuge + past;
  ::munmap(reinterpret_cast<void*>(gap), mapped);

  char text[256];
  const std::uint64_t before = address_space_kib();
  HugePageBlock block(bytes);
  const std::uint64_t with_block = address_space_kib();
  const std::uintptr_t data = address(block.data());
  if (data < gap || data + block.size() > gap + mapped) {
    std::snprintf(text, sizeof text, "the block at %lx is not in the gap at %lx", data, gap);
    return text;
  }
  if (data % kHuge != 0) {
    std::snprintf(text, sizeof text, "the block at %lx is %lu bytes past a huge page", data,
                  data % kHuge);
    return text;
  }
  if (with_block - before != size / 1024) {
    std::snprintf(text, sizeof text, "a block of %zu KiB took %lu KiB", size / 1024,
                  with_block - before);
    return text;
  }
  block.data()[0] = 1;
  block.data()[block.size() - 1] = 1;
  block.release();
  if (address_space_kib() != before) return "the block was not all given back";
  return {};
}

TEST(HugePageBlock, AlignedWhereTheKernelMapsOffABoundary) {
  for (const std::uintptr_t past : {kPage, 256 * kPage, kHuge - kPage}) {
    for (const std::size_t bytes : {std::size_t{1}, 2 * kHuge + 1}) {
      EXPECT_EXIT(
          {
            const std::string wrong = block_in_a_misaligned_gap(bytes, past);
            std::fprintf(stderr, "%s\n", wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "")
          << bytes << " bytes, gap " << past << " bytes past a huge page";
    }
  }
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
  // A mapping of its own, never written: the heap may hand out memory that
  // earlier tests already wrote a small page at a time.
  void* const p =
      ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  char* const storage = static_cast<char*>(p);
  advise_huge_pages(storage, kSize);
  for (std::size_t i = 0; i < kSize; i += 4096) storage[i] = 1;
  // The advice makes the whole huge pages inside a mapping of their own.
  const auto first_whole = (address(storage) + kHuge - 1) / kHuge * kHuge;
  EXPECT_GE(mapping_kib(reinterpret_cast<const void*>(first_whole), "AnonHugePages"), 2048u);
  ::munmap(p, kSize);
}

// Only the whole huge pages inside the stretch are asked for; a stretch
// that holds none asks for nothing, and nothing around it is touched.
TEST(AdviseHugePages, OnlyTheWholeHugePagesInside) {
  if (!huge_pages_known()) GTEST_SKIP() << "no huge pages in this kernel";
  const struct {
    std::intptr_t from;  // from a huge-page boundary
    std::size_t size;
    std::uintptr_t first, last;  // what is asked for, from the same boundary
  } cases[] = {
      {0, 0, 0, 0},
      {1, kHuge - 2, 0, 0},
      {static_cast<std::intptr_t>(kPage), 2 * kHuge - 2 * kPage, 0, 0},
      {0, kHuge, 0, kHuge},
      {1, 3 * kHuge, kHuge, 3 * kHuge},
      {-static_cast<std::intptr_t>(kPage), 2 * kHuge + 2 * kPage, 0, 2 * kHuge},
      {static_cast<std::intptr_t>(kHuge - 1), kHuge, 0, 0},
      {static_cast<std::intptr_t>(kHuge - 1), kHuge + 2, kHuge, 2 * kHuge},
  };
  constexpr std::size_t kMapped = 8 * kHuge;
  for (const auto& c : cases) {
    void* const p =
        ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    const std::uintptr_t boundary = (address(p) + 2 * kHuge - 1) / kHuge * kHuge;
    advise_huge_pages(reinterpret_cast<const void*>(boundary + c.from), c.size);
    const std::vector<Stretch> advised = advised_near(address(p), address(p) + kMapped);
    if (c.first == c.last) {
      EXPECT_THAT(advised, ::testing::IsEmpty()) << c.from << " + " << c.size;
    } else {
      EXPECT_THAT(advised, ::testing::ElementsAre(Stretch{boundary + c.first, boundary + c.last}))
          << c.from << " + " << c.size;
    }
    ::munmap(p, kMapped);
  }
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
  std::vector<std::size_t> sizes;
  std::size_t spare_bytes = 0;
  for (const HugePageBlock& b : spare) {
    starts.push_back(b.data());
    sizes.push_back(b.size());
    spare_bytes += b.size();
  }
  TextBlocks second;
  second.reuse(spare);
  EXPECT_TRUE(spare.empty());
  const std::string_view reused = second.append("again");
  EXPECT_EQ(reused, "again");
  const auto taken = std::find(starts.begin(), starts.end(), reused.data());
  ASSERT_NE(taken, starts.end());
  // The spare blocks not taken go back to the kernel; the one in use stays.
  const std::uint64_t before_drop = address_space_kib();
  second.drop_spare();
  EXPECT_EQ(before_drop - address_space_kib(),
            (spare_bytes - sizes[static_cast<std::size_t>(taken - starts.begin())]) / 1024);
  EXPECT_EQ(second.append("still"), "still");
  EXPECT_EQ(reused, "again");
}

}  // namespace
}  // namespace vellorin::base
