/*
 * Checks the shared base of the meta-info classes through a small concrete subclass. Bind attaches
 * a data source and a container of member resources; after that the object can serve entries,
 * enumerate members, remove them and flush. The subclass supplies entry creation, removal and the
 * answer to a flush with no remote store, while the base does the rest. Counting data sources
 * reveal how often a store was flushed and which namespaces were declared on it.
 */
#include "appcore/metainf/amMetaInfoBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoEntry.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "tests/metainf/metainf_test_support.h"

namespace {

// An entry that is only its URI.
class UriEntry final : public amIMetaInfoEntry {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetURI(nsACString& uri) override {
    uri = mURI;
    return NS_OK;
  }
  nsresult SetURI(const nsACString& uri) override {
    mURI = uri;
    return NS_OK;
  }

 private:
  ~UriEntry() override = default;
  nsCString mURI;
};
NS_IMPL_ISUPPORTS(UriEntry, amIMetaInfoEntry)

// A meta-info class as the tracker, summary and transfer classes are built:
// on the plain amIMetaInfo, with the base's defaults, and optionally the
// summary's answer to a flush without a remote data source.
class PlainMetaInfo final : public amMetaInfoBase<amIMetaInfo> {
 public:
  NS_DECL_ISUPPORTS

  explicit PlainMetaInfo(bool flushlessIsFine)
      : amMetaInfoBase(AM_VOCABULARY_URI("/test?version=1"), "test"),
        mFlushlessIsFine(flushlessIsFine) {}

