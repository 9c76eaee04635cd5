#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "onestore/revision_store.h"

namespace vellorin::onestore {

// The stretches of a file read since some moment, kept few and in file
// order, apart from each other. A read near a stretch joins it (the few pages
// between are let go with it and come back if read); beyond kMost stretches
// the two closest are joined. Lists and the objects they declare usually lie
// in a few runs of the file, so this lets go the pages read and keeps those
// still to come, however far apart the runs lie.
class ReadStretches {
 public:
  using Stretch = ReadStretch;
  static constexpr std::uint64_t kNear = 64u << 10;
  static constexpr std::size_t kMost = 8;

  // Notes that bytes [begin, end) were read.
  void add(std::uint64_t begin, std::uint64_t end) {
    // Most reads go on from the last one.
    if (last_ < stretches_.size() && touches(stretches_[last_], begin, end)) {
      join_at(last_, begin, end);
      return;
    }
    std::size_t i = 0;
    while (i < stretches_.size() && stretches_[i].end + kNear < begin) ++i;
    if (i < stretches_.size() && touches(stretches_[i], begin, end)) {
      join_at(i, begin, end);
      return;
    }
    stretches_.insert(stretches_.begin() + static_cast<std::ptrdiff_t>(i), Stretch{begin, end});
    last_ = i;
    if (stretches_.size() > kMost) {
      std::size_t closest = 0;
      for (std::size_t j = 1; j + 1 < stretches_.size(); ++j) {
        if (stretches_[j + 1].begin - stretches_[j].end <
            stretches_[closest + 1].begin - stretches_[closest].end) {
          closest = j;
        }
      }
      stretches_[closest].end = stretches_[closest + 1].end;
      stretches_.erase(stretches_.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
      last_ = closest;
    }
  }

  const std::vector<Stretch>& stretches() const { return stretches_; }
  void clear() {
    stretches_.clear();
    last_ = 0;
  }

 private:
  static bool touches(const Stretch& s, std::uint64_t begin, std::uint64_t end) {
    return begin <= s.end + kNear && s.begin <= end + kNear;
  }
  // Widens stretch i to hold [begin, end) and joins the neighbours it
  // reaches.
  void join_at(std::size_t i, std::uint64_t begin, std::uint64_t end) {
    stretches_[i].begin = std::min(stretches_[i].begin, begin);
    stretches_[i].end = std::max(stretches_[i].end, end);
    while (i > 0 && touches(stretches_[i - 1], stretches_[i].begin, stretches_[i].end)) {
      stretches_[i - 1].begin = std::min(stretches_[i - 1].begin, stretches_[i].begin);
      stretches_[i - 1].end = std::max(stretches_[i - 1].end, stretches_[i].end);
      stretches_.erase(stretches_.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
    }
    while (i + 1 < stretches_.size() &&
           touches(stretches_[i + 1], stretches_[i].begin, stretches_[i].end)) {
      stretches_[i].end = std::max(stretches_[i].end, stretches_[i + 1].end);
      stretches_.erase(stretches_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    last_ = i;
  }

  std::vector<Stretch> stretches_;  // in file order, apart from each other
  std::size_t last_ = 0;            // the stretch the last read joined
};

}  // namespace vellorin::onestore
