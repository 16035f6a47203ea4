#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/parcels/amParcelTrackerDataSource.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "platform/rdf/nsIRDFDate.h"
#include "tests/parcels/parcel_manager_test_support.h"
#include "tests/platform/rdf_forwarding_test_support.h"

namespace {

namespace fs = std::filesystem;

// {5b0f1d8e-7c2a-4e61-9a3d-0c4b8e2f7a19}
constexpr nsCID kRecordingCompositeCID = {
    0x5b0f1d8e, 0x7c2a, 0x4e61, {0x9a, 0x3d, 0x0c, 0x4b, 0x8e, 0x2f, 0x7a, 0x19}};

// Makes the composite data sources, as recording ones, and keeps the last.
class RecordingCompositeFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (outer) return NS_ERROR_NO_AGGREGATION;
    mMade = new rdf_forwarding::RecordingDataSource();
    return mMade->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }
  nsCOMPtr<rdf_forwarding::RecordingDataSource> mMade;

 private:
  ~RecordingCompositeFactory() override = default;
};
NS_IMPL_ISUPPORTS(RecordingCompositeFactory, nsIFactory)
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

// The helpers ask the manager for the list on each call and keep no source of their own, so they
// can be used before and after RestartRun alike.
class ParcelTrackerDataSourceTest : public ParcelManagerTest {
 protected:
  nsCOMPtr<nsIRDFDataSource> List() {
    nsCOMPtr<nsIRDFDataSource> list;
    EXPECT_EQ(mManager->GetTrackerDataSource(getter_AddRefs(list)), NS_OK);
    return list;
  }
  // The one value of a property of a parcel in "rdf:parctrack", as text.
  std::string Value(const std::string& uri, const char* property) {
    nsCOMPtr<nsIRDFNode> target;
    List()->GetTarget(Res(uri), Res(property), true, getter_AddRefs(target));
    nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(target);
    if (literal) {
      const char16_t* text = nullptr;
      literal->GetValueConst(&text);
      return NS_ConvertUTF16toUTF8(text ? text : u"");
    }
    nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(target);
    nsCString spec;
    if (resource) resource->GetValueUTF8(spec);
    return resource ? spec : (target ? "<other node>" : "<none>");
  }
  // A parcel's activity target is also the resource under which its stub describes the file. The
  // result can therefore be passed back to Value to read stub properties such as the file name.
  std::string StubMemberOf(const std::string& uri) {
    return Value(uri, AM_PARCTRACK_ACTIVITYTARGET_URI);
  }
  std::vector<std::string> ListedParcels() {
    nsCOMPtr<nsIRDFContainer> sequence = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID);
    std::vector<std::string> uris;
    nsCOMPtr<nsISimpleEnumerator> targets;
    // Container members hang on the ordinal properties _1, _2 and so on, and the first ordinal
    // without a target ends the walk. GetTargets collects every answer for an ordinal, so if a
    // second store's sequence leaked into the list its members would appear as extra URIs.
    for (std::int32_t index = 1;; ++index) {
      nsCOMPtr<nsIRDFResource> ordinal =
          Res("http://www.w3.org/1999/02/22-rdf-syntax-ns#_" + std::to_string(index));
      EXPECT_EQ(List()->GetTargets(Res(AM_METAINF_RESOURCES_CONTAINER_URI), ordinal, true,
                                   getter_AddRefs(targets)),
                NS_OK);
      bool more = false;
      if (!targets || NS_FAILED(targets->HasMoreElements(&more)) || !more) break;
      while (more) {
        nsCOMPtr<nsISupports> next;
        targets->GetNext(getter_AddRefs(next));
        nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
        nsCString uri;
        if (resource) resource->GetValueUTF8(uri);
        uris.push_back(uri);
        targets->HasMoreElements(&more);
      }
    }
    return uris;
  }
};

