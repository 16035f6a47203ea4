#include "appcore/parcels/amParcelTrackerJournal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appcore/parcels/amParcelJournalCodec.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "tests/parcels/parcels_test_support.h"

namespace {

using parcels_test::LocalFile;
using parcels_test::MakeURL;

namespace fs = std::filesystem;

constexpr PRUint16 kActive = amIParcelTrackerEntry::STATUS_ACTIVE;
constexpr PRUint16 kLastDay = amIParcelTrackerEntry::STATUS_LAST_DAY;
constexpr PRUint16 kExpired = amIParcelTrackerEntry::STATUS_EXPIRED;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A store's file without the mark of its last whole write, which differs
// between any two writes that had a journal beside them.
std::string WithoutMark(const std::string& rdf) {
  std::string out;
  std::size_t at = 0;
  while (at < rdf.size()) {
    std::size_t end = rdf.find('\n', at);
    end = end == std::string::npos ? rdf.size() : end + 1;
    if (rdf.substr(at, end - at).find("journalMark") == std::string::npos) {
      out += rdf.substr(at, end - at);
    }
    at = end;
  }
  return out;
}

std::vector<std::string> ReadAll(amParcelTrackerJournal& journal, const fs::path& path,
                                 nsresult* rv) {
  std::vector<std::string> records;
  *rv = journal.Open(path.string(), true, 0,
                     [&records](std::string_view record) { records.emplace_back(record); });
  return records;
}

// --- The journal file -------------------------------------------------------------

class TrackerJournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dovrane-journal-XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    mRoot = name;
    mPath = mRoot / "parctrack.journal";
  }
  void TearDown() override { fs::remove_all(mRoot); }

  fs::path mRoot;
  fs::path mPath;
};

