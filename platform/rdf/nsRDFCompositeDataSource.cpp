/*
 * Presents an ordered list of RDF data sources as one. Queries and changes walk a copy of the
 * member list, because a member may run code that adds or removes members. List answers are
 * gathered into an array enumerator, while single answers stop at the first member that settles
 * them. When negative assertions are allowed, an earlier member's opposite statement hides a later
 * member's. News travels the other way: members call the forwarder, which goes through the
 * composite to its observers, with the composite named as the data source. One depth counter
 * merges overlapping batches into a single begin and end.
 */
#include "platform/rdf/nsRDFCompositeDataSource.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsMemory.h"

namespace {

using Snapshot = std::vector<nsCOMPtr<nsISupports>>;

// Appends the elements of an enumerator, skipping those already seen when
// `seen` is given.
void Collect(nsISimpleEnumerator* enumerator, Snapshot* into,
             std::unordered_set<nsISupports*>* seen) {
  // A member that succeeds without handing out an enumerator counts as having an empty list.
  if (!enumerator) return;
  bool more = false;
  // A failing HasMoreElements or GetNext ends the walk without telling the caller; what was
  // gathered up to then stays in `into`.
  while (NS_SUCCEEDED(enumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(enumerator->GetNext(getter_AddRefs(next)))) break;
    // The set compares addresses, so only the same nsISupports pointer counts as a duplicate.
    // insert() gives false in `second` for a pointer already present. Callers use one set across
    // the members, so the first member to name an element decides its place in the result.
    if (seen && !seen->insert(next.get()).second) continue;
    into->push_back(std::move(next));
  }
}

}  // namespace

// Observes the members on behalf of a composite it does not own; the
// composite clears the back pointer when it goes.
class nsRDFCompositeDataSource::Forwarder final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit Forwarder(nsRDFCompositeDataSource* owner) : mOwner(owner) {}
  // The forwarder is reference counted and may outlive the composite in a member's hands. After
  // this call a notification that still arrives is answered with NS_OK and goes nowhere.
  void Detach() { mOwner = nullptr; }

  // The statement notices drop the reporting member and give Forward a lambda instead. Forward
  // supplies the composite as the data source, so observers see the composite as the origin
  // whichever member changed. What the observers return is ignored.
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource* s, nsIRDFResource* p,
                    nsIRDFNode* t) override {
    if (mOwner) mOwner->Forward([&](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnAssert(ds, s, p, t); });
    return NS_OK;
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource* s, nsIRDFResource* p,
                      nsIRDFNode* t) override {
    if (mOwner) mOwner->Forward([&](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnUnassert(ds, s, p, t); });
    return NS_OK;
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource* s, nsIRDFResource* p, nsIRDFNode* oldT,
                    nsIRDFNode* newT) override {
    if (mOwner) {
      mOwner->Forward([&](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnChange(ds, s, p, oldT, newT); });
    }
    return NS_OK;
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource* oldS, nsIRDFResource* newS,
                  nsIRDFResource* p, nsIRDFNode* t) override {
    if (mOwner) {
      mOwner->Forward([&](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnMove(ds, oldS, newS, p, t); });
    }
    return NS_OK;
  }
  // Batch notices go through the depth counter instead of straight to the observers, since several
  // members may have batches open at once.
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override {
    if (mOwner) mOwner->ForwardBatch(true);
    return NS_OK;
  }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override {
    if (mOwner) mOwner->ForwardBatch(false);
    return NS_OK;
  }

 private:
  ~Forwarder() override = default;
  nsRDFCompositeDataSource* mOwner;  // not owned; null once the composite is gone
};

NS_IMPL_ISUPPORTS(nsRDFCompositeDataSource::Forwarder, nsIRDFObserver)

NS_IMPL_ISUPPORTS(nsRDFCompositeDataSource, nsIRDFCompositeDataSource, nsIRDFDataSource,
                  nsISupportsWeakReference)

