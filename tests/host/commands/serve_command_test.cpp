/*
 * Drives the command-line program as separate processes against one sender profile, with and
 * without a serve process running, and compares exit status, stdout and stderr. The profile on
 * disk is the shared state: what one command stores, the following ones read, whichever way they
 * run. Each test brackets its daemon phase with StartServe and StopServe under the same name, and
 * a command run between the two goes through the daemon. Later tests cover a second serve on the
 * same profile, the permissions of the control socket, and twenty clients running at once.
 */
#include "host/commands/dovraneServeCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/daemon/dovraneControlProtocol.h"
#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// Every command run once alone and once through a running `dovrane serve`
// on the same profile: the same output, the same exit status.
class ServeCommandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mProfile = Profile("sender");
    mSource = MakeFiles("source", {{"a.txt", 1000}, {"b.txt", 2000}, {"c/d.bin", 300000}});
  }
  // Options go between the verb and the path, so {"--name", "gone"} gives: send --name gone
  // <path>. The parsed JSON supplies the slip and the uri that the tests pass on to later
  // commands.
  Json Send(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"send"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(path);
    return OnJson(mProfile, arguments);
  }

  fs::path mProfile;
  fs::path mSource;
};

TEST_F(ServeCommandTest, EveryCommandPrintsTheSameAloneAndThroughTheDaemon) {
  // These two parcels must exist before the cases are built: the slip cases need a real slip, and
  // the listings should have something to show.
  const Json first = Send((mSource / "a.txt").string());
  Send((mSource / "c").string(), {"--name", "folder c"});
  const std::string slip = first["slip"].get<std::string>();
  WriteFile(mRoot / "junk.slip", "nothing of a slip\n");
  const std::string archive = Files("sender", "archive").string();

  // What reads, and what is refused: exactly the same both ways.
  const std::vector<std::vector<std::string>> cases = {
      {"list"},
      {"list", "--json"},
      {"config"},
      {"config", "--json"},
      {"config", "dovrane.parcel.archive.directory"},
      {"config", "dovrane.parcel.archive.directory", archive},
      {"config", "dovrane.servant.port", "many"},
      {"config", "dovrane.nothing", "1"},
      {"transfers"},
      {"transfers", "--json"},
      {"transfers", "cancel", "file:///nothing.parc"},
      {"transfers", "rewind", "file:///nothing.parc"},
      {"slip", "show", slip},
      {"slip", "show", "--json", slip},
      {"slip", "show", (mRoot / "junk.slip").string()},
      {"remove", "file:///nowhere.stub"},
      {"purge"},
      {"purge", "--json"},
      {"pickup", (mRoot / "junk.slip").string()},
      {"pickup", "--attempts", "-3", slip},
      {"send", (mRoot / "missing").string()},
  };
  // A first serve stores the port of its window, as the first send stored
  // the servant's: from then on the settings read the same both ways.
  EXPECT_EQ(StopServe(StartServe(mProfile, "first"), "first").status, 0);
  // All the lone runs finish before the daemon starts, and alone[i] belongs to cases[i]. Both
  // passes use the same profile, so a case added to the list must print the same on its second run
  // as on its first.
  std::vector<Outcome> alone;
  for (const auto& arguments : cases) alone.push_back(On(mProfile, arguments));
  const pid_t serve = StartServe(mProfile, "serve");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A failure is labelled with the verb and its first argument, such as "transfers cancel", or
    // with the verb alone when there is nothing more.
    SCOPED_TRACE(cases[i][0] + (cases[i].size() > 1 ? " " + cases[i][1] : std::string()));
    const Outcome through = On(mProfile, cases[i]);
    EXPECT_EQ(through.status, alone[i].status) << through.err;
    EXPECT_EQ(through.out, alone[i].out);
    EXPECT_EQ(through.err, alone[i].err);
  }

  // What changes the books: the same words, about the other parcel, which
  // has a number of its own in each book.
  const auto numberOf = [this](const std::string& uri) {
    // The list is fetched anew on each call, so this works through the daemon and alone. It must
    // be called before the parcel is removed, while it is still listed. The trailing space keeps
    // "#1 " from matching inside "#12 ", and "#? " stands for a uri that is not listed.
    const Json listed = ParseJson(On(mProfile, {"list", "--json"}).out);
    for (const Json& parcel : listed["parcels"]) {
      if (parcel["uri"] == uri) return "#" + std::to_string(parcel["number"].get<int>()) + " ";
    }
    return std::string("#? ");
  };
  // The next steps run through the daemon: send, look up the number, remove, send again. After the
  // stop the same sequence runs alone, with the same file and names, so that only the uri, the
  // number and the expiry may differ.
  const Json there = Send((mSource / "b.txt").string(), {"--name", "gone"});
  const std::string thereNumber = numberOf(there["uri"].get<std::string>());
  const Outcome removedThere = On(mProfile, {"remove", there["uri"].get<std::string>()});
  const Outcome sentThere = On(mProfile, {"send", "--name", "twice", (mSource / "b.txt").string()});
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
  const Json here = Send((mSource / "b.txt").string(), {"--name", "gone"});
  const std::string hereNumber = numberOf(here["uri"].get<std::string>());
  const Outcome removedHere = On(mProfile, {"remove", here["uri"].get<std::string>()});
  const Outcome sentHere = On(mProfile, {"send", "--name", "twice", (mSource / "b.txt").string()});
  EXPECT_EQ(removedThere.status, 0);
  EXPECT_EQ(removedHere.status, 0);
  // The lone output is turned into what the daemon should have printed by swapping in the other
  // parcel's uri and number.
  std::string expected = removedHere.out;
  expected.replace(expected.find(here["uri"].get<std::string>()), here["uri"].get<std::string>().size(),
                   there["uri"].get<std::string>());
  // Stops the test before replace() is given npos, which would throw std::out_of_range.
  ASSERT_NE(expected.find(hereNumber), std::string::npos) << expected;
  expected.replace(expected.find(hereNumber), hereNumber.size(), thereNumber);
  EXPECT_EQ(removedThere.out, expected);
  EXPECT_EQ(sentThere.status, 0);
  EXPECT_EQ(sentHere.status, 0);
  // The two sends happen at different moments, so the text is cut before its expiry. Without that
  // marker find() gives npos and the whole text is compared.
  const auto head = [](const std::string& text) { return text.substr(0, text.find(", expires")); };
  EXPECT_EQ(head(sentThere.out), head(sentHere.out));
  EXPECT_EQ(head(sentThere.out), "Sent \"twice\": 1 file, 4 KB") << sentThere.out;

  // The same books listed both ways.
  const Outcome aloneList = On(mProfile, {"list", "--json"});
  const Outcome aloneText = On(mProfile, {"list"});
  const pid_t again = StartServe(mProfile, "serve2");
  EXPECT_EQ(On(mProfile, {"list", "--json"}).out, aloneList.out);
  EXPECT_EQ(On(mProfile, {"list"}).out, aloneText.out);
  EXPECT_EQ(StopServe(again, "serve2").status, 0);
}

