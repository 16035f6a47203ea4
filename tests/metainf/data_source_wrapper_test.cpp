/*
 * Checks that a wrapper around an RDF data source passes calls on without changing them. Most
 * tests put a real in-memory source inside and look for the effect on it. The forwarding test uses
 * a recorder instead, which notes the arguments and answers with a code specific to the operation.
 * The remaining checks cover the interfaces the wrapper answers to, its remote operations, the
 * owner it holds, and its refusals when nothing is inside.
 */
#include "appcore/metainf/amDataSourceWrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/rdf/nsIRDFObserver.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/metainf/metainf_test_support.h"

namespace {

// Tells when it is destroyed.
class Owner final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Owner(bool* destroyed) : mDestroyed(destroyed) {}

 private:
  // The destructor is private, so the object goes away only through its last Release. The flag it
  // sets belongs to the test and must outlive it.
  ~Owner() override { *mDestroyed = true; }
  bool* mDestroyed;
};
NS_IMPL_ISUPPORTS(Owner, nsISupports)

// The twenty-two operations of a data source, in the interface's order.
const char* const kOperations[] = {
    "GetURI",       "GetSource",       "GetSources",      "GetTarget",   "GetTargets",
    "Assert",       "Unassert",        "Change",          "Move",        "HasAssertion",
    "AddObserver",  "RemoveObserver",  "ArcLabelsIn",     "ArcLabelsOut", "GetAllResources",
    "GetAllCmds",   "IsCommandEnabled", "DoCommand",      "hasArcIn",    "hasArcOut",
    "beginUpdateBatch", "endUpdateBatch",
};

// A code of the operation's own, so a result handed back from another one
// shows.
nsresult CodeOf(const std::string& operation) {
  // The code is a base plus the position in kOperations: "GetSource" at index 1 gives 0x80AB0101.
  // The top bit marks a failure, so a wrapper that replaced errors with one of its own would be
  // noticed. A name that is not in the list gives NS_ERROR_UNEXPECTED.
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    if (operation == kOperations[i]) return static_cast<nsresult>(0x80AB0100u + i);
  }
  return NS_ERROR_UNEXPECTED;
}

// Records every call it gets (the operation and its arguments, never
// looked into) and answers each operation with its own code.
class RecordingDataSource final : public nsIRDFDataSource {
 public:
  NS_DECL_ISUPPORTS
  struct Call {
    // Kept as text and compared by content with the name in the test's table.
    std::string operation;
    // For an out parameter this is the address of the caller's variable, so the test can tell that
    // the wrapper passed on that very address and not one of a local of its own.
    std::vector<const void*> arguments;  // pointers, in order
    // Kept apart from the pointers because a bool has no address to compare. An operation without
    // a bool argument leaves it empty.
    std::vector<bool> truths;            // the bool arguments, in order
  };
  // Public so that the test can read it directly. Calls are added at the end, so their order is
  // the order of arrival.
  std::vector<Call> mCalls;

