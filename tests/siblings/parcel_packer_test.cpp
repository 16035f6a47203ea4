/*
 * Drives the parcel packer from outside: tests build source trees in a temporary root, run it
 * through PackNow on the calling thread or Pack on a worker, and check what lands in the archive
 * folder. The archives are read back with bsdtar and sha256sum, so the packer is not checked
 * against its own reading code. RecordingListener collects the callbacks; a Pack run delivers its
 * stop through the main event loop, so those tests must pump events before they look at results.
 * The name-mapping and base32 helpers are tested directly with tables. After a failed or cancelled
 * run the tests expect an empty archive folder.
 */
#include "siblings/packer/amParcelPacker.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/packer/internal/amParcelNames.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// Upper bound for waiting on a stop callback, not a delay: the event loop returns as soon as the
// condition holds, and a run that never stops fails its test after 20 seconds.
constexpr std::chrono::seconds kPatience{20};

// The standard output of a shell command, and whether it exited with 0.
struct CommandResult {
  // Stays false when the pipe cannot be opened, so a command that never started looks like one
  // that failed.
  bool ok = false;
  std::string output;
};

// The command goes through the shell, so paths in it have to pass through ShellQuoted first.
// Standard error is merged into the output, which lets a failed check print the tool's own
// message.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // pclose returns the wait status, which is 0 only for a normal exit with code 0; a signal or a
  // non-zero exit both give false.
  result.ok = ::pclose(pipe) == 0;
  return result;
}

// Wraps the path in single quotes, inside which the shell treats no character as special. A single
// quote itself has to close the string, add an escaped quote and open it again: it's becomes
// 'it'\''s'.
std::string ShellQuoted(const fs::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Splits at newlines and keeps empty lines in the middle, but a final newline adds no empty last
// entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line that ended without a newline.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Uses EXPECT because gtest's ASSERT macros can only return from void functions. On failure the
// caller gets a null pointer and the test goes on with a recorded failure.
nsCOMPtr<nsIFile> File(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
  return nsCOMPtr<nsIFile>(file.get());
}

// A null file gives an empty string, so a test can compare the result without checking the pointer
// first.
std::string PathOf(nsIFile* file) {
  nsCString path;
  if (file) {
    EXPECT_EQ(file->GetNativePath(path), NS_OK);
  }
  return path;
}

// The same seed gives the same bytes on every run, since the standard fixes the output of mt19937;
// a failure can therefore be repeated. Each byte is the low 8 bits of one 32-bit value. Random
// content also makes misplaced or repeated blocks show up in a comparison.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Records what a run tells its listener, and may act on the first report.
class RecordingListener final : public amIParcelPackListener {
 public:
  NS_DECL_ISUPPORTS

  nsresult OnPackProgress(amIParcelPackage* package, PRInt64 done, PRInt64 total) override {
    // Sticky: one call from a wrong thread keeps the flag set however many correct ones follow.
    mOffThread |= mThread != std::this_thread::get_id();
    mProgress.emplace_back(done, total);
    // The report is stored before the hook runs, so the size is 1 only on the first call and the
    // hook fires once per listener. The hook runs inside the packer's callback, which lets a test
    // change files or cancel in the middle of a run.
    if (mProgress.size() == 1 && mOnStart) mOnStart(package);
    return NS_OK;
  }
  nsresult OnPackStop(amIParcelPackage* package, nsresult status) override {
    mOffThread |= mThread != std::this_thread::get_id();
    ++mStops;
    mStatus = status;
    mStopped = package;
    return NS_OK;
  }
  nsresult OnPackFolderNamed(amIParcelPackage* package) override {
    mOffThread |= mThread != std::this_thread::get_id();
    ++mNamings;
    // Judged at the moment of the call from what has been recorded so far; a later naming would
    // overwrite it, which is why tests also check that mNamings is 1.
    mNamedBeforeRun = mProgress.empty() && mStops == 0;
    nsCOMPtr<amIParcelPackageFolder> planned = do_QueryInterface(package);
    nsCOMPtr<nsIFile> folder;
    // The folder is asked for while the run is still being set up, when GetArchiveFile has no
    // result to give yet. If any step fails, mNamedFolder stays empty and the comparison in the
    // test fails.
    if (planned && NS_SUCCEEDED(planned->GetPackageFolder(getter_AddRefs(folder))) && folder) {
      mNamedFolder = PathOf(folder);
      std::error_code ec;
      // The error_code overload keeps a file system error from throwing through the packer that is
      // making this call.
      mNamedFolderExisted = fs::exists(mNamedFolder, ec);
    }
    return NS_OK;
  }

  // Taken when the listener is constructed, so a listener must be created on the thread that is
  // expected to hear the calls.
  std::thread::id mThread = std::this_thread::get_id();  // where the calls must come
  // Optional. Tests capture locals by reference in it, so those must outlive the run.
  std::function<void(amIParcelPackage*)> mOnStart;
  std::vector<std::pair<PRInt64, PRInt64>> mProgress;
  int mStops = 0;
  nsresult mStatus = NS_OK;
  nsCOMPtr<amIParcelPackage> mStopped;
  bool mOffThread = false;
  int mNamings = 0;
  bool mNamedBeforeRun = false;      // no progress nor stop had come then
  fs::path mNamedFolder;             // the package folder it was told of
  bool mNamedFolderExisted = false;  // that folder was on disk then

 private:
  // Private because the object is reference counted: it goes away through Release, not by delete
  // or as a local variable.
  ~RecordingListener() override = default;
};

NS_IMPL_ISUPPORTS(RecordingListener, amIParcelPackListener)

// Root reads whatever it likes; a thread of its own without the two
// capabilities that allow it meets file permissions like anyone else.
void RunAsPlainUser(const std::function<void()>& work) {
  // Linux keeps capabilities per thread, so dropping them here leaves the test's main thread as it
  // was. A failed ASSERT inside the lambda returns from the lambda only, and the work is then not
  // run.
  std::thread thread([&] {
    if (::geteuid() == 0) {
      // A pid of 0 addresses the calling thread.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      // Version 3 carries 64 capability bits as two 32-bit structs, so the kernel reads and writes
      // two elements; a single one would be overrun.
      __user_cap_data_struct data[2] = {};
      // The current sets are read first so that the write below changes just the two bits and
      // keeps the rest.
      ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // The quotient picks the struct and the remainder the bit. CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so both fall into data[0], with masks 0x2 and 0x4. Only the
        // effective set is touched, which is the one that permission checks use.
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
    work();
  });
  // Joining before returning keeps the references captured by the lambda valid, and makes results
  // written by the work visible to the caller.
  thread.join();
}

// Gives each test an empty archive folder and a separate source folder below mRoot, plus a packer
// of its own. Keeping the two apart is what lets a test take any entry in mArchive as something a
// run left behind.
class ParcelPackerTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mArchive = mRoot / "archive";
    mSources = mRoot / "sources";
    fs::create_directories(mArchive);
    fs::create_directories(mSources);
    nsCOMPtr<amIParcelPacker> packer;
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use mPacker
    // without a null check.
    ASSERT_EQ(amParcelPacker_Create(nullptr, NS_GET_IID(amIParcelPacker), getter_AddRefs(packer)),
              NS_OK);
    mPacker = packer;
  }
  void TearDown() override {
    // The packer goes before the platform is taken down, because releasing it ends runs that are
    // still going.
    mPacker = nullptr;
    PlatformTest::TearDown();
  }

  // Creates the missing parent folders, so one call such as Source("Trip/sub/x", ...) builds the
  // whole branch. Returns the full path, ready to be passed as a source.
  fs::path Source(const std::string& relative, const std::string& content) {
    const fs::path path = mSources / relative;
    fs::create_directories(path.parent_path());
    WriteFile(path, content);
    return path;
  }

  // Packs on this thread; the package comes back whenever the run started.
  nsresult PackNow(const std::string& name, const std::vector<fs::path>& sources,
                   nsCOMPtr<amIParcelPackage>& package, PRInt64 limit = 0,
                   amIParcelPackListener* listener = nullptr) {
    // Two parallel lists: this one owns the file objects, while raw holds the plain pointers for
    // the array parameter. The pointers stay valid when the vector grows, since only the smart
    // pointers move and not the objects.
    std::vector<nsCOMPtr<nsIFile>> files;
    std::vector<nsIFile*> raw;
    for (const fs::path& source : sources) {
      files.push_back(File(source));
      raw.push_back(files.back());
    }
    return mPacker->PackNow(name, File(mArchive), static_cast<PRUint32>(raw.size()), raw.data(),
                            limit, listener, getter_AddRefs(package));
  }
  nsresult Pack(const std::string& name, const std::vector<fs::path>& sources,
                nsCOMPtr<amIParcelPackage>& package, amIParcelPackListener* listener) {
    // The references held here end with this call, while the run it started may still be going on
    // its worker. The limit is fixed at 0, which sets no bound on the archive size.
    std::vector<nsCOMPtr<nsIFile>> files;
    std::vector<nsIFile*> raw;
    for (const fs::path& source : sources) {
      files.push_back(File(source));
      raw.push_back(files.back());
    }
    return mPacker->Pack(name, File(mArchive), static_cast<PRUint32>(raw.size()), raw.data(), 0,
                         listener, getter_AddRefs(package));
  }

  // Lists folders as well as files, at every depth. An empty result thus means that not even a
  // bare package folder was left. The archive folder itself must exist, or the iterator throws.
  std::vector<fs::path> ArchiveFolderContents() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(mArchive)) found.push_back(entry.path());
    return found;
  }

  // Meant for runs that succeeded; after a failed one GetArchiveFile reports
  // NS_ERROR_NOT_AVAILABLE and the EXPECT here would record that.
  static fs::path ArchiveOf(amIParcelPackage* package) {
    nsCOMPtr<nsIFile> archive;
    EXPECT_EQ(package->GetArchiveFile(getter_AddRefs(archive)), NS_OK);
    return PathOf(archive);
  }

  static std::string Sha256Of(const fs::path& path) {
    const CommandResult result = RunCommand("sha256sum " + ShellQuoted(path));
    EXPECT_TRUE(result.ok) << result.output;
    // sha256sum prints 64 hex digits and then the file name; the prefix brings the digits into the
    // form GetArchiveDigest uses.
    return "sha256:" + result.output.substr(0, 64);
  }

  // Unpacks with bsdtar into a fresh folder.
  fs::path Extract(const fs::path& archive) {
    // The counter gives each extraction a folder of its own (extracted-1, extracted-2), so files
    // from an earlier archive cannot make a later check pass.
    const fs::path into = mRoot / ("extracted-" + std::to_string(++mExtractions));
    fs::create_directories(into);
    const CommandResult result =
        RunCommand("bsdtar -xpf " + ShellQuoted(archive) + " -C " + ShellQuoted(into));
    EXPECT_TRUE(result.ok) << result.output;
    return into;
  }

  fs::path mArchive;
  fs::path mSources;
  nsCOMPtr<amIParcelPacker> mPacker;
  int mExtractions = 0;
};

