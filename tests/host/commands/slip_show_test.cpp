// `dovrane slip show`, run as a user would run it, on slips the library's
// own pointer wrote (SavePickupSlip) and on damaged ones.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amPickupSlip.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneSlipReader.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "tests/host/slip_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// PRTime counts microseconds, so a day is 86,400,000,000 of them; the LL keeps the product from
// being computed in 32 bits, where it would overflow.
constexpr PRTime kDay = 86400LL * 1000000;
constexpr PRTime kNewYear = 1767225600000000LL;  // 2026-01-01 00:00:00 UTC
const std::string kLocation = "pickup://peer.example/parcels/holiday.stub";

// What one run left behind. A status of -1 means there was no normal exit, a value that no test
// here expects.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// One entry of a stub, in the terms AddFile takes. Both times are PRTime values, and an expiry of
// 0 means there is none: the program then shows "-" or, in JSON, null.
struct Member {
  std::u16string name;
  PRInt32 size;
  PRInt32 count;
  PRTime modified;
  PRTime expires;
};

// Writes slips under mRoot with the library in this process, then starts the real program on them
// through the shell. Each run reuses the same output files there, so the results are read into a
// ProgramRun before the next run overwrites them.
class SlipShowTest : public PlatformTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the configuration already names the components
    // folder at that point.
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }

  // Runs the program with the arguments (already quoted for the shell),
  // standard input from `input` (or nothing), with the environment settings
  // `environment` (the time zone first).
  ProgramRun Run(const std::string& arguments, const fs::path& input = "/dev/null",
                 const std::string& environment = "TZ=UTC0") {
    const fs::path out = mRoot / "stdout.txt";
    const fs::path err = mRoot / "stderr.txt";
    // The -u drops a profile inherited from whoever runs the tests. The settings come after it, so
    // a test can still set DOVRANE_PROFILE itself. The paths stand in single quotes and must not
    // contain one.
    const std::string command = "env -u DOVRANE_PROFILE " + environment + " '" DOVRANE_PROGRAM "' " +
                                arguments + " <'" + input.string() + "' >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be taken apart before it
    // is compared with 0, 1 or 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }
  // Runs the program with the arguments and the redirections of its
  // standard input and output as given (quoted for the shell); its
  // standard error goes to a file.
  ProgramRun RunRedirected(const std::string& arguments, const std::string& redirections) {
    const fs::path err = mRoot / "stderr.txt";
    const std::string command = "env -u DOVRANE_PROFILE TZ=UTC0 '" DOVRANE_PROGRAM "' " +
                                arguments + " " + redirections + " 2>'" + err.string() + "'";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Only standard error is collected; out stays empty, because standard output goes wherever the
    // caller's redirections send it.
    run.err = ReadFile(err);
    return run;
  }
  // The folder name contains a space, so without the quotes the shell would pass it on as two
  // arguments.
  std::string ProfileOption() const { return "--profile '" + (mRoot / "user profile").string() + "'"; }
  static std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  // Failures are recorded with EXPECT, since ASSERT works only in functions that return void. The
  // caller may therefore get a null pointer back.
  static nsCOMPtr<nsIURI> URL(const std::string& spec) {
    nsCOMPtr<nsIURI> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
    EXPECT_TRUE(url);
    if (url) {
      EXPECT_EQ(url->SetSpec(spec), NS_OK);
    }
    return url;
  }
  static nsCOMPtr<nsIFile> File(const fs::path& path) {
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    return nsCOMPtr<nsIFile>(file.get());
  }

  // The slip of a stub with these members, as a sender writes it: the store
  // service creates the stub, its pointer saves the slip.
  fs::path SaveSlip(const std::string& name, const std::vector<Member>& members) {
    // A missing service or stub is recorded as a failure and gives an empty path, so the caller
    // goes on with no slip to show.
    nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
    EXPECT_TRUE(service);
    if (!service) return {};
    nsCOMPtr<amIMetaInfo> metaInfo;
    EXPECT_EQ(service->CreateMetaInfo(AM_VOCABULARY_URI("/parcel/stub?version=1"), URL(kLocation),
                                      File(mRoot / (name + ".stub")), getter_AddRefs(metaInfo)),
              NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(metaInfo);
    EXPECT_TRUE(stub);
    if (!stub) return {};
    for (const Member& member : members) {
      // The source URL is the same for each member; none of the expected outputs in these tests
      // shows it.
      EXPECT_EQ(stub->AddFile(member.name, URL("file:///srv/parcels/x"), member.size,
                              member.modified, member.expires, "", member.count),
                NS_OK);
    }
    nsCOMPtr<amIMetaInfoPointer> pointer;
    EXPECT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
    const fs::path slip = mRoot / (name + ".slip");
    // A null pointer is turned into a failure code, so that it fails the comparison instead of
    // being dereferenced.
    EXPECT_EQ(pointer ? pointer->SavePickupSlip(File(slip)) : NS_ERROR_FAILURE, NS_OK);
    return slip;
  }

  // Whether the slip at `path` carries the deflated form.
  static bool IsDeflated(const fs::path& path) {
    DovraneSlipForm form;
    EXPECT_TRUE(DovraneDecodeSlip(ReadFile(path), form).ok());
    return form.wasDeflated;
  }

  // Gives neighbouring entries different values, so mixed-up entries show. Entry 4, for example,
  // is photo-4.jpg with 1004 bytes, 1 + 4 % 3 = 2 files and a modification time four seconds into
  // the year. The seconds are multiplied in 32 bits, which holds for indexes up to 2147.
  static std::vector<Member> Members(std::size_t count) {
    std::vector<Member> members;
    for (std::size_t i = 0; i < count; ++i) {
      const auto n = static_cast<PRInt32>(i);
      members.push_back({u"photo-" + NS_ConvertUTF8toUTF16(std::to_string(i)) + u".jpg",
                         1000 + n, 1 + n % 3, kNewYear + n * 1000000, kNewYear + 14 * kDay});
    }
    return members;
  }
};

TEST_F(SlipShowTest, ShowsARawSlipInLocalTime) {
  const fs::path slip = SaveSlip("report", {{u"report.pdf", 10, 1, kNewYear, kNewYear + 14 * kDay}});
  // The library chooses the form when it saves. This stops the test if a single entry no longer
  // gives a raw slip, since the rest would then cover the wrong form.
  ASSERT_FALSE(IsDeflated(slip));
  // The part of the output that does not depend on the time zone; the two runs differ only in the
  // date lines added to it.
  const std::string expectedFirstLines =
      "type: stub\n"
      "location: " + kLocation + "\n"
      "entries: 1\n"
      "entry 1: report.pdf\n"
      "  size: 10 bytes\n"
      "  files: 1\n";
  ProgramRun run = Run(ProfileOption() + " slip show " + Quoted(slip));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expectedFirstLines +
                         "  modified: 2026-01-01 00:00:00 +0000\n"
                         "  expires: 2026-01-15 00:00:00 +0000\n");
  // Two hours east of UTC (a POSIX zone, no time-zone data needed).
  run = Run(ProfileOption() + " slip show " + Quoted(slip), "/dev/null", "TZ=XYZ-02");
  EXPECT_EQ(run.status, 0) << run.err;
  // POSIX writes the offset with the opposite sign, so XYZ-02 is +0200. The instants are the same
  // as before: midnight UTC reads 02:00 here.
  EXPECT_EQ(run.out, expectedFirstLines +
                         "  modified: 2026-01-01 02:00:00 +0200\n"
                         "  expires: 2026-01-15 02:00:00 +0200\n");
}

