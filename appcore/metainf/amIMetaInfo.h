#ifndef AM_I_META_INFO_H
#define AM_I_META_INFO_H

#include <prtime.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIMetaInfoPointer;
class nsISimpleEnumerator;
class nsIURL;

// {cb8b14ac-c473-42ee-be3a-af960d3308ba}
#define AM_IMETAINFO_IID \
  { 0xcb8b14ac, 0xc473, 0x42ee, { 0xbe, 0x3a, 0xaf, 0x96, 0x0d, 0x33, 0x08, 0xba } }

// A typed view over an RDF store: one header resource with descriptive
// properties, and members (the elements of the store's container) handed out
// as entry objects. Objects are made unbound by their component and bound
// with amIMetaInfoStorage::Bind; before that every operation here answers
// NS_ERROR_FAILURE. Slot order is fixed; classes that extend this interface
// add their methods after these. Main thread only, apart from AddRef/Release.
//
// Out references are new references the caller releases.
class amIMetaInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFO_IID)

  // Header getters. NS_ERROR_FILE_CORRUPTED when the header lacks the
  // property; NS_OK with the out value unchanged when the property holds a
  // node of another kind (a resource where a literal belongs, say).
  virtual nsresult GetDescriptor(nsAString& descriptor) = 0;
  virtual nsresult GetVersion(nsAString& version) = 0;
  // A new URL object made from the header's location resource; a failure to
  // make the URL object is returned. NS_ERROR_NULL_POINTER for a null out.
  virtual nsresult GetLocation(nsIURL** location) = 0;
  virtual nsresult GetName(nsAString& name) = 0;
  virtual nsresult GetCreated(PRTime* created) = 0;

  // A compact pointer to this store. Only stub stores make one; the other
  // classes answer NS_ERROR_NOT_IMPLEMENTED once bound.
  virtual nsresult GetPointer(amIMetaInfoPointer** pointer) = 0;

  // The entry of one member, as a new object answering amIMetaInfoEntry and
  // the class's own entry interface. The key is the member's URI (stubs also
  // take a bare file name). Class-specific failures are in each class.
  virtual nsresult GetEntry(const nsACString& key, nsISupports** entry) = 0;

  // Restarts the object's single member cursor and answers the object itself
  // as the enumerator: GetNext hands out one entry per member, in container
  // order. A second GetEntries restarts the walk for every holder of the
  // first. The container's failure is returned.
  virtual nsresult GetEntries(nsISimpleEnumerator** entries) = 0;

  // Writes one member from an entry object of the class; properties the
  // entry leaves empty or zero keep their stored values. Flushes the store
  // unless an update batch is open (the flush's result is then returned).
  // NS_ERROR_NULL_POINTER for a null entry, NS_ERROR_FAILURE for an object
  // that is no entry of this class.
  virtual nsresult PutEntry(nsISupports* entry) = 0;

  // Removes every statement about the member and drops it from the
  // container; flushes unless an update batch is open.
  virtual nsresult RemoveEntry(const nsACString& key) = 0;
};

#endif
