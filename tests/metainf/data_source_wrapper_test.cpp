/*
 * Checks that amDataSourceWrapper hands RDF operations to the data source given to SetInner and
 * returns its results unchanged, while answering interface and load-state queries itself. Wrap
 * builds the wrapper under test. Some tests put an in-memory data source inside and compare what
 * both sides see; others use counting or recording doubles that show exactly which call arrived.
 * The last test covers the owner's lifetime and a wrapper that was never given an inner data
 * source.
 */
#include "appcore/metainf/amDataSourceWrapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/rdf/nsIRDFObserver.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/metainf/metainf_test_support.h"
#include "tests/platform/rdf_forwarding_test_support.h"

namespace {

// Tells when it is destroyed.
class Owner final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Owner(bool* destroyed) : mDestroyed(destroyed) {}

 private:
  // Private, so that only the last Release can delete the object. The flag belongs to the test and
  // must outlive the owner.
  ~Owner() override { *mDestroyed = true; }
  bool* mDestroyed;
};
NS_IMPL_ISUPPORTS(Owner, nsISupports)

class DataSourceWrapperTest : public MetaInfoTest {
 protected:
  // The owner is optional; only the lifetime test passes one.
  nsCOMPtr<amDataSourceWrapper> Wrap(nsIRDFDataSource* inner, nsISupports* owner = nullptr) {
    nsCOMPtr<amDataSourceWrapper> wrapper = new amDataSourceWrapper();
    wrapper->SetInner(inner, owner);
    return wrapper;
  }

