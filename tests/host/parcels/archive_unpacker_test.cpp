/*
 * Builds small archives with libarchive, many of them hostile or broken, unpacks them into a
 * scratch folder and checks both the answer and what is on the disk afterwards. Member values
 * describe an archive, WriteArchive turns them into a file in their given order, and the fixture's
 * folders show whether something landed where it should not. A refused archive must give a
 * one-line message and, where the test looks, leave no target folder behind. Further tests cover
 * the naming of new folders, the check of member names and a write the system refuses.
 */
#include "host/parcels/dovraneArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// One member of a test archive.
struct Member {
  std::string name;
  // Ignored once hardlink is set: WriteArchive then stores a link without data, whatever the type
  // says.
  mode_t type = AE_IFREG;
  std::string content;     // a file's bytes
  std::string link;        // a symbolic link's target
  std::string hardlink;    // a hard link's target
  mode_t perm = 0644;
  // 0 means an ordinary file, whose size is that of its content.
  std::int64_t sparseSize = 0;  // a sparse file's real size: its content, then a hole
};

Member File(std::string name, std::string content, mode_t perm = 0644) {
  Member member;
  member.name = std::move(name);
  member.content = std::move(content);
  member.perm = perm;
  return member;
}
Member Folder(std::string name) {
  Member member;
  member.name = std::move(name);
  member.type = AE_IFDIR;
  member.perm = 0755;
  return member;
}
Member Link(std::string name, std::string target) {
  Member member;
  member.name = std::move(name);
  member.type = AE_IFLNK;
  member.link = std::move(target);
  return member;
}
// Leaves the type at a regular file; the target alone makes it a hard link. The target is named by
// its path in the archive, not relative to the link's folder.
Member HardLink(std::string name, std::string target) {
  Member member;
  member.name = std::move(name);
  member.hardlink = std::move(target);
  return member;
}
// For devices and FIFOs, which carry neither content nor a target.
Member Special(std::string name, mode_t type) {
  Member member;
  member.name = std::move(name);
  member.type = type;
  return member;
}

// Writes a pax archive of `members` with libarchive, as another program
// might: nothing in it is checked.
void WriteArchive(const fs::path& path, const std::vector<Member>& members) {
  struct archive* writer = archive_write_new();
  // The ASSERT macros return without a value, so this must be a void function, and a failure here
  // ends the helper but not the test that called it.
  ASSERT_NE(writer, nullptr);
  archive_write_set_format_pax_restricted(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const Member& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    if (!member.hardlink.empty()) {
      archive_entry_set_hardlink(entry, member.hardlink.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
    } else {
      archive_entry_set_filetype(entry, member.type);
    }
    archive_entry_set_perm(entry, member.perm);
    if (member.type == AE_IFLNK) archive_entry_set_symlink(entry, member.link.c_str());
    if (member.type == AE_IFREG && member.hardlink.empty()) {
      // The header comes before the data and states its length, so the size must be set before the
      // header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
    }
    // Replaces the size set above by the real one and records that only the first bytes hold data.
    // With 4096 bytes of content and a size of 64 MiB, the rest is a hole that takes no room in
    // the archive.
    if (member.sparseSize > 0) {
      archive_entry_set_size(entry, member.sparseSize);
      archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(member.content.size()));
    }
    // A name beyond ASCII comes with a warning about its conversion.
    ASSERT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << member.name;
    if (member.type == AE_IFREG && member.hardlink.empty()) {
      // libarchive may take fewer bytes than it is offered, so the rest is offered again until all
      // are written.
      std::size_t written = 0;
      while (written < member.content.size()) {
        const la_ssize_t step = archive_write_data(writer, member.content.data() + written,
                                                   member.content.size() - written);
        ASSERT_GT(step, 0) << member.name;
        written += static_cast<std::size_t>(step);
      }
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the last buffered bytes; the file is complete only
  // after it.
  archive_write_close(writer);
  archive_write_free(writer);
}

Member Sparse(std::string name, std::string content, std::int64_t size) {
  Member member = File(std::move(name), std::move(content));
  member.sparseSize = size;
  return member;
}

// Sets the size field of the tar header at `offset` of the archive (and its
// checksum) to `size`, as a lying sender would.
void SetHeaderSize(const fs::path& path, std::size_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // A tar header is one block of 512 bytes, and all of it must be there before its fields are
  // overwritten in place.
  ASSERT_GE(bytes.size(), offset + 512);
  char* header = bytes.data() + offset;
  // Eleven octal digits and the closing zero fill the field of 12 bytes. 1 << 30 is a 1 with ten
  // zeros in octal and just fits the eleven.
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  // The checksum is taken with its own field counted as blanks. Without a matching sum the reader
  // would reject the header as damaged and the false size would go untested.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
  std::snprintf(header + 148, 8, "%06o", sum);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a target folder "into" and, beside it, a folder "outside" that unpacking must
// not touch. The archive lies next to both as parcel.parc, so a path such as ../outside/evil leads
// to a real place and an escape would leave a trace.
class ArchiveUnpackerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base goes first, as the folders are made under its mRoot.
    TempFolderTest::SetUp();
    fs::create_directories(mRoot / "into");
    fs::create_directories(mRoot / "outside");
  }
  // Unpacks with the default limits; tests that need others call DovraneUnpackArchive themselves.
  DovraneUnpacked Unpack(const std::vector<Member>& members) {
    WriteArchive(mRoot / "parcel.parc", members);
    return DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string());
  }
  // Everything in the test's folder that is outside the two folders the
  // tests made, and what is in "outside".
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    // Looks at the top level only, so what was unpacked inside "into" is not reported.
    for (const auto& entry : fs::directory_iterator(mRoot)) {
      const std::string name = entry.path().filename().string();
      if (name != "into" && name != "outside" && name != "parcel.parc") strays.push_back(name);
    }
    for (const auto& entry : fs::recursive_directory_iterator(mRoot / "outside")) {
      strays.push_back(entry.path().string());
    }
    return strays;
  }
};