  // Like the other methods here, it only records its out pointer and writes nothing through it, so
  // the caller's variable keeps its old value and there is nothing to free.
  nsresult GetURI(char** uri) override { return Record("GetURI", {uri}); }
  nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                     nsIRDFResource** source) override {
    // Pointers are listed in parameter order with the bool taken out. The table in the forwarding
    // test lists its expectations in the same way.
    return Record("GetSource", {property, target, source}, {truth});
  }
  nsresult GetSources(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                      nsISimpleEnumerator** sources) override {
    return Record("GetSources", {property, target, sources}, {truth});
  }
  nsresult GetTarget(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                     nsIRDFNode** target) override {
    return Record("GetTarget", {source, property, target}, {truth});
  }
  nsresult GetTargets(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                      nsISimpleEnumerator** targets) override {
    return Record("GetTargets", {source, property, targets}, {truth});
  }
  nsresult Assert(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                  bool truth) override {
    return Record("Assert", {source, property, target}, {truth});
  }
  nsresult Unassert(nsIRDFResource* source, nsIRDFResource* property,
                    nsIRDFNode* target) override {
    return Record("Unassert", {source, property, target});
  }
  nsresult Change(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* oldTarget,
                  nsIRDFNode* newTarget) override {
    return Record("Change", {source, property, oldTarget, newTarget});
  }
  nsresult Move(nsIRDFResource* oldSource, nsIRDFResource* newSource, nsIRDFResource* property,
                nsIRDFNode* target) override {
    return Record("Move", {oldSource, newSource, property, target});
  }
  nsresult HasAssertion(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                        bool truth, bool* result) override {
    // The two bools go to different places: `truth` is a value and lands in `truths`, while
    // `result` is an out pointer and is recorded by address.
    return Record("HasAssertion", {source, property, target, result}, {truth});
  }
  nsresult AddObserver(nsIRDFObserver* observer) override {
    return Record("AddObserver", {observer});
  }
  nsresult RemoveObserver(nsIRDFObserver* observer) override {
    return Record("RemoveObserver", {observer});
  }
  nsresult ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) override {
    return Record("ArcLabelsIn", {node, labels});
  }
  nsresult ArcLabelsOut(nsIRDFResource* source, nsISimpleEnumerator** labels) override {
    return Record("ArcLabelsOut", {source, labels});
  }
  nsresult GetAllResources(nsISimpleEnumerator** resources) override {
    return Record("GetAllResources", {resources});
  }
  nsresult GetAllCmds(nsIRDFResource* source, nsISimpleEnumerator** commands) override {
    return Record("GetAllCmds", {source, commands});
  }
  nsresult IsCommandEnabled(nsISupportsArray* sources, nsIRDFResource* command,
                            nsISupportsArray* arguments, bool* result) override {
    return Record("IsCommandEnabled", {sources, command, arguments, result});
  }
  nsresult DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                     nsISupportsArray* arguments) override {
    return Record("DoCommand", {sources, command, arguments});
  }
  nsresult hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) override {
    return Record("hasArcIn", {node, arc, result});
  }
  nsresult hasArcOut(nsIRDFResource* source, nsIRDFResource* arc, bool* result) override {
    return Record("hasArcOut", {source, arc, result});
  }
  nsresult beginUpdateBatch() override { return Record("beginUpdateBatch", {}); }
  nsresult endUpdateBatch() override { return Record("endUpdateBatch", {}); }

 private:
  ~RecordingDataSource() override = default;
  // Every method ends here. The name passed in must be spelled as in kOperations, since CodeOf
  // looks it up to choose the answer.
  nsresult Record(const char* operation, std::vector<const void*> arguments,
                  std::vector<bool> truths = {}) {
    mCalls.push_back({operation, std::move(arguments), std::move(truths)});
    return CodeOf(operation);
  }
};
NS_IMPL_ISUPPORTS(RecordingDataSource, nsIRDFDataSource)

// An observer that is only handed around.
class IdleObserver final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    // The recorder notes only the observer's address, so these methods merely have to exist for
    // the class to be complete.
    return NS_OK;
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return NS_OK;
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*,
                    nsIRDFNode*) override {
    return NS_OK;
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*,
                  nsIRDFNode*) override {
    return NS_OK;
  }
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }

 private:
  ~IdleObserver() override = default;
};
NS_IMPL_ISUPPORTS(IdleObserver, nsIRDFObserver)

class DataSourceWrapperTest : public MetaInfoTest {
 protected:
  // The wrapper starts empty and is connected by SetInner. The owner is optional and matters only
  // to the lifetime test.
  nsCOMPtr<amDataSourceWrapper> Wrap(nsIRDFDataSource* inner, nsISupports* owner = nullptr) {
    nsCOMPtr<amDataSourceWrapper> wrapper = new amDataSourceWrapper();
    wrapper->SetInner(inner, owner);
    return wrapper;
  }