TEST_F(SlipShowTest, ShowsADeflatedSlipAsJSONFromStandardInput) {
  const std::vector<Member> members = Members(10);
  const fs::path slip = SaveSlip("holiday", members);
  ASSERT_TRUE(IsDeflated(slip));
  std::string expected = "{\"type\":\"stub\",\"location\":\"" + kLocation + "\",\"entries\":[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Entry i was modified i seconds after midnight, and the timestamp needs two digits: 7 becomes
    // "07".
    const std::string second = (i < 10 ? "0" : "") + std::to_string(i);
    expected += (i ? "," : "");
    // Each time appears twice: as a timestamp with its offset, and as the raw microsecond count
    // from the slip, which does not change with the zone.
    expected += "{\"filename\":\"photo-" + std::to_string(i) + ".jpg\",\"size\":" +
                std::to_string(members[i].size) + ",\"fileCount\":" +
                std::to_string(members[i].count) + ",\"modified\":\"2026-01-01T00:00:" + second +
                "+00:00\",\"expires\":\"2026-01-15T00:00:00+00:00\",\"modifiedTime\":" +
                std::to_string(members[i].modified) + ",\"expiresTime\":" +
                std::to_string(members[i].expires) + "}";
  }
  expected += "]}\n";
  // The program's options may also follow the subcommand.
  ProgramRun run = Run("slip show --json - " + ProfileOption(), slip);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
}

