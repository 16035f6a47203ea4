/*
 * Implements an RDF data source on top of nsRDFGraph, which holds the statements. Changes follow
 * one pattern: check the arguments, change the graph, set mModified, then tell the observers, who
 * therefore find the graph already in its new state. A call that changes nothing notifies nobody.
 * Queries that return lists copy their matches into a snapshot first, so the enumerator does not
 * depend on the graph afterwards. AppendTargets and MoveTargets let a caller work on whole slots
 * without enumerators, with MoveTargets still reporting every step.
 */
#include "platform/rdf/nsRDFInMemoryDataSource.h"

#include <new>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/rdf/nsIRDFResource.h"

namespace {

using Snapshot = std::vector<nsCOMPtr<nsISupports>>;

// The snapshot holds a reference to each element, so a caller may change the data source while it
// walks the enumerator; it will not see those changes.
nsresult HandOut(Snapshot elements, nsISimpleEnumerator** result) {
  return NS_NewArrayEnumerator(std::move(elements), result);
}

}  // namespace

// nsRDFGraphAccess is listed too, so QueryInterface can hand out the direct access beside the
// public interfaces.
NS_IMPL_ISUPPORTS(nsRDFInMemoryDataSource, nsIRDFDataSource, nsISupportsWeakReference,
                  nsRDFGraphAccess)

nsRDFInMemoryDataSource::~nsRDFInMemoryDataSource() {
  // Releasing the observers and nodes below may run outside code.
  ClearWeakReferences();
}

// This data source has no URI; null together with NS_OK says so.
nsresult nsRDFInMemoryDataSource::GetURI(char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = nullptr;
  return NS_OK;
}

// Returns the first source whose statement has the wanted truth value. In the callback true means
// go on and false means stop.
nsresult nsRDFInMemoryDataSource::GetSource(nsIRDFResource* property, nsIRDFNode* target,
                                            bool truth, nsIRDFResource** source) {
  if (!source) return NS_ERROR_NULL_POINTER;
  *source = nullptr;
  if (!property || !target) return NS_ERROR_NULL_POINTER;
  mGraph.ForEachSource(property, target, [&](nsIRDFResource* found, bool foundTruth) {
    if (foundTruth != truth) return true;
    *source = found;
    return false;
  });
  // No match is reported as NS_RDF_NO_VALUE with a null source, which callers must tell apart from
  // NS_OK.
  if (!*source) return NS_RDF_NO_VALUE;
  (*source)->AddRef();
  return NS_OK;
}

// Unlike GetSource, finding nothing is no special case: the caller gets an empty enumerator.
nsresult nsRDFInMemoryDataSource::GetSources(nsIRDFResource* property, nsIRDFNode* target,
                                             bool truth, nsISimpleEnumerator** sources) {
  if (!sources) return NS_ERROR_NULL_POINTER;
  *sources = nullptr;
  if (!property || !target) return NS_ERROR_NULL_POINTER;
  Snapshot found;
  mGraph.ForEachSource(property, target, [&](nsIRDFResource* source, bool foundTruth) {
    if (foundTruth == truth) found.emplace_back(source);
    return true;
  });
  return HandOut(std::move(found), sources);
}

