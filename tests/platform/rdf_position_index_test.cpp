#include "platform/rdf/internal/nsRDFPositionIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Item {
  int mKey;
};
using Index = nsRDFPositionIndex<const Item*>;

struct Case {
  const char* mName;
  int mKeyRange;     // keys drawn from the first mKeyRange items
  int mStride;       // items this far apart in memory (1: adjacent)
  int mOperations;
  int mInsertShare;  // percent of operations that insert (the rest erase)
  std::size_t mReserve;
};

// Checked against std::unordered_map after every step: every key held is
// found at its position, no other key is found, and an erase followed by an
// insert never needs new room.
TEST(RDFPositionIndexTest, MatchesAnOracleThroughInsertsErasesAndGrowth) {
  const Case cases[] = {
      {"adjacent keys", 400, 1, 4000, 60, 0},
      {"keys a page apart", 300, 512, 3000, 60, 0},
      {"a small full table", 12, 1, 3000, 50, 0},
      {"mostly erasing", 100, 3, 3000, 35, 0},
      {"reserved up front", 300, 7, 3000, 70, 256},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mName);
    std::mt19937 random(static_cast<unsigned>(test.mKeyRange * 131 + test.mStride));
    std::vector<Item> storage(static_cast<std::size_t>(test.mKeyRange * test.mStride));
    auto item = [&](int key) { return &storage[static_cast<std::size_t>(key * test.mStride)]; };
    Index index;
    if (test.mReserve) {
      index.Reserve(test.mReserve);
      EXPECT_GE(index.capacity() * 3, test.mReserve * 4);
    }
    std::unordered_map<const Item*, std::uint32_t> oracle;
    for (int step = 0; step < test.mOperations; ++step) {
      const int key = static_cast<int>(random() % static_cast<unsigned>(test.mKeyRange));
      const Item* k = item(key);
      if (static_cast<int>(random() % 100) < test.mInsertShare) {
        if (std::uint32_t* position = index.Find(k)) {
          ASSERT_EQ(oracle.count(k), 1u) << "key " << key;
          // A position changes in place.
          *position = static_cast<std::uint32_t>(step);
          oracle[k] = static_cast<std::uint32_t>(step);
        } else {
          ASSERT_EQ(oracle.count(k), 0u) << "key " << key;
          index.Insert(k, static_cast<std::uint32_t>(step));
          oracle[k] = static_cast<std::uint32_t>(step);
        }
      } else {
        const std::size_t room = index.capacity();
        const bool held = oracle.erase(k) == 1;
        index.Erase(k);
        if (held) {
          // The room an erase leaves takes the next insert.
          const Item* other = item((key + 1) % test.mKeyRange);
          if (!oracle.count(other) && other != k) {
            index.Insert(other, 7);
            oracle[other] = 7;
            EXPECT_EQ(index.capacity(), room);
          }
        }
      }
      ASSERT_EQ(index.size(), oracle.size());
      for (int probe = 0; probe < test.mKeyRange; ++probe) {
        std::uint32_t* position = index.Find(item(probe));
        auto expected = oracle.find(item(probe));
        if (expected == oracle.end()) {
          ASSERT_EQ(position, nullptr) << "step " << step << ", key " << probe;
        } else {
          ASSERT_NE(position, nullptr) << "step " << step << ", key " << probe;
          ASSERT_EQ(*position, expected->second) << "step " << step << ", key " << probe;
        }
      }
      ASSERT_LE(index.size() * 4, index.capacity() * 3);
    }
  }
}

TEST(RDFPositionIndexTest, AnEmptyIndexFindsAndErasesNothing) {
  Index index;
  Item item{1};
  EXPECT_EQ(index.Find(&item), nullptr);
  index.Erase(&item);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.capacity(), 0u);
  index.Insert(&item, 3);
  ASSERT_NE(index.Find(&item), nullptr);
  EXPECT_EQ(*index.Find(&item), 3u);
  Item other{2};
  index.Erase(&other);  // not there: nothing happens
  EXPECT_EQ(index.size(), 1u);
}

}  // namespace