TEST_F(SlipShowTest, EscapesNamesFromOtherPeople) {
  // The name holds quotes, a backslash, a tab, a non-ASCII letter and the terminal sequence that
  // clears the screen. The expiry of 0 covers the missing date in both formats.
  const fs::path slip = SaveSlip("odd", {{u"say \"hi\"\\\t\u00e9\x1b[2J.txt", 5, 1, kNewYear, 0}});
  ProgramRun run = Run(ProfileOption() + " slip show --json " + Quoted(slip));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"filename\":\"say \\\"hi\\\"\\\\\\t\u00e9\\u001b[2J.txt\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"expires\":null,"), std::string::npos) << run.out;
  run = Run(ProfileOption() + " slip show " + Quoted(slip));
  EXPECT_EQ(run.status, 0) << run.err;
  // In the text form the name's own backslash is left single. The two backslashes in a row are
  // that one, followed by the start of \x09 for the tab.
  EXPECT_NE(run.out.find("entry 1: say \"hi\"\\\\x09\u00e9\\x1B[2J.txt\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
  EXPECT_NE(run.out.find("  expires: -\n"), std::string::npos) << run.out;
}

TEST_F(SlipShowTest, ABadSlipIsOneLineOnStandardErrorAndAFailure) {
  // A well-formed slip of three entries; several cases below are this slip with one thing changed,
  // so that change alone must cause the refusal.
  const TestSlipPointer good = TestPointerWithEntries(3);
  const std::vector<std::uint8_t> payload = TestPayload(good);
  const std::string slip = TestArmor(TestForm(11, payload));
  TestSlipPointer tooMany = good;
  // The payload still holds three entries but announces nine, so a reader that trusted the count
  // would run past the data.
  tooMany.countOverride = 9;
  // Two of the cases are big only after inflation: 6 MiB of a single letter, and a list of 5000
  // entries. Checking the size of the file alone would not catch them.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no markers", "just some text\n"},
      {"no end marker", slip.substr(0, slip.rfind("\r\n"))},
      {"two slips", slip + "\r\n" + slip},
      {"junk between the lines", slip.substr(0, 40) + "#" + slip.substr(41)},
      {"truncated body", TestArmor(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 3))},
      {"payload length disagrees", TestArmor(TestForm(11, payload, payload.size() + 7))},
      {"deflated body that does not inflate", TestArmor(TestForm(8, std::vector<std::uint8_t>(30, 0xFF)))},
      {"deflate bomb", TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(6u << 20, 'A'))))},
      {"entry count larger than the data", TestArmor(TestForm(11, TestPayload(tooMany)))},
      {"more entries than a slip may list",
       TestArmor(TestForm(8, TestRawDeflate(TestPayload(TestPointerWithEntries(5000)))))},
      {"a begin marker on every line", [] {
         // A reader that searched to the end of the text again from each begin marker would visit
         // about 26 billion lines here (230000 squared, halved), so this case also shows up
         // quadratic work.
         std::string text;
         for (int i = 0; i < 230000; ++i) text += std::string(kPickupSlipBegin) + "\n";
         return text;
       }()},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    const fs::path path = mRoot / "bad.slip";
    WriteFile(path, text);
    for (const char* format : {"", "--json "}) {
      SCOPED_TRACE(format);
      ProgramRun run = Run(ProfileOption() + " slip show " + format + Quoted(path));
      EXPECT_EQ(run.status, 1);
      if (*format == '\0') {
        EXPECT_EQ(run.out, "");
      } else {
        // The error document, one line, the same message.
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
        // so fails the next check instead of throwing out of the test.
        const nlohmann::json failed = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(failed.is_object()) << run.out;
        EXPECT_EQ(failed["error"]["exit"], 1);
        // The JSON carries the message as it is, while standard error carries it made printable by
        // DovraneShown, so it has to go through the same function before the two can be compared.
        EXPECT_EQ("dovrane: " + DovraneShown(failed["error"]["message"].get<std::string>(), 4096) +
                      "\n",
                  run.err);
      }
      // Must come before the one-line check: for an empty string both find and size() - 1 give the
      // largest size_t, and the comparison would pass.
      ASSERT_FALSE(run.err.empty());
      EXPECT_EQ(run.err.rfind("dovrane: ", 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      // Keeps the message short however large the input is, so a bad slip cannot spill its
      // contents into the terminal.
      EXPECT_LT(run.err.size(), 500u) << run.err.substr(0, 500);
    }
  }
}

TEST_F(SlipShowTest, ASlipWithAByteOrderMarkIsRead) {
  const fs::path slip = SaveSlip("marked", {{u"report.pdf", 10, 1, kNewYear, 0}});
  const fs::path marked = mRoot / "marked-bom.slip";
  // These three bytes are U+FEFF in UTF-8, here put before the slip's first line.
  WriteFile(marked, "\xEF\xBB\xBF" + ReadFile(slip));
  ProgramRun plain = Run(ProfileOption() + " slip show " + Quoted(slip));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // A named file and standard input must both accept the mark and give exactly the output of the
  // unmarked slip.
  for (const bool fromInput : {false, true}) {
    SCOPED_TRACE(fromInput);
    ProgramRun run = fromInput ? Run(ProfileOption() + " slip show -", marked)
                               : Run(ProfileOption() + " slip show " + Quoted(marked));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, plain.out);
  }
  // Inside the body it is one of the invisible characters that editors and
  // chat put anywhere: taken away too. A visible character no slip holds
  // is still refused there.
  const std::string text = ReadFile(slip);
  // The offset just past the first line end, so what is inserted here lands at the start of the
  // second line and leaves the first whole.
  const std::size_t body = text.find('\n') + 1;
  WriteFile(marked, text.substr(0, body) + "\xEF\xBB\xBF" + text.substr(body));
  ProgramRun run = Run(ProfileOption() + " slip show " + Quoted(marked));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);
  WriteFile(marked, text.substr(0, body) + "\xC3\xA9" + text.substr(body));
  run = Run(ProfileOption() + " slip show " + Quoted(marked));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not a slip character"), std::string::npos) << run.err;
}

