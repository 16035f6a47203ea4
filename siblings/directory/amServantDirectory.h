#ifndef AM_SERVANT_DIRECTORY_H
#define AM_SERVANT_DIRECTORY_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/threads/nsITimer.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/directory/amDirectoryBootstrap.h"
#include "siblings/directory/amDirectoryNode.h"
#include "siblings/directory/amIServantDirectory.h"
#include "siblings/locator/amServantKeyPair.h"

class amDirectoryLookup;

// How long a published record holds, and how often it is signed anew before
// that (and the DHT's own 10-minute lifetime of values is renewed by the node
// in between). A copy replayed by anyone stops counting an hour after it was
// signed.
inline constexpr std::uint64_t kRecordLifetimeSeconds = 3600;
inline constexpr std::uint32_t kRepublishIntervalMs = 20 * 60 * 1000;
// How often the servant's own endpoint is read again while nobody set the
// endpoints: the default route's address can change under a running serve,
// and a record that keeps the old one is what the directory exists to avoid.
// Reading it costs two small files of /proc.
inline constexpr std::uint32_t kEndpointCheckIntervalMs = 30 * 1000;
// The longest a lookup waits, unless its caller says otherwise, and how long
// it waits on for a newer record once it holds a valid one.
inline constexpr std::uint32_t kDefaultLookupTimeoutMs = 10000;
inline constexpr std::uint32_t kLookupGraceMs = 1500;

class amServantDirectory final : public amIServantDirectory {
 public:
  NS_DECL_ISUPPORTS

  nsresult Start(bool publish) override;
  nsresult Stop() override;
  nsresult GetRunning(bool* running) override;
  nsresult GetPort(PRUint16* port) override;
  nsresult SetEndpoints(const std::vector<amRecordEndpoint>& endpoints) override;
  nsresult FollowServant() override;
  nsresult Lookup(const amKeyFingerprint& fingerprint, PRUint32 timeoutMs,
                  amIDirectoryLookupListener* listener, nsIEventQueue* queue,
                  amIServantLookup** lookup) override;

  // Test and bench hooks.
  amDirectoryNode& Node() { return mNode; }
  std::uint64_t Sequence() const { return mSequence; }
  // Starts on explicit options instead of the preferences, publishing with
  // the key pair of `profileDir` when `publish`.
  nsresult StartWith(const amDirectoryNodeOptions& options, bool publish,
                     const std::string& profileDir);
  // Signs and publishes the record now. `done` hears whether a node took it.
  nsresult Publish(std::function<void(bool)> done = {});

  void LookupEnded(amDirectoryLookup* lookup);

 private:
  ~amServantDirectory() override;

  amDirectoryNode mNode;
  bool mPublishing = false;
  amServantKeyPair mKeyPair;                 // the servant's, while publishing
  std::vector<amRecordEndpoint> mEndpoints;  // what the record says
  bool mEndpointsFromServant = false;        // mEndpoints is the servant's announced one
  std::uint64_t mSequence = 0;               // of the last record published
  std::optional<std::uint64_t> mValueId;     // the DHT value it went out as
  nsCOMPtr<nsITimer> mRepublish;             // re-signs before the record lapses
  nsCOMPtr<nsITimer> mEndpointCheck;         // follows the servant's endpoint
  std::set<amDirectoryLookup*> mLookups;     // under way; each holds a reference
};

nsresult amServantDirectory_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
