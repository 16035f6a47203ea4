/*
 * Exercises the store that keeps parcel summaries as RDF: putting, reading, removing and ordering
 * entries, batches, and saving to a file. Most tests write through the store and then look at the
 * result twice, through GetEntry for the texts and through the data source underneath for the list
 * of parcels. A put does two things, writing the texts that are not empty and moving the parcel to
 * the head of the list. Setting the progress text directly does neither of these: it accepts an
 * empty text and leaves the order alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/parcels/amParcelSummaryEntry.h"
#include "appcore/parcels/amParcelSummaryMetaInfo.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "tests/parcels/parcels_test_support.h"

namespace {

using Getter = nsresult (amIParcelSummaryEntry::*)(nsAString&);
using Setter = nsresult (amIParcelSummaryEntry::*)(const nsAString&);

struct Text {
  const char* mProperty;
  Getter mGet;
  Setter mSet;
};

// The order matters: FullEntry numbers its texts by position, and tests read index 3 as the
// content text and 4 as the progress text. A new row also changes the count of nine that two tests
// expect.
const Text kTexts[] = {
    {AM_SUMMARY_ACTIVITYDAY_URI, &amIParcelSummaryEntry::GetActivityDay,
     &amIParcelSummaryEntry::SetActivityDay},
    {AM_SUMMARY_ACTIVITYTIME_URI, &amIParcelSummaryEntry::GetActivityTime,
     &amIParcelSummaryEntry::SetActivityTime},
    {AM_SUMMARY_ACTIVITYSUMMARY_URI, &amIParcelSummaryEntry::GetActivitySummary,
     &amIParcelSummaryEntry::SetActivitySummary},
    {AM_SUMMARY_CONTENTSUMMARY_URI, &amIParcelSummaryEntry::GetContentSummary,
     &amIParcelSummaryEntry::SetContentSummary},
    {AM_SUMMARY_PROGRESSSUMMARY_URI, &amIParcelSummaryEntry::GetProgressSummary,
     &amIParcelSummaryEntry::SetProgressSummary},
    {AM_SUMMARY_EXPIRYSUMMARY_URI, &amIParcelSummaryEntry::GetExpirySummary,
     &amIParcelSummaryEntry::SetExpirySummary},
    {AM_SUMMARY_CREATED_URI, &amIParcelSummaryEntry::GetCreated,
     &amIParcelSummaryEntry::SetCreated},
    {AM_SUMMARY_EXPIRES_URI, &amIParcelSummaryEntry::GetExpires,
     &amIParcelSummaryEntry::SetExpires},
    {AM_SUMMARY_EXPIRESSHORT_URI, &amIParcelSummaryEntry::GetExpiresShort,
     &amIParcelSummaryEntry::SetExpiresShort},
};

const std::string kA = "file:///downloads/a/a.stub";
const std::string kB = "file:///downloads/b/b.stub";
const std::string kC = "file:///downloads/c/c.stub";

// mStore and mData are two views of the same data: what is put through the store can be inspected
// as plain RDF in the data source.
class ParcelSummaryMetaInfoTest : public ParcelStoresTest {
 protected:
  void SetUp() override {
    ParcelStoresTest::SetUp();
    nsCOMPtr<amIMetaInfo> store;
    ASSERT_EQ(mService->CreateMemoryMetaInfo(AM_SUMMARY_VOCABULARY_URI, nullptr, "",
                                             getter_AddRefs(store)),
              NS_OK);
    mStore = do_QueryInterface(store);
    ASSERT_TRUE(mStore);
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    ASSERT_EQ(storage->GetDataSource(getter_AddRefs(mData)), NS_OK);
  }
  void TearDown() override {
    // Both references are dropped before the base class tears down, so the fixture does not keep
    // the store alive beyond that point.
    mStore = nullptr;
    mData = nullptr;
    ParcelStoresTest::TearDown();
  }

  // An entry for `uri` with every text "<prefix> <attribute index>".
  static nsCOMPtr<amIParcelSummaryEntry> FullEntry(const std::string& uri,
                                                   const std::u16string& prefix) {
    nsCOMPtr<amIParcelSummaryEntry> entry = new amParcelSummaryEntry();
    entry->SetURI(uri);
    // The prefix "a" gives "a 0" to "a 8", so a text stored under the wrong property shows where
    // it came from.
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
      const Setter set = kTexts[i].mSet;
      (entry.get()->*set)(prefix + u" " + NS_ConvertASCIItoUTF16(std::to_string(i)));
    }
    return entry;
  }

  // GetEntry succeeds even for a parcel the store does not hold, so empty texts do not tell
  // whether it exists; Members does. If the result is no summary entry, the list comes back empty
  // and the size checks catch it.
  std::vector<nsString> TextsOf(const std::string& uri) {
    nsCOMPtr<nsISupports> found;
    EXPECT_EQ(mStore->GetEntry(uri, getter_AddRefs(found)), NS_OK);
    nsCOMPtr<amIParcelSummaryEntry> entry = do_QueryInterface(found);
    std::vector<nsString> texts;
    if (!entry) return texts;
    nsCString read;
    entry->GetURI(read);
    EXPECT_EQ(read, uri);
    for (const Text& text : kTexts) {
      nsString value;
      (entry.get()->*text.mGet)(value);
      texts.push_back(value);
    }
    return texts;
  }

  // Parcel URIs from the head of the list to its end, read from the data source and not through
  // the store.
  std::vector<std::string> Members() { return Sequence(mData, AM_METAINF_RESOURCES_CONTAINER_URI); }

  nsCOMPtr<amParcelSummaryMetaInfo> mStore;
  nsCOMPtr<nsIRDFDataSource> mData;
};

TEST_F(ParcelSummaryMetaInfoTest, AParcelTheStoreDoesNotHoldHasNineEmptyTexts) {
  const std::vector<nsString> texts = TextsOf(kA);
  ASSERT_EQ(texts.size(), 9u);
  for (const nsString& text : texts) EXPECT_TRUE(text.empty());
  // Reading an unknown parcel must not add it to the list.
  EXPECT_TRUE(Members().empty());
}

TEST_F(ParcelSummaryMetaInfoTest, EveryTextReadsBackFromItsOwnProperty) {
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a")), NS_OK);
  const std::vector<nsString> texts = TextsOf(kA);
  ASSERT_EQ(texts.size(), 9u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(kTexts[i].mProperty);
    EXPECT_EQ(texts[i], u"a " + NS_ConvertASCIItoUTF16(std::to_string(i)));
    // Stored under the vocabulary's property, as a literal.
    nsCOMPtr<nsIRDFNode> target;
    ASSERT_EQ(mData->GetTarget(Res(kA), Res(kTexts[i].mProperty), true, getter_AddRefs(target)),
              NS_OK);
    nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(target);
    EXPECT_TRUE(literal);
  }
}

TEST_F(ParcelSummaryMetaInfoTest, APutWithOneTextChangesThatTextAlone) {
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"old")), NS_OK);
  // Changes add up from round to round. After the round with changed = 2, texts 0 to 2 are "new"
  // and 3 to 8 still read "old 3" to "old 8". A put that cleared the texts it was not given would
  // break the second group at once.
  for (std::size_t changed = 0; changed < std::size(kTexts); ++changed) {
    SCOPED_TRACE(kTexts[changed].mProperty);
    nsCOMPtr<amIParcelSummaryEntry> one = new amParcelSummaryEntry();
    one->SetURI(kA);
    const Setter set = kTexts[changed].mSet;
    (one.get()->*set)(u"new");
    ASSERT_EQ(mStore->PutEntry(one), NS_OK);
    const std::vector<nsString> texts = TextsOf(kA);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const nsString expected =
          i <= changed ? nsString(u"new") : u"old " + NS_ConvertASCIItoUTF16(std::to_string(i));
      EXPECT_EQ(texts[i], expected) << kTexts[i].mProperty;
    }
  }
}

TEST_F(ParcelSummaryMetaInfoTest, EveryPutMovesTheParcelToTheHead) {
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kB, u"b")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kC, u"c")), NS_OK);
  // The list runs from the latest put to the earliest.
  EXPECT_EQ(Members(), (std::vector<std::string>{kC, kB, kA}));

  // An entry with nine empty texts writes nothing but still moves.
  nsCOMPtr<amIParcelSummaryEntry> empty = new amParcelSummaryEntry();
  empty->SetURI(kA);
  ASSERT_EQ(mStore->PutEntry(empty), NS_OK);
  EXPECT_EQ(Members(), (std::vector<std::string>{kA, kC, kB}));
  // In a put an empty text means unchanged, not cleared.
  EXPECT_EQ(TextsOf(kA)[3], u"a 3");

  // The head stays the head.
  ASSERT_EQ(mStore->PutEntry(empty), NS_OK);
  EXPECT_EQ(Members(), (std::vector<std::string>{kA, kC, kB}));
}

TEST_F(ParcelSummaryMetaInfoTest, MovesInABatchComeOutInTheOrderTheyWereMade) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(static_cast<amIMetaInfo*>(mStore.get()));
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kB, u"b")), NS_OK);
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  // Batches nest, and each begin needs its own end; the final order is checked after both are
  // closed.
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kC, u"c")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a2")), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(kB), NS_OK);
  const std::string kD = "file:///downloads/d/d.stub";
  ASSERT_EQ(mStore->PutEntry(FullEntry(kD, u"d")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kC, u"c2")), NS_OK);
  // Every member is there while the batch runs; the order follows at its end.
  std::vector<std::string> during = Members();
  // The order within a running batch is not settled, so the list is sorted and just its members
  // are compared. B is already gone at this point.
  std::sort(during.begin(), during.end());
  EXPECT_EQ(during, (std::vector<std::string>{kA, kC, kD}));
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  // The last put of a parcel decides its place. C was put first but again at the end, so the last
  // puts run A, D, C, and from the head that reads C, D, A.
  EXPECT_EQ(Members(), (std::vector<std::string>{kC, kD, kA}));
  EXPECT_EQ(TextsOf(kC)[0], u"c2 0");
}

TEST_F(ParcelSummaryMetaInfoTest, RemovedParcelsLeaveNothingBehind) {
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kB, u"b")), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(kA), NS_OK);
  EXPECT_EQ(Members(), (std::vector<std::string>{kB}));
  nsCOMPtr<nsISimpleEnumerator> arcs;
  // The list alone would not reveal texts left behind, so the removed parcel is asked for its
  // outgoing arcs. "more" starts as true, so the false has to come from the call.
  ASSERT_EQ(mData->ArcLabelsOut(Res(kA), getter_AddRefs(arcs)), NS_OK);
  bool more = true;
  ASSERT_EQ(arcs->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(TextsOf(kB)[0], u"b 0");
}

TEST_F(ParcelSummaryMetaInfoTest, TheProgressTextIsSetWithoutAnEntryEvenWhenEmpty) {
  ASSERT_EQ(mStore->PutEntry(FullEntry(kA, u"a")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(FullEntry(kB, u"b")), NS_OK);
  ASSERT_EQ(mStore->SetProgressSummary(kA, u"12 KB of 40 KB"), NS_OK);
  EXPECT_EQ(TextsOf(kA)[4], u"12 KB of 40 KB");
  // No move: the progress of a download is no new entry.
  EXPECT_EQ(Members(), (std::vector<std::string>{kB, kA}));
  // Unlike in a put, the empty text replaces the old one here, while the content text next to it
  // stays.
  ASSERT_EQ(mStore->SetProgressSummary(kA, u""), NS_OK);
  EXPECT_EQ(TextsOf(kA)[4], u"");
  EXPECT_EQ(TextsOf(kA)[3], u"a 3");
}

TEST_F(ParcelSummaryMetaInfoTest, WrongEntriesAndUnboundStoresAreRefused) {
  EXPECT_EQ(mStore->PutEntry(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<amIParcelTrackerEntry> tracker = new amParcelTrackerEntry();
  tracker->SetURI(kA);
  // The URI is valid, so it is the kind of entry that is refused, and the refusal comes before
  // anything is added to the list.
  EXPECT_EQ(mStore->PutEntry(tracker), NS_ERROR_FAILURE);
  EXPECT_TRUE(Members().empty());
  nsCOMPtr<amIMetaInfoPointer> pointer;
  EXPECT_EQ(mStore->GetPointer(getter_AddRefs(pointer)), NS_ERROR_NOT_IMPLEMENTED);

  // Created by contract ID alone, this store has no data source behind it. The entry put below is
  // a proper one, so the failure comes from the store.
  nsCOMPtr<amIMetaInfo> unbound = do_CreateInstance(AM_PARCELSUMMARYMETAINFO_CONTRACTID);
  ASSERT_TRUE(unbound);
  nsCOMPtr<nsISupports> entry;
  EXPECT_EQ(unbound->GetEntry(kA, getter_AddRefs(entry)), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->PutEntry(FullEntry(kA, u"a")), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->RemoveEntry(kA), NS_ERROR_FAILURE);
  // A bound store answers this call with NS_ERROR_NOT_IMPLEMENTED; the different code shows that
  // the binding is checked first.
  EXPECT_EQ(unbound->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FAILURE);
}

TEST_F(ParcelSummaryMetaInfoTest, FlushingTheStoreInMemoryIsNoError) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(static_cast<amIMetaInfo*>(mStore.get()));
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->Flush(), NS_OK);
  // Even with a target given, a store in memory reports success and writes no file, so code that
  // flushes need not ask which kind of store it has.
  EXPECT_EQ(storage->FlushTo("file:///nowhere/x.rdf"), NS_OK);
  EXPECT_FALSE(std::filesystem::exists("/nowhere/x.rdf"));
}

TEST_F(ParcelSummaryMetaInfoTest, AFileStoreIsSharedAndWrittenWithItsPrefix) {
  const std::filesystem::path path = mRoot / "summary.rdf";
  nsCOMPtr<amIMetaInfo> store;
  ASSERT_EQ(mService->CreateMetaInfo(AM_SUMMARY_VOCABULARY_URI,
                                     parcels_test::MakeURL(AM_VOCABULARY_URI("/summary.rdf")),
                                     parcels_test::LocalFile(path), getter_AddRefs(store)),
            NS_OK);
  // The markup characters must be escaped and the accented letter encoded in the XML, or a parser
  // could not read the file back.
  ASSERT_EQ(store->PutEntry(FullEntry(kA, u"<\u00e9&>")), NS_OK);
  // Read straight after the put with no Flush in between: the put itself has to bring the file up
  // to date.
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("xmlns:parcinfo=\"" AM_VOCABULARY_URI("/summary/parc?version=1#") "\""),
            std::string::npos);
  EXPECT_NE(text.find("parcinfo:expirySummary"), std::string::npos);
  // The outside parser is optional, so this check is skipped on machines that do not have it.
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(path));
  }

  nsCOMPtr<nsIRDFDataSource> registered;
  EXPECT_EQ(
      mRDF->GetDataSourceBlocking(parcels_test::FileURL(path).c_str(), getter_AddRefs(registered)),
      NS_OK);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  nsCOMPtr<nsIRDFDataSource> bound;
  storage->GetDataSource(getter_AddRefs(bound));
  // The RDF service must hand out the very object the store uses. With a second copy for the same
  // file, changes made through one would not show in the other.
  EXPECT_EQ(registered.get(), bound.get());
}

}  // namespace
