#ifndef TESTS_PLATFORM_RDF_FORWARDING_TEST_SUPPORT_H
#define TESTS_PLATFORM_RDF_FORWARDING_TEST_SUPPORT_H

// For data sources that forward to another one (a wrapper, a composite's
// front): a data source that records every call and answers each operation
// with a code of its own, and one call of every operation with distinct
// arguments, so a test can check that each call reaches the operation of the
// same name, with the same arguments, and hands back that operation's result.

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/rdf/nsIRDFCompositeDataSource.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFNode.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace rdf_forwarding {

// The twenty-two operations of a data source, in the interface's order.
inline const char* const kOperations[] = {
    "GetURI",       "GetSource",       "GetSources",      "GetTarget",   "GetTargets",
    "Assert",       "Unassert",        "Change",          "Move",        "HasAssertion",
    "AddObserver",  "RemoveObserver",  "ArcLabelsIn",     "ArcLabelsOut", "GetAllResources",
    "GetAllCmds",   "IsCommandEnabled", "DoCommand",      "hasArcIn",    "hasArcOut",
    "beginUpdateBatch", "endUpdateBatch",
};

// A code of the operation's own, so a result handed back from another one
// shows.
inline nsresult CodeOf(const std::string& operation) {
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    if (operation == kOperations[i]) return static_cast<nsresult>(0x80AB0100u + i);
  }
  return NS_ERROR_UNEXPECTED;
}

// Records every data-source call it gets (the operation and its arguments,
// never looked into) and answers each operation with its own code. It also
// passes for a composite: members added to it are kept apart from the calls.
class RecordingDataSource final : public nsIRDFCompositeDataSource {
 public:
  NS_DECL_ISUPPORTS
  struct Call {
    std::string operation;
    std::vector<const void*> arguments;  // pointers, in order
    std::vector<bool> truths;            // the bool arguments, in order
  };
  std::vector<Call> mCalls;                               // data-source calls, in order
  std::vector<nsCOMPtr<nsIRDFDataSource>> mMembers;       // what was added as a composite

  nsresult GetURI(char** uri) override { return Record("GetURI", {uri}); }
  nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                     nsIRDFResource** source) override {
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

  // nsIRDFCompositeDataSource: members are kept, nothing is asked of them.
  nsresult GetAllowNegativeAssertions(bool* allow) override {
    if (!allow) return NS_ERROR_NULL_POINTER;
    *allow = mAllowNegative;
    return NS_OK;
  }
  nsresult SetAllowNegativeAssertions(bool allow) override {
    mAllowNegative = allow;
    return NS_OK;
  }
  nsresult GetCoalesceDuplicateArcs(bool* coalesce) override {
    if (!coalesce) return NS_ERROR_NULL_POINTER;
    *coalesce = true;
    return NS_OK;
  }
  nsresult SetCoalesceDuplicateArcs(bool) override { return NS_OK; }
  nsresult AddDataSource(nsIRDFDataSource* dataSource) override {
    if (!dataSource) return NS_ERROR_NULL_POINTER;
    mMembers.emplace_back(dataSource);
    return NS_OK;
  }
  nsresult RemoveDataSource(nsIRDFDataSource*) override { return NS_OK; }
  nsresult GetDataSources(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }

  bool mAllowNegative = true;

 private:
  ~RecordingDataSource() override = default;
  nsresult Record(const char* operation, std::vector<const void*> arguments,
                  std::vector<bool> truths = {}) {
    mCalls.push_back({operation, std::move(arguments), std::move(truths)});
    return CodeOf(operation);
  }
};
NS_IMPL_ISUPPORTS(RecordingDataSource, nsIRDFCompositeDataSource, nsIRDFDataSource)

// An observer that is only handed around.
class IdleObserver final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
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

// Distinct objects for every place of every operation, so a swapped or
// dropped argument shows; the out places are distinct addresses.
struct Arguments {
  nsCOMPtr<nsIRDFResource> a, b, c;
  nsCOMPtr<nsIRDFNode> x, y;
  nsCOMPtr<nsIRDFObserver> observer;
  nsCOMPtr<nsISupportsArray> sources, arguments;
  char* uri = nullptr;
  nsIRDFResource* resource = nullptr;
  nsIRDFNode* node = nullptr;
  nsISimpleEnumerator* enumerator = nullptr;
  bool answer = false;
};

// One call of one operation and what the forwarded call must carry.
struct Case {
  const char* operation;
  std::function<nsresult(nsIRDFDataSource*)> call;
  std::vector<const void*> arguments;
  std::vector<bool> truths;
};

