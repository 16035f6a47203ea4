/*
 * Loads the profile's key pair from its PEM file, or makes and stores a new pair when there is no
 * such file. The private key is what counts: the digest is computed from the key's own public
 * half, and a certificate is kept only if it carries that same public key, otherwise a new one is
 * built around the key. The PEM texts handed out are exported from parsed or generated GnuTLS
 * objects, not copied from the file. Those objects and their buffers sit in owning pointers, so an
 * early return releases them.
 */
#include "siblings/locator/amServantKeyPair.h"

#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>

#include "platform/io/nsAtomicFile.h"
#include "siblings/locator/amServantLog.h"

namespace {

// Read and write for the owner and nothing for anybody else, both when the file is written and
// when an existing one is narrowed.
constexpr std::uint32_t kKeyFileMode = 0600;
constexpr char kCommonName[] = "dovrane servant";
// The certificate only carries the key; nobody checks its dates, since the
// peer pins the key itself. A long validity keeps strict clients quiet.
constexpr std::time_t kValiditySeconds = 100LL * 366 * 24 * 3600;

// Frees the buffer that GnuTLS allocated as well as the struct around it. The bytes are zeroed
// first because exported private keys pass through this type; gnutls_memset is used since a
// compiler may drop a plain memset just before a free.
struct DatumDeleter {
  void operator()(gnutls_datum_t* datum) const {
    if (datum->data) {
      gnutls_memset(datum->data, 0, datum->size);
      gnutls_free(datum->data);
    }
    delete datum;
  }
};
using Datum = std::unique_ptr<gnutls_datum_t, DatumDeleter>;
// Starts with a null buffer, so the deleter has nothing to release when an export fails before
// filling it.
Datum NewDatum() { return Datum(new gnutls_datum_t{nullptr, 0}); }

// GnuTLS handle types are themselves pointers to opaque structs, so the deleters and the
// unique_ptr aliases strip one pointer level.
struct PrivKeyDeleter {
  void operator()(std::remove_pointer_t<gnutls_x509_privkey_t>* key) const {
    gnutls_x509_privkey_deinit(key);
  }
};
struct CrtDeleter {
  void operator()(std::remove_pointer_t<gnutls_x509_crt_t>* crt) const {
    gnutls_x509_crt_deinit(crt);
  }
};
struct PubKeyDeleter {
  void operator()(std::remove_pointer_t<gnutls_pubkey_t>* key) const { gnutls_pubkey_deinit(key); }
};
struct AbstractKeyDeleter {
  void operator()(std::remove_pointer_t<gnutls_privkey_t>* key) const {
    gnutls_privkey_deinit(key);
  }
};
using PrivKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, PrivKeyDeleter>;
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;
using PubKey = std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, PubKeyDeleter>;
using AbstractKey = std::unique_ptr<std::remove_pointer_t<gnutls_privkey_t>, AbstractKeyDeleter>;

// clear() alone only resets the length and would leave the old characters in the buffer.
void Wipe(std::string& text) {
  if (!text.empty()) gnutls_memset(text.data(), 0, text.size());
  text.clear();
}

// Copies by length, because DER may contain zero bytes and would be cut short as a C string.
std::string DatumText(const gnutls_datum_t& datum) {
  return std::string(reinterpret_cast<const char*>(datum.data), datum.size);
}

// The DER SubjectPublicKeyInfo of a public key.
bool SpkiOf(gnutls_pubkey_t pubkey, std::string& spki) {
  Datum der = NewDatum();
  if (gnutls_pubkey_export2(pubkey, GNUTLS_X509_FMT_DER, der.get()) < 0) return false;
  spki = DatumText(*der);
  return true;
}

// Goes from the X.509 key to an abstract private key, then to its public key, then to DER. The
// result can be compared byte for byte with what SpkiOfCertificate returns.
bool SpkiOfKey(gnutls_x509_privkey_t key, std::string& spki) {
  gnutls_privkey_t abstractRaw = nullptr;
  gnutls_pubkey_t pubRaw = nullptr;
  if (gnutls_privkey_init(&abstractRaw) < 0) return false;
  AbstractKey abstractKey(abstractRaw);
  // With flags 0 the abstract key borrows `key` without taking it over, so `key` must outlive it.
  if (gnutls_privkey_import_x509(abstractRaw, key, 0) < 0) return false;
  if (gnutls_pubkey_init(&pubRaw) < 0) return false;
  PubKey pub(pubRaw);
  if (gnutls_pubkey_import_privkey(pubRaw, abstractRaw, GNUTLS_KEY_DIGITAL_SIGNATURE, 0) < 0) {
    return false;
  }
  return SpkiOf(pubRaw, spki);
}

bool SpkiOfCertificate(gnutls_x509_crt_t crt, std::string& spki) {
  gnutls_pubkey_t pubRaw = nullptr;
  if (gnutls_pubkey_init(&pubRaw) < 0) return false;
  PubKey pub(pubRaw);
  if (gnutls_pubkey_import_x509(pubRaw, crt, 0) < 0) return false;
  return SpkiOf(pubRaw, spki);
}

// GNUTLS_CURVE_TO_BITS packs the curve into the argument that otherwise carries a size in bits.
// Returns null on failure.
PrivKey GenerateKey() {
  gnutls_x509_privkey_t raw = nullptr;
  if (gnutls_x509_privkey_init(&raw) < 0) return nullptr;
  PrivKey key(raw);
  if (gnutls_x509_privkey_generate(raw, GNUTLS_PK_ECDSA,
                                   GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0) {
    return nullptr;
  }
  return key;
}

// A self-signed certificate for `key`, in PEM.
bool MakeCertificate(gnutls_x509_privkey_t key, std::string& pem) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return false;
  Crt crt(raw);
  unsigned char serial[16];
  if (gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial) < 0) return false;
  // DER takes a set top bit as a minus sign; a first byte of 0x9c, for example, becomes 0x1c.
  serial[0] &= 0x7f;  // a positive INTEGER
  std::time_t now = std::time(nullptr);
  // Version 3 is what permits the two extensions set below. Activation lies a day back, so a peer
  // whose clock runs behind still finds the certificate valid. Signing must stay last, as the
  // signature covers the fields set before it; passing the certificate as its own issuer makes it
  // self-signed.
  if (gnutls_x509_crt_set_version(raw, 3) < 0 ||
      gnutls_x509_crt_set_serial(raw, serial, sizeof serial) < 0 ||
      gnutls_x509_crt_set_activation_time(raw, now - 24 * 3600) < 0 ||
      gnutls_x509_crt_set_expiration_time(raw, now + kValiditySeconds) < 0 ||
      gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, kCommonName,
                                    sizeof kCommonName - 1) < 0 ||
      gnutls_x509_crt_set_key(raw, key) < 0 ||
      gnutls_x509_crt_set_basic_constraints(raw, 0, -1) < 0 ||
      gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_DIGITAL_SIGNATURE) < 0 ||
      gnutls_x509_crt_sign2(raw, raw, key, GNUTLS_DIG_SHA256, 0) < 0) {
    return false;
  }
  Datum out = NewDatum();
  if (gnutls_x509_crt_export2(raw, GNUTLS_X509_FMT_PEM, out.get()) < 0) return false;
  pem = DatumText(*out);
  return true;
}