TEST_F(ParcelPackerTest, PacksFilesAndFoldersUnderTheirLeafNames) {
  // The extra 123 bytes leave the size off any 512-byte tar record boundary, so padding is
  // exercised as well.
  const std::string photo = RandomBytes(5 * 1024 * 1024 + 123, 1);  // crosses several blocks
  const fs::path report = Source("docs/report.pdf", "%PDF report");
  Source("Trip/a.jpg", photo);
  Source("Trip/sub/notes \u00e9t\u00e9.txt", "notes");
  Source("Trip/Gr\u00fc\u00dfe.txt", "hello");
  // Nothing else stands for an empty folder, so it appears after unpacking only if the archive
  // holds an entry for the folder itself.
  fs::create_directories(mSources / "Trip" / "sub" / "empty");
  fs::create_symlink("a.jpg", mSources / "Trip" / "link.jpg");
  fs::create_symlink("/nowhere/at/all", mSources / "Trip" / "dangling");
  // Points at a real folder that is also the home of report.pdf. If the packer followed links,
  // docs-link would bring a second copy of that file into the listing.
  fs::create_symlink(mSources / "docs", mSources / "Trip" / "docs-link");

  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(PackNow("Holiday 2026", {report, mSources / "Trip"}, package), NS_OK);

  nsCString name;
  EXPECT_EQ(package->GetParcelName(name), NS_OK);
  EXPECT_EQ(name, "Holiday 2026");
  const fs::path archive = ArchiveOf(package);
  EXPECT_EQ(archive.filename(), "Holiday 2026.parc");
  // Two levels up is the archive folder: each archive sits alone in a package folder of its own.
  EXPECT_EQ(archive.parent_path().parent_path(), mArchive);
  PRUint32 count = 0;
  EXPECT_EQ(package->GetFileCount(&count), NS_OK);
  // The four are report.pdf, a.jpg, the notes and the German-named text file; three links and
  // three folders are left out of the count.
  EXPECT_EQ(count, 4u);  // links and folders are no files
  PRInt64 size = 0;
  EXPECT_EQ(package->GetTotalSize(&size), NS_OK);
  // The total is the size of the finished archive, headers and padding included, not the sum of
  // the packed contents.
  EXPECT_EQ(size, static_cast<PRInt64>(fs::file_size(archive)));
  nsCString digest;
  EXPECT_EQ(package->GetArchiveDigest(digest), NS_OK);
  EXPECT_EQ(digest, Sha256Of(archive));

  // bsdtar reads it as a pax archive with every member under its own name.
  const CommandResult listing = RunCommand("LC_ALL=C.UTF-8 bsdtar -tf " + ShellQuoted(archive));
  ASSERT_TRUE(listing.ok) << listing.output;
  const std::vector<std::string> names = Lines(listing.output);
  // The listing runs in a UTF-8 locale so that bsdtar prints the accented names as they are. No
  // entry appears below Trip/docs-link, which shows that the link was stored and not followed.
  const std::set<std::string> expected = {
      "report.pdf", "Trip/", "Trip/Gr\u00fc\u00dfe.txt", "Trip/a.jpg", "Trip/dangling",
      "Trip/docs-link", "Trip/link.jpg", "Trip/sub/", "Trip/sub/empty/",
      "Trip/sub/notes \u00e9t\u00e9.txt"};
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << listing.output;
  // Turning the names into a set hides duplicates; comparing the counts finds a member that was
  // written twice.
  EXPECT_EQ(names.size(), expected.size());
  const CommandResult verbose = RunCommand("bsdtar -tvf " + ShellQuoted(archive));
  EXPECT_NE(verbose.output.find("Trip/link.jpg -> a.jpg"), std::string::npos) << verbose.output;
  EXPECT_NE(verbose.output.find("Trip/dangling -> /nowhere/at/all"), std::string::npos);

  // Unpacked, it gives back the same bytes, and the links as links.
  const fs::path out = Extract(archive);
  EXPECT_EQ(ReadFile(out / "report.pdf"), "%PDF report");
  EXPECT_EQ(ReadFile(out / "Trip" / "a.jpg"), photo);
  EXPECT_EQ(ReadFile(out / "Trip" / "Gr\u00fc\u00dfe.txt"), "hello");
  EXPECT_EQ(ReadFile(out / "Trip" / "sub" / "notes \u00e9t\u00e9.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(out / "Trip" / "sub" / "empty"));
  EXPECT_TRUE(fs::is_symlink(out / "Trip" / "link.jpg"));
  EXPECT_EQ(fs::read_symlink(out / "Trip" / "link.jpg"), "a.jpg");
  EXPECT_TRUE(fs::is_symlink(out / "Trip" / "docs-link"));
  EXPECT_EQ(fs::read_symlink(out / "Trip" / "docs-link"), mSources / "docs");
  EXPECT_EQ(fs::read_symlink(out / "Trip" / "dangling"), "/nowhere/at/all");

  nsCOMPtr<nsISimpleEnumerator> skipped;
  ASSERT_EQ(package->GetSkippedFiles(getter_AddRefs(skipped)), NS_OK);
  // Starts as the wrong answer, so a call that leaves it untouched fails the check below.
  bool more = true;
  EXPECT_EQ(skipped->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  nsCOMPtr<nsIFile> failed;
  EXPECT_EQ(package->GetFailedFile(getter_AddRefs(failed)), NS_OK);
  EXPECT_FALSE(failed);
  // Filled beforehand to show that a successful run clears the text instead of leaving the
  // caller's string alone.
  nsCString text = "unchanged";
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  EXPECT_EQ(text, "");
}

TEST_F(ParcelPackerTest, NamesThatAreNoValidTextKeepTheirBytes) {
  // The byte 0xff occurs in no UTF-8 text. Inside the archive the name has to keep it, unlike the
  // parcel name, where amMapParcelName turns such a byte into an underscore.
  const fs::path odd = Source("bad\xff name.bin", "odd bytes");
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(PackNow("odd", {odd}, package), NS_OK);
  const fs::path out = Extract(ArchiveOf(package));
  EXPECT_EQ(ReadFile(out / "bad\xff name.bin"), "odd bytes");
}

TEST_F(ParcelPackerTest, EachPackageFolderIsNewAndUnguessable) {
  const fs::path file = Source("a.txt", "a");
  // Sixteen characters from the 32-letter base32 alphabet carry 5 bits each, 80 bits in all, which
  // is what 10 random bytes provide.
  const std::regex folderName("Photos-[a-z2-7]{16}");
  std::set<fs::path> folders;
  std::set<std::string> requestNames;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    nsCOMPtr<amIParcelPackage> package;
    ASSERT_EQ(PackNow("Photos", {file}, package), NS_OK);
    const fs::path folder = ArchiveOf(package).parent_path();
    EXPECT_TRUE(std::regex_match(folder.filename().string(), folderName)) << folder;
    EXPECT_EQ(folder.parent_path(), mArchive);
    // Only the owner sees into it.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // The archive itself is readable and writable by its owner alone, so it does not depend on the
    // folder's mode for that.
    EXPECT_EQ(fs::status(ArchiveOf(package)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    folders.insert(folder);
    nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
    ASSERT_TRUE(request);
    nsCString requestName;
    EXPECT_EQ(request->GetName(requestName), NS_OK);
    // The request name is shown and logged; the folder's secret stays out.
    EXPECT_EQ(requestName.find(folder.filename().string().substr(7)), std::string::npos);
    requestNames.insert(requestName);
  }
  EXPECT_EQ(folders.size(), 3u);
  // The request names still differ between runs, although they carry nothing of the random part.
  EXPECT_EQ(requestNames.size(), 3u);
}

TEST(ParcelNamesTest, Base32OfTheRandomBits) {
  // 80 zero bits split into 16 groups of 5, each with value 0, the letter a. The all-ones case
  // below gives 16 groups of value 31, the last character of the alphabet, 7.
  const unsigned char zeros[kPackageFolderRandomBytes] = {};
  EXPECT_EQ(amBase32Lower(zeros), "aaaaaaaaaaaaaaaa");
  const unsigned char ones[kPackageFolderRandomBytes] = {0xff, 0xff, 0xff, 0xff, 0xff,
                                                         0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(amBase32Lower(ones), "7777777777777777");
  // RFC 4648's "fooba" twice, in lower case.
  const unsigned char fooba[kPackageFolderRandomBytes] = {'f', 'o', 'o', 'b', 'a',
                                                          'f', 'o', 'o', 'b', 'a'};
  // Five bytes fill exactly 8 characters, so the text repeats without padding. The letters f and o
  // are 01100110 01101111; the first groups 01100 and 11001 are 12 and 25, giving m and z.
  EXPECT_EQ(amBase32Lower(fooba), "mzxw6ytbmzxw6ytb");
}

TEST(ParcelNamesTest, MapsWhatAPickupAddressWouldNotGiveBack) {
  struct Case {
    std::string name;
    std::string mapped;
    bool usable;
  };
  // The explicit length 16 on the control-character case takes in the literal's closing zero byte:
  // 15 written bytes plus that one, hence four underscores at the end. Replacement goes byte by
  // byte, so a cut three-byte sequence with two bytes left becomes two underscores. The lone slash
  // counts as usable because it has become an underscore by then, and "..." is an ordinary name,
  // unlike "." and "..".
  const std::vector<Case> cases = {
      {"Photos", "Photos", true},
      {"Ferien 2026 \u00e4\u00f6\u00fc \u65c5\u884c", "Ferien 2026 \u00e4\u00f6\u00fc \u65c5\u884c", true},
      {"a?b#c%d\\e/f", "a_b_c_d_e_f", true},
      {std::string("tab\there\nnew\x01\x1f\x7f", 16), "tab_here_new____", true},
      {"100%", "100_", true},
      {"$HOME; rm -rf * & 'x' \"y\" <z> |w| `v` (u) [t] {s} ~r !q @p ^o =n +m ,l ;k :j",
       "$HOME; rm -rf * & 'x' \"y\" <z> |w| `v` (u) [t] {s} ~r !q @p ^o =n +m ,l ;k :j", true},
      {"...", "...", true},
      {"/", "_", true},
      // Bytes that are no UTF-8 text, each on its own.
      {"bad\xffutf", "bad_utf", true},
      {"cut \xc3", "cut _", true},
      {"cut \xe6\x97 short", "cut __ short", true},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong __ ___", true},
      {"surrogate \xed\xa0\x80", "surrogate ___", true},
      {"beyond \xf4\x90\x80\x80 \xf5", "beyond ____ _", true},
      {"stray \x80\xbf", "stray __", true},
      {"four \xf0\x9f\x93\xa6 ok", "four \xf0\x9f\x93\xa6 ok", true},
      {"", "", false},
      {".", ".", false},
      {"..", "..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mapped = amMapParcelName(c.name);
    EXPECT_EQ(mapped, c.mapped);
    // Usability is judged on the mapped name, the one that would end up on disk.
    EXPECT_EQ(amIsUsableParcelName(mapped), c.usable);
  }
}

// The folder and the archive come back out of a pickup address that was
// %-decoded whole, as the recipient's side reads the slip.
TEST_F(ParcelPackerTest, ANameWithEveryMappedCharacterSurvivesThePickupAddress) {
  const fs::path file = Source("a.txt", "a");
  // The length 21 counts bytes, with the final letter taking two. The %41 is the telling part: had
  // the percent sign survived, decoding the address would turn it into the letter A.
  const std::string name = std::string("x?y#z%41w\\v/u\tt\x7f s \u00fc", 21);
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(PackNow(name, {file}, package), NS_OK);
  nsCString parcelName;
  ASSERT_EQ(package->GetParcelName(parcelName), NS_OK);
  EXPECT_EQ(parcelName, "x_y_z_41w_v_u_t_ s \u00fc");
  const fs::path archive = ArchiveOf(package);
  EXPECT_EQ(archive.filename().string(), parcelName + ".parc");
  const std::string folder = archive.parent_path().filename().string();

  nsresult rv = NS_OK;
  nsCOMPtr<nsIURL> address = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  ASSERT_TRUE(address) << NS_ErrorName(rv);
  ASSERT_EQ(address->SetSpec("pickup://servant.example/" + folder + "/" + parcelName + ".stub"),
            NS_OK);
  nsCString spec;
  ASSERT_EQ(address->GetSpec(spec), NS_OK);
  nsCOMPtr<nsIURL> decoded = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  ASSERT_TRUE(decoded);
  // The whole address is decoded before it is parsed, the harsh order: a question mark, hash or
  // slash left in the name would now split it into a query, a fragment or another folder level.
  ASSERT_EQ(decoded->SetSpec(NS_UnescapeURL(spec)), NS_OK);
  nsCString directory;
  nsCString fileName;
  nsCString query;
  nsCString ref;
  ASSERT_EQ(decoded->GetDirectory(directory), NS_OK);
  ASSERT_EQ(decoded->GetFileName(fileName), NS_OK);
  ASSERT_EQ(decoded->GetQuery(query), NS_OK);
  ASSERT_EQ(decoded->GetRef(ref), NS_OK);
  // Unescaped once more because parsing may have escaped characters such as the space again. The
  // checks after it show that nothing spilled into the query or the fragment.
  EXPECT_EQ(NS_UnescapeURL(directory), "/" + folder + "/");
  EXPECT_EQ(NS_UnescapeURL(fileName), parcelName + ".stub");
  EXPECT_EQ(query, "");
  EXPECT_EQ(ref, "");
}

TEST_F(ParcelPackerTest, BadArgumentsStartNothing) {
  const fs::path file = Source("a.txt", "a");
  nsCOMPtr<nsIFile> source = File(file);
  nsIFile* sources[] = {source.get()};
  // One valid entry before the null one, so the packer has to look past the first element to
  // notice it.
  nsIFile* withNull[] = {source.get(), nullptr};
  nsCOMPtr<nsIFile> archive = File(mArchive);
  nsCOMPtr<amIParcelPackage> package;
  // One row per argument that is refused, the others being valid, so the expected code can come
  // from that argument alone. With nullResult set, the out pointer itself is null.
  struct Case {
    const char* what;
    std::string name;
    nsIFile* archiveDirectory;
    PRUint32 count;
    nsIFile* const* sources;
    PRInt64 limit;
    bool nullResult;
    nsresult expected;
  };
  const std::vector<Case> cases = {
      {"null result", "p", archive, 1, sources, 0, true, NS_ERROR_NULL_POINTER},
      {"null archive folder", "p", nullptr, 1, sources, 0, false, NS_ERROR_NULL_POINTER},
      {"no sources", "p", archive, 0, sources, 0, false, NS_ERROR_INVALID_ARG},
      {"null source list", "p", archive, 1, nullptr, 0, false, NS_ERROR_NULL_POINTER},
      {"null source", "p", archive, 2, withNull, 0, false, NS_ERROR_NULL_POINTER},
      {"negative limit", "p", archive, 1, sources, -1, false, NS_ERROR_INVALID_ARG},
      {"empty name", "", archive, 1, sources, 0, false, NS_ERROR_INVALID_ARG},
      {"dot", ".", archive, 1, sources, 0, false, NS_ERROR_INVALID_ARG},
      {"dot dot", "..", archive, 1, sources, 0, false, NS_ERROR_INVALID_ARG},
      {"name too long for a folder", std::string(239, 'n'), archive, 1, sources, 0, false,
       NS_ERROR_FILE_NAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both entry points have to refuse the same arguments with the same code, and Pack does so at
    // once, not through the listener.
    for (bool async : {false, true}) {
      SCOPED_TRACE(async ? "Pack" : "PackNow");
      package = nullptr;
      amIParcelPackage** out = nullptr;
      if (!c.nullResult) out = getter_AddRefs(package);
      const nsresult rv =
          async ? mPacker->Pack(c.name, c.archiveDirectory, c.count, c.sources, c.limit, nullptr, out)
                : mPacker->PackNow(c.name, c.archiveDirectory, c.count, c.sources, c.limit, nullptr,
                                   out);
      EXPECT_EQ(rv, c.expected);
      // A refused call hands back no package. That differs from a run that started and failed,
      // whose package carries the details of the failure.
      EXPECT_FALSE(package);
    }
  }
  // The longest name that still fits beside the random part works.
  ASSERT_EQ(PackNow(std::string(238, 'n'), {file}, package), NS_OK);
  // Linux limits a file name to 255 bytes, and the folder adds a dash and 16 characters: 238 + 17
  // = 255 fits, 239 would make 256. The two entries are this run's folder and archive, so the
  // refused calls above left none.
  EXPECT_EQ(ArchiveFolderContents().size(), 2u);
}

TEST_F(ParcelPackerTest, DevicesFIFOsAndSocketsAreLeftOutAndListed) {
  const fs::path folder = mSources / "Box";
  const fs::path kept = Source("Box/kept.txt", "kept");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const fs::path socketPath = folder / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path has to fit into sun_path, 108 bytes on Linux with the terminator; snprintf would cut
  // a longer one.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // Binding is what creates the socket entry in the folder; no connection is needed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  nsCOMPtr<amIParcelPackage> package;
  // The result is kept and checked later so that the socket is closed even if the check ends the
  // test. The device is passed as a source of its own, to show that skipping also applies at the
  // top level and does not fail the run.
  const nsresult rv = PackNow("Box", {folder, "/dev/null"}, package);
  ::close(sock);
  ASSERT_EQ(rv, NS_OK);

  std::set<std::string> skipped;
  nsCOMPtr<nsISimpleEnumerator> files;
  ASSERT_EQ(package->GetSkippedFiles(getter_AddRefs(files)), NS_OK);
  bool more = false;
  while (NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(files->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<nsIFile> file = do_QueryInterface(next);
    ASSERT_TRUE(file);
    skipped.insert(PathOf(file));
  }
  EXPECT_EQ(skipped, (std::set<std::string>{(folder / "fifo").string(), socketPath.string(),
                                            "/dev/null"}));
  const CommandResult listing = RunCommand("bsdtar -tf " + ShellQuoted(ArchiveOf(package)));
  // Compared as a list, so the order counts too: a folder comes before what it holds.
  EXPECT_EQ(Lines(listing.output), (std::vector<std::string>{"Box/", "Box/kept.txt"}));
  PRUint32 count = 0;
  EXPECT_EQ(package->GetFileCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ReadFile(Extract(ArchiveOf(package)) / "Box" / "kept.txt"), "kept");
  (void)kept;
}

// Every way a run fails on what it finds: the file is named, the code says
// why, and the archive folder is as it was.
TEST_F(ParcelPackerTest, FailedRunsNameTheFileAndLeaveNothing) {
  const fs::path good = Source("good.txt", "good");
  // Mode 0 shuts out the owner as well, but not root, which is why the cases below run through
  // RunAsPlainUser. Here the folder can be listed and only the file inside is refused.
  const fs::path locked = Source("Locked/secret.txt", "secret");
  ::chmod(locked.c_str(), 0);
  // Here the folder itself cannot be read. Its mode is restored at the end of the test, since a
  // plain user could not clear out a folder that is closed to its owner.
  const fs::path lockedFolder = Source("Shut/inside.txt", "inside").parent_path();
  ::chmod(lockedFolder.c_str(), 0);
  const fs::path otherGood = Source("other/good.txt", "another good");

  struct Case {
    const char* what;
    std::vector<fs::path> sources;
    nsresult expected;
    fs::path failed;
    const char* says;
  };
  // The good source comes first in several rows, so the failure has to be pinned on the right file
  // and not simply on the first. Of two sources with the same leaf name, the second one is blamed,
  // as it is the one that finds the name taken.
  const std::vector<Case> cases = {
      {"missing source", {good, mSources / "missing.txt"}, NS_ERROR_FILE_NOT_FOUND,
       mSources / "missing.txt", "no such file"},
      {"unreadable file", {good, mSources / "Locked"}, NS_ERROR_FILE_ACCESS_DENIED, locked,
       "permission denied"},
      {"unreadable folder", {lockedFolder}, NS_ERROR_FILE_ACCESS_DENIED, lockedFolder,
       "permission denied"},
      {"two sources of one name", {good, otherGood}, NS_ERROR_FILE_ALREADY_EXISTS, otherGood,
       "\"good.txt\""},
      {"the root", {"/"}, NS_ERROR_INVALID_ARG, "/", "no name of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<amIParcelPackage> package;
    nsresult rv = NS_OK;
    // The result and the package are written on the other thread; RunAsPlainUser joins it before
    // returning, so they can be read here.
    RunAsPlainUser([&] { rv = PackNow("Failing", c.sources, package); });
    EXPECT_EQ(rv, c.expected) << NS_ErrorName(rv);
    ASSERT_TRUE(package);
    nsCOMPtr<nsIFile> failed;
    EXPECT_EQ(package->GetFailedFile(getter_AddRefs(failed)), NS_OK);
    EXPECT_EQ(PathOf(failed), c.failed.string());
    nsCString text;
    EXPECT_EQ(package->GetFailureText(text), NS_OK);
    EXPECT_NE(text.find(c.failed.filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The failure text has to fit on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    nsCString digest;
    EXPECT_EQ(package->GetArchiveDigest(digest), NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<nsIFile> archive;
    EXPECT_EQ(package->GetArchiveFile(getter_AddRefs(archive)), NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
    nsresult status = NS_OK;
    EXPECT_EQ(request->GetStatus(&status), NS_OK);
    // The request keeps the same code that PackNow returned, so someone holding just the package
    // can still learn how the run ended.
    EXPECT_EQ(status, c.expected);
    EXPECT_TRUE(ArchiveFolderContents().empty());
  }
  ::chmod(lockedFolder.c_str(), 0700);
}

TEST_F(ParcelPackerTest, AFileThatVanishesMidRunFailsIt) {
  const fs::path first = Source("Set/1.txt", "one");
  const fs::path second = Source("Set/2.txt", "two");
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  fs::path folderDuringRun;
  // The first progress report is the moment used for interfering: the run already knows of the
  // second file but has not read it yet.
  listener->mOnStart = [&](amIParcelPackage*) {
    // The walk is done and the archive open: the file goes now.
    for (const auto& entry : fs::directory_iterator(mArchive)) folderDuringRun = entry.path();
    fs::remove(second);
  };
  nsCOMPtr<amIParcelPackage> package;
  EXPECT_EQ(PackNow("Set", {mSources / "Set"}, package, 0, listener), NS_ERROR_FILE_NOT_FOUND);
  // Proves that the hook ran and saw a package folder; without it, the next check would say
  // nothing about removal.
  EXPECT_FALSE(folderDuringRun.empty());
  EXPECT_FALSE(fs::exists(folderDuringRun));
  EXPECT_TRUE(ArchiveFolderContents().empty());
  nsCOMPtr<nsIFile> failed;
  EXPECT_EQ(package->GetFailedFile(getter_AddRefs(failed)), NS_OK);
  EXPECT_EQ(PathOf(failed), second.string());
  nsCString text;
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  // The code equals that of a source missing from the start, so the text is what tells the two
  // apart.
  EXPECT_NE(text.find("vanished"), std::string::npos) << text;
  EXPECT_EQ(listener->mStops, 1);
  EXPECT_EQ(listener->mStatus, NS_ERROR_FILE_NOT_FOUND);
  (void)first;
}

TEST_F(ParcelPackerTest, FilesBeyondTheLimitAreRefusedBeforeAnythingIsWritten) {
  const fs::path big = Source("big.bin", std::string(10000, 'b'));
  // The files alone need 10 000 bytes in 20 records, a header and the end.
  constexpr PRInt64 kLeast = 10240 + 512 + 1024;
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  EXPECT_EQ(PackNow("Big", {big}, package, kLeast - 1, listener), NS_ERROR_FILE_TOO_BIG);
  // Refused before the package folder was made: no run started writing.
  EXPECT_TRUE(listener->mProgress.empty());
  // The listener still hears a stop, even though no progress was reported before it.
  EXPECT_EQ(listener->mStatus, NS_ERROR_FILE_TOO_BIG);
  EXPECT_TRUE(ArchiveFolderContents().empty());
  nsCString text;
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  EXPECT_NE(text.find(std::to_string(kLeast - 1)), std::string::npos) << text;

  // At the limit it fits: a short name needs no extended header.
  ASSERT_EQ(PackNow("Big", {big}, package, kLeast), NS_OK);
  PRInt64 size = 0;
  EXPECT_EQ(package->GetTotalSize(&size), NS_OK);
  // The limit is inclusive: 11776 bytes pass with a limit of 11776, while 11775 was refused above.
  EXPECT_EQ(size, kLeast);
}

TEST_F(ParcelPackerTest, AnArchiveThatComesOutBeyondTheLimitIsRemoved) {
  // A long name needs an extended header, which the estimate leaves out.
  const fs::path longName = Source(std::string(150, 'l') + ".txt", std::string(100, 'x'));
  // One header, one content record and the end marker make 2048, exactly the limit, so the check
  // before writing lets the run start and the excess shows only in the finished archive.
  constexpr PRInt64 kLeast = 512 + 512 + 1024;
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  EXPECT_EQ(PackNow("Long", {longName}, package, kLeast, listener), NS_ERROR_FILE_TOO_BIG);
  EXPECT_FALSE(listener->mProgress.empty());  // it was written, then removed
  EXPECT_TRUE(ArchiveFolderContents().empty());
  ASSERT_EQ(PackNow("Long", {longName}, package), NS_OK);
  PRInt64 size = 0;
  EXPECT_EQ(package->GetTotalSize(&size), NS_OK);
  // A limit of 0 lets the same source through, and its size confirms that the extended header was
  // what pushed it over.
  EXPECT_GT(size, kLeast);
}

TEST_F(ParcelPackerTest, CancelMidRunRemovesThePackage) {
  // Three megabytes leave plenty to write after the first report, so the cancel falls in the
  // middle of the run.
  const fs::path file = Source("data.bin", RandomBytes(3 * 1024 * 1024, 2));
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  bool archiveExisted = false;
  listener->mOnStart = [&](amIParcelPackage* package) {
    for (const auto& entry : fs::recursive_directory_iterator(mArchive)) {
      archiveExisted |= entry.path().extension() == ".parc";
    }
    nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
    // A success code is no reason to cancel and is refused without touching the run; the next
    // call, with a failure code, takes effect at once in the status.
    EXPECT_EQ(request->Cancel(NS_OK), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(request->Cancel(NS_BINDING_ABORTED), NS_OK);
    nsresult status = NS_OK;
    EXPECT_EQ(request->GetStatus(&status), NS_OK);
    EXPECT_EQ(status, NS_BINDING_ABORTED);
  };
  nsCOMPtr<amIParcelPackage> package;
  EXPECT_EQ(PackNow("Cancelled", {file}, package, 0, listener), NS_BINDING_ABORTED);
  EXPECT_TRUE(archiveExisted);
  EXPECT_TRUE(ArchiveFolderContents().empty());
  EXPECT_EQ(listener->mStops, 1);
  EXPECT_EQ(listener->mStatus, NS_BINDING_ABORTED);
  // No progress follows the cancel, so the report that triggered it stays the only one.
  EXPECT_EQ(listener->mProgress.size(), 1u);
  nsCString text;
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  EXPECT_EQ(text, "packing was cancelled");
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  bool pending = true;
  EXPECT_EQ(request->IsPending(&pending), NS_OK);
  EXPECT_FALSE(pending);
  // Cancelling an ended run changes nothing.
  EXPECT_EQ(request->Cancel(NS_ERROR_FAILURE), NS_OK);
  // The status is still that of the first cancel: the later one was accepted but did not replace
  // it.
  nsresult status = NS_OK;
  EXPECT_EQ(request->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, NS_BINDING_ABORTED);
}

TEST_F(ParcelPackerTest, PackReportsOnTheMainThreadAndMatchesPackNow) {
  const std::string content = RandomBytes(2 * 1024 * 1024 + 7, 3);
  const fs::path file = Source("Album/big.raw", content);
  Source("Album/small.txt", "small");
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(Pack("Album", {mSources / "Album"}, package, listener), NS_OK);
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  ASSERT_TRUE(request);
  bool pending = false;
  EXPECT_EQ(request->IsPending(&pending), NS_OK);
  // Dependable even if the worker is already done: the request ends when its stop is delivered
  // through the main loop, and no events have been processed since Pack returned.
  EXPECT_TRUE(pending);
  nsCString digest;
  EXPECT_EQ(package->GetArchiveDigest(digest), NS_ERROR_NOT_AVAILABLE);

  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, kPatience));
  EXPECT_EQ(listener->mStatus, NS_OK);
  EXPECT_EQ(listener->mStopped.get(), package.get());
  EXPECT_FALSE(listener->mOffThread);
  EXPECT_EQ(request->IsPending(&pending), NS_OK);
  EXPECT_FALSE(pending);
  // Progress counts content bytes, not archive bytes: 2097159 for the large file plus 5 for
  // "small" is 2097164.
  const PRInt64 total = static_cast<PRInt64>(content.size()) + 5;
  ASSERT_GE(listener->mProgress.size(), 2u);
  // The first report comes before any content, with 0 done, and the last has everything done; that
  // needs at least two reports.
  EXPECT_EQ(listener->mProgress.front(), std::make_pair(PRInt64{0}, total));
  EXPECT_EQ(listener->mProgress.back(), std::make_pair(total, total));
  for (std::size_t i = 1; i < listener->mProgress.size(); ++i) {
    // Equal neighbours are allowed; the count just must not go back.
    EXPECT_LE(listener->mProgress[i - 1].first, listener->mProgress[i].first);
  }
  EXPECT_EQ(package->GetArchiveDigest(digest), NS_OK);
  EXPECT_EQ(digest, Sha256Of(ArchiveOf(package)));

  // The same files on this thread make the same archive, byte for byte.
  nsCOMPtr<amIParcelPackage> now;
  ASSERT_EQ(PackNow("Album", {mSources / "Album"}, now), NS_OK);
  // The two package folders have different random names, so this also shows that nothing of them
  // gets into the archive.
  EXPECT_EQ(ReadFile(ArchiveOf(now)), ReadFile(ArchiveOf(package)));
  nsCString nowDigest;
  EXPECT_EQ(now->GetArchiveDigest(nowDigest), NS_OK);
  EXPECT_EQ(nowDigest, digest);
  EXPECT_EQ(ReadFile(Extract(ArchiveOf(package)) / "Album" / "big.raw"), content);
}

TEST_F(ParcelPackerTest, TheListenerHearsThePackageFolderBeforeTheRunMakesIt) {
  // Whoever cleans up after a crash notes the folder before it can exist.
  Source("Album/big.raw", RandomBytes(1024 * 1024, 5));
  // Both entry points keep the same order: name the folder first, then create it.
  for (bool onWorker : {true, false}) {
    SCOPED_TRACE(onWorker ? "Pack" : "PackNow");
    auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
    nsCOMPtr<amIParcelPackage> package;
    if (onWorker) {
      ASSERT_EQ(Pack("Album", {mSources / "Album"}, package, listener), NS_OK);
      ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, kPatience));
    } else {
      ASSERT_EQ(PackNow("Album", {mSources / "Album"}, package, 0, listener), NS_OK);
    }
    EXPECT_EQ(listener->mStatus, NS_OK);
    EXPECT_EQ(listener->mNamings, 1);
    EXPECT_TRUE(listener->mNamedBeforeRun);
    EXPECT_FALSE(listener->mNamedFolderExisted);
    EXPECT_FALSE(listener->mOffThread);
    // The folder announced early has to be the one finally used, or a clean-up based on the
    // announcement would look in the wrong place.
    EXPECT_EQ(listener->mNamedFolder, ArchiveOf(package).parent_path());
  }
  // Arguments that are refused name nothing.
  auto refused = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> none;
  EXPECT_EQ(Pack("..", {mSources / "Album"}, none, refused), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(refused->mNamings, 0);
}

TEST_F(ParcelPackerTest, ACancelBeforeTheStopIsHeardWins) {
  const fs::path file = Source("f.txt", "f");
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(Pack("Quick", {file}, package, listener), NS_OK);
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  // Wherever the worker is by now, even done, the request has not ended.
  ASSERT_EQ(request->Cancel(NS_ERROR_ABORT), NS_OK);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, kPatience));
  EXPECT_EQ(listener->mStatus, NS_ERROR_ABORT);
  EXPECT_TRUE(ArchiveFolderContents().empty());
  // Progress that was on its way when the request ended is not delivered.
  NS_ProcessPendingEvents();
  // Events left over are processed first, so a second stop or a late report would have had its
  // chance to arrive.
  EXPECT_EQ(listener->mStops, 1);
}

TEST_F(ParcelPackerTest, ReleasingThePackerEndsItsRuns) {
  const fs::path file = Source("f.bin", RandomBytes(1024 * 1024, 4));
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(Pack("Dropped", {file}, package, listener), NS_OK);
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  // Holds the worker, so the run cannot finish before the packer is released and the outcome is
  // certain to be the abort.
  ASSERT_EQ(request->Suspend(), NS_OK);
  // Joins the held worker; nothing may keep running past the packer.
  mPacker = nullptr;
  // The stop is still delivered by the main loop after the packer has gone, so the listener hears
  // of the end.
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, kPatience));
  EXPECT_EQ(listener->mStatus, NS_BINDING_ABORTED);
  EXPECT_TRUE(ArchiveFolderContents().empty());
}

// Holds the packer, as an operation that packs does, and says when it goes.
class PackerHolder final : public amIParcelPackListener {
 public:
  NS_DECL_ISUPPORTS
  PackerHolder(amIParcelPacker* packer, std::shared_ptr<std::atomic<bool>> gone)
      : mPacker(packer), mGone(std::move(gone)) {}
  nsresult OnPackProgress(amIParcelPackage*, PRInt64, PRInt64) override { return NS_OK; }
  nsresult OnPackStop(amIParcelPackage*, nsresult) override { return NS_OK; }

 private:
  // Runs on whichever thread drops the last reference. The flag is set in the body, just before
  // the members, and with them the packer reference, are released.
  ~PackerHolder() override { mGone->store(true); }
  nsCOMPtr<amIParcelPacker> mPacker;
  // Shared with the test, so the flag outlives this object and can still be read once it is gone.
  std::shared_ptr<std::atomic<bool>> mGone;
};

NS_IMPL_ISUPPORTS(PackerHolder, amIParcelPackListener)

TEST_F(ParcelPackerTest, APackerLetGoOnItsOwnWorkerEndsCleanly) {
  // A run that ends after the main loop has shut down (a daemon stopping
  // mid-send) drops its listener on the worker, and with it the last
  // reference to the packer.
  const fs::path file = Source("f.bin", RandomBytes(1024 * 1024, 5));
  // Atomic because the worker sets it while this thread polls it.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  NS_ShutdownEventLoop();
  {
    // The inner block ends the test's own references to the listener and the package; with mPacker
    // cleared too, what keeps them alive is the run itself.
    nsCOMPtr<amIParcelPackListener> holder = new PackerHolder(mPacker, gone);
    nsCOMPtr<amIParcelPackage> package;
    ASSERT_EQ(Pack("Late", {file}, package, holder), NS_OK);
    mPacker = nullptr;
  }
  // Nothing runs on the main loop now; the worker's own end is awaited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls, since no event can announce the end while the loop is down; the deadline turns a hang
  // into a failed check.
  while (!gone->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Restarted before the result is checked, so the loop is back for TearDown whatever the outcome.
  NS_RestartEventLoop();
  EXPECT_TRUE(gone->load());
}

TEST_F(ParcelPackerTest, SuspendAndResumeNest) {
  const fs::path file = Source("f.bin", RandomBytes(1024 * 1024, 5));
  auto listener = nsCOMPtr<RecordingListener>(new RecordingListener());
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(Pack("Held", {file}, package, listener), NS_OK);
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  // Nothing has been suspended yet, so there is nothing to resume.
  EXPECT_EQ(request->Resume(), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(request->Suspend(), NS_OK);
  ASSERT_EQ(request->Suspend(), NS_OK);
  EXPECT_EQ(request->Resume(), NS_OK);
  EXPECT_EQ(request->Resume(), NS_OK);
  // Two suspends were undone by two resumes; a third finds the count at zero and is refused
  // instead of driving it negative.
  EXPECT_EQ(request->Resume(), NS_ERROR_UNEXPECTED);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, kPatience));
  EXPECT_EQ(listener->mStatus, NS_OK);
  // The pauses must not show in the data: the unpacked file equals the source.
  EXPECT_EQ(ReadFile(Extract(ArchiveOf(package)) / "f.bin"), ReadFile(file));
}

TEST_F(ParcelPackerTest, AMissingArchiveFolderIsSaid) {
  const fs::path file = Source("f.txt", "f");
  // Changing the member redirects PackNow, which builds its archive folder from it. The folder is
  // deliberately not created.
  mArchive = mRoot / "no-such-folder";
  nsCOMPtr<amIParcelPackage> package;
  EXPECT_EQ(PackNow("P", {file}, package), NS_ERROR_FILE_NOT_FOUND);
  nsCString text;
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  EXPECT_NE(text.find("no-such-folder"), std::string::npos) << text;
  EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
  // The packer makes its own package folder but not the archive folder above it; a mistyped path
  // is reported, not brought into being.
  EXPECT_FALSE(fs::exists(mArchive));

  // A file where the folder should be.
  WriteFile(mArchive, "a file");
  EXPECT_EQ(PackNow("P", {file}, package), NS_ERROR_FILE_NOT_DIRECTORY);
  EXPECT_EQ(package->GetFailureText(text), NS_OK);
  EXPECT_NE(text.find("is not a folder"), std::string::npos) << text;
  // The file that stood in the way is left as it was.
  EXPECT_EQ(ReadFile(mArchive), "a file");
}

// Separate from ParcelPackerTest because it obtains the packer through the component manager, not
// through amParcelPacker_Create.
class ParcelPackerComponentTest : public PlatformTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp is called, so that the directory is already in the configuration
    // when the platform comes up.
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }
};

TEST_F(ParcelPackerComponentTest, IsOneServiceByClassAndContract) {
  nsresult rv = NS_OK;
  nsCOMPtr<amIParcelPacker> byClass = do_GetService(AM_PARCELPACKER_CID, &rv);
  ASSERT_TRUE(byClass) << NS_ErrorName(rv);
  nsCOMPtr<amIParcelPacker> byContract = do_GetService(AM_PARCELPACKER_CONTRACTID, &rv);
  ASSERT_TRUE(byContract) << NS_ErrorName(rv);
  // Both lookups have to lead to the same object. They are compared as nsISupports pointers, the
  // usual way to test identity in XPCOM.
  EXPECT_EQ(static_cast<nsISupports*>(byClass.get()), static_cast<nsISupports*>(byContract.get()));
}

}  // namespace