  // Collects the URIs into a set, so neither the order in which labels arrive nor a repeated one
  // affects a comparison. A null enumerator gives an empty set.
  std::set<std::string> Labels(nsISimpleEnumerator* labels) {
    std::set<std::string> uris;
    bool more = false;
    while (labels && NS_SUCCEEDED(labels->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      labels->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      // Something that is not a resource leaves the text empty. It is still inserted, so it shows
      // up as an unexpected member and is not passed over.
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
  // Both sources are tried because the wrapper's answers must come from the wrapper itself and not
  // vary with what it holds.
  for (nsIRDFDataSource* inner : {memory.get(), xml.get()}) {
    nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
    // The cast names the interface from which the query starts.
    nsCOMPtr<nsIRDFDataSource> dataSource = do_QueryInterface(static_cast<nsIRDFDataSource*>(wrapper));
    nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
    // Asking a data source for its own interface must lead back to the same wrapper, not to the
    // source inside it.
    EXPECT_EQ(dataSource.get(), static_cast<nsIRDFDataSource*>(wrapper.get()));
    EXPECT_TRUE(remote);
    nsCOMPtr<nsIRDFXMLSink> sink;
    // The wrapper must not claim an interface it does not offer. The out pointer is checked as
    // well, because it has to stay null on refusal.
    EXPECT_EQ(dataSource->QueryInterface(NS_GET_IID(nsIRDFXMLSink), getter_AddRefs(sink)),
              NS_NOINTERFACE);
    EXPECT_FALSE(sink);
    bool loaded = false;
    // Nothing has been loaded through the wrapper here, yet it reports itself as loaded with
    // either source inside.
    EXPECT_EQ(remote->GetLoaded(&loaded), NS_OK);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(remote->GetLoaded(nullptr), NS_ERROR_NULL_POINTER);
  }
}

TEST_F(DataSourceWrapperTest, RemoteOperationsNeedARemoteInnerDataSource) {
  nsCOMPtr<nsIRDFDataSource> inner = MemoryDataSource();
  // Put in before the remote calls and looked up again after them, to show that their failure
  // leaves the contents of the source alone.
  ASSERT_EQ(inner->Assert(Res("urn:a"), Res("urn:p"), Lit(u"x"), true), NS_OK);
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
  // The in-memory source has no remote side, so each of the four remote operations has to fail
  // instead of reporting a success that did nothing.
  EXPECT_EQ(wrapper->Flush(), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->FlushTo("file:///tmp/x.rdf"), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->Init("file:///tmp/x.rdf"), NS_ERROR_FAILURE);
  EXPECT_EQ(wrapper->Refresh(true), NS_ERROR_FAILURE);
  bool has = false;
  ASSERT_EQ(inner->HasAssertion(Res("urn:a"), Res("urn:p"), Lit(u"x"), true, &has), NS_OK);
  EXPECT_TRUE(has);

  nsCOMPtr<CountingDataSource> counting = new CountingDataSource("file:///tmp/counted.rdf");
  nsCOMPtr<amDataSourceWrapper> remote = Wrap(counting);
  // An unusual error code is chosen so that it can be told from the NS_ERROR_FAILURE which the
  // wrapper gives by itself.
  counting->mFlushResult = NS_ERROR_FILE_READ_ONLY;
  EXPECT_EQ(remote->Flush(), NS_ERROR_FILE_READ_ONLY);
  EXPECT_EQ(remote->FlushTo("file:///tmp/copy.rdf"), NS_ERROR_FILE_READ_ONLY);
  // Flush and FlushTo both add to this count, so 2 means that each of them arrived once.
  EXPECT_EQ(counting->mFlushes, 2);
  EXPECT_EQ(counting->mFlushedTo, "file:///tmp/copy.rdf");
  char* uri = nullptr;
  ASSERT_EQ(remote->GetURI(&uri), NS_OK);
  ASSERT_TRUE(uri);
  EXPECT_STREQ(uri, "file:///tmp/counted.rdf");
  // The string returned by GetURI belongs to the caller and is released with NS_Free.
  NS_Free(uri);
}

TEST_F(DataSourceWrapperTest, StatementsAndArcLabelsReachTheInnerDataSource) {
  nsCOMPtr<nsIRDFDataSource> inner = MemoryDataSource();
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(inner);
  // Held in variables because later checks use the same nodes again, one of them by comparing
  // pointers.
  nsCOMPtr<nsIRDFResource> a = Res("urn:a"), b = Res("urn:b");
  ASSERT_EQ(wrapper->Assert(a, Res("urn:p"), b, true), NS_OK);
  ASSERT_EQ(wrapper->Assert(a, Res("urn:q"), Lit(u"text"), true), NS_OK);
  bool has = false;
  // Asked of the inner source directly: the wrapper's own answer would not prove that the
  // statement got there.
  ASSERT_EQ(inner->HasAssertion(a, Res("urn:p"), b, true, &has), NS_OK);
  EXPECT_TRUE(has);

  nsCOMPtr<nsISimpleEnumerator> labels;
  ASSERT_EQ(wrapper->ArcLabelsOut(a, getter_AddRefs(labels)), NS_OK);
  // `a` is the source of both statements, so both properties leave it. `b` is only the target of
  // the first one, so "urn:p" leads into it and nothing leads out.
  EXPECT_EQ(Labels(labels), (std::set<std::string>{"urn:p", "urn:q"}));
  ASSERT_EQ(wrapper->ArcLabelsIn(b, getter_AddRefs(labels)), NS_OK);
  EXPECT_EQ(Labels(labels), std::set<std::string>{"urn:p"});
  ASSERT_EQ(wrapper->ArcLabelsOut(b, getter_AddRefs(labels)), NS_OK);
  EXPECT_TRUE(Labels(labels).empty());

  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(wrapper->GetTarget(a, Res("urn:p"), true, getter_AddRefs(target)), NS_OK);
  // Compares addresses, not URIs: the wrapper must hand out the very node that was put in.
  EXPECT_EQ(target.get(), static_cast<nsIRDFNode*>(b.get()));
  ASSERT_EQ(wrapper->Change(a, Res("urn:p"), b, Res("urn:c")), NS_OK);
  ASSERT_EQ(wrapper->Unassert(a, Res("urn:q"), Lit(u"text")), NS_OK);
  ASSERT_EQ(inner->ArcLabelsOut(a, getter_AddRefs(labels)), NS_OK);
  // Change moves "urn:p" from `b` to another target, so that label stays, while Unassert takes
  // away the only "urn:q" statement. One label is left.
  EXPECT_EQ(Labels(labels), std::set<std::string>{"urn:p"});
  // Null arguments are the inner data source's to refuse.
  EXPECT_EQ(wrapper->GetTarget(nullptr, Res("urn:p"), true, getter_AddRefs(target)),
            inner->GetTarget(nullptr, Res("urn:p"), true, getter_AddRefs(target)));
}

TEST_F(DataSourceWrapperTest, EveryOperationGoesToTheSameOperationOfTheInnerOneUnchanged) {
  // Distinct objects in every place, so a swapped or dropped argument shows.
  nsCOMPtr<nsIRDFResource> a = Res("urn:a"), b = Res("urn:b"), c = Res("urn:c");
  nsCOMPtr<nsIRDFNode> x = Lit(u"x"), y = Lit(u"y");
  nsCOMPtr<nsIRDFObserver> observer = new IdleObserver();
  nsCOMPtr<nsISupportsArray> sources, arguments;
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(sources)), NS_OK);
  ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(arguments)), NS_OK);
  // Only the addresses of these variables matter, since the recorder never writes to them. Cases
  // can therefore share one, and nothing has to be released at the end.
  char* uri = nullptr;
  nsIRDFResource* resource = nullptr;
  nsIRDFNode* node = nullptr;
  nsISimpleEnumerator* enumerator = nullptr;
  bool answer = false;

  using Call = std::function<nsresult(nsIRDFDataSource*)>;
  // `call` performs the operation on whatever data source it is given. `arguments` and `truths`
  // state what the recorder must then have noted.
  struct Case {
    const char* operation;
    Call call;
    std::vector<const void*> arguments;
    std::vector<bool> truths;
  };
  // The rows follow the order of kOperations. Arguments of the same type in one row are different
  // objects: in Move, `a`, `b` and `c` fill the three resource places, so exchanging any two
  // changes the recorded list. A new operation needs a row here and an entry at the same place in
  // that list.
  const Case cases[] = {
      {"GetURI", [&](nsIRDFDataSource* d) { return d->GetURI(&uri); }, {&uri}, {}},
      {"GetSource", [&](nsIRDFDataSource* d) { return d->GetSource(a, x, false, &resource); },
       {a.get(), x.get(), &resource}, {false}},
      {"GetSources", [&](nsIRDFDataSource* d) { return d->GetSources(b, y, true, &enumerator); },
       {b.get(), y.get(), &enumerator}, {true}},
      {"GetTarget", [&](nsIRDFDataSource* d) { return d->GetTarget(a, b, false, &node); },
       {a.get(), b.get(), &node}, {false}},
      {"GetTargets", [&](nsIRDFDataSource* d) { return d->GetTargets(b, a, true, &enumerator); },
       {b.get(), a.get(), &enumerator}, {true}},
      {"Assert", [&](nsIRDFDataSource* d) { return d->Assert(a, b, x, false); },
       {a.get(), b.get(), x.get()}, {false}},
      {"Unassert", [&](nsIRDFDataSource* d) { return d->Unassert(c, a, y); },
       {c.get(), a.get(), y.get()}, {}},
      {"Change", [&](nsIRDFDataSource* d) { return d->Change(a, b, x, y); },
       {a.get(), b.get(), x.get(), y.get()}, {}},
      {"Move", [&](nsIRDFDataSource* d) { return d->Move(a, b, c, x); },
       {a.get(), b.get(), c.get(), x.get()}, {}},
      {"HasAssertion", [&](nsIRDFDataSource* d) { return d->HasAssertion(c, b, y, false, &answer); },
       {c.get(), b.get(), y.get(), &answer}, {false}},
      {"AddObserver", [&](nsIRDFDataSource* d) { return d->AddObserver(observer); },
       {observer.get()}, {}},
      {"RemoveObserver", [&](nsIRDFDataSource* d) { return d->RemoveObserver(observer); },
       {observer.get()}, {}},
      {"ArcLabelsIn", [&](nsIRDFDataSource* d) { return d->ArcLabelsIn(x, &enumerator); },
       {x.get(), &enumerator}, {}},
      {"ArcLabelsOut", [&](nsIRDFDataSource* d) { return d->ArcLabelsOut(a, &enumerator); },
       {a.get(), &enumerator}, {}},
      {"GetAllResources", [&](nsIRDFDataSource* d) { return d->GetAllResources(&enumerator); },
       {&enumerator}, {}},
      {"GetAllCmds", [&](nsIRDFDataSource* d) { return d->GetAllCmds(b, &enumerator); },
       {b.get(), &enumerator}, {}},
      {"IsCommandEnabled",
       [&](nsIRDFDataSource* d) { return d->IsCommandEnabled(sources, c, arguments, &answer); },
       {sources.get(), c.get(), arguments.get(), &answer}, {}},
      {"DoCommand", [&](nsIRDFDataSource* d) { return d->DoCommand(arguments, a, sources); },
       {arguments.get(), a.get(), sources.get()}, {}},
      {"hasArcIn", [&](nsIRDFDataSource* d) { return d->hasArcIn(y, c, &answer); },
       {y.get(), c.get(), &answer}, {}},
      {"hasArcOut", [&](nsIRDFDataSource* d) { return d->hasArcOut(c, b, &answer); },
       {c.get(), b.get(), &answer}, {}},
      {"beginUpdateBatch", [&](nsIRDFDataSource* d) { return d->beginUpdateBatch(); }, {}, {}},
      {"endUpdateBatch", [&](nsIRDFDataSource* d) { return d->endUpdateBatch(); }, {}, {}},
  };
  // Must hold before the loop, which uses one index for both arrays.
  ASSERT_EQ(std::size(cases), std::size(kOperations));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& one = cases[i];
    SCOPED_TRACE(one.operation);
    EXPECT_STREQ(one.operation, kOperations[i]) << "every operation, each once";
    // A fresh recorder for each row means that exactly one call may be found afterwards. A wrapper
    // that asked the inner source twice, or called a second operation along the way, would fail
    // the size check.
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
  // Each of these calls passes the opposite of the value in its row above: GetSource had false and
  // now gets true, GetTargets had true and now gets false. A wrapper with a fixed value would fail
  // one of the two rounds.
  wrapper->GetSource(a, x, true, &resource);
  wrapper->GetTargets(b, a, false, &enumerator);
  wrapper->Assert(a, b, x, true);
  wrapper->HasAssertion(c, b, y, true, &answer);
  ASSERT_EQ(inner->mCalls.size(), 4u);
  for (const auto& call : inner->mCalls) {
    SCOPED_TRACE(call.operation);
    // GetTargets is the one call made with false here, so the comparison gives false for it and
    // true for the other three.
    EXPECT_EQ(call.truths, std::vector<bool>{call.operation != "GetTargets"});
  }
}