TEST_F(TrackerJournalFileTest, RecordsReadBackInOrderAndATornOrDamagedTailIsCut) {
  const std::vector<std::string> written = {"first", std::string(3000, 'x'), "third"};
  std::uint64_t wholeTwo = 0;
  {
    amParcelTrackerJournal journal;
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_TRUE(ReadAll(journal, mPath, &rv).empty());
    ASSERT_EQ(rv, NS_OK);
    for (std::size_t i = 0; i < written.size(); ++i) {
      ASSERT_EQ(journal.Append(written[i]), NS_OK);
      if (i == 1) wholeTwo = fs::file_size(mPath);
    }
  }
  EXPECT_EQ(fs::status(mPath).permissions() & fs::perms::all, fs::perms::owner_read |
                                                                  fs::perms::owner_write);
  const std::string clean = Slurp(mPath);
  {
    amParcelTrackerJournal journal;
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_EQ(ReadAll(journal, mPath, &rv), written);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_EQ(journal.DroppedBytes(), 0u);
  }

  // What a crash or a bad disk can leave of the last record.
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = clean;
  flipped[clean.size() - 2] ^= 0x20;
  std::string longer = clean;
  longer[wholeTwo] = '\xff';  // its length now runs past the file
  const Case cases[] = {
      {"cut inside the payload", clean.substr(0, clean.size() - 3)},
      {"cut inside the length", clean.substr(0, wholeTwo + 2)},
      {"a byte of the payload changed", flipped},
      {"a length past the end", longer},
      {"garbage after the last record", clean.substr(0, wholeTwo) + std::string(5, '\0')},
      // Zeros checksum as empty records.
      {"zeros after the last record", clean.substr(0, wholeTwo) + std::string(32, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(mPath, c.bytes);
    amParcelTrackerJournal journal;
    nsresult rv = NS_ERROR_FAILURE;
    const std::vector<std::string> read = ReadAll(journal, mPath, &rv);
    ASSERT_EQ(rv, NS_OK);
    EXPECT_EQ(read, (std::vector<std::string>{written[0], written[1]}));
    EXPECT_EQ(journal.DroppedBytes(), c.bytes.size() - wholeTwo);
    EXPECT_EQ(fs::file_size(mPath), wholeTwo);
    // The next record follows the whole ones.
    ASSERT_EQ(journal.Append("again"), NS_OK);
    journal.Close();
    EXPECT_EQ(ReadAll(journal, mPath, &rv),
              (std::vector<std::string>{written[0], written[1], "again"}));
  }
}

TEST_F(TrackerJournalFileTest, ARecordOverTheBoundIsCutUnreadAndAnotherStoresJournalIsDropped) {
  std::uint64_t whole = 0;
  {
    amParcelTrackerJournal journal;
    nsresult rv = NS_ERROR_FAILURE;
    ReadAll(journal, mPath, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(journal.Append("kept"), NS_OK);
    whole = fs::file_size(mPath);
  }
  // A length one past the bound, with that many (sparse) bytes after it.
  std::string head(8, '\0');
  const std::uint32_t over = amParcelTrackerJournal::kMaxRecord + 1;
  for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(over >> (8 * i));
  Spit(mPath, Slurp(mPath) + head);
  fs::resize_file(mPath, whole + head.size() + over);
  {
    amParcelTrackerJournal journal;
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_EQ(ReadAll(journal, mPath, &rv), std::vector<std::string>{"kept"});
    ASSERT_EQ(rv, NS_OK);
    EXPECT_EQ(journal.DroppedBytes(), head.size() + over);
    EXPECT_EQ(fs::file_size(mPath), whole);
  }
  // Under another store's mark the records are not read, and the journal
  // starts again under the mark asked for.
  amParcelTrackerJournal journal;
  std::vector<std::string> read;
  ASSERT_EQ(journal.Open(mPath.string(), false, 7,
                         [&read](std::string_view record) { read.emplace_back(record); }),
            NS_OK);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(journal.StaleBytes(), whole - amParcelTrackerJournal::kHeaderSize);
  EXPECT_EQ(fs::file_size(mPath), amParcelTrackerJournal::kHeaderSize);
  ASSERT_EQ(journal.Append("new"), NS_OK);
  journal.Close();
  ASSERT_EQ(journal.Open(mPath.string(), false, 7,
                         [&read](std::string_view record) { read.emplace_back(record); }),
            NS_OK);
  EXPECT_EQ(read, std::vector<std::string>{"new"});
}

TEST_F(TrackerJournalFileTest, AFileThatIsNoJournalIsLeftAlone) {
  Spit(mPath, "<?xml version=\"1.0\"?>\n<RDF/>\n");
  amParcelTrackerJournal journal;
  nsresult rv = NS_OK;
  EXPECT_TRUE(ReadAll(journal, mPath, &rv).empty());
  EXPECT_EQ(rv, NS_ERROR_FILE_CORRUPTED);
  EXPECT_FALSE(journal.IsOpen());
  EXPECT_EQ(Slurp(mPath), "<?xml version=\"1.0\"?>\n<RDF/>\n");
  // A missing one is made only when asked for.
  fs::remove(mPath);
  EXPECT_EQ(journal.Open(mPath.string(), false, 0, [](std::string_view) {}),
            NS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(mPath));
}

// --- The tracker store over its journal ------------------------------------------------

std::string Uri(const std::string& name) {
  return "file:///parcels/" + name + "/" + name + ".stub";
}

nsCOMPtr<amIParcelTrackerEntry> Entry(const std::string& name, PRUint16 status) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  entry->SetURI(Uri(name));
  entry->SetEntryType(amIParcelTrackerEntry::TYPE_SENT);
  entry->SetEntryStatus(status);
  entry->SetActivityDate(1700000000000000 + static_cast<PRTime>(name.size()));
  entry->SetActivityTarget(
      MakeURL("pickup://s1/" + name + "/" + name + ".stub?parc=" + name + ".parc"));
  // A path no UTF-8 round trip keeps: a lone surrogate.
  entry->SetLocalPath(u"/parcels/" + NS_ConvertUTF8toUTF16(name) + u"/\xd800" + u".parc");
  return entry;
}

// What a store holds, as its reader sees it.
struct Picture {
  std::vector<std::string> members;
  std::vector<std::string> active;
  std::vector<std::string> expired;
  std::vector<std::string> entries;  // each entry's values, in members' order
  bool operator==(const Picture& other) const {
    return members == other.members && active == other.active && expired == other.expired &&
           entries == other.entries;
  }
};

std::ostream& operator<<(std::ostream& out, const Picture& picture) {
  auto list = [&out](const char* name, const std::vector<std::string>& items) {
    out << name << ":";
    for (const std::string& item : items) out << " " << item;
    out << "\n";
  };
  list("members", picture.members);
  list("active", picture.active);
  list("expired", picture.expired);
  list("entries", picture.entries);
  return out;
}

// What `picture` is once read back from the store's file: UTF-8 keeps no
// lone surrogate, which comes back as U+FFFD.
Picture AsReadFromTheFile(Picture picture) {
  for (std::string& entry : picture.entries) {
    for (std::size_t at; (at = entry.find(",55296,")) != std::string::npos;) {
      entry.replace(at, 7, ",65533,");
    }
  }
  return picture;
}

class ParcelTrackerJournalTest : public ParcelStoresTest {
 protected:
  void SetUp() override {
    ParcelStoresTest::SetUp();
    mPath = mRoot / "parctrack.rdf";
    mJournal = mRoot / "parctrack.journal";
    nsCOMPtr<amIMetaInfo> store;
    ASSERT_EQ(
        mService->CreateMetaInfo(AM_PARCTRACK_VOCABULARY_URI, MakeURL(AM_PARCTRACK_LOCATION_URI),
                                 LocalFile(mPath), getter_AddRefs(store)),
        NS_OK);
    store = nullptr;
    // A twin that writes whole, from the same file.
    fs::create_directories(mRoot / "whole");
    fs::copy_file(mPath, mRoot / "whole" / "parctrack.rdf");
  }
  void TearDown() override {
    mWhole = nullptr;
    mStore = nullptr;
    ParcelStoresTest::TearDown();
  }

  nsCOMPtr<amIParcelTrackerMetaInfo> Open(const fs::path& path, bool journal, bool append) {
    nsCOMPtr<amIMetaInfo> store;
    EXPECT_EQ(mService->OpenMetaInfo(LocalFile(path), getter_AddRefs(store)), NS_OK);
    nsCOMPtr<amIParcelTrackerMetaInfo> tracker = do_QueryInterface(store);
    EXPECT_TRUE(tracker);
    if (tracker && journal) {
      EXPECT_EQ(tracker->UseJournal(append), NS_OK);
    }
    return tracker;
  }

  // Every kind of write, outside and inside a batch, on `store`.
  static void Write(amIParcelTrackerMetaInfo* store) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      ASSERT_EQ(store->PutEntry(Entry(name, kActive)), NS_OK);
    }
    ASSERT_EQ(store->ExpireEntry(Uri("b")), NS_OK);
    ASSERT_EQ(store->RemoveEntry(Uri("c")), NS_OK);
    ASSERT_EQ(store->UpdateEntryStatus(Uri("d"), kLastDay), NS_OK);
    ASSERT_EQ(store->PutEntry(Entry("a", kActive)), NS_OK);  // a again at the members' head
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
    ASSERT_EQ(store->PutEntry(Entry("f", kActive)), NS_OK);
    ASSERT_EQ(store->ExpireEntry(Uri("e")), NS_OK);
    ASSERT_EQ(store->PutEntry(Entry("b", kExpired)), NS_OK);
    ASSERT_EQ(store->RemoveEntry(Uri("d")), NS_OK);
    ASSERT_EQ(store->PutEntry(Entry("e", kExpired)), NS_OK);
    ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
    ASSERT_EQ(store->PutEntry(Entry("g", kExpired)), NS_OK);
  }

  Picture Look(amIParcelTrackerMetaInfo* store) {
    Picture picture;
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    nsCOMPtr<nsIRDFDataSource> data;
    storage->GetDataSource(getter_AddRefs(data));
    picture.members = Sequence(data, AM_METAINF_RESOURCES_CONTAINER_URI);
    picture.active = Sequence(data, AM_PARCTRACK_ACTIVE_CONTAINER_URI);
    picture.expired = Sequence(data, AM_PARCTRACK_EXPIRED_CONTAINER_URI);
    for (const std::string& uri : picture.members) {
      nsCOMPtr<nsISupports> found;
      if (NS_FAILED(store->GetEntry(uri, getter_AddRefs(found)))) {
        picture.entries.push_back(uri + " unreadable");
        continue;
      }
      nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
      PRUint16 type = 0;
      PRUint16 status = 0;
      PRTime date = 0;
      nsCOMPtr<nsIURL> target;
      nsString path;
      nsCString spec;
      entry->GetEntryType(&type);
      entry->GetEntryStatus(&status);
      entry->GetActivityDate(&date);
      entry->GetActivityTarget(getter_AddRefs(target));
      if (target) target->GetSpec(spec);
      entry->GetLocalPath(path);
      std::string units;
      for (char16_t unit : path) units += std::to_string(unit) + ",";
      picture.entries.push_back(uri + " " + std::to_string(type) + " " + std::to_string(status) +
                                " " + std::to_string(date) + " " + spec + " " + units);
    }
    return picture;
  }

  fs::path mPath;
  fs::path mJournal;
  nsCOMPtr<amIParcelTrackerMetaInfo> mStore;
  nsCOMPtr<amIParcelTrackerMetaInfo> mWhole;
};

