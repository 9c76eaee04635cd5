#include "onestore/text_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellorin::onestore {
namespace {

std::string text_of(std::size_t i) {
  // Mostly short, now and then longer than a whole first block.
  if (i % 50'000 == 49'999) return std::string(3u << 20, static_cast<char>('a' + i % 26));
  return "object " + std::to_string(i);
}

// Objects written one after another keep their texts, titles and flags as
// blocks fill up, one text outgrows a block, and the earlier objects are
// given back.
TEST(TextObjects, KeepsEveryObjectAcrossBlocks) {
  TextObjects objects;
  constexpr std::size_t kCount = 200'000;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string text = text_of(i);
    if (i % 3 == 0) {
      objects.push_back(text, "title " + std::to_string(i), i % 2 == 0);
    } else if (i % 3 == 1) {
      objects.push_back(text, std::nullopt, false);
    } else {
      // Written in place, with room to spare that is not kept.
      char* p = objects.room(text.size() + 100);
      text.copy(p, text.size());
      p[text.size()] = 'T';
      objects.add(text.size(), 1, true);
    }
  }
  ASSERT_EQ(objects.size(), kCount);
  EXPECT_EQ(objects.front().text, "object 0");
  EXPECT_EQ(objects.back().text, text_of(kCount - 1));

  const auto check = [&](std::size_t from) {
    std::size_t i = from;
    for (auto it = TextObjects::Iterator(&objects, from); it != objects.end(); ++it, ++i) {
      const TextObject o = *it;
      ASSERT_EQ(o.text, text_of(i)) << i;
      switch (i % 3) {
        case 0:
          ASSERT_EQ(o.title, "title " + std::to_string(i)) << i;
          ASSERT_EQ(o.read_only, i % 2 == 0) << i;
          break;
        case 1:
          ASSERT_EQ(o.title, std::nullopt) << i;
          ASSERT_FALSE(o.read_only) << i;
          break;
        default:
          ASSERT_EQ(o.title, "T") << i;
          ASSERT_TRUE(o.read_only) << i;
      }
    }
    EXPECT_EQ(i, kCount);
  };
  check(0);
  for (std::size_t from : {1u, 49'999u, 50'000u, 120'000u, 199'999u}) {
    objects.release_before(from);
    check(from);
  }

  TextObjects moved = std::move(objects);
  EXPECT_TRUE(objects.empty());  // NOLINT: a moved-from TextObjects is empty
  EXPECT_EQ(moved.size(), kCount);
  EXPECT_EQ(moved.back().text, text_of(kCount - 1));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(TextObjects, EmptyTextsAndTitles) {
  TextObjects objects;
  objects.push_back("", "", false);
  objects.push_back("", std::nullopt, true);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].text, "");
  EXPECT_EQ(objects[0].title, "");
  EXPECT_EQ(objects[1].title, std::nullopt);
  EXPECT_TRUE(objects[1].read_only);
}

}  // namespace
}  // namespace vellorin::onestore