TEST_F(DataSourceWrapperTest, KeepsItsOwnerAliveAndRefusesWithoutAnInnerDataSource) {
  bool destroyed = false;
  nsCOMPtr<nsISupports> owner = new Owner(&destroyed);
  // The in-memory source is a temporary, so after this statement the test holds no pointer to it.
  // The wrapper is given the owner along with it.
  nsCOMPtr<amDataSourceWrapper> wrapper = Wrap(MemoryDataSource(), owner);
  // Drops the test's own reference. The flag staying false shows that the wrapper holds another
  // one.
  owner = nullptr;
  EXPECT_FALSE(destroyed);
  // Releasing the last reference to the wrapper must release the owner too; otherwise the flag
  // would stay false and the owner would leak.
  wrapper = nullptr;
  EXPECT_TRUE(destroyed);

  // SetInner is never called on this one, so there is no source to pass a call to.
  nsCOMPtr<amDataSourceWrapper> empty = new amDataSourceWrapper();
  nsCOMPtr<nsIRDFNode> target;
  EXPECT_EQ(empty->GetTarget(Res("urn:a"), Res("urn:p"), true, getter_AddRefs(target)),
            NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->Assert(Res("urn:a"), Res("urn:p"), Res("urn:b"), true), NS_ERROR_NOT_INITIALIZED);
  // A remote operation answers NS_ERROR_FAILURE here, the same as for an inner source that is not
  // remote, while the data source operations above answer NS_ERROR_NOT_INITIALIZED.
  EXPECT_EQ(empty->Flush(), NS_ERROR_FAILURE);
}

}  // namespace
