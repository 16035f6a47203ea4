#ifndef AM_SERVANT_H
#define AM_SERVANT_H

#include <cstddef>
#include <memory>
#include <string>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amIFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/servant/amIServant.h"

struct amServantKeyPair;
class amServantDaemon;

// The TLS priorities of the servant: TLS 1.2 and 1.3 only, AES-128-GCM
// first (the processor does it in hardware; ChaCha20 is ten times slower
// here), the servant's order winning.
inline constexpr char kServantTlsPriorities[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:%SERVER_PRECEDENCE";

// The most threads the servant's pool runs by default: enough to fill any
// uplink many times over with AES-GCM, and few enough that a large machine
// does not hold dozens of idle threads for a servant that is mostly idle.
inline constexpr unsigned kServantMaxThreads = 16;

// The threads the servant's pool runs by default: one per processor this
// process may run on, at most kServantMaxThreads.
unsigned amServantDefaultThreads();

// How the servant runs, beside the limits of amIServant::SetLimits.
struct amServantTuning {
  // Threads that poll the connections (epoll), a fixed pool started with
  // the servant; 0: amServantDefaultThreads(). Each thread serves many
  // connections, so the threads and their stacks are bounded by the pool,
  // however many connections come and go; one more thread accepts the
  // connections and watches their request headers.
  unsigned mThreads = 0;
  // Bytes of a response read from the file at once, and handed to TLS in
  // one go. Every connection that is sending holds one such block, so this
  // times the connections at once bounds the servant's buffers; past a few
  // TLS records a larger block gains nothing.
  std::size_t mBlockSize = 64 * 1024;
  std::string mPriorities = kServantTlsPriorities;
};

// The servant (see amIServant.h), on GNU libmicrohttpd with GnuTLS.
//
// Every request path is read as it came off the wire (libmicrohttpd's
// unescaping is turned off) and must be exactly /FOLDER/FILE of a file the
// file service shares; the file is opened only then, read with pread into
// the response's one buffer block by block, and counted on its shared-file
// object (one request, and the bytes handed out for sending). A multi-range
// request is answered with the whole file.
class amServant final : public amIServant {
 public:
  NS_DECL_ISUPPORTS

  amServant();

  nsresult Start() override;
  nsresult Stop() override;
  nsresult GetRunning(bool* running) override;
  nsresult GetPort(PRUint16* port) override;
  nsresult SetLimits(PRUint32 maxConnections, PRUint32 maxPerClient, PRUint32 idleTimeoutMs,
                     PRUint32 headerTimeoutMs) override;

  // Starts on an explicit address (port 0: any free one) and key pair,
  // serving what `files` shares; Start reads these from the preferences,
  // the profile and the file service. Same failures as Start.
  nsresult StartWith(const amServantEndpoint& listen, const amServantKeyPair& keyPair,
                     amIFileService* files);
  // Takes effect at the next start. NS_ERROR_ALREADY_INITIALIZED while running.
  nsresult SetTuning(const amServantTuning& tuning);

 private:
  ~amServant() override;

  struct Limits {
    unsigned mMaxConnections = 256;
    unsigned mMaxPerClient = 32;
    unsigned mIdleTimeoutMs = 30000;
    unsigned mHeaderTimeoutMs = 10000;
  };
  Limits mLimits;                            // for the next start
  amServantTuning mTuning;                   // for the next start
  std::unique_ptr<amServantDaemon> mDaemon;  // while running
};

// Constructor of the service (class ID AM_SERVANT_CID).
nsresult amServant_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
