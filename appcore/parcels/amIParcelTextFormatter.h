#ifndef AM_I_PARCEL_TEXT_FORMATTER_H
#define AM_I_PARCEL_TEXT_FORMATTER_H

#include <prtypes.h>

#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

// {8e390a4b-baff-48fd-a6de-d0c656c84e17}
#define AM_IPARCELTEXTFORMATTER_IID \
  { 0x8e390a4b, 0xbaff, 0x48fd, { 0xa6, 0xde, 0xd0, 0xc6, 0x56, 0xc8, 0x4e, 0x17 } }

// The parcel manager's formatting of the localized status texts, for other
// outputs of the program that show the same kind of value (the parcel
// manager answers it). Main thread. The string bundle's failure is
// answered.
class amIParcelTextFormatter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELTEXTFORMATTER_IID)

  // A size as the status texts show one: whole kilobytes, one-decimal
  // megabytes or two-decimal gigabytes ("21.0 MB").
  virtual nsresult FormatSize(PRUint32 bytes, nsAString& text) = 0;
};

#endif
