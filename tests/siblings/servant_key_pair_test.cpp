#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/io/nsAtomicFile.h"
#include "siblings/locator/amServantKeyPair.h"
#include "tests/platform/platform_fixture.h"

namespace {

std::uint32_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// The SHA-256 of the public key the certificate carries, read the way a TLS
// peer reads it, independently of how the key pair was made.
std::array<std::uint8_t, 32> CertificateKeyDigest(const std::string& pem) {
  std::array<std::uint8_t, 32> digest{};
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                      static_cast<unsigned>(pem.size())};
  gnutls_datum_t der{nullptr, 0};
  EXPECT_GE(gnutls_x509_crt_init(&crt), 0);
  EXPECT_GE(gnutls_x509_crt_import(crt, &text, GNUTLS_X509_FMT_PEM), 0);
  EXPECT_GE(gnutls_pubkey_init(&pub), 0);
  EXPECT_GE(gnutls_pubkey_import_x509(pub, crt, 0), 0);
  EXPECT_GE(gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &der), 0);
  EXPECT_EQ(gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data, der.size, digest.data()), 0);
  gnutls_free(der.data);
  gnutls_pubkey_deinit(pub);
  gnutls_x509_crt_deinit(crt);
  return digest;
}

std::string Block(const std::string& text, const std::string& label) {
  std::string begin = "-----BEGIN " + label + "-----";
  std::string end = "-----END " + label + "-----\n";
  std::size_t from = text.find(begin);
  std::size_t to = text.find(end, from);
  if (from == std::string::npos || to == std::string::npos) return {};
  return text.substr(from, to + end.size() - from);
}

class ServantKeyPairTest : public TempFolderTest {
 protected:
  std::filesystem::path KeyFile() const { return mRoot / kServantKeyFileName; }
  void TearDown() override {
    NS_SetAtomicWriteFaultForTesting(0, 0);
    TempFolderTest::TearDown();
  }
};

TEST_F(ServantKeyPairTest, MadeOnceKeptForOwnerAndReadBackTheSame) {
  amServantKeyPair first;
  ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), first), NS_OK);
  ASSERT_TRUE(std::filesystem::exists(KeyFile()));
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  std::string stored = ReadFile(KeyFile());
  EXPECT_NE(Block(stored, "PRIVATE KEY"), "");
  EXPECT_NE(Block(stored, "CERTIFICATE"), "");
  EXPECT_EQ(first.mKeyPem, Block(stored, "PRIVATE KEY"));
  EXPECT_EQ(CertificateKeyDigest(first.mCertificatePem), first.mKeyDigest);

  amServantKeyPair second;
  ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), second), NS_OK);
  EXPECT_EQ(second.mKeyDigest, first.mKeyDigest);
  EXPECT_EQ(second.mKeyPem, first.mKeyPem);
  EXPECT_EQ(ReadFile(KeyFile()), stored);  // reading never rewrites

  // Another profile gets another key.
  std::filesystem::create_directory(mRoot / "other");
  amServantKeyPair other;
  ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), other), NS_OK);
  EXPECT_NE(other.mKeyDigest, first.mKeyDigest);
}

TEST_F(ServantKeyPairTest, AFileOthersCanReadIsNarrowedToItsOwner) {
  amServantKeyPair made;
  ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), made), NS_OK);
  ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
  amServantKeyPair read;
  ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), read), NS_OK);
  EXPECT_EQ(read.mKeyDigest, made.mKeyDigest);
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
}

TEST_F(ServantKeyPairTest, AFileWithoutAKeyIsRefusedAndKept) {
  const std::vector<std::string> junk = {
      "",
      "not a key at all\n",
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
  };
  for (const std::string& text : junk) {
    SCOPED_TRACE(text);
    WriteFile(KeyFile(), text);
    amServantKeyPair keyPair;
    EXPECT_EQ(amLoadServantKeyPair(mRoot.string(), keyPair), NS_ERROR_FILE_CORRUPTED);
    EXPECT_EQ(ReadFile(KeyFile()), text);
    EXPECT_TRUE(keyPair.mKeyPem.empty());
  }
}

TEST_F(ServantKeyPairTest, ALostOrForeignCertificateIsRemadeForTheSameKey) {
  amServantKeyPair made;
  ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), made), NS_OK);
  std::filesystem::create_directory(mRoot / "other");
  amServantKeyPair foreign;
  ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), foreign), NS_OK);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"key only", made.mKeyPem},
      {"foreign certificate", made.mKeyPem + foreign.mCertificatePem},
      {"certificate first, then key", made.mCertificatePem + made.mKeyPem},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    WriteFile(KeyFile(), text);
    ::chmod(KeyFile().c_str(), 0600);
    amServantKeyPair read;
    ASSERT_EQ(amLoadServantKeyPair(mRoot.string(), read), NS_OK);
    EXPECT_EQ(read.mKeyDigest, made.mKeyDigest);
    EXPECT_EQ(CertificateKeyDigest(read.mCertificatePem), made.mKeyDigest);
    std::string stored = ReadFile(KeyFile());
    EXPECT_EQ(CertificateKeyDigest(Block(stored, "CERTIFICATE")), made.mKeyDigest);
  }
}

TEST_F(ServantKeyPairTest, AFailedWriteLeavesNoKeyFile) {
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    NS_SetAtomicWriteFaultForTesting(step, ENOSPC);
    amServantKeyPair keyPair;
    EXPECT_EQ(amLoadServantKeyPair(mRoot.string(), keyPair), NS_ERROR_FILE_NO_DEVICE_SPACE);
    EXPECT_FALSE(std::filesystem::exists(KeyFile()));
    for (const auto& entry : std::filesystem::directory_iterator(mRoot)) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
}

}  // namespace
