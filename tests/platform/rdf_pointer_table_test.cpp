/*
 * Checks a hash table that stores pointers to elements owned elsewhere; the caller supplies the
 * hash and a test that recognises the element. An insert takes two steps: FindOrEmpty gives either
 * the slot holding the element or an empty one, and Fill then puts the element into the empty one.
 * An erase takes the slot that Find returned. Random runs of both are compared with a
 * std::unordered_map after each step, and a small test covers a slot that is asked for but not
 * filled.
 */
#include "platform/rdf/internal/nsRDFPointerTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Item {
  int mKey;
};

struct Case {
  const char* mName;
  int mHashGroups;   // keys share this many distinct hashes (0: every key its own)
  int mKeyRange;     // keys drawn from [0, mKeyRange)
  int mOperations;
  int mInsertShare;  // percent of operations that insert (the rest erase)
  std::size_t mReserve;
};

std::uint64_t HashOf(const Case& test, int key) {
  // With three groups, keys 4 and 7 both give 1 and so share a hash, while key 5 gives 2. The
  // product below may exceed 64 bits; unsigned arithmetic wraps, which is fine for a hash.
  std::uint64_t k = static_cast<std::uint64_t>(test.mHashGroups ? key % test.mHashGroups : key);
  // Spread arbitrarily, so groups land anywhere, near the end of the table
  // too, and their runs wrap around.
  return (k + 1) * 0xD6E8FEB86659FD93ull;
}

using Table = nsRDFPointerTable<Item>;

Table::Slot* Lookup(const Table& table, const Case& test, int key) {
  return table.Find(HashOf(test, key), [key](const Item* item) { return item->mKey == key; });
}

// Checked against std::unordered_map after every step: the same elements,
// each found through its hash, none of the absent keys found.
TEST(RDFPointerTableTest, MatchesAnOracleThroughInsertsErasesAndGrowth) {
  const Case cases[] = {
      {"distinct hashes", 0, 400, 4000, 60, 0},
      {"all keys one hash", 1, 40, 2000, 60, 0},
      {"three hash groups", 3, 60, 3000, 55, 0},
      {"many small groups", 17, 500, 6000, 65, 0},
      {"mostly erasing", 5, 100, 3000, 35, 0},
      {"reserved up front", 7, 300, 3000, 70, 256},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mName);
    // The seed comes from the row alone, for example 60 * 31 + 3 = 1863 for the three hash groups,
    // so a failing run can be repeated.
    std::mt19937 random(static_cast<unsigned>(test.mKeyRange * 31 + test.mHashGroups));
    std::vector<std::unique_ptr<Item>> items;
    for (int key = 0; key < test.mKeyRange; ++key) items.push_back(std::make_unique<Item>(Item{key}));
    Table table;
    if (test.mReserve) {
      table.Reserve(test.mReserve);
      // At most three quarters of the slots may be in use, so a reserve of 256 needs at least 342
      // slots.
      EXPECT_GE(table.capacity() * 3, test.mReserve * 4);
    }
    std::unordered_map<int, Item*> oracle;
    for (int step = 0; step < test.mOperations; ++step) {
      int key = static_cast<int>(random() % static_cast<unsigned>(test.mKeyRange));
      std::uint64_t hash = HashOf(test, key);
      if (static_cast<int>(random() % 100) < test.mInsertShare) {
        Table::Slot* slot =
            table.FindOrEmpty(hash, [key](const Item* item) { return item->mKey == key; });
        ASSERT_EQ(slot->mElem != nullptr, oracle.count(key) == 1) << "key " << key;
        if (!slot->mElem) {
          table.Fill(slot, hash, items[key].get());
          oracle[key] = items[key].get();
        } else {
          EXPECT_EQ(slot->mElem, items[key].get());
        }
      } else if (Table::Slot* slot = Lookup(table, test, key)) {
        ASSERT_EQ(oracle.count(key), 1u) << "key " << key;
        table.Erase(slot);
        oracle.erase(key);
      } else {
        ASSERT_EQ(oracle.count(key), 0u) << "key " << key;
      }
      ASSERT_EQ(table.size(), oracle.size());
      // All keys are probed, not just the one touched, because an erase or a growth can cut off
      // other elements that share its run of slots.
      for (int probe = 0; probe < test.mKeyRange; ++probe) {
        Table::Slot* slot = Lookup(table, test, probe);
        auto expected = oracle.find(probe);
        if (expected == oracle.end()) {
          ASSERT_EQ(slot, nullptr) << "step " << step << ", key " << probe;
        } else {
          ASSERT_NE(slot, nullptr) << "step " << step << ", key " << probe;
          ASSERT_EQ(slot->mElem, expected->second);
        }
      }
    }
    std::size_t seen = 0;
    table.ForEach([&](Item* item) {
      ++seen;
      // at throws for an element the oracle does not hold, and the count below catches a walk that
      // visits too few or too many.
      EXPECT_EQ(oracle.at(item->mKey), item);
    });
    EXPECT_EQ(seen, oracle.size());
    EXPECT_LE(table.size() * 4, table.capacity() * 3);
  }
}

TEST(RDFPointerTableTest, AnEmptySlotLeftUnfilledAddsNothing) {
  Table table;
  EXPECT_EQ(table.Find(1, [](const Item*) { return true; }), nullptr);
  Item item{5};
  // The test accepts any element, so an empty slot here means that the table really holds nothing
  // under this hash.
  Table::Slot* slot = table.FindOrEmpty(9, [](const Item*) { return true; });
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->mElem, nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(9, [](const Item*) { return true; }), nullptr);
  // Fill gets the same hash as the look-up that chose the slot; otherwise a later Find would
  // search for the element elsewhere.
  table.Fill(table.FindOrEmpty(9, [](const Item*) { return true; }), 9, &item);
  Table::Slot* found = table.Find(9, [](const Item* held) { return held->mKey == 5; });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->mElem, &item);
  // Same hash, other element: not a match.
  EXPECT_EQ(table.Find(9, [](const Item* held) { return held->mKey == 6; }), nullptr);
}

}  // namespace
