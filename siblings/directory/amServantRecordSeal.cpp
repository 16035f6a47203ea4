/*
 * Derives a record's location and seal key from the fingerprint, signs and verifies records, and
 * seals and opens their encoded form. A publisher signs first, then encodes, then seals; a reader
 * opens, decodes and then verifies. The seal shows that the writer knew the fingerprint, while the
 * signature shows that the holder of the private key made the record, so a reader needs both.
 * GnuTLS handles sit in unique_ptr owners, which lets every early return release them.
 */
#include "siblings/directory/amServantRecordSeal.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace {

// Both labels are hashed into the derived keys, so publisher and reader must use the same text:
// changing one moves every record or makes existing seals unreadable.
constexpr char kLocationLabel[] = "dovrane directory location v1";
constexpr char kSealLabel[] = "dovrane directory seal v1";

// The GnuTLS handle types are themselves pointers, while unique_ptr wants the type pointed to,
// hence remove_pointer_t here and in the aliases below.
struct PrivKeyDeleter {
  void operator()(std::remove_pointer_t<gnutls_privkey_t>* key) const {
    gnutls_privkey_deinit(key);
  }
};
struct PubKeyDeleter {
  void operator()(std::remove_pointer_t<gnutls_pubkey_t>* key) const { gnutls_pubkey_deinit(key); }
};
struct AeadDeleter {
  void operator()(std::remove_pointer_t<gnutls_aead_cipher_hd_t>* handle) const {
    gnutls_aead_cipher_deinit(handle);
  }
};
using PrivKey = std::unique_ptr<std::remove_pointer_t<gnutls_privkey_t>, PrivKeyDeleter>;
using PubKey = std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, PubKeyDeleter>;
using Aead = std::unique_ptr<std::remove_pointer_t<gnutls_aead_cipher_hd_t>, AeadDeleter>;

// SHA-256 of the label (with its zero byte) and the fingerprint.
std::array<std::uint8_t, 32> LabelledDigest(const char* label, std::size_t labelSize,
                                            const amKeyFingerprint& fingerprint) {
  // The explicit size keeps the zero byte that sizeof counted at the call; building from the bare
  // pointer would stop before it and give another digest.
  std::string input(label, labelSize);
  input.append(reinterpret_cast<const char*>(fingerprint.data()), fingerprint.size());
  std::array<std::uint8_t, 32> digest{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, input.data(), input.size(), digest.data());
  return digest;
}

// Null when GnuTLS refuses the cipher; sealing then returns an empty string and opening returns
// nothing.
Aead OpenCipher(const amDirectoryKeys& keys) {
  gnutls_datum_t key{const_cast<unsigned char*>(keys.mSealKey.data()),
                     static_cast<unsigned>(keys.mSealKey.size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  if (gnutls_aead_cipher_init(&handle, GNUTLS_CIPHER_AES_256_GCM, &key) < 0) return nullptr;
  return Aead(handle);
}

// One version byte and the 20 location bytes, 21 in all. The location is authenticated without
// being part of the sealed value, so a value copied to another location fails its tag check there.
// Sealing and opening must build these bytes identically.
std::string AdditionalData(const amDirectoryKeys& keys) {
  std::string data(1, static_cast<char>(kSealVersion));
  data.append(reinterpret_cast<const char*>(keys.mLocation.data()), keys.mLocation.size());
  return data;
}

}  // namespace

amDirectoryKeys amDeriveDirectoryKeys(const amKeyFingerprint& fingerprint) {
  amDirectoryKeys keys;
  const auto location = LabelledDigest(kLocationLabel, sizeof kLocationLabel, fingerprint);
  // Copies the first 20 of the digest's 32 bytes, the size of mLocation.
  std::memcpy(keys.mLocation.data(), location.data(), keys.mLocation.size());
  keys.mSealKey = LabelledDigest(kSealLabel, sizeof kSealLabel, fingerprint);
  return keys;
}

// The sequence, validity and endpoints must be final before this call, since the signature covers
// them and a later change breaks it. On failure the record may already hold the new public key
// beside its old signature.
nsresult amSignServantRecord(const std::string& privateKeyPem, amServantRecord& record) {
  gnutls_privkey_t privRaw = nullptr;
  if (gnutls_privkey_init(&privRaw) < 0) return NS_ERROR_FAILURE;
  // Owned from here on, so the returns below free the key.
  PrivKey priv(privRaw);
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(privateKeyPem.data())),
                     static_cast<unsigned>(privateKeyPem.size())};
  if (gnutls_privkey_import_x509_raw(priv.get(), &pem, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
    return NS_ERROR_FAILURE;
  }
  gnutls_pubkey_t pubRaw = nullptr;
  if (gnutls_pubkey_init(&pubRaw) < 0) return NS_ERROR_FAILURE;
  PubKey pub(pubRaw);
  if (gnutls_pubkey_import_privkey(pub.get(), priv.get(), GNUTLS_KEY_DIGITAL_SIGNATURE, 0) < 0) {
    return NS_ERROR_FAILURE;
  }
  gnutls_datum_t der{nullptr, 0};
  if (gnutls_pubkey_export2(pub.get(), GNUTLS_X509_FMT_DER, &der) < 0) return NS_ERROR_FAILURE;
  // The key goes in before the signed bytes are built: they include it, and an empty key would
  // make them empty. GnuTLS allocated the buffer, so it is copied and then released with
  // gnutls_free.
  record.mPublicKey.assign(reinterpret_cast<const char*>(der.data), der.size);
  gnutls_free(der.data);

  const std::string signedBytes = amRecordSignedBytes(record);
  if (signedBytes.empty()) return NS_ERROR_INVALID_ARG;
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(signedBytes.data())),
                      static_cast<unsigned>(signedBytes.size())};
  gnutls_datum_t signature{nullptr, 0};
  if (gnutls_privkey_sign_data2(priv.get(), GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature) < 0) {
    return NS_ERROR_FAILURE;
  }
  record.mSignature.assign(reinterpret_cast<const char*>(signature.data), signature.size);
  gnutls_free(signature.data);
  return NS_OK;
}

