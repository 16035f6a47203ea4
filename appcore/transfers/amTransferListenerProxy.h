#ifndef AM_TRANSFER_LISTENER_PROXY_H
#define AM_TRANSFER_LISTENER_PROXY_H

#include "appcore/transfers/amITransferProgressListener.h"

// The manager's hold on its progress listener: an asynchronous,
// always-proxying proxy bound to the calling thread's event queue, so every
// call reaches the listener later, on the thread that set it. *proxy
// receives a new reference.
//   NS_ERROR_NULL_POINTER  a null argument
//   NS_ERROR_NOT_AVAILABLE the calling thread has no event queue
//   the failures of the proxy manager
nsresult amNewTransferListenerProxy(amITransferProgressListener* listener,
                                    amITransferProgressListener** proxy);

#endif
