#include "host/output/dovraneSizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

// The parcel list's rule, also past the 32 bits a stub's size has.
TEST(DovraneSizeText, ShowsSizesByTheParcelListsOneRule) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 KB"},
      {1, "1 KB"},
      {511, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {1048063, "1023 KB"},
      {1048064, "1.0 MB"},  // 1023.5 KB rounds to 1024 KB
      {3003392, "2.9 MB"},
      {1073741823, "1.00 GB"},
      {1073741824, "1.00 GB"},
      {(3ull << 30) / 2, "1.50 GB"},
      {4294967295ull, "4.00 GB"},
      {5ull << 40, "5120.00 GB"},
  };
  for (const auto& [bytes, text] : sizes) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(DovraneSizeText(bytes), text);
  }
}

}  // namespace
