/*
 * Plays a parcel's journey by running the installed program as child processes and judging their
 * exit statuses and JSON output. Run makes a temporary folder, then goes through samples,
 * profiles, send, serve, pickup, checks and lists, entering a stage only while the earlier ones
 * succeeded. The send's JSON supplies the slip for the pickup and the digest for the check; the
 * pickup's JSON tells where the archive and the unpacked files are. The server is the one child
 * left running beside the others, so it has to be stopped and reaped before the folder goes.
 */
#include "host/commands/dovraneDemoCommand.h"
#include "platform/fs/nsFileErrors.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

#include "host/parcels/dovraneFileDigest.h"
#include "host/output/dovraneJson.h"
#include "host/output/dovraneMessages.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneProgressBar.h"
#include "host/output/dovraneSizes.h"

// POSIX leaves this declaration to the program. Spawn reads it to build a filtered copy for the
// children; this process's own environment stays as it is.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The sample files: names and sizes; the video's size is the demo's choice.
std::vector<std::pair<const char*, std::size_t>> Samples(std::size_t bigFile) {
  // A size of 0 is a marker, not an empty file: MakeSamples writes the text for it. The names are
  // relative, and the same ones are looked up under the samples folder and under the unpacked
  // parcel, so their first part must stay the folder that Run sends. One name holds UTF-8 letters
  // outside ASCII, which takes such a name through the whole journey.
  return {
      {"Holiday 2026/README.txt", 0},  // text, written below
      {"Holiday 2026/photos/harbour at dawn.jpg", 3u << 20},
      {"Holiday 2026/photos/market.jpg", 2u << 20},
      {"Holiday 2026/notes/route \xc3\xa9t\xc3\xa9.txt", 20000},
      {"Holiday 2026/video/boat trip.mp4", bigFile},
  };
}

// Bytes that do not compress, quickly: a xorshift stream.
bool WritePattern(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  // 131072 words of 8 bytes make blocks of 1 MiB, so a big sample needs no more memory than a
  // small one.
  std::vector<std::uint64_t> block(1u << 17);
  // A xorshift state of zero would stay zero and fill the file with zeros. The small seeds
  // MakeSamples passes cannot cancel the constant, and different seeds give the files different
  // content.
  std::uint64_t state = 0x9e3779b97f4a7c15ull ^ seed;
  std::size_t left = size;
  bool ok = true;
  while (left > 0 && ok) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last block may be written in part: for the 20000-byte sample a full MiB is generated and
    // its first 20000 bytes are written.
    const std::size_t bytes = std::min(left, block.size() * sizeof(std::uint64_t));
    ok = std::fwrite(block.data(), 1, bytes, file) == bytes;
    left -= bytes;
  }
  // The file is closed first, whatever ok says, so that it is released after a failed write too.
  // Buffered bytes may reach the disk only now, so a failing close counts as a failed write.
  return std::fclose(file) == 0 && ok;
}

// The status stays -1 when the child could not be started, so a test for 0 covers that case as
// well.
struct Child {
  int status = -1;
  std::string out;  // what it printed, when it was kept
};

// Owns the serve process but not the folder, which Run removes itself. The invocation and both
// streams are held by reference and must outlive the object.
class Demo {
 public:
  Demo(const DovraneInvocation& invocation, std::size_t bigFile, std::ostream& out,
       std::ostream& errors)
      : mInvocation(invocation), mSamples(Samples(bigFile)), mBigFile(bigFile), mOut(out),
        mErrors(errors) {}
  // A second stop after Run's own does nothing; this one matters when Run is left by an exception.
  ~Demo() { StopServe(); }

  int Run(bool keep);

