// Stores hostile servant records in a directory, for the reach test: under
// the location of the servant whose profile is named, sealed with its seal
// key, records that all name ADDRESS:PORT but that no recipient may
// believe: signed by another key, with a broken signature, lapsed, and a
// value of junk larger than any record.
//
//   reach_hostile_records PROFILE OTHER_PROFILE BOOTSTRAP_HOST BOOTSTRAP_PORT ADDRESS PORT
//
// Exits 0 once a node took every value, 1 otherwise (within 20 seconds).
#include <opendht.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordSeal.h"
#include "siblings/locator/amServantKeyPair.h"

namespace {

amServantRecord Signed(const amServantKeyPair& key, std::uint64_t sequence,
                       std::uint64_t validUntil, const amRecordEndpoint& endpoint) {
  amServantRecord record;
  record.mSequence = sequence;
  record.mValidUntil = validUntil;
  record.mEndpoints = {endpoint};
  amSignServantRecord(key.mKeyPem, record);
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s PROFILE OTHER_PROFILE HOST PORT ADDRESS PORT\n", argv[0]);
    return 2;
  }
  amServantKeyPair key, other;
  amRecordEndpoint endpoint;
  if (NS_FAILED(amLoadServantKeyPair(argv[1], key)) ||
      NS_FAILED(amLoadServantKeyPair(argv[2], other)) ||
      !amMakeRecordEndpoint(argv[5], static_cast<std::uint16_t>(std::stoi(argv[6])), endpoint)) {
    std::fprintf(stderr, "hostile records: bad profile or endpoint\n");
    return 2;
  }
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const amDirectoryKeys keys = amDeriveDirectoryKeys(key.mKeyDigest);
  const auto seal = [&keys](const amServantRecord& record) {
    return amSealServantRecord(amEncodeServantRecord(record), keys);
  };
  amServantRecord broken = Signed(key, now * 1000 + 2, now + 3600, endpoint);
  broken.mSignature[broken.mSignature.size() / 2] ^= 0x20;
  const std::vector<std::string> values = {
      seal(Signed(other, now * 1000 + 1, now + 3600, endpoint)),
      seal(broken),
      seal(Signed(key, now * 1000 + 3, now - 60, endpoint)),
      std::string(kMaxSealedRecordSize * 16, '\x5a'),
  };

  dht::DhtRunner runner;
  dht::DhtRunner::Config config;
  config.threaded = true;
  config.peer_discovery = false;
  config.peer_publish = false;
  runner.run(0, config);
  runner.bootstrap(argv[3], argv[4]);
  const dht::InfoHash location(keys.mLocation.data(), keys.mLocation.size());
  bool all = true;
  std::uint64_t id = 1;
  for (const std::string& bytes : values) {
    auto value = std::make_shared<dht::Value>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
    value->id = id++;
    auto stored = std::make_shared<std::promise<bool>>();
    std::future<bool> done = stored->get_future();
    runner.put(location, value, [stored](bool ok) { stored->set_value(ok); });
    all = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready && done.get() && all;
  }
  runner.shutdown({}, true);
  runner.join();
  std::printf("hostile records: %s\n", all ? "stored" : "not all stored");
  return all ? 0 : 1;
}