TEST_F(SlipShowTest, StandardInputThatCannotBeReadIsAReadError) {
  struct Case {
    const char* name;
    const char* redirection;
    const char* reason;
  };
  // The first redirection closes descriptor 0, so that reading it fails; the second opens the root
  // folder, which can be opened but not read as a file.
  const Case cases[] = {
      {"closed", "<&- >/dev/null", "bad file descriptor"},
      {"a folder", "</ >/dev/null", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = RunRedirected(ProfileOption() + " slip show -", c.redirection);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("dovrane: cannot read the slip from standard input: ") + c.reason + "\n");
  }
}

TEST_F(SlipShowTest, ADescriptionThatCannotBeWrittenIsAnError) {
  const fs::path slip = SaveSlip("lost", {{u"a.txt", 1, 1, kNewYear, 0}});
  // On Linux, writes to /dev/full fail for lack of space. The slip is good, so the exit status of
  // 1 can come only from the output, even if the error appears no earlier than the final flush.
  ProgramRun run = RunRedirected(ProfileOption() + " slip show " + Quoted(slip),
                                 "</dev/null >/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dovrane: cannot write to standard output: no space left on device\n");
}

TEST_F(SlipShowTest, ADamagedCategoryRegistryDoesNotStopTheSlipFromShowing) {
  const fs::path slip = SaveSlip("healed", {{u"a.txt", 1, 1, kNewYear, 0}});
  // A first run on the undamaged profile must succeed, so that what changes in the second run
  // comes from the emptied registry file.
  ASSERT_EQ(Run(ProfileOption() + " slip show " + Quoted(slip)).status, 0);
  WriteFile(mRoot / "user profile" / "categories.ini", "");
  ProgramRun run = Run(ProfileOption() + " slip show " + Quoted(slip));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("entry 1: a.txt\n"), std::string::npos) << run.out;
  // The damage is worth one line of notice on standard error, while the slip still goes to
  // standard output and the exit status stays 0.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("register again"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("installed"), std::string::npos) << run.err;
}

TEST_F(SlipShowTest, CommandLineMistakes) {
  struct Case {
    const char* label;
    std::string arguments;
    int status;
  };
  // Status 2 is for a command line that makes no sense, 1 for a proper one whose file cannot be
  // read. The huge path is far beyond what Linux accepts as a path, yet the whole command stays
  // under the 128 KiB that Linux allows for one argument, as the shell receives it in one string.
  const Case cases[] = {
      {"no file", ProfileOption() + " slip show", 2},
      {"no subcommand", ProfileOption() + " slip", 2},
      {"two files", ProfileOption() + " slip show a.slip b.slip", 2},
      {"unknown option", ProfileOption() + " slip show --yaml a.slip", 2},
      {"missing file", ProfileOption() + " slip show " + Quoted(mRoot / "missing.slip"), 1},
      {"a folder", ProfileOption() + " slip show " + Quoted(mRoot), 1},
      {"a huge path", ProfileOption() + " slip show " + Quoted(mRoot / std::string(100000, 'p')), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err.substr(0, 300);
    // For the huge path this means that the message cannot repeat the path in full.
    EXPECT_LT(run.err.size(), 500u);
  }
  ProgramRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("slip"), std::string::npos) << help.out;
}

TEST_F(SlipShowTest, TheProfileComesFromTheEnvironmentToo) {
  const fs::path slip = SaveSlip("env", {{u"a.txt", 1, 1, kNewYear, kNewYear}});
  const fs::path profile = mRoot / "from env";
  // The setting follows the -u in the command that Run builds, so it takes effect. The path has a
  // space and needs its quotes here too.
  ProgramRun run = Run("slip show " + Quoted(slip), "/dev/null",
                       "TZ=UTC0 DOVRANE_PROFILE=" + Quoted(profile));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("entry 1: a.txt\n"), std::string::npos) << run.out;
  // No test code creates this folder, so its existence shows that the program took the profile
  // from the variable.
  EXPECT_TRUE(fs::is_directory(profile));
}

}  // namespace