// The key is exported without a password, so the file's mode is what protects it on disk.
bool ExportKey(gnutls_x509_privkey_t key, std::string& pem) {
  Datum out = NewDatum();
  if (gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN,
                                        out.get()) < 0) {
    return false;
  }
  pem = DatumText(*out);
  return true;
}

// Only ENOENT may become NS_ERROR_FILE_NOT_FOUND: amLoadServantKeyPair answers that code by making
// a new key, which would replace the profile's identity if another error were mapped to it.
nsresult ErrnoResult(int error) {
  switch (error) {
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case ENOSPC:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    default:
      return NS_ERROR_FAILURE;
  }
}

// Reads the whole file; a file that others may read is narrowed to its
// owner first, since it holds a private key.
nsresult ReadKeyFile(const std::string& path, std::string& contents) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ErrnoResult(errno);
  struct stat info {};
  // 077 picks the group and other bits: mode 0644 leaves 044 and is narrowed, 0600 leaves 0 and is
  // not touched. Working on the descriptor ensures that the file checked is the file read.
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
    PR_LOG(amServantLog(), PR_LOG_WARNING,
           ("servant key file %s was readable by others; narrowed "
            "to its owner",
            path.c_str()));
    ::fchmod(fd, kKeyFileMode);
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; try again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved at once, because close() may overwrite errno.
      int error = errno;
      ::close(fd);
      gnutls_memset(buffer, 0, sizeof buffer);
      return ErrnoResult(error);
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  // The stack buffer has held private key text.
  gnutls_memset(buffer, 0, sizeof buffer);
  ::close(fd);
  return NS_OK;
}