TEST_F(ParcelTrackerJournalTest, JournaledWritesSurviveACrashAndFoldIntoTheSameFileAsWholeOnes) {
  const std::string untouched = Slurp(mPath);
  mWhole = Open(mRoot / "whole" / "parctrack.rdf", false, false);
  Write(mWhole);
  const Picture expected = Look(mWhole);
  ASSERT_EQ(expected.members.size(), 5u) << expected;

  mStore = Open(mPath, true, true);
  Write(mStore);
  EXPECT_EQ(Look(mStore), expected);
  // The writes went to the journal only.
  EXPECT_EQ(Slurp(mPath), untouched);
  EXPECT_GT(fs::file_size(mJournal), amParcelTrackerJournal::kHeaderSize);

  // A crash: the store goes without a flush; the next run replays.
  const std::string journal = Slurp(mJournal);
  mStore = nullptr;
  mStore = Open(mPath, true, false);
  EXPECT_EQ(Look(mStore), expected);

  // Folding it in gives the file the whole writes gave, and an empty
  // journal.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  ASSERT_EQ(storage->Flush(), NS_OK);
  nsCOMPtr<amIMetaInfoStorage> whole = do_QueryInterface(mWhole);
  ASSERT_EQ(whole->Flush(), NS_OK);
  const std::string folded = Slurp(mPath);
  EXPECT_NE(folded.find("journalMark"), std::string::npos);
  EXPECT_EQ(WithoutMark(folded), Slurp(mRoot / "whole" / "parctrack.rdf"));
  EXPECT_FALSE(fs::exists(mJournal));

  // A crash after the fold's rename but before the journal was emptied:
  // the journal is older than the store, which holds it already.
  mStore = nullptr;
  storage = nullptr;
  Spit(mJournal, journal);
  mStore = Open(mPath, true, true);
  EXPECT_EQ(Look(mStore), AsReadFromTheFile(expected));
  storage = do_QueryInterface(mStore);
  ASSERT_EQ(storage->Flush(), NS_OK);
  EXPECT_EQ(WithoutMark(Slurp(mPath)), WithoutMark(folded));
  EXPECT_EQ(fs::file_size(mJournal), amParcelTrackerJournal::kHeaderSize);
}

