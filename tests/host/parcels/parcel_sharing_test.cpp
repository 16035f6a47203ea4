#include "host/parcels/dovraneParcelSharing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/host/program_test_support.h"
#include "tests/siblings/tls_test_support.h"

namespace {

using namespace program_test;

// What `dovrane serve` offers when parctrack.rdf was edited by someone else:
// a servant hands out whatever it shares to anyone who can name it, so only
// archives the packer made are shared.
class ParcelSharingTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mPort = FreePort();
    ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(mPort)}).status, 0);
    mSource = MakeFiles("source", {{"Box/small.txt", 700}});
  }

  // The status line and body the servant answers for a GET of `path`.
  std::string Get(const std::string& path) {
    RawTlsClient client;
    if (!client.Connect(mPort)) return "no connection";
    if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
      return "not sent";
    }
    return client.ReadAll();
  }

  // The servant's path of a file: "/FOLDER/FILE", each escaped.
  static std::string UrlOf(const fs::path& file) {
    const auto escape = [](const std::string& segment) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string escaped;
      for (unsigned char c : segment) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
          escaped.push_back(static_cast<char>(c));
        } else {
          escaped += {'%', kHex[c >> 4], kHex[c & 15]};
        }
      }
      return escaped;
    };
    return "/" + escape(file.parent_path().filename().string()) + "/" +
           escape(file.filename().string());
  }

  // Points the tracked parcel whose archive is `archive` at `replacement`.
  void Retarget(const std::string& archive, const std::string& replacement) {
    const fs::path tracker = mSender / "parctrack.rdf";
    std::string text = Slurp(tracker);
    const std::string was = "<parctrack:localPath>" + archive + "</parctrack:localPath>";
    const std::size_t at = text.find(was);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, was.size(), "<parctrack:localPath>" + replacement + "</parctrack:localPath>");
    WriteFile(tracker, text);
  }

  fs::path mSender;
  fs::path mSource;
  std::uint16_t mPort = 0;
};

TEST_F(ParcelSharingTest, AnArchivePathOutsideThePackageFoldersIsNotServed) {
  const fs::path secrets = mRoot / "secrets";
  fs::create_directories(secrets);
  WriteFile(secrets / "passwd", "the owner's secret\n");
  const fs::path archive = Files("sender", "archive");
  fs::create_directories(archive / "linked-aaaaaaaaaaaaaaaa");
  fs::create_symlink(secrets / "passwd", archive / "linked-aaaaaaaaaaaaaaaa/linked.parc");
  fs::create_symlink(secrets, archive / "folder-aaaaaaaaaaaaaaaa");
  WriteFile(archive / "loose.parc", "a file of the archive folder itself\n");
  // The archive folder may be a broad one, such as the home folder.
  fs::create_directories(archive / ".ssh");
  WriteFile(archive / ".ssh/id_ed25519", "the owner's secret key\n");
  struct Case {
    const char* what;
    std::string path;  // the archive path written into parctrack.rdf
    std::string url;   // where the servant would offer it
  };
  const Case cases[] = {
      {"a file elsewhere", (secrets / "passwd").string(), "/secrets/passwd"},
      {"a way out of the archive folder", (archive / "../../secrets/passwd").string(),
       "/secrets/passwd"},
      {"a link in a package folder", (archive / "linked-aaaaaaaaaaaaaaaa/linked.parc").string(),
       "/linked-aaaaaaaaaaaaaaaa/linked.parc"},
      {"a package folder that is a link", (archive / "folder-aaaaaaaaaaaaaaaa/passwd").string(),
       "/folder-aaaaaaaaaaaaaaaa/passwd"},
      {"a file of the archive folder itself", (archive / "loose.parc").string(),
       "/" + archive.filename().string() + "/loose.parc"},
      {"a file of a folder that no packer made", (archive / ".ssh/id_ed25519").string(),
       "/.ssh/id_ed25519"},
  };
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.what);
    const Json kept = OnJson(mSender, {"send", "--name", "kept", (mSource / "Box").string()});
    const Json bent = OnJson(mSender, {"send", "--name", "bent", (mSource / "Box").string()});
    Retarget(bent["archive"].get<std::string>(), hostile.path);

    const std::string name = std::string("serve-") + std::to_string(&hostile - cases);
    const pid_t serve = StartServe(mSender, name);
    const std::string keptPath = kept["archive"].get<std::string>();
    const std::string served = Get(UrlOf(keptPath));
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served.substr(0, 200);
    EXPECT_NE(served.find(Slurp(keptPath)), std::string::npos);
    const std::string refused = Get(hostile.url);
    EXPECT_EQ(refused.rfind("HTTP/1.1 404", 0), 0u) << refused.substr(0, 200);
    EXPECT_EQ(refused.find("secret"), std::string::npos);
    const Outcome stopped = StopServe(serve, name);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(stopped.err.find("lies outside the archive folder"), std::string::npos)
        << stopped.err;
    // Both go, so that the next case starts from none.
    Retarget(hostile.path, bent["archive"].get<std::string>());
    ASSERT_EQ(On(mSender, {"remove", bent["uri"].get<std::string>()}).status, 0);
    ASSERT_EQ(On(mSender, {"remove", kept["uri"].get<std::string>()}).status, 0);
  }
  EXPECT_EQ(Slurp(secrets / "passwd"), "the owner's secret\n");
  EXPECT_EQ(Slurp(archive / ".ssh/id_ed25519"), "the owner's secret key\n");
}

TEST_F(ParcelSharingTest, AParcelNamedWithBytesThatAreNoTextIsServed) {
  // The tracker keeps the archive's path as text; a package folder named
  // with such bytes would never be found again.
  const Json sent =
      OnJson(mSender, {"send", "--name", "odd \xff\xfe name", (mSource / "Box").string()});
  const std::string archive = sent["archive"].get<std::string>();
  ASSERT_TRUE(fs::exists(archive)) << archive;
  const pid_t serve = StartServe(mSender, "serve");
  const std::string url = UrlOf(archive);
  const std::string served = Get(url);
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << url << "\n" << served.substr(0, 200);
  const Outcome stopped = StopServe(serve, "serve");
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.err.find("not served"), std::string::npos) << stopped.err;
  // Removing it deletes its package folder.
  const Outcome removed = On(mSender, {"remove", sent["uri"].get<std::string>()});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(fs::path(archive).parent_path()));
}

}  // namespace
