#ifndef AM_IWINDOW_SERVICE_H
#define AM_IWINDOW_SERVICE_H

#include "platform/xpcom/nsISupports.h"

#define AM_IWINDOWSERVICE_IID \
  { 0x26f5f14e, 0x1d88, 0x4397, { 0x9a, 0x3a, 0x65, 0xfb, 0xde, 0x27, 0x25, 0xbe } }

class amIWindowService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IWINDOWSERVICE_IID)
  // Opens the main window with the two texts as its first and second argument.
  virtual nsresult OpenMainWindow(const char* first, const char* second) = 0;
};

#endif