TEST_F(ParcelTrackerJournalTest, ATornLastWriteIsLostAloneAndLaterWritesFollowTheRest) {
  mStore = Open(mPath, true, true);
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kActive)), NS_OK);
  const std::uint64_t beforeLast = fs::file_size(mJournal);
  ASSERT_EQ(mStore->PutEntry(Entry("c", kActive)), NS_OK);
  mStore = nullptr;
  // The last append was cut short by the crash.
  fs::resize_file(mJournal, beforeLast + 5);

  mStore = Open(mPath, true, true);
  EXPECT_EQ(Look(mStore).members, (std::vector<std::string>{Uri("b"), Uri("a")}));
  ASSERT_EQ(mStore->PutEntry(Entry("d", kActive)), NS_OK);
  mStore = nullptr;
  mStore = Open(mPath, true, false);
  EXPECT_EQ(Look(mStore).members, (std::vector<std::string>{Uri("d"), Uri("b"), Uri("a")}));
  EXPECT_EQ(Look(mStore).active, (std::vector<std::string>{Uri("d"), Uri("b"), Uri("a")}));
}

TEST_F(ParcelTrackerJournalTest, AnAppendThatFailsIsReportedAndTheNextWriteIsWhole) {
  mStore = Open(mPath, true, true);
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  const std::uint64_t before = fs::file_size(mJournal);
  NS_SetAtomicWriteFaultForTesting(3, ENOSPC);
  EXPECT_EQ(mStore->PutEntry(Entry("b", kActive)), NS_ERROR_FILE_NO_DEVICE_SPACE);
  NS_SetAtomicWriteFaultForTesting(0, 0);
  // Nothing of it stays in the journal...
  EXPECT_EQ(fs::file_size(mJournal), before);
  // ...and the next write puts down the whole store, which holds it.
  ASSERT_EQ(mStore->PutEntry(Entry("c", kActive)), NS_OK);
  EXPECT_EQ(fs::file_size(mJournal), amParcelTrackerJournal::kHeaderSize);
  mStore = nullptr;
  mStore = Open(mPath, false, false);
  EXPECT_EQ(Look(mStore).members, (std::vector<std::string>{Uri("c"), Uri("b"), Uri("a")}));
}