TEST_F(ParcelTrackerDataSourceTest, AParcelShowsItsTrackerSummaryAndStubPropertiesTogether) {
  const std::string uri = Send(Pack("Photos", "Holidays"));
  // The second argument of Pack names the folder below the shared parcels, the first the parcel
  // file inside it.
  EXPECT_EQ(Value(uri, AM_PARCTRACK_LOCALPATH_URI),
            (SharedParcels() / "Holidays" / "Photos.parc").string());
  EXPECT_EQ(Value(uri, AM_SUMMARY_ACTIVITYSUMMARY_URI), "Sent");
  // The stub's header and member are in the composite too.
  const std::string member = StubMemberOf(uri);
  EXPECT_EQ(Value(member, AM_STUB_FILENAME_URI), "Photos.parc");
  nsCOMPtr<nsIRDFNode> expires;
  // The expiry is fetched as a node, since Value gives text only for literals and resources.
  ASSERT_EQ(List()->GetTarget(Res(member), Res(AM_STUB_EXPIRES_URI), true, getter_AddRefs(expires)),
            NS_OK);
  nsCOMPtr<nsIRDFDate> date = do_QueryInterface(expires);
  ASSERT_TRUE(date);
  PRTime value = 0;
  date->GetValue(&value);
  // A parcel sent without an explicit lifetime expires seven days after the send.
  EXPECT_EQ(value, kNow + 7 * kDay);

  char* name = nullptr;
  ASSERT_EQ(List()->GetURI(&name), NS_OK);
  EXPECT_STREQ(name, "rdf:parctrack");
  // GetURI hands over an allocated string, which the caller has to free.
  NS_Free(name);
}

TEST_F(ParcelTrackerDataSourceTest, TheListHoldsTheTrackedParcelsOnlyMostRecentFirst) {
  const std::string a = Send(Pack("A", "a"));
  // The clock counts in microseconds, so this moves it on by one second between two sends.
  NS_AdvanceClock(1000000);
  const std::string b = Send(Pack("B", "b"));
  NS_AdvanceClock(1000000);
  const std::string c = Send(Pack("C", "c"));
  // Every store of the composite has a members' sequence; the list is the
  // tracker's, not the summary store's or a stub's.
  EXPECT_EQ(ListedParcels(), (std::vector<std::string>{c, b, a}));
  // Any other source is the composite's.
  EXPECT_EQ(Value(b, AM_SUMMARY_ACTIVITYSUMMARY_URI), "Sent");
}

TEST_F(ParcelTrackerDataSourceTest, TheListKeepsItsOrderAcrossRestarts) {
  // The second argument works out as a lifetime in days. This test does not move the clock between
  // the sends, so the expected order c, b, a follows the order of sending.
  const std::string a = Send(Pack("A", "a"), 1);
  const std::string b = Send(Pack("B", "b"), 5);
  const std::string c = Send(Pack("C", "c"), 5);
  const std::vector<std::string> order{c, b, a};
  EXPECT_EQ(TrackedList(), order);
  // The oldest expires between the runs (and is kept): loading writes its
  // status only.
  ASSERT_EQ(mManager->SetKeepExpired(true), NS_OK);
  // After two days the parcel with one day is over, while the two with five days still run. That
  // is why the checks below expect two active and one expired.
  NS_AdvanceClock(2 * kDay);
  // The first run meets a parcel that has expired since the last one; the second loads a tracker
  // that already records it as expired. Neither may reorder the list.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RestartRun();
    CompleteStartup(3);
    EXPECT_EQ(TrackedList(), order);
    EXPECT_EQ(ListedParcels(), order);
    PRUint32 state = 0;
    ASSERT_EQ(Tracker()->GetEntryState(a, &state), NS_OK);
    EXPECT_EQ(state, amIParcelTrackerMetaInfo::STATE_EXPIRED);
    EXPECT_EQ(ActiveCount(), 2u);
    EXPECT_EQ(ExpiredCount(), 1u);
  }
}

