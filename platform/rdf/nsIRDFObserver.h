#ifndef NS_IRDFOBSERVER_H
#define NS_IRDFOBSERVER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRDFDataSource;
class nsIRDFNode;
class nsIRDFResource;

// Hears the changes of a data source, after they are made, on the thread
// that made them. `dataSource` is the data source the observer registered
// with (a composite passes itself, not its member). Results are ignored.
// An observer may add or remove observers (itself included) during a call.
class nsIRDFObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFOBSERVER_IID)
  virtual nsresult OnAssert(nsIRDFDataSource* dataSource, nsIRDFResource* source,
                            nsIRDFResource* property, nsIRDFNode* target) = 0;
  virtual nsresult OnUnassert(nsIRDFDataSource* dataSource, nsIRDFResource* source,
                              nsIRDFResource* property, nsIRDFNode* target) = 0;
  virtual nsresult OnChange(nsIRDFDataSource* dataSource, nsIRDFResource* source,
                            nsIRDFResource* property, nsIRDFNode* oldTarget,
                            nsIRDFNode* newTarget) = 0;
  virtual nsresult OnMove(nsIRDFDataSource* dataSource, nsIRDFResource* oldSource,
                          nsIRDFResource* newSource, nsIRDFResource* property,
                          nsIRDFNode* target) = 0;
  // Many changes (or a reload) follow until the matching end; an observer
  // may wait for the end and then read the data source afresh.
  virtual nsresult OnBeginUpdateBatch(nsIRDFDataSource* dataSource) = 0;
  virtual nsresult OnEndUpdateBatch(nsIRDFDataSource* dataSource) = 0;
};

#endif