  // Collects into a set because the order in which labels are enumerated is not part of what is
  // tested.
  std::set<std::string> Labels(nsISimpleEnumerator* labels) {
    std::set<std::string> uris;
    bool more = false;
    // A null enumerator or a failing HasMoreElements ends the walk, so both give an empty set.
    while (labels && NS_SUCCEEDED(labels->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      labels->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      // An element that is not a resource leaves the text empty, and that empty string is still
      // inserted, so it spoils the comparison and is not silently skipped.
      if (resource) resource->GetValueUTF8(uri);
      uris.insert(uri);
    }
    return uris;
  }
};

TEST_F(DataSourceWrapperTest, AnswersTheDataSourceInterfacesWhateverTheInnerOne) {
  nsCOMPtr<nsIRDFDataSource> xml = do_CreateInstance(NS_RDF_XMLDATASOURCE_CONTRACTID);
  ASSERT_TRUE(xml);
  nsCOMPtr<nsIRDFDataSource> memory = MemoryDataSource();
  // The list holds plain pointers; memory and xml above keep the objects alive for the loop.
  for (nsIRDFDataSource* inner : {memory.get(), xml.get()}) {
    nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
    nsCOMPtr<nsIRDFDataSource> dataSource = do_QueryInterface(static_cast<nsIRDFDataSource*>(wrapper));
    nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
    // The same pointer must come back: the wrapper answers for itself and does not hand out the
    // inner data source, which would let callers bypass it.
    EXPECT_EQ(dataSource.get(), static_cast<nsIRDFDataSource*>(wrapper.get()));
    EXPECT_TRUE(remote);
    nsCOMPtr<nsIRDFXMLSink> sink;
    // The sink interface must not show through, even when the inner data source is the XML one
    // that reads files.
    EXPECT_EQ(dataSource->QueryInterface(NS_GET_IID(nsIRDFXMLSink), getter_AddRefs(sink)),
              NS_NOINTERFACE);
    EXPECT_FALSE(sink);
    bool loaded = false;
    EXPECT_EQ(remote->GetLoaded(&loaded), NS_OK);
    // Loaded is true even over the in-memory data source, which has no remote side to ask.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(remote->GetLoaded(nullptr), NS_ERROR_NULL_POINTER);
  }
}

TEST_F(DataSourceWrapperTest, RemoteOperationsNeedARemoteInnerDataSource) {
  nsCOMPtr<nsIRDFDataSource> inner = MemoryDataSource();
  // This statement is planted so that the check after the four refused calls can show that they
  // left the inner data source's content alone.
  ASSERT_EQ(inner->Assert(Res("urn:a"), Res("urn:p"), Lit(u"x"), true), NS_OK);
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
  EXPECT_EQ(wrapper->Flush(), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->FlushTo("file:///tmp/x.rdf"), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->Init("file:///tmp/x.rdf"), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->Refresh(true), NS_ERROR_FAILURE);
  bool has = false;
  ASSERT_EQ(inner->HasAssertion(Res("urn:a"), Res("urn:p"), Lit(u"x"), true, &has), NS_OK);
  EXPECT_TRUE(has);

  nsCOMPtr<CountingDataSource> counting = new CountingDataSource("file:///tmp/counted.rdf");
  nsCOMPtr<amDataSourceWrapper> remote = Wrap(counting);
  // An unusual error code is chosen so that neither a plain success nor the wrapper's own
  // NS_ERROR_FAILURE could pass for the inner result.
  counting->mFlushResult = NS_ERROR_FILE_READ_ONLY;
  EXPECT_EQ(remote->Flush(), NS_ERROR_FILE_READ_ONLY);
  EXPECT_EQ(remote->FlushTo("file:///tmp/copy.rdf"), NS_ERROR_FILE_READ_ONLY);
  // Flush and FlushTo are both counted here, hence 2; only FlushTo names a target.
  EXPECT_EQ(counting->mFlushes, 2);
  EXPECT_EQ(counting->mFlushedTo, "file:///tmp/copy.rdf");
  char* uri = nullptr;
  ASSERT_EQ(remote->GetURI(&uri), NS_OK);
  ASSERT_TRUE(uri);
  EXPECT_STREQ(uri, "file:///tmp/counted.rdf");
  // GetURI hands over an allocated string that the caller has to free.
  NS_Free(uri);
}

TEST_F(DataSourceWrapperTest, StatementsAndArcLabelsReachTheInnerDataSource) {
  nsCOMPtr<nsIRDFDataSource> inner = MemoryDataSource();
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
  nsCOMPtr<nsIRDFResource> a = Res("urn:a"), b = Res("urn:b");
  ASSERT_EQ(wrapper->Assert(a, Res("urn:p"), b, true), NS_OK);
  ASSERT_EQ(wrapper->Assert(a, Res("urn:q"), Lit(u"text"), true), NS_OK);
  bool has = false;
  ASSERT_EQ(inner->HasAssertion(a, Res("urn:p"), b, true, &has), NS_OK);
  EXPECT_TRUE(has);

  nsCOMPtr<nsISimpleEnumerator> labels;
  ASSERT_EQ(wrapper->ArcLabelsOut(a, getter_AddRefs(labels)), NS_OK);
  EXPECT_EQ(Labels(labels), (std::set<std::string>{"urn:p", "urn:q"}));
  // b is only ever the target of p, so it has one label coming in and, below, none going out.
  ASSERT_EQ(wrapper->ArcLabelsIn(b, getter_AddRefs(labels)), NS_OK);
  EXPECT_EQ(Labels(labels), std::set<std::string>{"urn:p"});
  ASSERT_EQ(wrapper->ArcLabelsOut(b, getter_AddRefs(labels)), NS_OK);
  EXPECT_TRUE(Labels(labels).empty());

  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(wrapper->GetTarget(a, Res("urn:p"), true, getter_AddRefs(target)), NS_OK);
  // Compares addresses: the very node that was asserted has to come back, not an equal copy.
  EXPECT_EQ(target.get(), static_cast<nsIRDFNode*>(b.get()));
  // Change swaps the target b for c under the same label, and Unassert removes q, so only p is
  // left. The inner data source is asked directly to show that both calls reached it.
  ASSERT_EQ(wrapper->Change(a, Res("urn:p"), b, Res("urn:c")), NS_OK);
  ASSERT_EQ(wrapper->Unassert(a, Res("urn:q"), Lit(u"text")), NS_OK);
  ASSERT_EQ(inner->ArcLabelsOut(a, getter_AddRefs(labels)), NS_OK);
  EXPECT_EQ(Labels(labels), std::set<std::string>{"urn:p"});
  // Null arguments are the inner data source's to refuse.
  EXPECT_EQ(wrapper->GetTarget(nullptr, Res("urn:p"), true, getter_AddRefs(target)),
            inner->GetTarget(nullptr, Res("urn:p"), true, getter_AddRefs(target)));
}

TEST_F(DataSourceWrapperTest, EveryOperationGoesToTheSameOperationOfTheInnerOneUnchanged) {
  using namespace rdf_forwarding;
  // The nodes and literals all differ, so arguments passed on in the wrong order would be noticed.
  Arguments w;
  w.a = Res("urn:a");
  w.b = Res("urn:b");
  w.c = Res("urn:c");
  w.x = Lit(u"x");
  w.y = Lit(u"y");
  w.observer = new IdleObserver();
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(w.sources)), NS_OK);
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(w.arguments)), NS_OK);
  const std::vector<Case> cases = EveryOperation(w);
  // Asserted before the loop, because the loop indexes kOperations by the position in cases.
  ASSERT_EQ(cases.size(), std::size(kOperations));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& one = cases[i];
    SCOPED_TRACE(one.operation);
    EXPECT_STREQ(one.operation, kOperations[i]) << "every operation, each once";
    // A fresh recorder for each operation, so that exactly one recorded call means nothing extra
    // was sent along.
    nsCOMPtr<RecordingDataSource> inner = new RecordingDataSource();
    nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
    EXPECT_EQ(one.call(wrapper), CodeOf(one.operation)) << "the inner one's result, unchanged";
    ASSERT_EQ(inner->mCalls.size(), 1u);
    EXPECT_EQ(inner->mCalls[0].operation, one.operation);
    EXPECT_EQ(inner->mCalls[0].arguments, one.arguments);
    EXPECT_EQ(inner->mCalls[0].truths, one.truths);
  }
  // The other truth value goes through as well.
  nsCOMPtr<RecordingDataSource> inner = new RecordingDataSource();
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
  // These calls all go to one recorder, in the order of the returned pairs, so entry i of one list
  // belongs to entry i of the other. The sizes are asserted first for that reason.
  const auto truths = CallOtherTruths(wrapper, w);
  ASSERT_EQ(inner->mCalls.size(), truths.size());
  for (std::size_t i = 0; i < truths.size(); ++i) {
    SCOPED_TRACE(truths[i].first);
    EXPECT_EQ(inner->mCalls[i].operation, truths[i].first);
    EXPECT_EQ(inner->mCalls[i].truths, std::vector<bool>{truths[i].second});
  }
}

TEST_F(DataSourceWrapperTest, KeepsItsOwnerAliveAndRefusesWithoutAnInnerDataSource) {
  bool destroyed = false;
  nsCOMPtr<nsISupports> owner = new Owner(&destroyed);
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(MemoryDataSource(), owner);
  // The test drops its own reference here, which leaves the wrapper's as the one that keeps the
  // owner alive.
  owner = nullptr;
  EXPECT_FALSE(destroyed);
  wrapper = nullptr;
  EXPECT_TRUE(destroyed);

  // SetInner is not called on this one. Statement operations then answer NS_ERROR_NOT_INITIALIZED,
  // while Flush gives the same NS_ERROR_FAILURE as over an inner data source that is not remote.
  nsCOMPtr<amDataSourceWrapper> empty = new amDataSourceWrapper();
  nsCOMPtr<nsIRDFNode> target;
  EXPECT_EQ(empty->GetTarget(Res("urn:a"), Res("urn:p"), true, getter_AddRefs(target)),
            NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->Assert(Res("urn:a"), Res("urn:p"), Res("urn:b"), true), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->Flush(), NS_ERROR_FAILURE);
}

}  // namespace