 private:
  // Runs this program with `arguments`; its standard output goes to `into`
  // (a file) or to ours, its standard error to ours (progress bars show).
  pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& into) {
    // argv will point into these strings, so the list is complete before the first pointer is
    // taken and lives until the spawn has returned. Growing it later could move the strings. The
    // same holds for entries and env below.
    std::vector<std::string> words{mProgram};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    // The caller's values of these variables are left out, not merely followed by new ones: with
    // two entries of one name, a lookup commonly finds the first. DOVRANE_PROFILE gets no
    // replacement, since the profile comes by --profile.
    for (char** item = environ; *item; ++item) {
      const std::string entry = *item;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "DOVRANE_PROFILE" || name == "XDG_DATA_HOME" || name == "XDG_DOCUMENTS_DIR" ||
          name == "XDG_DESKTOP_DIR" || name == "DOVRANE_TEST_CLOCK_OFFSET") {
        continue;
      }
      entries.push_back(entry);
    }
    // Whatever a profile does not set lands in the demo's folder too.
    entries.push_back("XDG_DATA_HOME=" + (mRoot / "data").string());
    entries.push_back("XDG_DOCUMENTS_DIR=" + (mRoot / "documents").string());
    entries.push_back("XDG_DESKTOP_DIR=" + (mRoot / "desktop").string());
    std::vector<char*> env;
    for (std::string& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty for the child, so a command that reads it gets end of file instead
    // of waiting on the user's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!into.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, into.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, and takes the path as given,
    // without a PATH search. A failure becomes -1, which On and StartServe test for.
    if (posix_spawn(&pid, mProgram.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Wait(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    // A death by signal is mapped above 128, as shells do: SIGTERM, 15, gives 143. A killed child
    // therefore cannot pass for one that exited with 0.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  // A command on a profile, to its end.
  Child On(const fs::path& profile, std::vector<std::string> arguments, bool keepOutput) {
    arguments.insert(arguments.begin(), {"--profile", profile.string()});
    // The kept output goes to one file that the next such command truncates, so these commands
    // must run one after another and the text is read before the next starts.
    const fs::path into = keepOutput ? mRoot / "last-output.txt" : fs::path();
    // The child may write to the same standard output. Text still in our buffer would otherwise
    // appear after the child's.
    mOut.flush();
    Child child;
    const pid_t pid = Spawn(arguments, into);
    if (pid < 0) return child;
    child.status = Wait(pid);
    if (keepOutput) {
      std::ifstream in(into, std::ios::binary);
      child.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return child;
  }
  bool Configure(const fs::path& profile, const std::string& key, const std::string& value) {
    // The output is kept but not used, which keeps the line that config prints out of the demo's
    // own text.
    return On(profile, {"config", key, value}, true).status == 0;
  }
  // Returns false in every case, so that a bool method can report and fail in one statement.
  bool Fail(const std::string& message) {
    mErrors << "dovrane demo: " << message << std::endl;
    return false;
  }
  void Step(const std::string& text) { mOut << "\n== " << text << "\n" << std::flush; }

  bool MakeSamples();
  bool MakeProfiles();
  bool StartServe();
  void StopServe() {
    // The guard matters beyond saving work: kill with 0 signals the whole process group, and with
    // -1 every process it may reach.
    if (mServe <= 0) return;
    ::kill(mServe, SIGTERM);
    // Blocks until the server has ended, so that nothing of it is still using the profile when the
    // folder is removed.
    Wait(mServe);
    mServe = -1;
  }
  bool Check(const DovraneJson& sent, const DovraneJson& picked, std::string& report);

  const DovraneInvocation& mInvocation;
  const std::vector<std::pair<const char*, std::size_t>> mSamples;
  const std::size_t mBigFile;
  std::ostream& mOut;
  std::ostream& mErrors;
  std::string mProgram;
  fs::path mRoot;
  fs::path mSender;
  fs::path mRecipient;
  // Above 0 only between a successful spawn and the reaping of that child.
  pid_t mServe = -1;
};

// The check's time without a rate: the archive is hashed as it arrives, so
// what is left once it is in is only the tail, and the whole size over that
// time says nothing.
std::string CheckLine(double taken) {
  char text[160];
  std::snprintf(text, sizeof text,
                "  %-9s %.2f s after the download (SHA-256, computed as the archive arrived)\n",
                "check:", taken);
  return text;
}

bool Demo::MakeSamples() {
  const fs::path source = mRoot / "samples";
  std::uint64_t seed = 1;
  for (const auto& [name, size] : mSamples) {
    const fs::path path = source / name;
    std::error_code ec;
    // The error is not looked at here: without its folder the file cannot be opened, and that is
    // reported below.
    fs::create_directories(path.parent_path(), ec);
    if (size == 0) {
      std::ofstream text(path);
      text << "Sent with dovrane: a parcel of files from one person to another, fetched\n"
              "straight from the sender's machine and checked against its digest.\n";
      if (!text) return Fail("cannot write " + path.string());
      continue;
    }
    // The seed is raised before use, so the four pattern files get 2, 3, 4 and 5.
    if (!WritePattern(path, size, ++seed)) return Fail("cannot write " + path.string());
  }
  return true;
}

bool Demo::MakeProfiles() {
  mSender = mRoot / "sender";
  mRecipient = mRoot / "recipient";
  for (const fs::path& profile : {mSender, mRecipient}) {
    const fs::path files = fs::path(profile.string() + "-files");
    std::error_code ec;
    for (const char* folder : {"archive", "downloads", "unpacked"}) {
      // The folders are made before config is run, because a folder preference takes an existing
      // folder only. They lie beside the profile, in "sender-files" for "sender", not inside it.
      fs::create_directories(files / folder, ec);
    }
    // Each setting is a run of its own, and the first that fails ends the chain. They must be
    // stored before serve and pickup start on these profiles.
    if (!Configure(profile, "dovrane.parcel.archive.directory", (files / "archive").string()) ||
        !Configure(profile, "dovrane.parcel.download.directory", (files / "downloads").string()) ||
        !Configure(profile, "dovrane.parcel.extract.directory", (files / "unpacked").string()) ||
        !Configure(profile, "dovrane.servant.address", "127.0.0.1")) {
      return Fail("cannot set up the profile " + profile.string());
    }
  }
  return true;
}

bool Demo::StartServe() {
  const fs::path log = mRoot / "serve.log";
  mServe = Spawn({"--profile", mSender.string(), "serve"}, log);
  if (mServe < 0) return Fail("cannot start dovrane serve");
  // Serving once it says so (its start-up takes a moment).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The log is opened afresh in each round, and its first line is compared by prefix, so
    // whatever follows "serving" in that line is free to vary.
    std::ifstream in(log);
    std::string line;
    if (std::getline(in, line) && line.rfind("dovrane serve: serving", 0) == 0) {
      mOut << line << "\n";
      return true;
    }
    int raw = 0;
    // WNOHANG gives 0 while the child runs. Once it gives the pid the child is reaped and the
    // number may be reused, so mServe is cleared at once, or StopServe could signal a stranger.
    if (::waitpid(mServe, &raw, WNOHANG) == mServe) {
      mServe = -1;
      return Fail("dovrane serve stopped at once (see " + log.string() + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process may still be running here; mServe keeps its pid and Run's StopServe ends it.
  return Fail("dovrane serve did not start serving within a minute");
}

bool Demo::Check(const DovraneJson& sent, const DovraneJson& picked, std::string& report) {
  // The digest of what arrived, computed here once more.
  std::string fingerprint;
  std::string error;
  if (!DovraneHashFile(picked.value("archive", ""), fingerprint, error)) return Fail(error);
  if (!DovraneSameFingerprint(fingerprint, sent.value("digest", ""))) {
    return Fail("the received archive's digest " + fingerprint + " is not the sent one's " +
                sent.value("digest", ""));
  }
  report += "  digest:   " + fingerprint + ", the sent one's, as the pickup checked too\n";
  // Every sample file, byte for byte.
  const fs::path unpacked = picked.value("unpackedTo", "");
  std::size_t files = 0;
  for (const auto& [name, size] : mSamples) {
    const fs::path original = mRoot / "samples" / name;
    const fs::path arrived = unpacked / name;
    std::ifstream a(original, std::ios::binary);
    std::ifstream b(arrived, std::ios::binary);
    if (!b) return Fail("the unpacked parcel lacks " + std::string(name));
    std::vector<char> left(1 << 20);
    std::vector<char> right(1 << 20);
    // Both files are read in steps of 1 MiB. Equal counts are required before the bytes are
    // compared, so a copy that is shorter or longer is caught too: after a 3 MiB original, the
    // fourth read gives 0 bytes against the extra ones.
    while (a && b) {
      a.read(left.data(), static_cast<std::streamsize>(left.size()));
      b.read(right.data(), static_cast<std::streamsize>(right.size()));
      if (a.gcount() != b.gcount() ||
          !std::equal(left.begin(), left.begin() + a.gcount(), right.begin())) {
        return Fail("the unpacked " + std::string(name) + " differs from the original");
      }
    }
    ++files;
  }
  report += "  files:    " + std::to_string(files) + " unpacked into " + unpacked.string() +
            ", each the same as its original\n";
  // The lines are shown now and also handed back, as Run repeats them at the end of the summary.
  mOut << report;
  return true;
}

int Demo::Run(bool keep) {
  mProgram = mInvocation.programDir + "/dovrane";
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, which is why the string
  // must be writable and afterwards holds the folder's name.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dovrane-demo-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    mErrors << "dovrane demo: cannot make a temporary folder: " << NS_SystemErrorText(errno)
            << std::endl;
    return 1;
  }
  mRoot = pattern;
  mOut << "dovrane demo in " << mRoot.string() << "\n";
  // Each sample lives four times over: the original, the archive, the
  // download and the unpacked copy. Better said now than at a full disk
  // halfway through.
  std::uint64_t needed = 0;
  // With the default 256 MiB video the samples are 273698336 bytes; 4096 more for each of the five
  // files, times four, asks for 1094875264 bytes.
  for (const auto& [name, size] : mSamples) needed += 4 * (size + 4096);
  struct statvfs disk {};
  if (::statvfs(mRoot.c_str(), &disk) == 0 &&
      static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < needed) {
    mErrors << "dovrane demo: " << mRoot.parent_path().string() << " has "
            << DovraneSizeText(static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize)
            << " free and the demo needs " << DovraneSizeText(needed)
            << "; set TMPDIR to a folder with more room" << std::endl;
    std::error_code ec;
    // Nothing but the empty folder exists yet, so it goes even when keeping was asked for.
    fs::remove_all(mRoot, ec);
    return 1;
  }
  bool ok = true;
  std::string report;
  DovraneJson sent;
  DovraneJson picked;
  double seconds = 0;

  Step("Sample files, one of " + DovraneSizeText(mBigFile) + ", and two profiles");
  ok = MakeSamples() && MakeProfiles();
  if (ok) {
    Step("The sender sends them");
    const auto packStart = std::chrono::steady_clock::now();
    const Child send = On(mSender, {"send", "--json", "--name", "Holiday 2026",
                                    (mRoot / "samples/Holiday 2026").string()},
                          true);
    const double packSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - packStart).count();
    std::string parseError;
    // The order counts: the output is parsed only after a good exit status, and must be an object,
    // since the slip, size and digest are looked up in it by name.
    ok = send.status == 0 && DovraneParse(send.out, sent, parseError) && sent.is_object();
    if (!ok) {
      Fail("the send failed");
    } else {
      char took[32];
      std::snprintf(took, sizeof took, "%.2f s", packSeconds);
      mOut << "Sent \"" << sent.value("name", "") << "\": " << sent.value("fileCount", 0LL)
           << " files, " << DovraneSizeText(sent.value("size", 0ULL)) << ", packed in "
           << took << "\nPickup slip: " << sent.value("slip", "") << "\n"
           << sent.value("slipText", "");
    }
  }
  if (ok) {
    Step("The sender serves it on 127.0.0.1");
    ok = StartServe();
  }
  if (ok) {
    Step("The recipient picks it up");
    const auto start = std::chrono::steady_clock::now();
    const Child pickup = On(mRecipient, {"pickup", "--json", sent.value("slip", "")}, true);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string last;
    std::size_t end = pickup.out.find_last_not_of('\n');
    if (end != std::string::npos) {
      // The result is the last line. For "A\nB\n", end is 2 and begin is 1, so the text taken
      // starts at 2 and is "B" with its newline; the count may exceed what is left, as substr
      // clips it.
      const std::size_t begin = pickup.out.rfind('\n', end);
      last = pickup.out.substr(begin == std::string::npos ? 0 : begin + 1, end + 1);
    }
    std::string parseError;
    ok = pickup.status == 0 && DovraneParse(last, picked, parseError) && picked.is_object() &&
         picked.contains("archive");
    if (!ok) {
      Fail("the pickup failed");
    } else {
      mOut << "Picked up into " << picked.value("archive", "") << "\n";
    }
  }
  if (ok) {
    Step("Checks");
    ok = Check(sent, picked, report);
  }
  if (ok) {
    Step("The sender's parcels");
    ok = On(mSender, {"list"}, false).status == 0;
    Step("The recipient's parcels");
    // The call stands before ok so that the recipient's list is shown even when the sender's
    // failed.
    ok = On(mRecipient, {"list"}, false).status == 0 && ok;
  }
  // Outside the checks of ok, so the server is stopped after a failed stage too, and before its
  // profile is deleted.
  StopServe();

  if (ok) {
    const double size = static_cast<double>(sent.value("size", 0ULL));
    const DovraneJson phases = picked.value("seconds", DovraneJson::object());
    const auto line = [&](const char* label, double taken, const char* what) {
      char text[160];
      // A phase the pickup did not report comes in as 0.0 and is shown as "-", which also keeps
      // the division from a zero time. 268435456 bytes in 2 s give a rate of 134217728 bytes a
      // second.
      if (taken > 0) {
        // The rate in the one size rule of every output.
        std::snprintf(text, sizeof text, "  %-9s %.2f s, %s/s %s\n", label, taken,
                      DovraneSizeText(static_cast<std::uint64_t>(size / taken)).c_str(), what);
      } else {
        std::snprintf(text, sizeof text, "  %-9s -\n", label);
      }
      return std::string(text);
    };
    Step("Summary");
    mOut << "  parcel:   " << DovraneSizeText(sent.value("size", 0ULL)) << " ("
         << sent.value("size", 0ULL) << " bytes), " << sent.value("fileCount", 0LL)
         << " files\n"
         << line("download:", phases.value("download", 0.0),
                 "over loopback TLS, pinned to the sender's key")
         << CheckLine(phases.value("check", 0.0))
         << line("unpack:", phases.value("unpack", 0.0), "(into new files)")
         << line("pickup:", seconds, "in all, from the slip to the unpacked files") << report;
  }
  if (keep) {
    mOut << "\nKept " << mRoot.string() << "\n";
  } else {
    std::error_code ec;
    // A failure to remove the folder does not change the exit status, which tells of the journey
    // alone.
    fs::remove_all(mRoot, ec);
  }
  mOut << (ok ? "\nThe demo went well.\n" : "\nThe demo failed.\n") << std::flush;
  return ok ? 0 : 1;
}

}  // namespace

CLI::App* DovraneDemoCommand::Add(CLI::App& app) {
  CLI::App* demo = app.add_subcommand(
      "demo", "Send, serve, pick up and check a parcel between two new profiles on this machine");
  demo->allow_extras(false);
  demo->fallthrough();
  demo->footer("");
  demo->add_flag("--keep", mKeep, "Keep the demo's temporary folder");
  // The lower limit is more than politeness: a size of 0 would mark the video as the text file in
  // the sample table.
  demo->add_option("--size", mSizeMiB, "The big sample file's size in MiB (default 256)")
      ->check(CLI::Range(1u, 3072u));
  return demo;
}

// Refuses in every case, because the demo is no operation to be sent to a session; DovraneRunDemo
// runs it instead.
bool DovraneDemoCommand::MakeRequest(std::istream&, DovraneJson&, DovraneJson& failure) {
  failure = DovraneError("demo runs on its own", kDovraneExitUsage);
  return false;
}

void DovraneDemoCommand::PrintText(const DovraneJson&, std::ostream&) {}

int DovraneRunDemo(const DovraneInvocation& invocation, bool keep, unsigned sizeMiB,
                   std::ostream& out, std::ostream& errors) {
  if (invocation.programDir.empty()) {
    errors << "dovrane demo: the program's own folder cannot be told" << std::endl;
    return 1;
  }
  // The size is widened before the shift, so the multiplication by 1048576 is done in size_t.
  Demo demo(invocation, std::size_t{sizeMiB} << 20, out, errors);
  return demo.Run(keep);
}
