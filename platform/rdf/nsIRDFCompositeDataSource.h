#ifndef NS_IRDFCOMPOSITEDATASOURCE_H
#define NS_IRDFCOMPOSITEDATASOURCE_H

#include "platform/rdf/nsIRDFDataSource.h"

#define NS_RDF_COMPOSITEDATASOURCE_CONTRACTID \
  NS_RDF_DATASOURCE_CONTRACTID_PREFIX "composite-datasource"
// {c81e9d47-2a6b-4f30-b5d8-97f3a0e6c152}
#define NS_RDF_COMPOSITEDATASOURCE_CID \
  { 0xc81e9d47, 0x2a6b, 0x4f30, { 0xb5, 0xd8, 0x97, 0xf3, 0xa0, 0xe6, 0xc1, 0x52 } }

// A data source that shows the statements of its members, asked in the
// order they were added. Writes go to the first member that takes them.
// Observers of the composite hear the changes of every member, with the
// composite as the data source.
//
// Allow-negative-assertions (default true): a statement held false by a
// member hides the same statement held true by a later member.
// Coalesce-duplicate-arcs (default true): a target or source that several
// members hold is listed once.
class nsIRDFCompositeDataSource : public nsIRDFDataSource {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFCOMPOSITEDATASOURCE_IID)
  virtual nsresult GetAllowNegativeAssertions(bool* allow) = 0;
  virtual nsresult SetAllowNegativeAssertions(bool allow) = 0;
  virtual nsresult GetCoalesceDuplicateArcs(bool* coalesce) = 0;
  virtual nsresult SetCoalesceDuplicateArcs(bool coalesce) = 0;
  // Appends a member (holding a reference); adding a member again does
  // nothing.
  virtual nsresult AddDataSource(nsIRDFDataSource* dataSource) = 0;
  // Drops a member; NS_OK also when it was none.
  virtual nsresult RemoveDataSource(nsIRDFDataSource* dataSource) = 0;
  // The members in order (a snapshot).
  virtual nsresult GetDataSources(nsISimpleEnumerator** dataSources) = 0;
};

#endif
