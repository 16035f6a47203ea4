#ifndef NS_IRDFDATASOURCE_H
#define NS_IRDFDATASOURCE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRDFNode;
class nsIRDFObserver;
class nsIRDFResource;
class nsISimpleEnumerator;
class nsISupportsArray;

// Data sources are made through "@mozilla.org/rdf/datasource;1?name=" + name;
// the RDF service resolves "rdf:NAME" through the same contract.
#define NS_RDF_DATASOURCE_CONTRACTID_PREFIX "@mozilla.org/rdf/datasource;1?name="

// The in-memory data source.
#define NS_RDF_INMEMORYDATASOURCE_CONTRACTID \
  NS_RDF_DATASOURCE_CONTRACTID_PREFIX "in-memory-datasource"
// {b7a26a3e-0f63-4a30-8f5a-3a7e56b0c2d1}
#define NS_RDF_INMEMORYDATASOURCE_CID \
  { 0xb7a26a3e, 0x0f63, 0x4a30, { 0x8f, 0x5a, 0x3a, 0x7e, 0x56, 0xb0, 0xc2, 0xd1 } }

// A set of statements (source, property, target) each with a truth value.
// All operations run on one thread at a time (the main thread in practice);
// nothing is locked. Enumerators handed out walk a snapshot: changes made
// while one is walked do not disturb it.
//
// Results common to every operation: NS_ERROR_NULL_POINTER for a null node
// argument or out pointer; out references are new references the caller
// releases.
class nsIRDFDataSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFDATASOURCE_IID)

  // *uri receives an NS_Alloc copy of the data source's URI (the caller
  // frees it with NS_Free), or null when it has none.
  virtual nsresult GetURI(char** uri) = 0;

  // One source with (source, property, target, truth); NS_RDF_NO_VALUE and a
  // null *source when there is none.
  virtual nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                             nsIRDFResource** source) = 0;
  // Every such source (nsIRDFResource elements), possibly none.
  virtual nsresult GetSources(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                              nsISimpleEnumerator** sources) = 0;
  // One target of (source, property) with the truth value; NS_RDF_NO_VALUE
  // and a null *target when there is none.
  virtual nsresult GetTarget(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                             nsIRDFNode** target) = 0;
  // Every such target (nsIRDFNode elements), in the order they were added.
  virtual nsresult GetTargets(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                              nsISimpleEnumerator** targets) = 0;

  // Adds the statement, or sets the truth value of the one that is there.
  // NS_RDF_ASSERTION_REJECTED (a success code) when this data source does
  // not take statements.
  virtual nsresult Assert(nsIRDFResource* source, nsIRDFResource* property,
                          nsIRDFNode* target, bool truth) = 0;
  // Removes the statement whatever its truth value; NS_OK also when it was
  // not there.
  virtual nsresult Unassert(nsIRDFResource* source, nsIRDFResource* property,
                            nsIRDFNode* target) = 0;
  // Replaces (source, property, oldTarget) by (source, property, newTarget),
  // keeping its truth value. NS_RDF_ASSERTION_REJECTED, nothing changed, when
  // the old statement is not there.
  virtual nsresult Change(nsIRDFResource* source, nsIRDFResource* property,
                          nsIRDFNode* oldTarget, nsIRDFNode* newTarget) = 0;
  // Replaces (oldSource, property, target) by (newSource, property, target);
  // NS_RDF_ASSERTION_REJECTED when the old statement is not there.
  virtual nsresult Move(nsIRDFResource* oldSource, nsIRDFResource* newSource,
                        nsIRDFResource* property, nsIRDFNode* target) = 0;
  // *result is true when the statement is there with this truth value.
  virtual nsresult HasAssertion(nsIRDFResource* source, nsIRDFResource* property,
                                nsIRDFNode* target, bool truth, bool* result) = 0;

  // The data source holds a reference to each observer until it is removed.
  // Adding an observer twice registers it twice; removing drops one
  // registration (NS_OK also when it was not registered).
  virtual nsresult AddObserver(nsIRDFObserver* observer) = 0;
  virtual nsresult RemoveObserver(nsIRDFObserver* observer) = 0;

  // The distinct properties of statements into `node` / out of `source`.
  virtual nsresult ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) = 0;
  virtual nsresult ArcLabelsOut(nsIRDFResource* source, nsISimpleEnumerator** labels) = 0;
  // Every resource that is the source of a statement.
  virtual nsresult GetAllResources(nsISimpleEnumerator** resources) = 0;

  // Commands: the data sources of this platform offer none. GetAllCmds gives
  // an empty enumerator, IsCommandEnabled false, DoCommand
  // NS_ERROR_NOT_IMPLEMENTED.
  virtual nsresult GetAllCmds(nsIRDFResource* source, nsISimpleEnumerator** commands) = 0;
  virtual nsresult IsCommandEnabled(nsISupportsArray* sources, nsIRDFResource* command,
                                    nsISupportsArray* arguments, bool* result) = 0;
  virtual nsresult DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                             nsISupportsArray* arguments) = 0;

  // *result is true when some statement (any truth value) has `arc` into
  // `node` / out of `source`.
  virtual nsresult hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) = 0;
  virtual nsresult hasArcOut(nsIRDFResource* source, nsIRDFResource* arc, bool* result) = 0;

  // Tell the observers that many changes follow / have ended.
  virtual nsresult beginUpdateBatch() = 0;
  virtual nsresult endUpdateBatch() = 0;
};