TEST_F(ServeCommandTest, ASecondServeFailsAtOnceAndCommandsBecomeClients) {
  const pid_t serve = StartServe(mProfile, "serve");
  const auto start = std::chrono::steady_clock::now();
  const Outcome second = On(mProfile, {"serve"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "at once";
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("served already by a running dovrane serve (pid " +
                            std::to_string(serve) + ")"),
            std::string::npos)
      << second.err;
  // One newline means that the refusal is a single line.
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);

  // A command neither waits nor fails: it asks the daemon.
  const auto sent = std::chrono::steady_clock::now();
  const Json parcel = Send((mSource / "a.txt").string());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
  EXPECT_EQ(parcel["shared"], true) << "the daemon serves what it sends";

  // The control socket is the owner's only.
  struct stat folder {};
  // The variable hides the socket() function for the rest of this scope, which is why the call
  // below is written ::socket.
  struct stat socket {};
  ASSERT_EQ(::stat(DovraneControlFolder(mProfile.string()).c_str(), &folder), 0);
  ASSERT_EQ(::stat(DovraneControlPath(mProfile.string()).c_str(), &socket), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of those
  // fails the comparison too.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(socket.st_mode & 07777, 0600u);
  // Only root can switch to another user, so other accounts skip this part.
  if (::getuid() == 0) {
    // Another user cannot even reach it.
    const pid_t child = ::fork();
    // The child reports through its exit status: 0 when the connection is refused with EACCES, 1
    // when it succeeds, 2 for another error, 3 when the ids could not be changed. It leaves by
    // _exit so that it runs none of the parent's exit handlers or test cleanup.
    if (child == 0) {
      // The group has to change first: once the user id is no longer root, setgid would be
      // refused.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = DovraneControlPath(mProfile.string());
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const bool connected =
          ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::_exit(connected ? 1 : (errno == EACCES ? 0 : 2));
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "exit " << WEXITSTATUS(raw);
  }

  const Outcome stopped = StopServe(serve, "serve");
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  // On loopback nobody else could come in, so no router is asked.
  EXPECT_NE(stopped.out.find("\ndovrane serve: reachable from this machine only: it serves on "
                             "127.0.0.1\n"),
            std::string::npos)
      << stopped.out;
  EXPECT_FALSE(fs::exists(DovraneControlPath(mProfile.string())));
  // Afterwards the commands run alone again.
  EXPECT_EQ(OnJson(mProfile, {"list"})["parcels"].size(), 1u);
}

TEST_F(ServeCommandTest, TwentyClientsAtOnceLoseNothing) {
  const pid_t serve = StartServe(mProfile, "serve");
  // Parcels to remove while the others are sent.
  std::vector<Json> doomed;
  // Sent one after another before the clients start, so each uri is known when a remove needs it.
  for (int i = 0; i < 6; ++i) {
    doomed.push_back(Send((mSource / "a.txt").string(), {"--name", "doomed " + std::to_string(i)}));
  }
  std::vector<std::pair<pid_t, std::string>> clients;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "client" + std::to_string(i);
    std::vector<std::string> arguments{"--profile", mProfile.string()};
    // Of each four clients two send, one lists and one removes. The removers are i = 3, 7, 11, 15
    // and 19, and i / 4 gives them doomed parcels 0 to 4, so no two remove the same one and number
    // 5 is left.
    if (i % 4 == 3) {
      arguments.insert(arguments.end(), {"remove", doomed[i / 4]["uri"].get<std::string>()});
    } else if (i % 4 == 2) {
      arguments.insert(arguments.end(), {"list", "--json"});
    } else {
      arguments.insert(arguments.end(), {"send", "--json", "--name", "parcel " + std::to_string(i),
                                         (mSource / "c").string()});
    }
    // All clients are started before the first is waited for, which lets them overlap. The unique
    // name goes to Finish with its pid.
    clients.emplace_back(Start(arguments, name), name);
  }
  std::set<std::string> sent;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(clients[i].second);
    const Outcome run = Finish(clients[i].first, clients[i].second);
    ASSERT_EQ(run.status, 0) << run.err;
    // The same remainders as above pick out the senders, the only clients whose output holds a uri
    // of a new parcel.
    if (i % 4 == 0 || i % 4 == 1) sent.insert(ParseJson(run.out)["uri"].get<std::string>());
  }
  // A set drops duplicates, so ten entries also prove that no two sends got the same uri.
  EXPECT_EQ(sent.size(), 10u);
  // Five doomed parcels went, the sixth stays; every sent one is listed
  // exactly once.
  const Json listed = OnJson(mProfile, {"list"});
  // A multiset, unlike a set, shows a parcel that is listed twice.
  std::multiset<std::string> uris;
  for (const Json& parcel : listed["parcels"]) uris.insert(parcel["uri"].get<std::string>());
  for (const std::string& uri : sent) EXPECT_EQ(uris.count(uri), 1u) << uri;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(uris.count(doomed[i]["uri"].get<std::string>()), i == 5 ? 1u : 0u) << i;
  }
  // Ten sent and one surviving doomed parcel; the total also catches entries that nobody asked
  // for.
  EXPECT_EQ(uris.size(), 11u);
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
  // And the books on disk say the same after the daemon is gone.
  EXPECT_EQ(OnJson(mProfile, {"list"})["parcels"].size(), 11u);
  // An outside RDF parser checks the stored file where it is installed; elsewhere the step is
  // skipped.
  if (HaveTool("rapper")) {
    EXPECT_TRUE(RapperReads(mProfile / "parctrack.rdf"));
  }
}

}  // namespace
