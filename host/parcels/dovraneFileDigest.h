#ifndef DOVRANE_FILE_DIGEST_H
#define DOVRANE_FILE_DIGEST_H

#include <cstdint>
#include <functional>
#include <string>

// The SHA-256 of a received archive, in the stub's fingerprint form
// ("sha256:" and 64 lower-case hex digits), through GnuTLS's hash (which
// uses the processor's SHA instructions where there are some). Blocking;
// any thread.

// Called after the first block, then at most ten times a second, and at the
// end, with the bytes hashed and the file's size; answering false stops the
// hashing (the result is then a failure).
using DovraneDigestProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Hashes the whole file at `path`. False with a one-line `error` when it
// cannot be read (or `progress` stopped it).
bool DovraneHashFile(const std::string& path, std::string& fingerprint, std::string& error,
                     const DovraneDigestProgress& progress = {});

// The fingerprint form of a SHA-256 digest's 32 bytes.
std::string DovraneSha256Fingerprint(const unsigned char* digest);

// Whether two fingerprints name the same digest (the hex digits in either
// case).
bool DovraneSameFingerprint(const std::string& left, const std::string& right);

#endif