// Declares every operation above, for a class that implements them all.
#define NS_DECL_NSIRDFDATASOURCE                                                                 \
  nsresult GetURI(char** uri) override;                                                          \
  nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,                   \
                     nsIRDFResource** source) override;                                          \
  nsresult GetSources(nsIRDFResource* property, nsIRDFNode* target, bool truth,                  \
                      nsISimpleEnumerator** sources) override;                                   \
  nsresult GetTarget(nsIRDFResource* source, nsIRDFResource* property, bool truth,               \
                     nsIRDFNode** target) override;                                              \
  nsresult GetTargets(nsIRDFResource* source, nsIRDFResource* property, bool truth,              \
                      nsISimpleEnumerator** targets) override;                                   \
  nsresult Assert(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,          \
                  bool truth) override;                                                          \
  nsresult Unassert(nsIRDFResource* source, nsIRDFResource* property,                            \
                    nsIRDFNode* target) override;                                                \
  nsresult Change(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* oldTarget,       \
                  nsIRDFNode* newTarget) override;                                               \
  nsresult Move(nsIRDFResource* oldSource, nsIRDFResource* newSource, nsIRDFResource* property,  \
                nsIRDFNode* target) override;                                                    \
  nsresult HasAssertion(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,    \
                        bool truth, bool* result) override;                                      \
  nsresult AddObserver(nsIRDFObserver* observer) override;                                       \
  nsresult RemoveObserver(nsIRDFObserver* observer) override;                                    \
  nsresult ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) override;                 \
  nsresult ArcLabelsOut(nsIRDFResource* source, nsISimpleEnumerator** labels) override;          \
  nsresult GetAllResources(nsISimpleEnumerator** resources) override;                            \
  nsresult GetAllCmds(nsIRDFResource* source, nsISimpleEnumerator** commands) override;          \
  nsresult IsCommandEnabled(nsISupportsArray* sources, nsIRDFResource* command,                  \
                            nsISupportsArray* arguments, bool* result) override;                 \
  nsresult DoCommand(nsISupportsArray* sources, nsIRDFResource* command,                         \
                     nsISupportsArray* arguments) override;                                      \
  nsresult hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) override;               \
  nsresult hasArcOut(nsIRDFResource* source, nsIRDFResource* arc, bool* result) override;        \
  nsresult beginUpdateBatch() override;                                                          \
  nsresult endUpdateBatch() override;

#endif