nsRDFCompositeDataSource::nsRDFCompositeDataSource() : mForwarder(new Forwarder(this)) {}

nsRDFCompositeDataSource::~nsRDFCompositeDataSource() {
  // Releasing the members below may run outside code.
  ClearWeakReferences();
  // Detaching comes before the RemoveObserver calls, so a member that sends a notice while being
  // left can no longer reach the half-destroyed composite.
  mForwarder->Detach();
  for (const auto& member : mDataSources) member->RemoveObserver(mForwarder);
}

template <typename F>
void nsRDFCompositeDataSource::Forward(F&& call) {
  if (mObservers.empty()) return;
  nsCOMPtr<nsIRDFDataSource> self(this);  // an observer may drop the last other reference
  mObservers.ForEach([&](nsIRDFObserver* observer) { call(observer, self.get()); });
}

// Counts open batches and speaks to the observers only on the steps from 0 to 1 and from 1 to 0.
// If two members' batches overlap, the depth goes 1, 2, 1, 0 and the observers hear one begin and
// one end.
void nsRDFCompositeDataSource::ForwardBatch(bool begin) {
  if (begin) {
    if (mBatchDepth++ == 0) {
      Forward([](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnBeginUpdateBatch(ds); });
    }
  } else if (mBatchDepth > 0 && --mBatchDepth == 0) {
    // Reached when the last open batch closes. An end that arrives at depth 0 fails the test above
    // and changes nothing, so the count cannot turn negative and swallow a later begin.
    Forward([](nsIRDFObserver* o, nsIRDFDataSource* ds) { o->OnEndUpdateBatch(ds); });
  }
}

// Asks only the members ahead of `upTo`, so the first member's statements are never hidden. With
// truth true and upTo 2, members 0 and 1 are asked whether they hold the statement as false, and
// one yes is enough.
bool nsRDFCompositeDataSource::HiddenBefore(std::size_t upTo, nsIRDFResource* source,
                                            nsIRDFResource* property, nsIRDFNode* target,
                                            bool truth) {
  if (!mAllowNegativeAssertions) return false;
  // The second test keeps the index inside the live list, which may have become shorter than the
  // copy the caller is walking.
  for (std::size_t i = 0; i < upTo && i < mDataSources.size(); ++i) {
    bool opposite = false;
    // A member that fails to answer counts as hiding nothing, so its error does not suppress what
    // other members state.
    if (NS_SUCCEEDED(mDataSources[i]->HasAssertion(source, property, target, !truth, &opposite)) &&
        opposite) {
      return true;
    }
  }
  return false;
}

