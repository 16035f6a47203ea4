#ifndef AM_I_META_INFO_ENTRY_H
#define AM_I_META_INFO_ENTRY_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

// {14e213ee-6ac9-40cc-8bc0-bde1995393d5}
#define AM_IMETAINFOENTRY_IID \
  { 0x14e213ee, 0x6ac9, 0x40cc, { 0x8b, 0xc0, 0xbd, 0xe1, 0x99, 0x53, 0x93, 0xd5 } }

// One member of a meta-info store, as a detached value: changing an entry
// changes nothing in the store until it is handed to amIMetaInfo::PutEntry.
// Every entry class implements this first and then its own interface of
// typed attributes. Slot order is fixed. Reference counts are atomic; the
// attributes themselves are for one thread at a time.
class amIMetaInfoEntry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOENTRY_IID)

  // The URI of the member resource the entry describes (UTF-8). NS_OK.
  virtual nsresult GetURI(nsACString& uri) = 0;
  virtual nsresult SetURI(const nsACString& uri) = 0;
};

#endif
