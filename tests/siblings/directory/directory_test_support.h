#ifndef DIRECTORY_TEST_SUPPORT_H
#define DIRECTORY_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "siblings/directory/amDirectoryNode.h"
#include "tests/loopback_port.h"

#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordSeal.h"
#include "siblings/locator/amServantKeyPair.h"

// A record of `keyPair`'s servant with the given endpoints, signed.
inline amServantRecord SignedRecord(const amServantKeyPair& keyPair, std::uint64_t sequence,
                                    std::uint64_t validUntil,
                                    const std::vector<amRecordEndpoint>& endpoints) {
  amServantRecord record;
  record.mSequence = sequence;
  record.mValidUntil = validUntil;
  record.mEndpoints = endpoints;
  amSignServantRecord(keyPair.mKeyPem, record);
  return record;
}

inline amRecordEndpoint Endpoint(const char* address, std::uint16_t port) {
  amRecordEndpoint endpoint;
  amMakeRecordEndpoint(address, port, endpoint);
  return endpoint;
}

// The record sealed for `fingerprint`'s location.
inline std::string Sealed(const amServantRecord& record, const amKeyFingerprint& fingerprint) {
  return amSealServantRecord(amEncodeServantRecord(record), amDeriveDirectoryKeys(fingerprint));
}

extern char** environ;

inline std::uint16_t FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }

// Every node of these tests: loopback only, and bootstrapped from the
// test's own bootstrap node, never from anything else.
inline amDirectoryNodeOptions LoopbackNode(std::uint16_t bootstrapPort) {
  amDirectoryNodeOptions options;
  options.mBind4 = "127.0.0.1";
  options.mBind6.clear();
  if (bootstrapPort) options.mBootstrap = {"127.0.0.1:" + std::to_string(bootstrapPort)};
  return options;
}

// Debian's dhtnode as the network's bootstrap node, without a bootstrap of
// its own (so it contacts nobody); where it is not installed, a node of
// ours on loopback stands in.
class BootstrapNode {
 public:
  ~BootstrapNode() {
    if (mPid > 0) {
      // It keeps nothing worth a clean exit, and takes seconds over one.
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
    }
  }
  bool Start() {
    mPort = FreeUdpPort();
    if (mPort == 0) return false;
    const std::string port = std::to_string(mPort);
    for (const char* program : {"/usr/bin/dhtnode"}) {
      if (::access(program, X_OK) != 0) continue;
      char* argv[] = {const_cast<char*>(program), const_cast<char*>("-s"), const_cast<char*>("-p"),
                      const_cast<char*>(port.c_str()), nullptr};
      if (::posix_spawn(&mPid, program, nullptr, nullptr, argv, environ) == 0) {
        mDhtnode = true;
        return true;
      }
    }
    return NS_SUCCEEDED(mOwn.Start(LoopbackNode(0)));
  }
  std::uint16_t Port() const { return mDhtnode ? mPort : mOwn.Port(); }
  bool IsDhtnode() const { return mDhtnode; }

 private:
  pid_t mPid = -1;
  bool mDhtnode = false;
  std::uint16_t mPort = 0;
  amDirectoryNode mOwn;
};

#endif