  // Makes a new entry for whatever key it gets, without looking in the store. Enumeration
  // therefore shows exactly which URIs the base passes in.
  nsresult GetEntry(const nsACString& key, nsISupports** entry) override {
    // Base state: entries are refused until Bind has succeeded.
    if (!mInitialized) return NS_ERROR_FAILURE;
    nsCOMPtr<UriEntry> result = new UriEntry();
    result->SetURI(key);
    // forget() gives up the smart pointer's reference without releasing it, so the caller receives
    // it and must release it, as getter_AddRefs does below.
    amIMetaInfoEntry* face = result.forget();
    *entry = face;
    return NS_OK;
  }
  nsresult PutEntry(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Resolves the member, clears its outgoing statements, takes it out of the container and flushes
  // last, so the flush covers both changes.
  nsresult RemoveEntry(const nsACString& key) override {
    nsCOMPtr<nsIRDFResource> member;
    nsresult rv = GetResource(key, member);
    if (NS_FAILED(rv)) return rv;
    rv = UnassertAll(member, false);
    if (NS_FAILED(rv)) return rv;
    // The true asks for renumbering, which closes the gap: with b, a, c at 1, 2, 3, removing a
    // moves c to 2.
    mContainer->RemoveElement(member, true);
    return FlushUnlessBatched();
  }

  // Public so that a test can read how often the base asked for the set-up.
  int mSetUps = 0;

 protected:
  nsresult SetUpOwnProperties() override {
    ++mSetUps;
    return NS_OK;
  }
  // Reached when there is no remote store to write to; the flag lets one class stand for both
  // kinds of answer.
  nsresult FlushWithoutRemote() override {
    return mFlushlessIsFine ? NS_OK : NS_ERROR_FAILURE;
  }

 private:
  ~PlainMetaInfo() override = default;
  bool mFlushlessIsFine;
};
NS_IMPL_ISUPPORTS(PlainMetaInfo, amIMetaInfo, amIMetaInfoStorage, nsISimpleEnumerator)

class MetaInfoBaseTest : public MetaInfoTest {};

TEST_F(MetaInfoBaseTest, OnlyStubsMakePointers) {
  nsCOMPtr<PlainMetaInfo> metaInfo = new PlainMetaInfo(false);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  // Before Bind the missing initialization is reported first; only a bound object gets as far as
  // saying that it makes no pointers.
  EXPECT_EQ(metaInfo->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FAILURE);
  nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
  ASSERT_EQ(metaInfo->Bind(store, ResourcesOf(store)), NS_OK);
  EXPECT_EQ(metaInfo->GetPointer(getter_AddRefs(pointer)), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(MetaInfoBaseTest, FlushWithoutARemoteDataSourceIsTheClassesChoice) {
  for (bool flushlessIsFine : {false, true}) {
    SCOPED_TRACE(flushlessIsFine);
    const nsresult expected = flushlessIsFine ? NS_OK : NS_ERROR_FAILURE;
    nsCOMPtr<PlainMetaInfo> metaInfo = new PlainMetaInfo(flushlessIsFine);
    // An unbound object gives the same answer as one bound to a memory store, since neither has a
    // remote store.
    EXPECT_EQ(metaInfo->Flush(), expected);
    nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
    ASSERT_EQ(metaInfo->Bind(store, ResourcesOf(store)), NS_OK);
    EXPECT_EQ(metaInfo->Flush(), expected);
    EXPECT_EQ(metaInfo->FlushTo("file:///tmp/x.rdf"), expected);
    // A null target is refused whichever answer the class gives.
    EXPECT_EQ(metaInfo->FlushTo(nullptr), NS_ERROR_NULL_POINTER);
    metaInfo->BeginUpdateBatch();
    // Batches nest: two begins bring the depth to 2, the first end lowers it to 1 and returns
    // NS_OK without flushing, and the second reaches 0 and returns the flush's own result.
    metaInfo->BeginUpdateBatch();
    EXPECT_EQ(metaInfo->EndUpdateBatch(), NS_OK);
    EXPECT_EQ(metaInfo->EndUpdateBatch(), expected);
  }
}

TEST_F(MetaInfoBaseTest, PropertiesAreLookedUpOnceAndRebindingReplacesTheStore) {
  nsCOMPtr<PlainMetaInfo> metaInfo = new PlainMetaInfo(false);
  nsCOMPtr<CountingDataSource> first = new CountingDataSource("file:///tmp/first.rdf");
  nsCOMPtr<CountingDataSource> second = new CountingDataSource("file:///tmp/second.rdf");
  ASSERT_EQ(metaInfo->Bind(first, ResourcesOf(first)), NS_OK);
  ASSERT_EQ(metaInfo->Bind(second, ResourcesOf(second)), NS_OK);
  // Two successful binds, one set-up: the looked-up properties are kept when the store changes.
  EXPECT_EQ(metaInfo->mSetUps, 1);
  EXPECT_EQ(metaInfo->Flush(), NS_OK);
  // The replaced store must see no flush; the single one goes to the store bound last.
  EXPECT_EQ(first->mFlushes, 0);
  EXPECT_EQ(second->mFlushes, 1);
  const std::vector<std::pair<std::string, std::string>> declared = {
      {"test", "http://" AM_VENDOR_DOMAIN "/test?version=1#"}};
  EXPECT_EQ(second->mNameSpaces, declared);

  // The data source itself is registered, and an earlier registration of
  // its URI is not taken over.
  nsCOMPtr<nsIRDFDataSource> registered;
  ASSERT_EQ(mRDF->GetDataSource("file:///tmp/second.rdf", getter_AddRefs(registered)), NS_OK);
  // The cast gives both sides the same interface type, so this tests for the very same object and
  // not just an equal URI.
  EXPECT_EQ(registered.get(), static_cast<nsIRDFDataSource*>(second.get()));
  nsCOMPtr<CountingDataSource> third = new CountingDataSource("file:///tmp/second.rdf");
  nsCOMPtr<PlainMetaInfo> other = new PlainMetaInfo(false);
  // Binding succeeds although the URI is taken; the new object works with third while the registry
  // keeps second.
  ASSERT_EQ(other->Bind(third, ResourcesOf(third)), NS_OK);
  ASSERT_EQ(mRDF->GetDataSource("file:///tmp/second.rdf", getter_AddRefs(registered)), NS_OK);
  EXPECT_EQ(registered.get(), static_cast<nsIRDFDataSource*>(second.get()));
  // third never entered the registry, so two removals undo everything this test registered.
  mRDF->UnregisterDataSource(first);
  mRDF->UnregisterDataSource(second);
}

TEST_F(MetaInfoBaseTest, EnumerationHandsOutTheEntryOfEachMembersURI) {
  // Must be true: RemoveEntry ends with a flush, and on a memory store the other answer would make
  // it fail.
  nsCOMPtr<PlainMetaInfo> metaInfo = new PlainMetaInfo(true);
  nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
  nsCOMPtr<nsIRDFContainer> container = ResourcesOf(store);
  ASSERT_EQ(metaInfo->Bind(store, container), NS_OK);
  // Deliberately out of alphabetical order, so the check below tells container order from sorted
  // order.
  for (const char* uri : {"urn:b", "urn:a", "urn:c"}) {
    ASSERT_EQ(container->AppendElement(Res(uri)), NS_OK);
  }
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(metaInfo->GetEntries(getter_AddRefs(walk)), NS_OK);
  std::vector<std::string> uris;
  bool more = false;
  // Stops on an error as well as at the end; a walk cut short then shows up as a shorter list.
  while (NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<amIMetaInfoEntry> entry = do_QueryInterface(next);
    ASSERT_TRUE(entry);
    nsCString uri;
    entry->GetURI(uri);
    uris.push_back(uri);
  }
  EXPECT_EQ(uris, (std::vector<std::string>{"urn:b", "urn:a", "urn:c"}));

  // The common removal frame: every statement out of the member goes.
  ASSERT_EQ(store->Assert(Res("urn:a"), Res("urn:p"), Lit(u"1"), true), NS_OK);
  // A second value for the same property, so removing just one value per property would leave an
  // arc behind.
  ASSERT_EQ(store->Assert(Res("urn:a"), Res("urn:p"), Lit(u"2"), true), NS_OK);
  ASSERT_EQ(store->Assert(Res("urn:a"), Res("urn:q"), Res("urn:b"), true), NS_OK);
  ASSERT_EQ(metaInfo->RemoveEntry("urn:a"), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> arcs;
  ASSERT_EQ(store->ArcLabelsOut(Res("urn:a"), getter_AddRefs(arcs)), NS_OK);
  EXPECT_EQ(arcs->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  // Starts at 0, so the -1 that marks an absent element must come from the call.
  std::int32_t index = 0;
  ASSERT_EQ(container->IndexOf(Res("urn:a"), &index), NS_OK);
  EXPECT_EQ(index, -1);
}

}  // namespace