TEST_F(ParcelTrackerDataSourceTest, AParcelWhoseStubIsMissingStaysListedWithoutIt) {
  const std::string kept = Send(Pack("Kept", "k"));
  const std::string lost = Send(Pack("Lost", "l"));
  const std::string member = StubMemberOf(lost);
  // The stub has to be gone before the restart, so that the new run finds the tracker entry but no
  // file to load for it.
  fs::remove(SharedParcels() / "l" / "Lost.stub");
  RestartRun();
  // One of the two stubs can still be loaded, hence the count of one, although both parcels are
  // tracked.
  CompleteStartup(1);
  NS_ProcessPendingEvents();
  EXPECT_EQ(ListedParcels(), (std::vector<std::string>{lost, kept}));
  // The local path is the tracker's own property and survives. The file name and the content
  // summary depend on the stub, so they are absent for this parcel only.
  EXPECT_EQ(Value(lost, AM_PARCTRACK_LOCALPATH_URI),
            (SharedParcels() / "l" / "Lost.parc").string());
  EXPECT_EQ(Value(member, AM_STUB_FILENAME_URI), "<none>");
  EXPECT_EQ(Value(lost, AM_SUMMARY_CONTENTSUMMARY_URI), "<none>");
  EXPECT_NE(Value(kept, AM_SUMMARY_CONTENTSUMMARY_URI), "<none>");
  // Being listed is not enough to be counted: the parcel without its stub is left out of the
  // active count.
  EXPECT_EQ(ActiveCount(), 1u);
}

TEST_F(ParcelTrackerDataSourceTest, AStubThatCannotBeReadIsKeptAndTheOthersLoad) {
  const std::string kept = Send(Pack("Kept", "k"));
  const std::string broken = Send(Pack("Broken", "b"));
  const fs::path stub = SharedParcels() / "b" / "Broken.stub";
  // Both elements are left open, so the text is not well-formed XML and parsing must fail.
  const std::string garbage = "<?xml version=\"1.0\"?><RDF:RDF xmlns:RDF=\"x\"><a>";
  WriteFile(stub, garbage);
  RestartRun();
  // Capturing starts after the restart, so only what the startup prints is examined. The message
  // must contain the path of the stub that failed.
  testing::internal::CaptureStderr();
  CompleteStartup(1);
  NS_ProcessPendingEvents();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(stub.string()), std::string::npos) << said;
  EXPECT_EQ(ListedParcels(), (std::vector<std::string>{broken, kept}));
  EXPECT_EQ(Value(broken, AM_SUMMARY_CONTENTSUMMARY_URI), "<none>");
  EXPECT_NE(Value(kept, AM_SUMMARY_CONTENTSUMMARY_URI), "<none>");
  // A further restart ends the run that met the broken stub. If that run had written the stub at
  // any time up to its end, the bytes would no longer match.
  RestartRun();
  EXPECT_EQ(ReadFile(stub), garbage);
}

