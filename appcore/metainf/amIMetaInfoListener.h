#ifndef AM_I_META_INFO_LISTENER_H
#define AM_I_META_INFO_LISTENER_H

#include "platform/xpcom/nsISupports.h"

class amIMetaInfo;
class nsIURI;

// {75f5e55f-4ea0-4b07-992c-d74bc3f08af7}
#define AM_IMETAINFOLISTENER_IID \
  { 0x75f5e55f, 0x4ea0, 0x4b07, { 0x99, 0x2c, 0xd7, 0x4b, 0xc3, 0xf0, 0x8a, 0xf7 } }

// Hears the end of amIMetaInfoService::OpenMetaInfoAsync, on the main
// thread, once per open: either call, never both. `context` is the object
// given to the open (may be null). Results are not looked at.
class amIMetaInfoListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOLISTENER_IID)

  // The store is open: `metaInfo` is bound to its data source and
  // container. The listener takes its own reference if it keeps it.
  virtual nsresult OnMetaInfoLoaded(amIMetaInfo* metaInfo, nsISupports* context) = 0;
  // The store could not be opened: `url` is the one given to the open and
  // `status` the failure (NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_CORRUPTED,
  // ...).
  virtual nsresult OnMetaInfoError(nsISupports* context, nsIURI* url, nsresult status) = 0;
};

#endif
