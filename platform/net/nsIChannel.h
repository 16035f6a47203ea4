#ifndef NS_ICHANNEL_H
#define NS_ICHANNEL_H

#include <prtypes.h>

#include "platform/net/nsIRequest.h"

class nsIInputStream;
class nsIInterfaceRequestor;
class nsIStreamListener;
class nsIURI;

// A request that loads the data of one URI. Made by the protocol handler of
// the URI's scheme (nsIIOService::NewChannelFromURI); opened once, with Open
// or AsyncOpen. Main thread unless the class says otherwise.
//
// Load flags are those of nsIRequest (LOAD_BYPASS_CACHE, LOAD_FROM_CACHE,
// ...); a channel that has no cache takes them and hands them back.
//
// Out references are new references (null when there is nothing to give);
// NS_ERROR_NULL_POINTER for a null out pointer.
class nsIChannel : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICHANNEL_IID)

  // The URI the channel was made for; it stays the same when the load is
  // sent elsewhere. SetOriginalURI refuses null (NS_ERROR_NULL_POINTER).
  virtual nsresult GetOriginalURI(nsIURI** uri) = 0;
  virtual nsresult SetOriginalURI(nsIURI* uri) = 0;
  // The URI whose data is being loaded.
  virtual nsresult GetURI(nsIURI** uri) = 0;
  // Whoever the data belongs to; kept and handed back only.
  virtual nsresult GetOwner(nsISupports** owner) = 0;
  virtual nsresult SetOwner(nsISupports* owner) = 0;
  // Where the channel asks for the helpers it may use while it loads: a
  // progress sink (nsIProgressEventSink), prompts. The channel holds the
  // requestor strongly until the load has stopped. Null clears it.
  virtual nsresult GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) = 0;
  virtual nsresult SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) = 0;
  // What the channel can say about the security of its connection (its own
  // object), or null.
  virtual nsresult GetSecurityInfo(nsISupports** securityInfo) = 0;
  // The type of the data (for example "application/octet-stream"), known
  // at OnStartRequest at the latest; empty before.
  virtual nsresult GetContentType(nsACString& contentType) = 0;
  virtual nsresult SetContentType(const nsACString& contentType) = 0;
  // The charset of a text type; empty when there is none.
  virtual nsresult GetContentCharset(nsACString& charset) = 0;
  virtual nsresult SetContentCharset(const nsACString& charset) = 0;
  // The number of bytes the load will deliver, or -1 while unknown.
  virtual nsresult GetContentLength(PRInt64* length) = 0;
  virtual nsresult SetContentLength(PRInt64 length) = 0;

  // Opens the channel and answers a blocking stream of its data (the caller
  // owns it). NS_ERROR_NOT_IMPLEMENTED where the channel only loads
  // asynchronously; NS_ERROR_IN_PROGRESS when it was opened already.
  virtual nsresult Open(nsIInputStream** stream) = 0;
  // Starts the load; `listener` hears it on this thread (never inside this
  // call), in the order of nsIRequestObserver, with `context` (may be null).
  // The channel holds the listener until OnStopRequest has returned.
  // On failure nothing is called and the failure is answered:
  //   NS_ERROR_NULL_POINTER  null listener
  //   NS_ERROR_IN_PROGRESS   opened already
  //   NS_ERROR_NO_CONTENT    there is nothing to load (not an error to the
  //                          caller: nothing is saved)
  //   others                 the load could not start (a malformed URI, an
  //                          unknown host, ...)
  virtual nsresult AsyncOpen(nsIStreamListener* listener, nsISupports* context) = 0;
};

#endif