TEST_F(ArchiveUnpackerTest, UnpacksFilesFoldersAndLinksAsTheyWere) {
  const std::string big(3u << 20, 'z');
  const DovraneUnpacked unpacked = Unpack({
      Folder("Photos"),
      File("Photos/beach.jpg", "sand and sea"),
      File("Photos/big.raw", big),
      Link("Photos/latest", "beach.jpg"),
      HardLink("Photos/again.jpg", "Photos/beach.jpg"),
      File("notes \xc3\xa9 #1.txt", "a name with blanks", 0755),
      File("empty.txt", ""),
  });
  ASSERT_TRUE(unpacked.ok) << unpacked.message;
  // The four are beach.jpg, big.raw, the notes and empty.txt; the folder and the symbolic link do
  // not count either.
  EXPECT_EQ(unpacked.files, 4u) << "the hard link is not a file of its own";
  // 12 bytes of "sand and sea", the big file and 18 bytes of "a name with blanks"; the hard link
  // adds nothing.
  EXPECT_EQ(unpacked.bytes, 12 + big.size() + 18);
  const fs::path into = mRoot / "into";
  EXPECT_EQ(ReadFile(into / "Photos/beach.jpg"), "sand and sea");
  EXPECT_EQ(ReadFile(into / "Photos/big.raw"), big);
  EXPECT_EQ(fs::read_symlink(into / "Photos/latest"), "beach.jpg");
  EXPECT_EQ(ReadFile(into / "Photos/again.jpg"), "sand and sea");
  // Two names for one file prove a real link, where a copy would have the same content but a count
  // of 1.
  EXPECT_EQ(fs::hard_link_count(into / "Photos/beach.jpg"), 2u);
  EXPECT_EQ(ReadFile(into / "notes \xc3\xa9 #1.txt"), "a name with blanks");
  EXPECT_TRUE(fs::is_regular_file(into / "empty.txt"));
  struct stat info {};
  ASSERT_EQ(::stat((into / "notes \xc3\xa9 #1.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0111u) << "an executable stays one";
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ArchiveUnpackerTest, NothingLandsOutsideItsFolder) {
  const std::string outside = (mRoot / "outside").string();
  struct Case {
    const char* label;
    std::vector<Member> members;
    bool refused = true;  // false: unpacked, but nothing reached outside
  };
  // Where a case has two members their order matters: the link must be on the disk before the
  // second member's path can lead through it.
  const Case cases[] = {
      {"an absolute path", {File(outside + "/evil", "x")}},
      {"a path up and out", {File("../outside/evil", "x")}},
      {"a path up in the middle", {File("a/../../outside/evil", "x")}},
      {"a path that is only dots", {Folder("..")}},
      {"a hard link to a file outside", {HardLink("grab", "../outside/secret")}},
      {"an absolute hard link", {HardLink("grab", outside + "/secret")}},
      {"writing through a link to a folder outside", {Link("out", outside), File("out/evil", "x")}},
      // The link is replaced by the file; the file outside stays as it was.
      {"writing through a link to a file outside",
       {Link("secret", outside + "/secret"), File("secret", "overwritten")},
       false},
      {"a device", {Special("disk", AE_IFCHR)}},
      {"a FIFO", {Special("pipe", AE_IFIFO)}},
      {"an empty name", {File("", "x")}},
  };
  // Both folders are made anew for each case, since a refusal may remove the target and an escape
  // would spoil the cases after it. The secret gives the links something real to reach.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(mRoot / "into");
    fs::create_directories(mRoot / "into");
    fs::remove_all(mRoot / "outside");
    fs::create_directories(mRoot / "outside");
    WriteFile(mRoot / "outside/secret", "the secret");
    const DovraneUnpacked unpacked = Unpack(c.members);
    EXPECT_EQ(unpacked.ok, !c.refused) << unpacked.message;
    // A message is there exactly when the archive was refused.
    EXPECT_EQ(unpacked.message.empty(), !c.refused);
    EXPECT_EQ(unpacked.message.find('\n'), std::string::npos) << unpacked.message;
    EXPECT_EQ(ReadFile(mRoot / "outside/secret"), "the secret");
    EXPECT_FALSE(fs::exists(mRoot / "outside/evil"));
    std::vector<std::string> strays = Strays();
    // Strays lists everything in "outside", so the secret this loop put there is taken out first.
    strays.erase(std::remove(strays.begin(), strays.end(), (mRoot / "outside/secret").string()),
                 strays.end());
    // The text after the check is evaluated only when it fails, and then the list has a first
    // element.
    EXPECT_TRUE(strays.empty()) << strays.front();
  }
}

TEST_F(ArchiveUnpackerTest, WhatUnpackingWritesIsBoundedByWhatTheArchiveHolds) {
  DovraneUnpackLimits limits;
  limits.maxMembers = 100;
  std::vector<Member> many;
  // Exactly as many members as the limit allows, so the 100 must pass and the 101st be refused.
  // They are empty, so their number alone decides.
  for (int i = 0; i < 100; ++i) many.push_back(File("f" + std::to_string(i), ""));
  std::vector<Member> tooMany = many;
  tooMany.push_back(File("one more", ""));
  // Short parts keep each name valid by itself; only the sum of them, PATH_MAX bytes or more, is
  // too long for one path.
  std::string deep;
  while (deep.size() < PATH_MAX) deep += "a/";
  Member locked = Folder("locked");
  // Its owner may read and enter the folder but not add or remove entries. The refusal that
  // follows it in the archive must still clear away the folder and the file inside.
  locked.perm = 0500;
  struct Case {
    const char* label;
    std::vector<Member> members;
    const char* said;  // empty: unpacked
  };
  // Sparse files of a real size far past the archive's few KiB and the
  // unpacker's slack, yet small enough that unpacking one whole (were the
  // refusal to regress) fails the check quickly and harmlessly.
  constexpr std::int64_t kSparseSize = 64LL << 20;
  // Keeps the case meaningful if the default slack grows: it must stay below 4 MiB, a sixteenth of
  // the 64 MiB, or the slack could begin to cover the sparse file.
  static_assert(kSparseSize > 16 * static_cast<std::int64_t>(DovraneUnpackLimits{}.slack));
  const Case cases[] = {
      {"a sparse file far larger than the archive",
       {File("first.txt", "before it"), Sparse("huge.img", std::string(4096, 's'), kSparseSize)},
       "sparse file"},
      {"a sparse file behind a folder its owner may not write to",
       {locked, File("locked/inside.txt", "x"), Sparse("huge.img", "s", kSparseSize)},
       "sparse file"},
      {"as many members as allowed", many, ""},
      {"one member more", tooMany, "more than 100 members"},
      {"a path as long as the system allows", {File(deep, "deep")}, "longer than the system"},
      {"a hard link named as long", {File("target", "t"), HardLink(deep, "target")},
       "longer than the system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(mRoot / "into");
    fs::create_directories(mRoot / "into");
    WriteArchive(mRoot / "parcel.parc", c.members);
    const DovraneUnpacked unpacked = DovraneUnpackArchive(
        (mRoot / "parcel.parc").string(), (mRoot / "into").string(), {}, limits);
    // An empty text marks a case that must unpack; the checks of the refusal below do not apply to
    // it.
    if (*c.said == '\0') {
      EXPECT_TRUE(unpacked.ok) << unpacked.message;
      continue;
    }
    EXPECT_FALSE(unpacked.ok);
    EXPECT_NE(unpacked.message.find(c.said), std::string::npos) << unpacked.message;
    EXPECT_NE(unpacked.message.find("nothing of it is kept"), std::string::npos)
        << unpacked.message;
    EXPECT_EQ(unpacked.message.find('\n'), std::string::npos) << unpacked.message;
    EXPECT_FALSE(fs::exists(mRoot / "into")) << "what the refused unpacking wrote is removed";
    EXPECT_TRUE(Strays().empty());
  }
}

TEST_F(ArchiveUnpackerTest, ASoundArchiveFitsItsByteBudgetWithNoSlackAtAll) {
  // What each member is charged is never more than what it takes in the
  // archive, so the budget refuses no sound archive, even without slack:
  // empty members, folders, links, long names and data of odd sizes.
  DovraneUnpackLimits limits;
  limits.slack = 0;
  // Past the 100 bytes a plain tar header holds: a pax header carries it.
  std::string longName;
  // Six parts of 50 letters and a slash make 306 bytes, and with "file" 310.
  for (int i = 0; i < 6; ++i) longName += std::string(50, static_cast<char>('a' + i)) + "/";
  longName += "file";
  // 513 bytes are one more than a tar block, so the file takes two blocks in the archive. Its
  // charge must still not exceed that.
  std::vector<Member> members = {Folder("top"), File("top/empty", ""),
                                 File("top/odd", std::string(513, 'o')),
                                 File(longName, std::string(100000, 'l')),
                                 Link("top/link", "odd"), HardLink("top/again", "top/odd")};
  // Empty files take little more than their headers, so a charge per member that is too high would
  // add up here and break the budget.
  for (int i = 0; i < 50; ++i) members.push_back(File("top/f" + std::to_string(i), ""));
  WriteArchive(mRoot / "parcel.parc", members);
  fs::create_directories(mRoot / "into");
  const DovraneUnpacked unpacked =
      DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string(), {}, limits);
  EXPECT_TRUE(unpacked.ok) << unpacked.message;
  EXPECT_EQ(ReadFile(mRoot / "into/top/odd"), std::string(513, 'o'));
}

TEST_F(ArchiveUnpackerTest, AMemberClaimingMoreThanTheArchiveHoldsIsRefusedUnwritten) {
  // One file of 4 KiB whose header says a gigabyte: libarchive would
  // report the cut only after writing what there is, and finishing the
  // file would stretch it to the claimed size.
  WriteArchive(mRoot / "parcel.parc", {File("claims.bin", std::string(4096, 'c'))});
  // Offset 0 is the member's own header: its short plain name needs no pax header in front.
  SetHeaderSize(mRoot / "parcel.parc", 0, 1ull << 30);
  const DovraneUnpacked unpacked =
      DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string());
  EXPECT_FALSE(unpacked.ok);
  // 1 << 30 written out; the message must quote the size claimed, not the 4096 bytes present.
  EXPECT_NE(unpacked.message.find("claims 1073741824 bytes"), std::string::npos)
      << unpacked.message;
  EXPECT_EQ(unpacked.bytes, 0u) << "refused before a byte is written";
  EXPECT_FALSE(fs::exists(mRoot / "into"));
}

TEST_F(ArchiveUnpackerTest, SetUserBitsAreDropped) {
  // 06755 is 0755 with the set-user and set-group bits. The mask 07000 below covers both and the
  // sticky bit, while the owner's right to execute must remain.
  const DovraneUnpacked unpacked = Unpack({File("tool", "#!/bin/sh\n", 06755)});
  ASSERT_TRUE(unpacked.ok) << unpacked.message;
  struct stat info {};
  ASSERT_EQ(::stat((mRoot / "into/tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07000, 0u);
  EXPECT_EQ(info.st_mode & 0100, 0100u);
}

TEST_F(ArchiveUnpackerTest, ADamagedArchiveIsAnError) {
  WriteArchive(mRoot / "parcel.parc", {File("a.txt", std::string(100000, 'a'))});
  // The cut falls inside the file's data: after a header of 512 bytes, 4488 of the 100000 are
  // left, so the archive opens well and fails only while it is read.
  fs::resize_file(mRoot / "parcel.parc", 5000);
  const DovraneUnpacked cut =
      DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string());
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.message.find("damaged"), std::string::npos) << cut.message;
  WriteFile(mRoot / "parcel.parc", "this is no archive at all, just some text in a file");
  const DovraneUnpacked junk =
      DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string());
  EXPECT_FALSE(junk.ok);
  const DovraneUnpacked missing =
      DovraneUnpackArchive((mRoot / "nothing.parc").string(), (mRoot / "into").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("nothing.parc"), std::string::npos) << missing.message;
}

TEST_F(ArchiveUnpackerTest, NewFoldersNeverReuseAnExistingOne) {
  std::string error;
  fs::create_directories(mRoot / "real");
  fs::create_directory_symlink(mRoot / "real", mRoot / "linked");
  const std::string first = DovraneNewFolder((mRoot / "linked").string(), "Photos", error);
  // The folder is asked for through a symbolic link, but the answer is the path with the link
  // resolved.
  EXPECT_EQ(first, fs::canonical(mRoot / "real/Photos").string()) << error;
  const std::string second = DovraneNewFolder((mRoot / "linked").string(), "Photos", error);
  EXPECT_EQ(second, fs::canonical(mRoot / "real").string() + "/Photos (2)");
  // A plain file takes a name just as a folder does, so number 3 is passed over and the next free
  // one is 4.
  WriteFile(mRoot / "real/Photos (3)", "a file in the way");
  const std::string fourth = DovraneNewFolder((mRoot / "real").string(), "Photos", error);
  EXPECT_EQ(fs::path(fourth).filename(), "Photos (4)");
  // An empty path is the sign of failure, and the error names the parent folder that is not there.
  EXPECT_EQ(DovraneNewFolder((mRoot / "missing").string(), "Photos", error), "");
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(ArchiveMemberNames, OnlyRelativeNamesWithoutUpPartsAreSafe) {
  // Only a whole part ".." counts: "..a" and "a.." are ordinary names. "a/.." is refused although
  // it would stay inside, and a doubled slash must not hide the part after it.
  const std::pair<const char*, bool> cases[] = {
      {"a", true},        {"a/b/c.txt", true}, {"..a", true},     {"a..", true},
      {"a/..b/c", true},  {"./a", true},       {"", false},       {"/a", false},
      {"..", false},      {"../a", false},     {"a/..", false},   {"a/../b", false},
      {"a//../b", false},
  };
  for (const auto& [name, safe] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DovraneIsSafeMemberName(name), safe);
  }
}

TEST_F(ArchiveUnpackerTest, AFileTheDiskRefusesSaysWhy) {
  // A child process that may write no file beyond 64 KiB stands in for a
  // full disk: the message must say what the system refused.
  WriteArchive(mRoot / "parcel.parc", {File("big.raw", std::string(1u << 20, 'b'))});
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  // The limit is set in a child because it holds for the whole process and would otherwise bind
  // the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipes[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // The signal for passing the limit is ignored, so the write fails with EFBIG instead of ending
    // the child. The file of 1 MiB goes well past the 64 KiB.
    const struct rlimit limit = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const DovraneUnpacked unpacked =
        DovraneUnpackArchive((mRoot / "parcel.parc").string(), (mRoot / "into").string());
    const std::string said = (unpacked.ok ? "ok:" : "failed:") + unpacked.message;
    // The answer goes back through the pipe, which the file limit does not touch. The child then
    // leaves by _exit, so that it neither flushes output buffered before the fork nor returns into
    // the test runner.
    const ssize_t ignored = ::write(pipes[1], said.data(), said.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipes[1]);
  // The parent's copy of the writing end is closed by now; while it was open, the reads would
  // never come to an end.
  std::string said;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(pipes[0], buffer, sizeof buffer)) > 0) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipes[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child cannot be stuck writing, and it leaves
  // no zombie behind.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that died before it could answer leaves the text empty and fails this check too.
  EXPECT_EQ(said.rfind("failed:", 0), 0u) << said;
  EXPECT_NE(said.find("big.raw"), std::string::npos) << said;
  EXPECT_NE(said.find("file too large"), std::string::npos) << said;
}

}  // namespace