// Both PEM blocks go into one text, which the loader later hands to the key import and the
// certificate import alike.
nsresult WriteKeyFile(const std::string& path, const amServantKeyPair& keyPair) {
  std::string contents = keyPair.mKeyPem + keyPair.mCertificatePem;
  // Owner-only even over an older key file that was not.
  nsresult rv = NS_WriteFileAtomically(path, contents, kKeyFileMode, nullptr,
                                       NS_ATOMIC_WRITE_EXACT_MODE);
  Wipe(contents);
  return rv;
}

// A SHA-256 hash is 32 bytes, exactly the size of the array it is written to.
bool DigestOf(const std::string& spki, std::array<std::uint8_t, 32>& digest) {
  return gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data(), spki.size(), digest.data()) == 0;
}

// Fills all of `keyPair` before touching the disk, so after a failed write the fields are set
// although an error is returned; callers must go by the result.
nsresult CreateKeyPair(const std::string& path, amServantKeyPair& keyPair) {
  PrivKey key = GenerateKey();
  std::string spki;
  if (!key || !ExportKey(key.get(), keyPair.mKeyPem) ||
      !MakeCertificate(key.get(), keyPair.mCertificatePem) || !SpkiOfKey(key.get(), spki) ||
      !DigestOf(spki, keyPair.mKeyDigest)) {
    return NS_ERROR_FAILURE;
  }
  nsresult rv = WriteKeyFile(path, keyPair);
  if (NS_SUCCEEDED(rv)) {
    PR_LOG(amServantLog(), PR_LOG_DEBUG, ("made the servant key pair %s", path.c_str()));
  }
  return rv;
}

}  // namespace

amServantKeyPair::~amServantKeyPair() { Wipe(mKeyPem); }

nsresult amLoadServantKeyPair(const std::string& profileDir, amServantKeyPair& keyPair) {
  std::string path = profileDir + "/" + kServantKeyFileName;
  std::string contents;
  nsresult rv = ReadKeyFile(path, contents);
  // A file that exists but cannot be read gives its error instead of a new key, since a new key
  // would change the digest and so invalidate ids already handed out.
  if (rv == NS_ERROR_FILE_NOT_FOUND) return CreateKeyPair(path, keyPair);
  if (NS_FAILED(rv)) return rv;

  // Only points into `contents`, which must therefore stay intact until both imports below are
  // done.
  gnutls_datum_t text{reinterpret_cast<unsigned char*>(contents.data()),
                      static_cast<unsigned int>(contents.size())};
  gnutls_x509_privkey_t keyRaw = nullptr;
  if (gnutls_x509_privkey_init(&keyRaw) < 0) {
    Wipe(contents);
    return NS_ERROR_FAILURE;
  }
  PrivKey key(keyRaw);
  int imported = gnutls_x509_privkey_import(keyRaw, &text, GNUTLS_X509_FMT_PEM);
  std::string keySpki;
  if (imported < 0 || !SpkiOfKey(keyRaw, keySpki) || !ExportKey(keyRaw, keyPair.mKeyPem)) {
    Wipe(contents);
    PR_LOG(amServantLog(), PR_LOG_ERROR, ("%s holds no usable private key", path.c_str()));
    return NS_ERROR_FILE_CORRUPTED;
  }

  gnutls_x509_crt_t crtRaw = nullptr;
  // Stays false if the certificate is absent, unreadable or made for another key. None of these is
  // an error; they lead to the remake at the end.
  bool certificateOk = false;
  if (gnutls_x509_crt_init(&crtRaw) >= 0) {
    Crt crt(crtRaw);
    std::string certificateSpki;
    Datum pem = NewDatum();
    // Equal DER public keys show that the certificate belongs to this key. Any certificate that
    // passes is kept, whatever its dates or name.
    certificateOk = gnutls_x509_crt_import(crtRaw, &text, GNUTLS_X509_FMT_PEM) >= 0 &&
                    SpkiOfCertificate(crtRaw, certificateSpki) && certificateSpki == keySpki &&
                    gnutls_x509_crt_export2(crtRaw, GNUTLS_X509_FMT_PEM, pem.get()) >= 0;
    if (certificateOk) keyPair.mCertificatePem = DatumText(*pem);
  }
  Wipe(contents);
  // Computed before the paths part, so a kept and a remade certificate both come with the digest.
  if (!DigestOf(keySpki, keyPair.mKeyDigest)) return NS_ERROR_FAILURE;
  if (certificateOk) return NS_OK;

  // The key is what ids depend on; a lost or foreign certificate is remade.
  PR_LOG(amServantLog(), PR_LOG_WARNING,
         ("%s: certificate missing or not for its key; remade", path.c_str()));
  if (!MakeCertificate(keyRaw, keyPair.mCertificatePem)) return NS_ERROR_FAILURE;
  return WriteKeyFile(path, keyPair);
}
