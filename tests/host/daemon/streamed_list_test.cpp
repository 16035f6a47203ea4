#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class StreamedListTest : public ProgramTest {
 protected:
  // A profile of `count` sent parcels, cloned in the program's own formats
  // from one that the program sent: its stub copied under new package
  // folders (archive and slip linked), parctrack.rdf written with every
  // clone, most recent first.
  fs::path ClonedProfile(const std::string& name, int count) {
    const fs::path profile = Profile(name);
    const fs::path archive = mRoot / (name + "-files") / "archive";
    const fs::path source = MakeFiles(name + "-source", {{"tiny.txt", 100}});
    const Outcome sent = On(profile, {"send", "--name", "p", (source / "tiny.txt").string()});
    EXPECT_EQ(sent.status, 0) << sent.err;
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(archive)) folder = entry.path();
    const std::string original = folder.filename().string();
    const std::string stub = Slurp(folder / "p.stub");
    const std::string tracker = Slurp(profile / "parctrack.rdf");
    const std::size_t open = tracker.find("  <RDF:Description RDF:about=\"file://");
    const std::size_t close = tracker.find("</RDF:Description>\n", open) + 19;
    EXPECT_NE(open, std::string::npos);
    const std::string description = tracker.substr(open, close - open);
    const std::string stubURI = "file://" + (folder / "p.stub").string();
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
      return text;
    };
    std::string body;
    std::string members;
    for (int i = 0; i < count; ++i) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "p-c%013d", i);
      const std::string clone = i == 0 ? original : suffix;
      if (i > 0) {
        fs::create_directory(archive / clone);
        std::ofstream(archive / clone / "p.stub", std::ios::binary) << replaced(stub, original, clone);
        fs::create_hard_link(folder / "p.parc", archive / clone / "p.parc");
        fs::create_hard_link(folder / "p.slip", archive / clone / "p.slip");
      }
      body += replaced(description, original, clone);
      members += "    <RDF:_" + std::to_string(count - i) + " RDF:resource=\"" +
                 replaced(stubURI, original, clone) + "\"/>\n";
    }
    std::string document = tracker.substr(0, open) + body + tracker.substr(close);
    const std::string one = "<container:nextVal>2</container:nextVal>\n    <RDF:_1 RDF:resource=\"" +
                            stubURI + "\"/>\n";
    const std::string all =
        "<container:nextVal>" + std::to_string(count + 1) + "</container:nextVal>\n" + members;
    document = replaced(document, one, all);
    std::ofstream(profile / "parctrack.rdf", std::ios::binary | std::ios::trunc) << document;
    return profile;
  }

  // The lines a raw client of the control socket reads for `request`.
  std::vector<std::string> Ask(const fs::path& profile, const std::string& request) {
    std::vector<std::string> lines;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (profile / "daemon" / "control.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string line = request + "\n";
    EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    std::string pending;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = pending.find('\n'); end != std::string::npos;
           end = pending.find('\n')) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    ::close(fd);
    EXPECT_TRUE(pending.empty());
    return lines;
  }
};

// A long list through the daemon comes one parcel per line, in order, and
// the command prints from it what it prints without a daemon: the same
// --json document, byte for byte, and the same text.
TEST_F(StreamedListTest, ALongListComesAParcelALineAndPrintsAsWithoutTheDaemon) {
  constexpr int kParcels = 400;
  const fs::path profile = ClonedProfile("sender", kParcels);
  const Outcome alone = On(profile, {"list", "--json"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const Json listed = ParseJson(alone.out);
  ASSERT_EQ(listed["parcels"].size(), static_cast<std::size_t>(kParcels));
  const Outcome aloneText = On(profile, {"list"});
  ASSERT_EQ(aloneText.status, 0) << aloneText.err;

  const pid_t serve = StartServe(profile, "serve");
  const Outcome through = On(profile, {"list", "--json"});
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(through.out, alone.out);
  const Outcome throughText = On(profile, {"list"});
  ASSERT_EQ(throughText.status, 0) << throughText.err;
  EXPECT_EQ(throughText.out, aloneText.out);

  // The framing: a head with the count, a line per parcel, the result
  // without them; no line holds more than one parcel.
  const std::vector<std::string> lines = Ask(profile, R"({"op":"list","args":{"stream":true}})");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kParcels) + 2);
  const Json head = ParseJson(lines.front());
  EXPECT_EQ(head["event"], "parcels");
  EXPECT_EQ(head["count"], kParcels);
  EXPECT_EQ(head["active"], listed["active"]);
  for (int i = 0; i < kParcels; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i) + 1];
    ASSERT_LT(line.size(), 16u * 1024) << "line " << i + 1;
    const Json event = ParseJson(line);
    ASSERT_EQ(event["event"], "parcel");
    ASSERT_EQ(event["parcel"]["uri"], listed["parcels"][static_cast<std::size_t>(i)]["uri"]);
  }
  const Json outcome = ParseJson(lines.back());
  EXPECT_TRUE(outcome["result"]["parcels"].empty()) << lines.back();
  EXPECT_EQ(outcome["result"]["expired"], listed["expired"]);

  // A client that asks for the whole list at once still gets it.
  const std::vector<std::string> whole = Ask(profile, R"({"op":"list"})");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(ParseJson(whole.front())["result"]["parcels"].size(),
            static_cast<std::size_t>(kParcels));
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
