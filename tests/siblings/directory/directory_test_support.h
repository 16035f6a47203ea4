#ifndef DIRECTORY_TEST_SUPPORT_H
#define DIRECTORY_TEST_SUPPORT_H

#include <string>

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

#endif
