#ifndef AM_I_META_INFO_STORAGE_H
#define AM_I_META_INFO_STORAGE_H

#include "platform/xpcom/nsISupports.h"

class nsIRDFContainer;
class nsIRDFDataSource;

// {773807dd-07af-48e1-9a86-3e80e51637a2}
#define AM_IMETAINFOSTORAGE_IID \
  { 0x773807dd, 0x07af, 0x48e1, { 0x9a, 0x86, 0x3e, 0x80, 0xe5, 0x16, 0x37, 0xa2 } }

// The store behind a meta-info object: which data source and container it
// is bound to, writing it out, and update batches. Slot order is fixed.
// Main thread only; the batch depth is changed atomically.
class amIMetaInfoStorage : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOSTORAGE_IID)

  // The bound data source and container (new references), null before Bind.
  // NS_ERROR_NULL_POINTER for a null out pointer.
  virtual nsresult GetDataSource(nsIRDFDataSource** dataSource) = 0;
  virtual nsresult GetContainer(nsIRDFContainer** container) = 0;

  // Attaches the store: the container lists the members (in the stores of
  // this system the sequence /metainf/container?type=resources). The object
  // holds both. A data source that is an RDF/XML sink also gets the class's
  // namespace prefix and is registered with the RDF service. Binding again
  // replaces the earlier store. NS_ERROR_NULL_POINTER for a null argument
  // (nothing changes); the RDF service's or container utilities' failure
  // when they are unavailable (the object stays unbound).
  virtual nsresult Bind(nsIRDFDataSource* dataSource, nsIRDFContainer* container) = 0;

  // Writes the store to its file (the remote data source's Flush / FlushTo
  // and their result). Without a remote data source the class decides:
  // NS_ERROR_FAILURE for stubs, trackers and transfers, NS_OK for the
  // in-memory summary store.
  virtual nsresult Flush() = 0;
  virtual nsresult FlushTo(const char* uri) = 0;

  // Writes inside a batch are not flushed one by one: the store is flushed
  // once, when EndUpdateBatch brings the depth back to zero, and that
  // flush's result is EndUpdateBatch's. Callers pair the two; the depth is
  // not clamped.
  virtual nsresult BeginUpdateBatch() = 0;
  virtual nsresult EndUpdateBatch() = 0;
};

#endif