// One call of each operation, in the interface's order. `w` must outlive the
// cases (they capture it).
inline std::vector<Case> EveryOperation(Arguments& w) {
  return {
      {"GetURI", [&w](nsIRDFDataSource* d) { return d->GetURI(&w.uri); }, {&w.uri}, {}},
      {"GetSource", [&w](nsIRDFDataSource* d) { return d->GetSource(w.a, w.x, false, &w.resource); },
       {w.a.get(), w.x.get(), &w.resource}, {false}},
      {"GetSources",
       [&w](nsIRDFDataSource* d) { return d->GetSources(w.b, w.y, true, &w.enumerator); },
       {w.b.get(), w.y.get(), &w.enumerator}, {true}},
      {"GetTarget", [&w](nsIRDFDataSource* d) { return d->GetTarget(w.a, w.b, false, &w.node); },
       {w.a.get(), w.b.get(), &w.node}, {false}},
      {"GetTargets",
       [&w](nsIRDFDataSource* d) { return d->GetTargets(w.b, w.a, true, &w.enumerator); },
       {w.b.get(), w.a.get(), &w.enumerator}, {true}},
      {"Assert", [&w](nsIRDFDataSource* d) { return d->Assert(w.a, w.b, w.x, false); },
       {w.a.get(), w.b.get(), w.x.get()}, {false}},
      {"Unassert", [&w](nsIRDFDataSource* d) { return d->Unassert(w.c, w.a, w.y); },
       {w.c.get(), w.a.get(), w.y.get()}, {}},
      {"Change", [&w](nsIRDFDataSource* d) { return d->Change(w.a, w.b, w.x, w.y); },
       {w.a.get(), w.b.get(), w.x.get(), w.y.get()}, {}},
      {"Move", [&w](nsIRDFDataSource* d) { return d->Move(w.a, w.b, w.c, w.x); },
       {w.a.get(), w.b.get(), w.c.get(), w.x.get()}, {}},
      {"HasAssertion",
       [&w](nsIRDFDataSource* d) { return d->HasAssertion(w.c, w.b, w.y, false, &w.answer); },
       {w.c.get(), w.b.get(), w.y.get(), &w.answer}, {false}},
      {"AddObserver", [&w](nsIRDFDataSource* d) { return d->AddObserver(w.observer); },
       {w.observer.get()}, {}},
      {"RemoveObserver", [&w](nsIRDFDataSource* d) { return d->RemoveObserver(w.observer); },
       {w.observer.get()}, {}},
      {"ArcLabelsIn", [&w](nsIRDFDataSource* d) { return d->ArcLabelsIn(w.x, &w.enumerator); },
       {w.x.get(), &w.enumerator}, {}},
      {"ArcLabelsOut", [&w](nsIRDFDataSource* d) { return d->ArcLabelsOut(w.a, &w.enumerator); },
       {w.a.get(), &w.enumerator}, {}},
      {"GetAllResources",
       [&w](nsIRDFDataSource* d) { return d->GetAllResources(&w.enumerator); }, {&w.enumerator},
       {}},
      {"GetAllCmds", [&w](nsIRDFDataSource* d) { return d->GetAllCmds(w.b, &w.enumerator); },
       {w.b.get(), &w.enumerator}, {}},
      {"IsCommandEnabled",
       [&w](nsIRDFDataSource* d) {
         return d->IsCommandEnabled(w.sources, w.c, w.arguments, &w.answer);
       },
       {w.sources.get(), w.c.get(), w.arguments.get(), &w.answer}, {}},
      {"DoCommand", [&w](nsIRDFDataSource* d) { return d->DoCommand(w.arguments, w.a, w.sources); },
       {w.arguments.get(), w.a.get(), w.sources.get()}, {}},
      {"hasArcIn", [&w](nsIRDFDataSource* d) { return d->hasArcIn(w.y, w.c, &w.answer); },
       {w.y.get(), w.c.get(), &w.answer}, {}},
      {"hasArcOut", [&w](nsIRDFDataSource* d) { return d->hasArcOut(w.c, w.b, &w.answer); },
       {w.c.get(), w.b.get(), &w.answer}, {}},
      {"beginUpdateBatch", [](nsIRDFDataSource* d) { return d->beginUpdateBatch(); }, {}, {}},
      {"endUpdateBatch", [](nsIRDFDataSource* d) { return d->endUpdateBatch(); }, {}, {}},
  };
}

// The calls whose truth argument the table passes one way, made the other
// way: GetSource, GetTargets, Assert and HasAssertion, with the truth each
// should carry.
inline std::vector<std::pair<const char*, bool>> CallOtherTruths(nsIRDFDataSource* d,
                                                                  Arguments& w) {
  d->GetSource(w.a, w.x, true, &w.resource);
  d->GetTargets(w.b, w.a, false, &w.enumerator);
  d->Assert(w.a, w.b, w.x, true);
  d->HasAssertion(w.c, w.b, w.y, true, &w.answer);
  return {{"GetSource", true}, {"GetTargets", false}, {"Assert", true}, {"HasAssertion", true}};
}

}  // namespace rdf_forwarding

#endif
