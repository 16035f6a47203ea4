#ifndef AM_SERVANT_KEY_PAIR_H
#define AM_SERVANT_KEY_PAIR_H

#include <array>
#include <cstdint>
#include <string>

#include "platform/xpcom/nsError.h"

// The file in the profile folder that holds the servant's key pair: the
// private key (PKCS #8) and its self-signed certificate, both PEM, readable
// by the owner only.
inline constexpr char kServantKeyFileName[] = "servant-key.pem";

// The profile's TLS identity: an ECDSA P-256 key and a self-signed
// certificate for it. Only the key's digest leaves the profile (in the
// servant id); no certificate authority vouches for it.
struct amServantKeyPair {
  amServantKeyPair() = default;
  amServantKeyPair(const amServantKeyPair&) = delete;
  amServantKeyPair& operator=(const amServantKeyPair&) = delete;
  // The private key's text is wiped before its memory is freed.
  ~amServantKeyPair();

  std::string mCertificatePem;                // the certificate, public
  std::string mKeyPem;                        // the private key: never logged or printed
  std::array<std::uint8_t, 32> mKeyDigest{};  // SHA-256 of the DER SubjectPublicKeyInfo
};

// Reads the key pair from `profileDir`/servant-key.pem, or makes one and
// writes it there (atomically, mode 0600) when the file does not exist. A
// file that holds a key but a missing or unmatched certificate gets a new
// certificate for the same key, so the digest and every id made from it stay
// valid. Main thread (the profile's files are only touched there).
//   NS_ERROR_FILE_CORRUPTED  the file exists but holds no usable private key;
//                            it is left as it is
//   NS_ERROR_FAILURE         GnuTLS cannot make a key or certificate
//   other                    the file could not be read or written
nsresult amLoadServantKeyPair(const std::string& profileDir, amServantKeyPair& keyPair);

#endif
