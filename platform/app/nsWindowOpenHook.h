#ifndef NS_WINDOW_OPEN_HOOK_H
#define NS_WINDOW_OPEN_HOOK_H

#include <functional>
#include <string>
#include <vector>

#include "platform/xpcom/nsError.h"

class nsISupports;

// What a window-open request carried, for the host of a headless runtime
// (the program prints it; a later shell gives the window a face).
struct nsWindowOpenRequest {
  std::string mURL;
  std::string mName;
  std::string mFeatures;
  // The arguments' texts, UTF-8, in order: one entry per element of an
  // nsISupportsArray (or for the single object given), the text of an
  // nsISupportsCString or nsISupportsString; an empty text for an element
  // that is neither.
  std::vector<std::string> mArguments;
  nsISupports* mRawArguments = nullptr;  // the arguments object as given; not held
};

// Called on the main thread by every OpenWindow, before the window object
// is made; a failure it answers becomes OpenWindow's result.
using nsWindowOpenHook = std::function<nsresult(const nsWindowOpenRequest& request)>;

// Installs the hook (an empty function removes it) and answers the one it
// replaces. Without a hook, opening still succeeds.
nsWindowOpenHook NS_SetWindowOpenHook(nsWindowOpenHook hook);

#endif