// Counts the statements a data source reports changed.
class ChangeCounter final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mChanges;
    return NS_OK;
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mChanges;
    return NS_OK;
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*,
                    nsIRDFNode*) override {
    ++mChanges;
    return NS_OK;
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*,
                  nsIRDFNode*) override {
    ++mChanges;
    return NS_OK;
  }
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  int mChanges = 0;

 private:
  ~ChangeCounter() = default;
};

NS_IMPL_ISUPPORTS(ChangeCounter, nsIRDFObserver)

// One step of a run of writes: a letter's parcel put with a status,
// expired, given a new status, removed; a batch opened or closed; or the
// store read in the middle (its order written, the moves going on after).
struct Step {
  enum Kind { kPut, kExpire, kUpdate, kRemove, kBegin, kEnd, kRead } kind;
  const char* name = "";
  PRUint16 status = 0;
};

void Apply(amIParcelTrackerMetaInfo* store, const Step& step);

TEST_F(ParcelTrackerJournalTest, AJournalingStoreShowsTheOrderOfWholeWritesAfterEveryStep) {
  using K = Step::Kind;
  const std::vector<std::vector<Step>> runs = {
      // new parcels go to the head; one put again moves back to the head
      {{K::kPut, "a", kActive}, {K::kPut, "b", kActive}, {K::kPut, "c", kActive},
       {K::kPut, "a", kActive}, {K::kPut, "b", kLastDay}, {K::kRead}, {K::kPut, "c", kActive}},
      // removals from the head, the middle and the tail
      {{K::kPut, "a", kActive}, {K::kPut, "b", kActive}, {K::kPut, "c", kActive},
       {K::kPut, "d", kActive}, {K::kRemove, "d"}, {K::kRemove, "b"}, {K::kRemove, "a"},
       {K::kPut, "b", kActive}},
      // expiry moves between the active and the expired sequences
      {{K::kPut, "a", kActive}, {K::kPut, "b", kActive}, {K::kExpire, "a"}, {K::kExpire, "b"},
       {K::kExpire, "a"}, {K::kUpdate, "b", kLastDay}, {K::kPut, "a", kExpired}},
      // reads between moves, and batches among single writes
      {{K::kPut, "a", kActive}, {K::kRead}, {K::kPut, "b", kActive}, {K::kPut, "a", kActive},
       {K::kRead}, {K::kBegin}, {K::kPut, "c", kActive}, {K::kRemove, "a"},
       {K::kPut, "a", kActive}, {K::kEnd}, {K::kRemove, "c"}, {K::kRead},
       {K::kPut, "d", kExpired}},
      // a parcel removed and put again, read in between
      {{K::kPut, "a", kActive}, {K::kPut, "b", kActive}, {K::kRemove, "a"}, {K::kRead},
       {K::kPut, "a", kActive}, {K::kRemove, "b"}, {K::kRemove, "a"}, {K::kPut, "c", kActive}},
  };
  for (std::size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove_all(mRoot / "lazy");
    fs::create_directories(mRoot / "lazy");
    // Both from the fresh store, which this test never writes.
    fs::copy_file(mPath, mRoot / "lazy" / "parctrack.rdf");
    fs::copy_file(mPath, mRoot / "whole" / "parctrack.rdf", fs::copy_options::overwrite_existing);
    mWhole = Open(mRoot / "whole" / "parctrack.rdf", false, false);
    mStore = Open(mRoot / "lazy" / "parctrack.rdf", true, true);
    for (std::size_t at = 0; at < runs[run].size(); ++at) {
      SCOPED_TRACE("step " + std::to_string(at));
      Apply(mWhole, runs[run][at]);
      Apply(mStore, runs[run][at]);
      // Looking writes the pending order; the moves in between stay
      // pending.
      if (runs[run][at].kind == K::kRead) {
        EXPECT_EQ(Look(mStore), Look(mWhole));
      }
    }
    EXPECT_EQ(Look(mStore), Look(mWhole));
    // The journal replayed after a crash holds the same order...
    mStore = nullptr;
    mStore = Open(mRoot / "lazy" / "parctrack.rdf", true, true);
    EXPECT_EQ(Look(mStore), Look(mWhole));
    // ...and so does the store written whole.
    nsCOMPtr<amIMetaInfoStorage> lazy = do_QueryInterface(mStore);
    nsCOMPtr<amIMetaInfoStorage> whole = do_QueryInterface(mWhole);
    ASSERT_EQ(lazy->Flush(), NS_OK);
    ASSERT_EQ(whole->Flush(), NS_OK);
    EXPECT_EQ(WithoutMark(Slurp(mRoot / "lazy" / "parctrack.rdf")),
              WithoutMark(Slurp(mRoot / "whole" / "parctrack.rdf")));
    mStore = nullptr;
    mWhole = nullptr;
  }
}

