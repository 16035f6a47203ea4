/*
 * Checks that a tracker entry is a plain holder of values: it starts out empty, returns what was
 * set and refuses null pointers without losing what it holds. No store takes part; entries are
 * created directly and used through their interface. The last test compares tracker and summary
 * entries through QueryInterface, which is how code given a general entry tells the two kinds
 * apart.
 */
#include <gtest/gtest.h>

#include "appcore/parcels/amIParcelSummaryEntry.h"
#include "appcore/parcels/amParcelSummaryEntry.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "tests/parcels/parcels_test_support.h"

namespace {

using parcels_test::MakeURL;

class ParcelTrackerEntryTest : public PlatformTest {};

TEST_F(ParcelTrackerEntryTest, ANewEntryIsEmpty) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  // All variables start with something other than the expected result, so a getter that returned
  // NS_OK without writing would be caught. The URL too must be overwritten with null.
  PRUint16 type = 7;
  PRUint16 status = 7;
  PRTime date = 7;
  nsCOMPtr<nsIURL> target = MakeURL("http://example.org/");
  nsString path = u"left";
  nsCString uri = "left";
  EXPECT_EQ(entry->GetEntryType(&type), NS_OK);
  EXPECT_EQ(entry->GetEntryStatus(&status), NS_OK);
  EXPECT_EQ(entry->GetActivityDate(&date), NS_OK);
  EXPECT_EQ(entry->GetActivityTarget(getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(entry->GetLocalPath(path), NS_OK);
  EXPECT_EQ(entry->GetURI(uri), NS_OK);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(date, 0);
  EXPECT_FALSE(target);
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(uri.empty());
}

TEST_F(ParcelTrackerEntryTest, EveryAttributeReadsBackWhatWasSet) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  nsCOMPtr<nsIURL> target = MakeURL("pickup://s1/F/x.stub?parc=x.parc");
  ASSERT_EQ(entry->SetURI("file:///d/x.stub"), NS_OK);
  ASSERT_EQ(entry->SetEntryType(amIParcelTrackerEntry::TYPE_PICKED_UP), NS_OK);
  ASSERT_EQ(entry->SetEntryStatus(amIParcelTrackerEntry::STATUS_LAST_DAY), NS_OK);
  // A negative date is a time before 1970 and must keep its sign.
  ASSERT_EQ(entry->SetActivityDate(-5), NS_OK);
  ASSERT_EQ(entry->SetActivityTarget(target), NS_OK);
  ASSERT_EQ(entry->SetLocalPath(u"/d/\u00e9t\u00e9 x.parc"), NS_OK);

  PRUint16 type = 0;
  PRUint16 status = 0;
  PRTime date = 0;
  nsCOMPtr<nsIURL> read;
  nsString path;
  nsCString uri;
  entry->GetURI(uri);
  entry->GetEntryType(&type);
  entry->GetEntryStatus(&status);
  entry->GetActivityDate(&date);
  entry->GetActivityTarget(getter_AddRefs(read));
  entry->GetLocalPath(path);
  EXPECT_EQ(uri, "file:///d/x.stub");
  // The plain numbers pin TYPE_PICKED_UP to 32 and STATUS_LAST_DAY to 512. Comparing with the
  // constants would let a renumbering pass unnoticed, though the tracker store writes the status
  // to its file as a number.
  EXPECT_EQ(type, 32);
  EXPECT_EQ(status, 512);
  EXPECT_EQ(date, -5);
  // The pointers are compared, not the specs: the entry hands back the very URL object it was
  // given.
  EXPECT_EQ(read.get(), target.get());
  EXPECT_EQ(path, u"/d/\u00e9t\u00e9 x.parc");
}

TEST_F(ParcelTrackerEntryTest, NullArgumentsAreRefusedAndChangeNothing) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  nsCOMPtr<nsIURL> target = MakeURL("pickup://s1/F/x.stub?parc=x.parc");
  // A real target is stored first, so that the refused null can be seen to leave it in place.
  ASSERT_EQ(entry->SetActivityTarget(target), NS_OK);
  EXPECT_EQ(entry->SetActivityTarget(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIURL> read;
  entry->GetActivityTarget(getter_AddRefs(read));
  EXPECT_EQ(read.get(), target.get());

  EXPECT_EQ(entry->GetEntryType(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(entry->GetEntryStatus(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(entry->GetActivityDate(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(entry->GetActivityTarget(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ParcelTrackerEntryTest, EachEntryKindAnswersItsOwnInterfacesOnly) {
  nsCOMPtr<amIParcelTrackerEntry> tracker = new amParcelTrackerEntry();
  nsCOMPtr<amIParcelSummaryEntry> summary = new amParcelSummaryEntry();

  // The pointer starts out non-null because a failing QueryInterface must also clear its result,
  // which a null start could not show.
  void* result = &result;
  EXPECT_EQ(tracker->QueryInterface(NS_GET_IID(amIParcelSummaryEntry), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  result = &result;
  EXPECT_EQ(summary->QueryInterface(NS_GET_IID(amIParcelTrackerEntry), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);

  // Both answer the entry interface and nsISupports with one identity.
  nsCOMPtr<amIMetaInfoEntry> asEntry = do_QueryInterface(tracker);
  // One pointer is asked for directly, the other by way of the entry interface. COM requires the
  // same nsISupports pointer on both ways, since that is how two references are recognised as one
  // object.
  nsCOMPtr<nsISupports> first = do_QueryInterface(tracker);
  nsCOMPtr<nsISupports> second = do_QueryInterface(asEntry);
  ASSERT_TRUE(asEntry);
  EXPECT_EQ(first.get(), second.get());
  nsCOMPtr<amIMetaInfoEntry> summaryAsEntry = do_QueryInterface(summary);
  EXPECT_TRUE(summaryAsEntry);
}

}  // namespace
