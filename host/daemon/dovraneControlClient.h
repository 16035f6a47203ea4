#ifndef DOVRANE_CONTROL_CLIENT_H
#define DOVRANE_CONTROL_CLIENT_H

#include <atomic>
#include <functional>
#include <string>

#include "host/output/dovraneJson.h"

// The client side of the control socket (see host/daemon/dovraneControlProtocol.h).

// Connects to the control socket of the `dovrane serve` that owns
// `profileDir`: a connected socket, or -1 (with errno's reason in *error)
// when no one listens there.
int DovraneConnectDaemon(const std::string& profileDir, std::string* error);

// Sends `request` on a connected socket, hands every event to `onEvent`
// and answers the outcome; closes the socket. An answer that breaks off,
// or `interrupted` turning true (polled a few times a second), ends the
// call with an error outcome; the daemon's work goes on either way. When
// the request went out and the connection ended without an outcome (the
// daemon stopped or was killed), *answerLost (if given) turns true: the
// work may or may not have been done.
//
// With `rawResult`, a result's document is handed back as the text the
// server sent (*rawResult, the outcome then empty) instead of being parsed:
// a client that prints the result as JSON prints that text as it came, so a
// large result costs no parsing and printing again.
DovraneJson DovraneCallDaemon(int fd, const DovraneJson& request,
                              const std::function<void(const DovraneJson&)>& onEvent,
                              const std::atomic<bool>* interrupted,
                              std::string* rawResult = nullptr, bool* answerLost = nullptr);

#endif