bool amVerifyServantRecord(const amServantRecord& record, const amKeyFingerprint& fingerprint) {
  amKeyFingerprint digest{};
  // The record brings its own key, so a valid signature alone proves nothing about whose record it
  // is; this comparison ties the key to the servant looked for. It also drops foreign keys before
  // the costlier import and signature check.
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, record.mPublicKey.data(), record.mPublicKey.size(),
                       digest.data()) < 0 ||
      gnutls_memcmp(digest.data(), fingerprint.data(), digest.size()) != 0) {
    return false;
  }
  const std::string signedBytes = amRecordSignedBytes(record);
  // Empty signed bytes mean that a field is out of bounds, so there is nothing a signature could
  // cover.
  if (signedBytes.empty() || record.mSignature.empty()) return false;
  gnutls_pubkey_t pubRaw = nullptr;
  if (gnutls_pubkey_init(&pubRaw) < 0) return false;
  PubKey pub(pubRaw);
  gnutls_datum_t der{reinterpret_cast<unsigned char*>(const_cast<char*>(record.mPublicKey.data())),
                     static_cast<unsigned>(record.mPublicKey.size())};
  if (gnutls_pubkey_import(pub.get(), &der, GNUTLS_X509_FMT_DER) < 0) return false;
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(signedBytes.data())),
                      static_cast<unsigned>(signedBytes.size())};
  gnutls_datum_t signature{
      reinterpret_cast<unsigned char*>(const_cast<char*>(record.mSignature.data())),
      static_cast<unsigned>(record.mSignature.size())};
  // GnuTLS answers a signature that does not match with a negative code, so zero or more means it
  // holds. The algorithm is fixed here, the same one that signing uses.
  return gnutls_pubkey_verify_data2(pub.get(), GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature) >= 0;
}

std::string amSealServantRecord(std::string_view record, const amDirectoryKeys& keys) {
  if (record.empty() || record.size() > kMaxRecordSize) return {};
  Aead cipher = OpenCipher(keys);
  if (!cipher) return {};
  // For a record of 194 bytes this is 1 + 12 + 194 + 16 = 223.
  std::string sealed(1 + kSealNonceSize + record.size() + kSealTagSize, '\0');
  sealed[0] = static_cast<char>(kSealVersion);
  // The seal key stays the same for a fingerprint, and GCM loses its protection when a nonce
  // repeats under one key, so each seal draws a new one.
  if (gnutls_rnd(GNUTLS_RND_NONCE, &sealed[1], kSealNonceSize) < 0) return {};
  const std::string additional = AdditionalData(keys);
  // Goes in as the room after the nonce and comes back as the bytes written: 210 for a 194-byte
  // record, ciphertext and tag together.
  std::size_t outSize = sealed.size() - 1 - kSealNonceSize;
  if (gnutls_aead_cipher_encrypt(cipher.get(), &sealed[1], kSealNonceSize, additional.data(),
                                 additional.size(), kSealTagSize, record.data(), record.size(),
                                 &sealed[1 + kSealNonceSize], &outSize) < 0 ||
      outSize != record.size() + kSealTagSize) {
    return {};
  }
  return sealed;
}

std::optional<std::string> amOpenServantRecord(std::string_view sealed,
                                               const amDirectoryKeys& keys) {
  // Version, nonce and tag alone make 29 bytes, so at least 30 are needed for a record of one
  // byte. This check also keeps the subtractions below from wrapping.
  if (sealed.size() <= 1 + kSealNonceSize + kSealTagSize || sealed.size() > kMaxSealedRecordSize ||
      static_cast<std::uint8_t>(sealed[0]) != kSealVersion) {
    return std::nullopt;
  }
  Aead cipher = OpenCipher(keys);
  if (!cipher) return std::nullopt;
  const std::string additional = AdditionalData(keys);
  const std::size_t cipherSize = sealed.size() - 1 - kSealNonceSize;
  // Undoes the sizes of sealing: 223 sealed bytes leave 210 of ciphertext and tag, and so a record
  // of 194.
  std::string record(cipherSize - kSealTagSize, '\0');
  std::size_t outSize = record.size();
  // Decryption fails when the tag does not match, and the buffer is then dropped, so no
  // unauthenticated bytes reach the caller.
  if (gnutls_aead_cipher_decrypt(cipher.get(), sealed.data() + 1, kSealNonceSize, additional.data(),
                                 additional.size(), kSealTagSize,
                                 sealed.data() + 1 + kSealNonceSize, cipherSize, record.data(),
                                 &outSize) < 0 ||
      outSize != record.size()) {
    return std::nullopt;
  }
  return record;
}