TEST_F(ParcelTrackerDataSourceTest, StubTimesFarAheadOrBefore1970StillLoad) {
  // A stub written by hand with odd times, tracked by hand.
  struct Odd {
    const char* mName;
    PRTime mModified;
    PRTime mExpires;
    // The status expected after loading; it is not written into the entry beforehand.
    PRUint16 mStatus;
  };
  // Times are microseconds from 1970. The future expiry is three times the 130 years up to 2100,
  // which lands in 2360; the ancient stub was modified in 1906 and expired in 1938, both negative
  // values.
  const Odd odds[] = {
      {"future", kNow, 4102444800000000LL * 3, amIParcelTrackerEntry::STATUS_ACTIVE},
      {"ancient", -2000000000000000LL, -1000000000000000LL, amIParcelTrackerEntry::STATUS_EXPIRED},
  };
  std::vector<std::string> uris;
  for (const Odd& odd : odds) {
    const fs::path folder = SharedParcels() / odd.mName;
    fs::create_directories(folder);
    const std::string location = std::string("pickup://s/") + odd.mName + "/x.stub";
    nsCOMPtr<amIMetaInfo> store;
    ASSERT_EQ(mService->CreateMetaInfo(AM_STUB_VOCABULARY_URI, MakeURL(location),
                                       LocalFile(folder / "x.stub"), getter_AddRefs(store)),
              NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(store);
    ASSERT_EQ(stub->AddFile(u"x.parc", MakeURL(FileURL(folder / "x.parc")), 10, odd.mModified,
                            odd.mExpires, "", 1),
              NS_OK);
    // No status is set, so the entry is stored with none. The status read after the restart must
    // therefore come from comparing the stub's expiry with the clock.
    nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
    uris.push_back(FileURL(folder / "x.stub"));
    entry->SetURI(uris.back());
    entry->SetEntryType(amIParcelTrackerEntry::TYPE_SENT);
    entry->SetActivityDate(odd.mModified);
    // The target must be the stub's location plus the file's query, or the tracker entry would not
    // lead to the member that AddFile wrote.
    entry->SetActivityTarget(MakeURL(location + "?parc=x.parc"));
    entry->SetLocalPath(NS_ConvertUTF8toUTF16((folder / "x.parc").string()));
    ASSERT_EQ(Tracker()->PutEntry(entry), NS_OK);
  }
  RestartRun();
  CompleteStartup(2);
  for (std::size_t i = 0; i < uris.size(); ++i) {
    SCOPED_TRACE(odds[i].mName);
    nsCOMPtr<nsISupports> found;
    ASSERT_EQ(Tracker()->GetEntry(uris[i], getter_AddRefs(found)), NS_OK);
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
    PRUint16 status = 0;
    entry->GetEntryStatus(&status);
    EXPECT_EQ(status, odds[i].mStatus);
    const std::vector<nsString> texts = SummaryOf(uris[i]);
    // Even for such dates, each summary text must come out as something rather than empty.
    for (std::size_t t = 0; t < texts.size(); ++t) EXPECT_FALSE(texts[t].empty()) << t;
  }
  EXPECT_EQ(ActiveCount(), 1u);
  EXPECT_EQ(ExpiredCount(), 1u);
}

TEST_F(ParcelTrackerDataSourceTest, NullArgumentsAreRefusedBeforeTheComposite) {
  nsCOMPtr<nsIRDFDataSource> list = List();
  nsCOMPtr<nsIRDFResource> r = Res("urn:x");
  nsCOMPtr<nsIRDFNode> node = r.get();
  nsCOMPtr<nsIRDFResource> out;
  nsCOMPtr<nsIRDFNode> outNode;
  nsCOMPtr<nsISimpleEnumerator> walk;
  bool yes = false;
  // Each call has exactly one null among otherwise valid arguments, so the error can be put down
  // to that one.
  EXPECT_EQ(list->GetURI(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->GetSource(r, node, true, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->GetSource(nullptr, node, true, getter_AddRefs(out)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->GetTarget(r, r, true, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->GetTargets(r, r, true, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->Assert(r, r, nullptr, true), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->Unassert(nullptr, r, node), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->Change(r, r, node, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->Move(r, nullptr, r, node), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->HasAssertion(r, r, nullptr, true, &yes), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->AddObserver(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->ArcLabelsIn(nullptr, getter_AddRefs(walk)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->ArcLabelsOut(r, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->GetAllResources(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(list->hasArcOut(nullptr, r, &yes), NS_ERROR_NULL_POINTER);
  // A null result of GetSources is the composite's to judge.
  EXPECT_TRUE(NS_FAILED(list->GetSources(r, node, true, nullptr)));
  // Writes through the list reach the composite's first store.
  EXPECT_EQ(list->Assert(r, r, node, true), NS_OK);
  EXPECT_EQ(list->HasAssertion(r, r, node, true, &yes), NS_OK);
  EXPECT_TRUE(yes);
  // Move takes the old source first and the new one second, so afterwards the same property and
  // target must be found on urn:y.
  EXPECT_EQ(list->Move(r, Res("urn:y"), r, node), NS_OK);
  EXPECT_EQ(list->HasAssertion(Res("urn:y"), r, node, true, &yes), NS_OK);
  EXPECT_TRUE(yes);
}

TEST_F(ParcelTrackerDataSourceTest, EveryOperationButGetURIGoesToTheSameOperationOfTheComposite) {
  using namespace rdf_forwarding;
  nsCOMPtr<RecordingCompositeFactory> factory = new RecordingCompositeFactory();
  Register(kRecordingCompositeCID, "RecordingComposite", NS_RDF_COMPOSITEDATASOURCE_CONTRACTID,
           factory);
  Send(Pack("Photos", "Holidays"));
  nsCOMPtr<nsIRDFDataSource> list = List();
  ASSERT_TRUE(list);
  RecordingDataSource* composite = factory->mMade;
  ASSERT_TRUE(composite);
  EXPECT_FALSE(composite->mAllowNegative);
  // The summary store, the tracker store and the sent parcel's stub.
  EXPECT_EQ(composite->mMembers.size(), 3u);

  Arguments w;
  w.a = Res("urn:a");
  w.b = Res("urn:b");
  w.c = Res("urn:c");
  nsCOMPtr<nsIRDFLiteral> x, y;
  ASSERT_EQ(mRDF->GetLiteral(u"x", getter_AddRefs(x)), NS_OK);
  ASSERT_EQ(mRDF->GetLiteral(u"y", getter_AddRefs(y)), NS_OK);
  w.x = x.get();
  w.y = y.get();
  w.observer = new IdleObserver();
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(w.sources)), NS_OK);
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(w.arguments)), NS_OK);
  const std::vector<Case> cases = EveryOperation(w);
  ASSERT_EQ(cases.size(), std::size(kOperations));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& one = cases[i];
    SCOPED_TRACE(one.operation);
    EXPECT_STREQ(one.operation, kOperations[i]) << "every operation, each once";
    composite->mCalls.clear();
    const nsresult rv = one.call(list);
    if (std::string(one.operation) == "GetURI") {
      // The list's own name, never the composite's.
      EXPECT_EQ(rv, NS_OK);
      ASSERT_TRUE(w.uri);
      EXPECT_STREQ(w.uri, "rdf:parctrack");
      NS_Free(w.uri);
      w.uri = nullptr;
      EXPECT_TRUE(composite->mCalls.empty());
      continue;
    }
    EXPECT_EQ(rv, CodeOf(one.operation)) << "the composite's result, unchanged";
    ASSERT_EQ(composite->mCalls.size(), 1u);
    EXPECT_EQ(composite->mCalls[0].operation, one.operation);
    EXPECT_EQ(composite->mCalls[0].arguments, one.arguments);
    EXPECT_EQ(composite->mCalls[0].truths, one.truths);
  }
  // The other truth value goes through as well.
  composite->mCalls.clear();
  const auto truths = CallOtherTruths(list, w);
  ASSERT_EQ(composite->mCalls.size(), truths.size());
  for (std::size_t i = 0; i < truths.size(); ++i) {
    SCOPED_TRACE(truths[i].first);
    EXPECT_EQ(composite->mCalls[i].operation, truths[i].first);
    EXPECT_EQ(composite->mCalls[i].truths, std::vector<bool>{truths[i].second});
  }
  // The members' sequence is the tracker store's to answer, not the composite's.
  composite->mCalls.clear();
  nsCOMPtr<nsISimpleEnumerator> members;
  EXPECT_EQ(list->GetTargets(Res(AM_METAINF_RESOURCES_CONTAINER_URI),
                             Res("http://www.w3.org/1999/02/22-rdf-syntax-ns#_1"), true,
                             getter_AddRefs(members)),
            NS_OK);
  EXPECT_TRUE(composite->mCalls.empty());
  bool more = false;
  ASSERT_TRUE(members);
  EXPECT_EQ(members->HasMoreElements(&more), NS_OK);
  EXPECT_TRUE(more);
}

}  // namespace