void Apply(amIParcelTrackerMetaInfo* store, const Step& step) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  switch (step.kind) {
    case Step::kPut: EXPECT_EQ(store->PutEntry(Entry(step.name, step.status)), NS_OK); break;
    case Step::kExpire: EXPECT_EQ(store->ExpireEntry(Uri(step.name)), NS_OK); break;
    case Step::kUpdate: EXPECT_EQ(store->UpdateEntryStatus(Uri(step.name), step.status), NS_OK); break;
    case Step::kRemove: EXPECT_EQ(store->RemoveEntry(Uri(step.name)), NS_OK); break;
    case Step::kBegin: EXPECT_EQ(storage->BeginUpdateBatch(), NS_OK); break;
    case Step::kEnd: EXPECT_EQ(storage->EndUpdateBatch(), NS_OK); break;
    case Step::kRead: break;
  }
}

TEST_F(ParcelTrackerJournalTest, AJournaledWriteChangesItsOwnStatementsNotTheWholeSequence) {
  mStore = Open(mPath, true, true);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(mStore->PutEntry(Entry("p" + std::to_string(i), kActive)), NS_OK);
  }
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  nsCOMPtr<nsIRDFDataSource> data;
  ASSERT_EQ(storage->GetDataSource(getter_AddRefs(data)), NS_OK);
  nsCOMPtr<ChangeCounter> counter = new ChangeCounter();
  ASSERT_EQ(data->AddObserver(counter), NS_OK);
  // A new parcel, an old one moved to the head, a removal from the middle:
  // each changes a few statements, where renumbering would change hundreds.
  ASSERT_EQ(mStore->PutEntry(Entry("new", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("p0", kActive)), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(Uri("p150")), NS_OK);
  EXPECT_LT(counter->mChanges, 40);
  data->RemoveObserver(counter);
  const Picture picture = Look(mStore);
  ASSERT_EQ(picture.members.size(), 300u);
  EXPECT_EQ(picture.members[0], Uri("p0"));
  EXPECT_EQ(picture.members[1], Uri("new"));
  EXPECT_EQ(picture.members[2], Uri("p299"));
  EXPECT_EQ(picture.active[0], Uri("new"));
}

TEST_F(ParcelTrackerJournalTest, AJournaledRemovalThatFailsPutsTheParcelBackInItsPlaces) {
  mStore = Open(mPath, true, true);
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_EQ(mStore->PutEntry(Entry(name, kActive)), NS_OK);
  }
  ASSERT_EQ(mStore->ExpireEntry(Uri("c")), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kActive)), NS_OK);
  const Picture before = Look(mStore);
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);  // pending again, unread
  NS_SetAtomicWriteFaultForTesting(3, ENOSPC);
  EXPECT_EQ(mStore->RemoveEntry(Uri("b")), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(mStore->RemoveEntry(Uri("a")), NS_ERROR_FILE_NO_DEVICE_SPACE);
  NS_SetAtomicWriteFaultForTesting(0, 0);
  Picture after = Look(mStore);
  Picture expected = before;
  expected.members = {Uri("a"), Uri("b"), Uri("d"), Uri("c")};
  expected.entries.clear();
  after.entries.clear();
  EXPECT_EQ(after, expected);
}

