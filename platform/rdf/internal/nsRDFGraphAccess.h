#ifndef NS_RDF_GRAPH_ACCESS_H
#define NS_RDF_GRAPH_ACCESS_H

#include <vector>

#include "platform/rdf/nsIRDFNode.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// What the container object asks of the data sources of the RDF layer (the
// in-memory data source and every one built on it) without going through
// nsIRDFDataSource: renumbering a long sequence moves every later slot, and
// through the interface each move costs an enumerator and four calls. Found
// with QueryInterface(NS_RDFGRAPHACCESS_IID), which, as for nsRDFNodeInfo,
// adds a reference to the data source that the caller drops at once: the
// pointer lives as long as the caller holds the data source.
//
// Main thread, like the data source. Internal to platform/rdf.
class nsRDFGraphAccess {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_RDFGRAPHACCESS_IID)

  // Appends the targets of (source, property) that have truth true, in the
  // order GetTargets hands them out. False when memory ran out (*targets
  // then holds those appended so far).
  virtual bool AppendTargets(nsIRDFResource* source, nsIRDFResource* property,
                             std::vector<nsCOMPtr<nsIRDFNode>>* targets) = 0;

  // Moves every target of (source, from) that has truth true to (source,
  // to), one after the other; nothing when `from` is `to`. Observers hear
  // what Unassert(source, from, target) and then Assert(source, to, target,
  // true) would tell them (no OnAssert when the statement was there with
  // truth true already), but each statement is under `to` before they hear
  // of the first: running out of memory (NS_ERROR_OUT_OF_MEMORY, the
  // targets not yet moved stay under `from`) never loses one. The caller
  // holds `source`, `from` and `to`.
  virtual nsresult MoveTargets(nsIRDFResource* source, nsIRDFResource* from,
                               nsIRDFResource* to) = 0;

 protected:
  ~nsRDFGraphAccess() = default;
};

#endif