nsresult nsRDFInMemoryDataSource::GetTarget(nsIRDFResource* source, nsIRDFResource* property,
                                            bool truth, nsIRDFNode** target) {
  if (!target) return NS_ERROR_NULL_POINTER;
  *target = nullptr;
  if (!source || !property) return NS_ERROR_NULL_POINTER;
  // When several targets match, the one the graph visits first is returned; the rest are reachable
  // through GetTargets.
  mGraph.ForEachTarget(source, property, [&](nsIRDFNode* found, bool foundTruth) {
    if (foundTruth != truth) return true;
    *target = found;
    return false;
  });
  if (!*target) return NS_RDF_NO_VALUE;
  (*target)->AddRef();
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::GetTargets(nsIRDFResource* source, nsIRDFResource* property,
                                             bool truth, nsISimpleEnumerator** targets) {
  if (!targets) return NS_ERROR_NULL_POINTER;
  *targets = nullptr;
  if (!source || !property) return NS_ERROR_NULL_POINTER;
  Snapshot found;
  mGraph.ForEachTarget(source, property, [&](nsIRDFNode* target, bool foundTruth) {
    if (foundTruth == truth) found.emplace_back(target);
    return true;
  });
  return HandOut(std::move(found), targets);
}

// Stating a known triple with the same truth again is a silent success. Stating it with the other
// truth value flips it and is reported through OnAssert like a new one.
nsresult nsRDFInMemoryDataSource::Assert(nsIRDFResource* source, nsIRDFResource* property,
                                         nsIRDFNode* target, bool truth) {
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  nsRDFGraph::AddResult added;
  try {
    added = mGraph.Add(source, property, target, truth);
  } catch (const std::bad_alloc&) {
    // Allocation failures are turned into a result code here, so that no exception leaves the
    // interface method.
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (added == nsRDFGraph::AddResult::kUnchanged) return NS_OK;
  mModified = true;
  NotifyObservers([&](nsIRDFObserver* observer) {
    observer->OnAssert(this, source, property, target);
  });
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::Unassert(nsIRDFResource* source, nsIRDFResource* property,
                                           nsIRDFNode* target) {
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  // The graph may hold the only references to these nodes.
  nsCOMPtr<nsIRDFResource> holdSource(source), holdProperty(property);
  nsCOMPtr<nsIRDFNode> holdTarget(target);
  // Removing a statement that is not held is a success without notification.
  if (!mGraph.Remove(source, property, target)) return NS_OK;
  mModified = true;
  NotifyObservers([&](nsIRDFObserver* observer) {
    observer->OnUnassert(this, source, property, target);
  });
  return NS_OK;
}

// Swaps the target of a held statement and keeps its truth value. If newTarget was already stated
// for this property, the two statements become one: with targets x and y, changing x to y leaves
// only y.
nsresult nsRDFInMemoryDataSource::Change(nsIRDFResource* source, nsIRDFResource* property,
                                         nsIRDFNode* oldTarget, nsIRDFNode* newTarget) {
  if (!source || !property || !oldTarget || !newTarget) return NS_ERROR_NULL_POINTER;
  bool truth = true;
  if (!mGraph.Find(source, property, oldTarget, &truth)) return NS_RDF_ASSERTION_REJECTED;
  // Must stay ahead of the swap: with equal targets Add would change nothing and Remove would then
  // delete the statement.
  if (oldTarget == newTarget) return NS_OK;
  nsCOMPtr<nsIRDFResource> holdSource(source), holdProperty(property);
  nsCOMPtr<nsIRDFNode> holdOld(oldTarget);
  try {
    // Adding first keeps the source's records alive across the swap.
    mGraph.Add(source, property, newTarget, truth);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mGraph.Remove(source, property, oldTarget);
  mModified = true;
  NotifyObservers([&](nsIRDFObserver* observer) {
    observer->OnChange(this, source, property, oldTarget, newTarget);
  });
  return NS_OK;
}

// The counterpart of Change for the source: the statement keeps its property, target and truth
// value. A statement that is not held is rejected before anything is touched.
nsresult nsRDFInMemoryDataSource::Move(nsIRDFResource* oldSource, nsIRDFResource* newSource,
                                       nsIRDFResource* property, nsIRDFNode* target) {
  if (!oldSource || !newSource || !property || !target) return NS_ERROR_NULL_POINTER;
  bool truth = true;
  if (!mGraph.Find(oldSource, property, target, &truth)) return NS_RDF_ASSERTION_REJECTED;
  // As in Change, adding and then removing the same statement would lose it.
  if (oldSource == newSource) return NS_OK;
  nsCOMPtr<nsIRDFResource> holdOld(oldSource), holdProperty(property);
  nsCOMPtr<nsIRDFNode> holdTarget(target);
  try {
    mGraph.Add(newSource, property, target, truth);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mGraph.Remove(oldSource, property, target);
  mModified = true;
  NotifyObservers([&](nsIRDFObserver* observer) {
    observer->OnMove(this, oldSource, newSource, property, target);
  });
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::HasAssertion(nsIRDFResource* source, nsIRDFResource* property,
                                               nsIRDFNode* target, bool truth, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!source || !property || !target) return NS_ERROR_NULL_POINTER;
  // A statement held as false does not answer a question for true, nor the other way round. held
  // is read only when Find succeeded.
  bool held = true;
  *result = mGraph.Find(source, property, target, &held) && held == truth;
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::AddObserver(nsIRDFObserver* observer) {
  if (!observer) return NS_ERROR_NULL_POINTER;
  try {
    mObservers.Add(observer);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// Reports success whether or not the observer was registered.
nsresult nsRDFInMemoryDataSource::RemoveObserver(nsIRDFObserver* observer) {
  if (!observer) return NS_ERROR_NULL_POINTER;
  mObservers.Remove(observer);
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) {
  if (!labels) return NS_ERROR_NULL_POINTER;
  *labels = nullptr;
  if (!node) return NS_ERROR_NULL_POINTER;
  Snapshot found;
  mGraph.ForEachArcIn(node, [&](nsIRDFResource* property) { found.emplace_back(property); });
  return HandOut(std::move(found), labels);
}

// Lists the properties without regard to truth values, so a label may lead only to statements held
// as false.
nsresult nsRDFInMemoryDataSource::ArcLabelsOut(nsIRDFResource* source,
                                               nsISimpleEnumerator** labels) {
  if (!labels) return NS_ERROR_NULL_POINTER;
  *labels = nullptr;
  if (!source) return NS_ERROR_NULL_POINTER;
  Snapshot found;
  mGraph.ForEachArcOut(source, [&](nsIRDFResource* property) { found.emplace_back(property); });
  return HandOut(std::move(found), labels);
}

nsresult nsRDFInMemoryDataSource::GetAllResources(nsISimpleEnumerator** resources) {
  if (!resources) return NS_ERROR_NULL_POINTER;
  *resources = nullptr;
  Snapshot found;
  // The number of sources is known beforehand, so the snapshot is allocated once.
  found.reserve(mGraph.SourceCount());
  mGraph.ForEachSource([&](nsIRDFResource* source) { found.emplace_back(source); });
  return HandOut(std::move(found), resources);
}

// The data source offers no commands. This method gives an empty list, IsCommandEnabled answers
// false and DoCommand refuses, so the three agree.
nsresult nsRDFInMemoryDataSource::GetAllCmds(nsIRDFResource* source,
                                             nsISimpleEnumerator** commands) {
  if (!commands) return NS_ERROR_NULL_POINTER;
  *commands = nullptr;
  if (!source) return NS_ERROR_NULL_POINTER;
  return HandOut({}, commands);
}

nsresult nsRDFInMemoryDataSource::IsCommandEnabled(nsISupportsArray* sources,
                                                   nsIRDFResource* command,
                                                   nsISupportsArray* arguments, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!sources || !command || !arguments) return NS_ERROR_NULL_POINTER;
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                                            nsISupportsArray* arguments) {
  if (!sources || !command || !arguments) return NS_ERROR_NULL_POINTER;
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Looks only for the presence of the property at the node, so a statement held as false counts as
// well. hasArcOut does the same from the other end.
nsresult nsRDFInMemoryDataSource::hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!node || !arc) return NS_ERROR_NULL_POINTER;
  *result = mGraph.HasArcIn(node, arc);
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::hasArcOut(nsIRDFResource* source, nsIRDFResource* arc,
                                            bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!source || !arc) return NS_ERROR_NULL_POINTER;
  *result = mGraph.HasArcOut(source, arc);
  return NS_OK;
}

// Only passes the signal on to the observers. Changes made inside a batch still take effect and
// are reported one by one, and calls are not counted or paired here.
nsresult nsRDFInMemoryDataSource::beginUpdateBatch() {
  NotifyObservers([&](nsIRDFObserver* observer) { observer->OnBeginUpdateBatch(this); });
  return NS_OK;
}

nsresult nsRDFInMemoryDataSource::endUpdateBatch() {
  NotifyObservers([&](nsIRDFObserver* observer) { observer->OnEndUpdateBatch(this); });
  return NS_OK;
}

// Appends to *targets without clearing it and skips statements held as false. On false, memory ran
// out and the targets added up to then are still in the list.
bool nsRDFInMemoryDataSource::AppendTargets(nsIRDFResource* source, nsIRDFResource* property,
                                            std::vector<nsCOMPtr<nsIRDFNode>>* targets) {
  bool room = true;
  mGraph.ForEachTarget(source, property, [&](nsIRDFNode* target, bool truth) {
    if (!truth) return true;
    try {
      targets->emplace_back(target);
    } catch (const std::bad_alloc&) {
      room = false;
    }
    return room;
  });
  return room;
}

// Moves every target held as true from one property to the other; those held as false stay under
// `from`. Each move is a single step in the graph but is told to the observers as OnUnassert
// followed by OnAssert, so during OnUnassert the graph already has the statement under `to`.
nsresult nsRDFInMemoryDataSource::MoveTargets(nsIRDFResource* source, nsIRDFResource* from,
                                              nsIRDFResource* to) {
  // nsRDFGraph::Move needs two different properties, as it would otherwise remove the statement.
  if (from == to) return NS_OK;
  // Mostly one target; taken first, as each move changes the list.
  nsIRDFNode* single = nullptr;
  std::vector<nsCOMPtr<nsIRDFNode>> several;
  bool room = true;
  mGraph.ForEachTarget(source, from, [&](nsIRDFNode* target, bool truth) {
    if (!truth) return true;
    if (!single) {
      single = target;
      return true;
    }
    try {
      // The vector is used only from the second target on, and the first is then put in front. One
      // target A leaves it empty and allocates nothing; A, B and C make it {A, B, C}.
      if (several.empty()) several.emplace_back(single);
      several.emplace_back(target);
    } catch (const std::bad_alloc&) {
      room = false;
    }
    return room;
  });
  if (!room) return NS_ERROR_OUT_OF_MEMORY;
  if (!single) return NS_OK;
  auto move = [&](nsIRDFNode* target) -> nsresult {
    // The graph holds it throughout, but an observer may take it out.
    nsCOMPtr<nsIRDFNode> hold;
    // Without observers the pointer stays null, which saves a reference count round trip for each
    // move.
    if (!mObservers.empty()) hold = target;
    nsRDFGraph::AddResult added;
    try {
      added = mGraph.Move(source, from, to, target);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    mModified = true;
    NotifyObservers([&](nsIRDFObserver* observer) {
      observer->OnUnassert(this, source, from, target);
    });
    // kUnchanged means `to` already had this target as true, so only the removal is news to the
    // observers.
    if (added != nsRDFGraph::AddResult::kUnchanged) {
      NotifyObservers([&](nsIRDFObserver* observer) {
        observer->OnAssert(this, source, to, target);
      });
    }
    return NS_OK;
  };
  if (several.empty()) return move(single);
  // The vector's references keep the later targets alive even if an observer removes their
  // statements. A failure stops the loop, and targets moved before it stay under `to`.
  for (const nsCOMPtr<nsIRDFNode>& target : several) {
    nsresult rv = move(target);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Aggregation is not supported, so outer must be null. The local nsCOMPtr frees the object if the
// requested interface is not available.
nsresult nsRDFInMemoryDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsRDFInMemoryDataSource> dataSource = new (std::nothrow) nsRDFInMemoryDataSource();
  if (!dataSource) return NS_ERROR_OUT_OF_MEMORY;
  return dataSource->QueryInterface(iid, result);
}

// Connects the CID and contract ID with the factory above.
static const nsBuiltinComponentRegistration sInMemoryDataSourceRegistration{
    "nsRDFInMemoryDataSource", NS_RDF_INMEMORYDATASOURCE_CID,
    NS_RDF_INMEMORYDATASOURCE_CONTRACTID, nsRDFInMemoryDataSourceConstructor};