// The caller receives a freshly allocated copy of the string and has to free it.
nsresult nsRDFCompositeDataSource::GetURI(char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = NS_strdup("composite-datasource");
  return *uri ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFCompositeDataSource::GetSource(nsIRDFResource* property, nsIRDFNode* target,
                                             bool truth, nsIRDFResource** source) {
  // The out parameter is cleared before the other arguments are checked, so the caller finds null
  // after an error as well as when no member has an answer.
  if (!source) return NS_ERROR_NULL_POINTER;
  *source = nullptr;
  if (!property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;  // a member may be removed while we ask
  for (std::size_t i = 0; i < members.size(); ++i) {
    nsCOMPtr<nsIRDFResource> found;
    nsresult rv = members[i]->GetSource(property, target, truth, getter_AddRefs(found));
    // An error from a member ends the search, even if a later member could have answered.
    if (NS_FAILED(rv)) return rv;
    // Only NS_OK with a non-null result is an answer; any other success code sends the search on
    // to the next member, as does a hidden answer.
    if (rv == NS_OK && found && !HiddenBefore(i, found, property, target, truth)) {
      *source = found.forget();
      return NS_OK;
    }
  }
  return NS_RDF_NO_VALUE;
}

// Gathers the sources in member order. The result is a snapshot, so statements added or removed
// later do not show in the enumerator.
nsresult nsRDFCompositeDataSource::GetSources(nsIRDFResource* property, nsIRDFNode* target,
                                              bool truth, nsISimpleEnumerator** sources) {
  if (!sources) return NS_ERROR_NULL_POINTER;
  *sources = nullptr;
  if (!property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (std::size_t i = 0; i < members.size(); ++i) {
    nsCOMPtr<nsISimpleEnumerator> found;
    nsresult rv = members[i]->GetSources(property, target, truth, getter_AddRefs(found));
    if (NS_FAILED(rv)) return rv;
    Snapshot some;
    // The elements land in `some` first, because the hiding test needs the index of the member
    // they came from. With coalescing off no set is passed, and a source named by two members
    // appears twice.
    Collect(found, &some, mCoalesceDuplicateArcs ? &seen : nullptr);
    for (auto& element : some) {
      // An element that is no resource cannot be tested for hiding and is kept.
      nsCOMPtr<nsIRDFResource> source = do_QueryInterface(element);
      // Dropping an element that is already in `seen` loses nothing: whatever hides it here also
      // stands before the later members, so their copies would be hidden too.
      if (source && HiddenBefore(i, source, property, target, truth)) continue;
      all.push_back(std::move(element));
    }
  }
  return NS_NewArrayEnumerator(std::move(all), sources);
}

// Like GetSource, with the other end of the statement open. Suppose member 0 holds the target red
// as false and member 1 answers red: HiddenBefore(1, ...) finds the denial, so red is passed over
// and member 2 is asked.
nsresult nsRDFCompositeDataSource::GetTarget(nsIRDFResource* source, nsIRDFResource* property,
                                             bool truth, nsIRDFNode** target) {
  if (!target) return NS_ERROR_NULL_POINTER;
  *target = nullptr;
  if (!source || !property) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (std::size_t i = 0; i < members.size(); ++i) {
    nsCOMPtr<nsIRDFNode> found;
    nsresult rv = members[i]->GetTarget(source, property, truth, getter_AddRefs(found));
    if (NS_FAILED(rv)) return rv;
    if (rv == NS_OK && found && !HiddenBefore(i, source, property, found, truth)) {
      *target = found.forget();
      return NS_OK;
    }
  }
  return NS_RDF_NO_VALUE;
}

nsresult nsRDFCompositeDataSource::GetTargets(nsIRDFResource* source, nsIRDFResource* property,
                                              bool truth, nsISimpleEnumerator** targets) {
  if (!targets) return NS_ERROR_NULL_POINTER;
  *targets = nullptr;
  if (!source || !property) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (std::size_t i = 0; i < members.size(); ++i) {
    nsCOMPtr<nsISimpleEnumerator> found;
    nsresult rv = members[i]->GetTargets(source, property, truth, getter_AddRefs(found));
    if (NS_FAILED(rv)) return rv;
    Snapshot some;
    // Two members that give the same node object yield one entry with coalescing on, placed where
    // the first of them put it, and two entries with it off.
    Collect(found, &some, mCoalesceDuplicateArcs ? &seen : nullptr);
    for (auto& element : some) {
      nsCOMPtr<nsIRDFNode> node = do_QueryInterface(element);
      if (node && HiddenBefore(i, source, property, node, truth)) continue;
      all.push_back(std::move(element));
    }
  }
  return NS_NewArrayEnumerator(std::move(all), targets);
}

nsresult nsRDFCompositeDataSource::Assert(nsIRDFResource* source, nsIRDFResource* property,
                                          nsIRDFNode* target, bool truth) {
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    // The test is for NS_OK and not NS_SUCCEEDED, because NS_RDF_ASSERTION_REJECTED is itself a
    // success code. A refusal and an error are treated alike: the next member is tried. An empty
    // composite rejects too.
    if (member->Assert(source, property, target, truth) == NS_OK) return NS_OK;
  }
  return NS_RDF_ASSERTION_REJECTED;
}

nsresult nsRDFCompositeDataSource::Unassert(nsIRDFResource* source, nsIRDFResource* property,
                                            nsIRDFNode* target) {
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  bool refused = false;
  for (const auto& member : members) {
    bool held = false;
    // Asking first limits the request to members that hold the statement as true; a failed query
    // counts as not holding it. Without this test, a member that never had the statement could
    // answer something other than NS_OK and be taken for one that refused.
    if (NS_FAILED(member->HasAssertion(source, property, target, true, &held)) || !held) continue;
    if (member->Unassert(source, property, target) != NS_OK) refused = true;
  }
  if (refused && mAllowNegativeAssertions) {
    // Hide what a member would not give up behind a negative statement.
    for (const auto& member : members) {
      if (member->Assert(source, property, target, false) == NS_OK) return NS_OK;
    }
    return NS_RDF_ASSERTION_REJECTED;
  }
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::Change(nsIRDFResource* source, nsIRDFResource* property,
                                          nsIRDFNode* oldTarget, nsIRDFNode* newTarget) {
  if (!source || !property || !oldTarget || !newTarget) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    // Both targets travel in one call, so the replacement happens inside one member and is never
    // split into a removal here and an assertion there.
    if (member->Change(source, property, oldTarget, newTarget) == NS_OK) return NS_OK;
  }
  return NS_RDF_ASSERTION_REJECTED;
}

nsresult nsRDFCompositeDataSource::Move(nsIRDFResource* oldSource, nsIRDFResource* newSource,
                                        nsIRDFResource* property, nsIRDFNode* target) {
  if (!oldSource || !newSource || !property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    // As in Change, one member has to take the whole move; if it answers anything but NS_OK, the
    // next one is asked.
    if (member->Move(oldSource, newSource, property, target) == NS_OK) return NS_OK;
  }
  return NS_RDF_ASSERTION_REJECTED;
}

nsresult nsRDFCompositeDataSource::HasAssertion(nsIRDFResource* source, nsIRDFResource* property,
                                                nsIRDFNode* target, bool truth, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    bool held = false;
    // The opposite is asked first, so a member that holds both counts as denying the statement.
    // Example for truth true: member 0 holds neither, member 1 holds it as false, member 2 as
    // true. The walk ends at member 1 with false; with negative assertions off it would reach
    // member 2 and give true.
    if (mAllowNegativeAssertions &&
        NS_SUCCEEDED(member->HasAssertion(source, property, target, !truth, &held)) && held) {
      return NS_OK;  // hidden by this member
    }
    nsresult rv = member->HasAssertion(source, property, target, truth, &held);
    if (NS_FAILED(rv)) return rv;
    if (held) {
      *result = true;
      return NS_OK;
    }
  }
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::AddObserver(nsIRDFObserver* observer) {
  if (!observer) return NS_ERROR_NULL_POINTER;
  try {
    // Growing the list can throw, and callers of the interface expect a result code, so the
    // exception is converted here.
    mObservers.Add(observer);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::RemoveObserver(nsIRDFObserver* observer) {
  if (!observer) return NS_ERROR_NULL_POINTER;
  // The caller gets NS_OK whether or not the observer was registered.
  mObservers.Remove(observer);
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) {
  if (!labels) return NS_ERROR_NULL_POINTER;
  *labels = nullptr;
  if (!node) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (const auto& member : members) {
    nsCOMPtr<nsISimpleEnumerator> found;
    nsresult rv = member->ArcLabelsIn(node, getter_AddRefs(found));
    if (NS_FAILED(rv)) return rv;
    // Labels are merged whatever the coalesce setting says, and go straight into `all`: hiding
    // concerns whole statements, and a label alone is not one.
    Collect(found, &all, &seen);
  }
  return NS_NewArrayEnumerator(std::move(all), labels);
}

nsresult nsRDFCompositeDataSource::ArcLabelsOut(nsIRDFResource* source,
                                                nsISimpleEnumerator** labels) {
  if (!labels) return NS_ERROR_NULL_POINTER;
  *labels = nullptr;
  if (!source) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (const auto& member : members) {
    nsCOMPtr<nsISimpleEnumerator> found;
    nsresult rv = member->ArcLabelsOut(source, getter_AddRefs(found));
    if (NS_FAILED(rv)) return rv;
    // The set spans the members, so a property used by several of them is listed once, in the
    // place the first of them gave it.
    Collect(found, &all, &seen);
  }
  return NS_NewArrayEnumerator(std::move(all), labels);
}

nsresult nsRDFCompositeDataSource::GetAllResources(nsISimpleEnumerator** resources) {
  if (!resources) return NS_ERROR_NULL_POINTER;
  *resources = nullptr;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (const auto& member : members) {
    nsCOMPtr<nsISimpleEnumerator> found;
    nsresult rv = member->GetAllResources(getter_AddRefs(found));
    // A member's error code fails the whole call instead of just leaving that member's resources
    // out.
    if (NS_FAILED(rv)) return rv;
    Collect(found, &all, &seen);
  }
  return NS_NewArrayEnumerator(std::move(all), resources);
}

nsresult nsRDFCompositeDataSource::GetAllCmds(nsIRDFResource* source,
                                              nsISimpleEnumerator** commands) {
  if (!commands) return NS_ERROR_NULL_POINTER;
  *commands = nullptr;
  if (!source) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  Snapshot all;
  std::unordered_set<nsISupports*> seen;
  for (const auto& member : members) {
    nsCOMPtr<nsISimpleEnumerator> found;
    // Unlike in the arc label queries, a failing member merely contributes nothing, so one without
    // command support does not spoil the list for the others.
    if (NS_SUCCEEDED(member->GetAllCmds(source, getter_AddRefs(found)))) Collect(found, &all, &seen);
  }
  return NS_NewArrayEnumerator(std::move(all), commands);
}

nsresult nsRDFCompositeDataSource::IsCommandEnabled(nsISupportsArray* sources,
                                                    nsIRDFResource* command,
                                                    nsISupportsArray* arguments, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!sources || !command || !arguments) return NS_ERROR_NULL_POINTER;
  // Enabled when some member offers it and none refuses it.
  auto members = mDataSources;
  for (const auto& member : members) {
    bool enabled = false;
    nsresult rv = member->IsCommandEnabled(sources, command, arguments, &enabled);
    // A member that returns an error has no vote. An error, then true, then false gives false; an
    // error and one true give true; errors alone leave the initial false.
    if (NS_FAILED(rv)) continue;
    if (!enabled) {
      *result = false;
      return NS_OK;
    }
    *result = true;
  }
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                                             nsISupportsArray* arguments) {
  if (!sources || !command || !arguments) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  nsresult result = NS_ERROR_NOT_IMPLEMENTED;
  for (const auto& member : members) {
    nsresult rv = member->DoCommand(sources, command, arguments);
    // A member that does not implement the command is passed over. Any other error stops the loop
    // at once, and what earlier members have already carried out is not undone. NS_OK needs at
    // least one member that succeeded.
    if (rv == NS_ERROR_NOT_IMPLEMENTED) continue;
    if (NS_FAILED(rv)) return rv;
    result = NS_OK;
  }
  return result;
}

nsresult nsRDFCompositeDataSource::hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!node || !arc) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    // `result` doubles as scratch space for the members' answers. It is set back to false after
    // the loop in case a failing member left true in it.
    if (NS_SUCCEEDED(member->hasArcIn(node, arc, result)) && *result) return NS_OK;
  }
  *result = false;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::hasArcOut(nsIRDFResource* source, nsIRDFResource* arc,
                                             bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!source || !arc) return NS_ERROR_NULL_POINTER;
  auto members = mDataSources;
  for (const auto& member : members) {
    // A failed call is read as no, even if the member wrote true before failing, and the search
    // goes on.
    if (NS_SUCCEEDED(member->hasArcOut(source, arc, result)) && *result) return NS_OK;
  }
  *result = false;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::beginUpdateBatch() {
  auto members = mDataSources;
  // Hold one level open ourselves, so observers hear one begin even with no
  // member or members that report nothing.
  ForwardBatch(true);
  // With two members that report back through the forwarder, the depth runs 1, 2, 3, and only the
  // first step reaches the observers.
  for (const auto& member : members) member->beginUpdateBatch();
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::endUpdateBatch() {
  auto members = mDataSources;
  // The members end first, while our own level is still open: with two reporting members the depth
  // falls 2, 1 and then 0 below. A member that reports no batches but sends changes as it ends is
  // thus still heard inside the observers' batch.
  for (const auto& member : members) member->endUpdateBatch();
  ForwardBatch(false);
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::GetAllowNegativeAssertions(bool* allow) {
  if (!allow) return NS_ERROR_NULL_POINTER;
  *allow = mAllowNegativeAssertions;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::SetAllowNegativeAssertions(bool allow) {
  // Queries read the flag afresh, so the next one follows the new setting. Observers get no
  // notice, although the visible statements may differ.
  mAllowNegativeAssertions = allow;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::GetCoalesceDuplicateArcs(bool* coalesce) {
  if (!coalesce) return NS_ERROR_NULL_POINTER;
  *coalesce = mCoalesceDuplicateArcs;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::SetCoalesceDuplicateArcs(bool coalesce) {
  // Affects GetSources and GetTargets; the label, resource and command lists merge duplicates
  // either way.
  mCoalesceDuplicateArcs = coalesce;
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::AddDataSource(nsIRDFDataSource* dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  // A member stands in the list once. A second entry would repeat its answers and register the
  // forwarder twice, while RemoveDataSource takes out a single entry.
  if (std::find(mDataSources.begin(), mDataSources.end(), dataSource) != mDataSources.end()) {
    return NS_OK;
  }
  // A new member goes to the end and so ranks lowest: earlier ones answer first and can hide its
  // statements.
  mDataSources.emplace_back(dataSource);
  dataSource->AddObserver(mForwarder);
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::RemoveDataSource(nsIRDFDataSource* dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  auto found = std::find(mDataSources.begin(), mDataSources.end(), dataSource);
  if (found == mDataSources.end()) return NS_OK;
  // The list may own the last reference to the member, so `hold` keeps it alive until the
  // forwarder has been unregistered from it.
  nsCOMPtr<nsIRDFDataSource> hold = *found;
  mDataSources.erase(found);
  hold->RemoveObserver(mForwarder);
  return NS_OK;
}

nsresult nsRDFCompositeDataSource::GetDataSources(nsISimpleEnumerator** dataSources) {
  if (!dataSources) return NS_ERROR_NULL_POINTER;
  *dataSources = nullptr;
  // The copy holds its own references, so the enumerator is unaffected when members are added or
  // removed later.
  Snapshot all(mDataSources.begin(), mDataSources.end());
  return NS_NewArrayEnumerator(std::move(all), dataSources);
}

nsresult nsRDFCompositeDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The local pointer holds a reference during QueryInterface. If the interface is not supported,
  // returning destroys the object; otherwise the caller's reference keeps it.
  nsCOMPtr<nsRDFCompositeDataSource> composite = new (std::nothrow) nsRDFCompositeDataSource();
  if (!composite) return NS_ERROR_OUT_OF_MEMORY;
  return composite->QueryInterface(iid, result);
}

// Ties the class ID and the contract ID to the constructor function above, through a static object
// that needs no explicit call.
static const nsBuiltinComponentRegistration sCompositeRegistration{
    "nsRDFCompositeDataSource", NS_RDF_COMPOSITEDATASOURCE_CID,
    NS_RDF_COMPOSITEDATASOURCE_CONTRACTID, nsRDFCompositeDataSourceConstructor};
