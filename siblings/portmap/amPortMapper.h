#ifndef AM_PORT_MAPPER_H
#define AM_PORT_MAPPER_H

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/portmap/amIPortMapper.h"
#include "siblings/portmap/internal/amGatewayProtocol.h"

// How often the mapper asks the gateway.
struct amPortMapTiming {
  // The lease asked for; renewed when half of the granted lease is over (a
  // lease without end is asked for again after half of this, which brings
  // back a mapping that a restarted router forgot).
  std::chrono::seconds mLease{3600};
  // After an attempt that mapped nothing: a gateway may come, or let us in.
  std::chrono::seconds mRetry{300};
  // A mapping is asked again at least this often, whatever its lease: the
  // answer carries the gateway's outside address, and slips handed out
  // reach the servant only through an address that is current (a renumbered
  // router would otherwise be noticed only at the lease's half, 30 minutes).
  std::chrono::seconds mCheck{300};
  // How long Stop waits for the worker. libminiupnpc reads a gateway's HTTP
  // answers with a time limit per read only, so a gateway that trickles its
  // description holds the worker for as long as it likes; past this the
  // worker is left to finish alone and nothing it learns is told.
  std::chrono::milliseconds mStopWait{5000};
};

// The port mapper (see amIPortMapper.h). The component reads
// DOVRANE_TEST_PORTMAP_LEASE=SECONDS, a test hook that sets both the lease
// and the retry time, so tests see a renewal within seconds.
class amPortMapper final : public amIPortMapper {
 public:
  NS_DECL_ISUPPORTS

  using ProtocolFactory = std::function<std::vector<std::unique_ptr<amGatewayProtocol>>()>;

  amPortMapper();
  // With other back-ends and timing (tests); `protocols` is called on the
  // main thread at each Start.
  amPortMapper(ProtocolFactory protocols, amPortMapTiming timing);

  nsresult Start(PRUint16 port, const nsACString& internalAddress,
                 amIPortMapListener* listener) override;
  nsresult Stop() override;

  // The global IPv6 address to open a pinhole for, from this machine's
  // interfaces; empty when it has none.
  static std::string GlobalIPv6Address();

  struct Shared;

 private:
  ~amPortMapper() override;

  ProtocolFactory mProtocols;
  amPortMapTiming mTiming;
  std::shared_ptr<Shared> mShared;  // with the worker, while mapping
  std::thread mWorker;              // while mapping; left alone when it outstays Stop
};

nsresult amPortMapper_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