TEST_F(ParcelTrackerJournalTest, ALaterWholeWriteSurvivesTheOlderJournalACrashLeftBesideIt) {
  // The daemon journals two sends and is killed.
  mStore = Open(mPath, true, true);
  ASSERT_EQ(mStore->PutEntry(Entry("x", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("y", kActive)), NS_OK);
  mStore = nullptr;
  const std::string daemons = Slurp(mJournal);

  // A removal without the daemon writes the store whole; the crash comes
  // after its rename, before the journal went.
  mStore = Open(mPath, true, false);
  ASSERT_EQ(mStore->RemoveEntry(Uri("x")), NS_OK);
  EXPECT_FALSE(fs::exists(mJournal));
  mStore = nullptr;
  Spit(mJournal, daemons);
  mStore = Open(mPath, true, true);
  EXPECT_EQ(Look(mStore).members, (std::vector<std::string>{Uri("y")}));

  // An append that fails, then the whole write that holds it, then a crash
  // before the journal was emptied.
  ASSERT_EQ(mStore->PutEntry(Entry("w", kActive)), NS_OK);
  NS_SetAtomicWriteFaultForTesting(3, ENOSPC);
  EXPECT_EQ(mStore->PutEntry(Entry("z", kActive)), NS_ERROR_FILE_NO_DEVICE_SPACE);
  NS_SetAtomicWriteFaultForTesting(0, 0);
  const std::string beforeWhole = Slurp(mJournal);
  ASSERT_EQ(mStore->RemoveEntry(Uri("w")), NS_OK);
  mStore = nullptr;
  Spit(mJournal, beforeWhole);
  mStore = Open(mPath, true, false);
  EXPECT_EQ(Look(mStore).members, (std::vector<std::string>{Uri("z"), Uri("y")}));
}

TEST_F(ParcelTrackerJournalTest, RecordsThatNameTheStoresStructureOrDoNotDecodeAreSkipped) {
  mStore = Open(mPath, false, false);
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kActive)), NS_OK);
  const Picture before = Look(mStore);
  ASSERT_EQ(before.members, (std::vector<std::string>{Uri("b"), Uri("a")}));
  mStore = nullptr;

  auto move = [](std::uint8_t sequence, const std::string& uri) {
    amJournalWriter out;
    out.PutByte(1);  // version
    out.PutByte(2);  // a move
    out.PutByte(sequence);
    out.PutByte(1);  // to the head
    out.PutBytes(uri);
    return out.Bytes();
  };
  auto statements = [](const std::string& uri) {
    amJournalWriter out;
    out.PutByte(1);
    out.PutByte(1);  // a resource's statements
    out.PutBytes(uri);
    out.PutU32(0);
    return out.Bytes();
  };
  const std::vector<std::string> damaged = {
      move(0, AM_METAINF_RESOURCES_CONTAINER_URI),
      move(0, AM_PARCTRACK_ACTIVE_CONTAINER_URI),
      move(2, AM_PARCTRACK_EXPIRED_CONTAINER_URI),
      move(1, AM_METAINF_HEADER_URI),
      statements(AM_PARCTRACK_ACTIVE_CONTAINER_URI),
      statements(AM_METAINF_HEADER_URI),
      std::string("\x01\x07", 2),  // an item of no known kind
  };
  {
    amParcelTrackerJournal journal;
    ASSERT_EQ(journal.Open(mJournal.string(), true, 0, [](std::string_view) {}), NS_OK);
    for (const std::string& record : damaged) ASSERT_EQ(journal.Append(record), NS_OK);
    // The one sound record, after them: it is still replayed.
    ASSERT_EQ(journal.Append(move(0, Uri("a"))), NS_OK);
  }

  ::testing::internal::CaptureStderr();
  mStore = Open(mPath, true, false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("dovrane: 7 of 8 records of the parcel list's journal " + mJournal.string() +
                      " do not decode; they are skipped"),
            std::string::npos)
      << said;
  Picture expected = AsReadFromTheFile(before);
  expected.members = {Uri("a"), Uri("b")};
  std::swap(expected.entries[0], expected.entries[1]);
  EXPECT_EQ(Look(mStore), expected);
  // Written whole, the store keeps its shape.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  ASSERT_EQ(storage->Flush(), NS_OK);
  mStore = nullptr;
  mStore = Open(mPath, false, false);
  EXPECT_EQ(Look(mStore), expected);
}

}  // namespace
