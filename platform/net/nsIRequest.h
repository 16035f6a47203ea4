#ifndef NS_IREQUEST_H
#define NS_IREQUEST_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// Something under way that can be named, watched, cancelled, suspended and
// resumed: a channel's load, a packing run. Called on the thread that made
// the request unless its class says otherwise.
class nsIRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IREQUEST_IID)

  // Load flags (nsIChannel adds its own above these).
  static constexpr std::uint32_t LOAD_NORMAL = 0;
  static constexpr std::uint32_t LOAD_BACKGROUND = 1 << 0;
  static constexpr std::uint32_t INHIBIT_CACHING = 1 << 7;
  static constexpr std::uint32_t LOAD_BYPASS_CACHE = 1 << 9;
  static constexpr std::uint32_t LOAD_FROM_CACHE = 1 << 10;

  // A name for the request (for a channel, its URI's spec). UTF-8.
  virtual nsresult GetName(nsACString& name) = 0;
  // Whether the request is still under way (also while suspended).
  virtual nsresult IsPending(bool* pending) = 0;
  // NS_OK while it runs or after it ended well; else the failure that ended it.
  virtual nsresult GetStatus(nsresult* status) = 0;
  // Ends the request with `status`, which must be a failure code
  // (NS_ERROR_INVALID_ARG otherwise). Its observer still hears the stop,
  // with that status. Cancelling an ended request does nothing.
  virtual nsresult Cancel(nsresult status) = 0;
  // Suspend and Resume nest: the request runs again after as many Resume
  // calls as Suspend calls. NS_ERROR_UNEXPECTED for a Resume without a
  // Suspend.
  virtual nsresult Suspend() = 0;
  virtual nsresult Resume() = 0;
  // The load group the request belongs to; this runtime has none of its own,
  // so it is kept and handed back only.
  virtual nsresult GetLoadGroup(nsISupports** loadGroup) = 0;
  virtual nsresult SetLoadGroup(nsISupports* loadGroup) = 0;
  virtual nsresult GetLoadFlags(std::uint32_t* flags) = 0;
  virtual nsresult SetLoadFlags(std::uint32_t flags) = 0;
};

#endif
