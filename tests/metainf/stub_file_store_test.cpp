/*
 * Writes stubs to an RDF/XML file, lets go of them, and checks what a newly opened stub reads
 * back. OpenFile makes a data source on the file, BoundStub puts a stub on it, and Reopen binds a
 * new stub to a fresh data source. The inner blocks matter: they release the writing stub and its
 * store before the file is read again. The last two tests follow what the RDF service finds under
 * the file's URL as stubs and stores come and go.
 */
#include "appcore/metainf/amStubMetaInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsWeakReference.h"
#include "tests/metainf/metainf_test_support.h"

namespace {

// A plain copy of what an entry answers, so that members can be compared after the stub they came
// from is gone. The defaulted comparison covers every field.
struct Member {
  std::string mURI;
  std::u16string mName;
  std::string mFileURL;
  PRInt32 mSize = 0;
  PRTime mModified = 0;
  PRTime mExpires = 0;
  std::string mFingerprint;
  PRInt32 mCount = 0;

  bool operator==(const Member&) const = default;
};

// A stub in an RDF/XML file, as the store service makes and opens them.
class StubFileStoreTest : public MetaInfoTest {
 protected:
  void SetUp() override {
    MetaInfoTest::SetUp();
    // The space in the name makes the path and its escaped URL differ, so mixing up the two would
    // show.
    mPath = mRoot / "outgoing" / "holiday photos.stub";
    // Only the folder is made. The file itself does not exist yet, so the first OpenFile of a test
    // has to succeed without one.
    std::filesystem::create_directories(mPath.parent_path());
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(mPath.string(), getter_AddRefs(file)), NS_OK);
    ASSERT_EQ(NS_GetURLSpecFromFile(file, mURL), NS_OK);
  }

  // Creates a new data source and does not ask the RDF service for one, so its content comes from
  // the file. Init has to give it the URL before Refresh, which with true reads the file before
  // returning.
  nsCOMPtr<nsIRDFDataSource> OpenFile() {
    nsCOMPtr<nsIRDFDataSource> dataSource = do_CreateInstance(NS_RDF_XMLDATASOURCE_CONTRACTID);
    nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
    EXPECT_TRUE(remote);
    if (!remote) return nullptr;
    EXPECT_EQ(remote->Init(mURL.c_str()), NS_OK);
    EXPECT_EQ(remote->Refresh(true), NS_OK);
    return dataSource;
  }

  // The local data source reference ends with this method; the returned stub keeps what it needs
  // alive through Bind.
  nsCOMPtr<amIStubMetaInfo> Reopen() {
    nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
    nsCOMPtr<amIStubMetaInfo> stub = NewStub();
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
    EXPECT_EQ(storage->Bind(dataSource, ResourcesOf(dataSource)), NS_OK);
    return stub;
  }

  // Keeps the order of the enumeration, which the tests rely on when they compare by position.
  static std::vector<Member> Members(amIStubMetaInfo* stub) {
    std::vector<Member> members;
    nsCOMPtr<nsISimpleEnumerator> walk;
    EXPECT_EQ(stub->GetEntries(getter_AddRefs(walk)), NS_OK);
    bool more = false;
    while (walk && NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      EXPECT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
      nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(next);
      // An element that is not a stub entry ends the walk, and the shorter list then fails the
      // caller's comparison.
      if (!entry) break;
      Member member;
      nsCOMPtr<nsIURI> url;
      entry->GetURI(member.mURI);
      entry->GetFilename(member.mName);
      entry->GetFileURL(getter_AddRefs(url));
      // An entry without a URL keeps an empty text here.
      if (url) url->GetSpec(member.mFileURL);
      entry->GetFilesize(&member.mSize);
      entry->GetModified(&member.mModified);
      entry->GetExpires(&member.mExpires);
      entry->GetFingerprint(member.mFingerprint);
      entry->GetFilecount(&member.mCount);
      members.push_back(member);
    }
    return members;
  }

  std::filesystem::path mPath;
  nsCString mURL;
};

TEST_F(StubFileStoreTest, StubWrittenToAFileReadsBackTheSame) {
  const std::string location = "pickup://servant-1/outgoing/holiday%20photos.stub";
  std::vector<Member> written;
  {
    nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(dataSource, location);
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
    // Inside the batch, changes are held back from the file; EndUpdateBatch writes them together.
    ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
    ASSERT_EQ(stub->SetAuthor(u"Zoë"), NS_OK);
    // These characters have a meaning in XML, so they survive only if they are escaped on writing
    // and restored on reading.
    ASSERT_EQ(stub->SetComment(u"<&> \"quoted\""), NS_OK);
    ASSERT_EQ(stub->SetKey("k3y"), NS_OK);
    // PRTime counts microseconds. The modified time ends in 123456, so a store that kept whole
    // seconds would lose it.
    ASSERT_EQ(stub->AddFile(u"beach 1.jpg", URL("pickup://servant-1/outgoing/b1.jpg"), 1234567,
                            1700000000123456, 1710000000000000, "sha1:00ff", 1),
              NS_OK);
    // Zero times and an empty fingerprint have to read back as zero and empty, and the ampersand
    // in the name is once more special to XML.
    ASSERT_EQ(stub->AddFile(u"snow&ice.tar", URL("http://mirror.example/si.tar"), 42, 0, 0, "", 9),
              NS_OK);
    // Nothing reaches the file before the batch ends.
    EXPECT_FALSE(std::filesystem::exists(mPath));
    ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
    ASSERT_TRUE(std::filesystem::exists(mPath));
    // Taken from the live stub before it is released, as the list the reopened one has to match.
    written = Members(stub);
    ASSERT_EQ(written.size(), 2u);
  }

  const std::string text = ReadFile(mPath);
  // Looks at the raw text, since reading back with the same code would not notice a wrong
  // namespace or prefix.
  EXPECT_NE(text.find("xmlns:stub=\"http://" AM_VENDOR_DOMAIN "/parcel/stub?version=1#\""),
            std::string::npos);
  EXPECT_NE(text.find("stub:filename"), std::string::npos);
  // An independent RDF parser checks the file as well, but only where rapper is installed; without
  // it the test goes on.
  if (std::system("command -v rapper >/dev/null 2>&1") == 0) {
    // The path is in single quotes because of the space in its name.
    const std::string check =
        "rapper -q -i rdfxml -c '" + mPath.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << text;
  }

  nsCOMPtr<amIStubMetaInfo> stub = Reopen();
  EXPECT_EQ(Members(stub), written);
  nsString author, comment, name;
  nsCString key;
  PRTime created = 0;
  nsCOMPtr<nsIURL> url;
  nsCString spec;
  EXPECT_EQ(stub->GetAuthor(author), NS_OK);
  EXPECT_EQ(stub->GetComment(comment), NS_OK);
  EXPECT_EQ(stub->GetKey(key), NS_OK);
  EXPECT_EQ(stub->GetName(name), NS_OK);
  EXPECT_EQ(stub->GetCreated(&created), NS_OK);
  ASSERT_EQ(stub->GetLocation(getter_AddRefs(url)), NS_OK);
  url->GetSpec(spec);
  EXPECT_EQ(author, u"Zoë");
  EXPECT_EQ(comment, u"<&> \"quoted\"");
  EXPECT_EQ(key, "k3y");
  // The name and the creation time were not set in the test body; they come with the stub from
  // BoundStub and must survive the file too.
  EXPECT_EQ(name, u"x.stub");
  EXPECT_EQ(created, kCreated);
  EXPECT_EQ(spec, location);

  // The pointer of the reopened stub carries the members and the
  // unescaped location.
  nsCOMPtr<amIMetaInfoPointer> pointer;
  ASSERT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
  PRUint32 count = 0;
  pointer->GetEntryCount(&count);
  EXPECT_EQ(count, 2u);
  std::vector<PRUint8> form;
  // GetRawForm is called on the concrete class, hence the cast down from the interface.
  ASSERT_EQ(static_cast<amStubMetaInfoPointer*>(pointer.get())->GetRawForm(form), NS_OK);
  const std::string bytes(form.begin(), form.end());
  // The location was given with "%20", and the raw form has to hold a real space in its place.
  EXPECT_NE(bytes.find("pickup://servant-1/outgoing/holiday photos.stub"), std::string::npos);
}

TEST_F(StubFileStoreTest, NamesThatDifferOnlyInEscapingSurviveTheFile) {
  // Pairs such as "a b" and "a%20b" become the same if a name is escaped without also escaping its
  // percent sign, or unescaped once too often. Each has to remain a member of its own.
  const std::u16string names[] = {u"a b",   u"a%20b",     u"x#y",      u"x%23y",
                                  u"q&r=s", u"caf\u00e9", u"caf%C3%A9"};
  {
    nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(dataSource, "pickup://s/f/x.stub");
    // The size marks the name: the first gets 1, the next 2 and so on, so merged or exchanged
    // members are noticed below.
    PRInt32 size = 1;
    for (const std::u16string& name : names) {
      ASSERT_EQ(stub->AddFile(name, URL("http://s/a"), size++, 0, 0, "", 0), NS_OK);
    }
  }
  nsCOMPtr<amIStubMetaInfo> stub = Reopen();
  const std::vector<Member> members = Members(stub);
  ASSERT_EQ(members.size(), std::size(names));
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(members[i].mName, names[i]);
    EXPECT_EQ(members[i].mSize, static_cast<PRInt32>(i + 1));
  }
}

TEST_F(StubFileStoreTest, RemovedMemberStaysRemovedInTheFile) {
  {
    nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(dataSource, "file:///p/x.stub");
    ASSERT_EQ(stub->AddFile(u"a", URL("http://s/a"), 1, 0, 0, "", 0), NS_OK);
    ASSERT_EQ(stub->AddFile(u"b", URL("http://s/b"), 2, 0, 0, "", 0), NS_OK);
    ASSERT_EQ(stub->RemoveEntry("a"), NS_OK);
  }
  nsCOMPtr<amIStubMetaInfo> stub = Reopen();
  const std::vector<Member> members = Members(stub);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].mName, u"b");
  // The closing quote belongs to the search, so that a longer name starting with "a" would not
  // match. This shows that the member has left the file itself and not just the listing.
  EXPECT_EQ(ReadFile(mPath).find("parc=a\""), std::string::npos);
}

TEST_F(StubFileStoreTest, ReleasedStubTakesItsRegisteredWrapperAndStoreAlong) {
  // Weak references, because strong ones held out here would keep alive the very objects whose end
  // is tested.
  nsCOMPtr<nsIWeakReference> wrapper;
  nsCOMPtr<nsIWeakReference> store;
  {
    nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(dataSource, "file:///p/x.stub");
    ASSERT_EQ(stub->AddFile(u"a", URL("http://s/a"), 1, 0, 0, "", 0), NS_OK);
    // What the RDF service finds under the store's URL is the stub's wrapper.
    nsCOMPtr<nsIRDFDataSource> registered;
    ASSERT_EQ(mRDF->GetDataSource(mURL.c_str(), getter_AddRefs(registered)), NS_OK);
    // A different object than the store shows that binding the stub registered a wrapper under the
    // URL.
    ASSERT_NE(registered.get(), dataSource.get());
    wrapper = do_GetWeakReference(registered);
    store = do_GetWeakReference(dataSource);
    // Without this check, null weak references would make the two expectations after the block
    // pass without proving anything.
    ASSERT_TRUE(wrapper && store);
  }
  // The query gives null once the object behind the weak reference is gone.
  nsCOMPtr<nsIRDFDataSource> wrapperAlive = do_QueryReferent(wrapper);
  nsCOMPtr<nsIRDFDataSource> storeAlive = do_QueryReferent(store);
  EXPECT_FALSE(wrapperAlive);
  EXPECT_FALSE(storeAlive);

  // The URL is free again: the next look-up reads the file that was written.
  nsCOMPtr<nsIRDFDataSource> reread;
  ASSERT_EQ(mRDF->GetDataSource(mURL.c_str(), getter_AddRefs(reread)), NS_OK);
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(reread);
  EXPECT_TRUE(sink);  // a file data source, not a wrapper
  nsCOMPtr<amIStubMetaInfo> stub = NewStub();
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  ASSERT_EQ(storage->Bind(reread, ResourcesOf(reread)), NS_OK);
  // The one member was written out by the released stub, so the new reading finds it.
  EXPECT_EQ(Members(stub).size(), 1u);
}

TEST_F(StubFileStoreTest, ReleasedStubLeavesItsStoreFoundWhileOthersHoldIt) {
  // Held outside the block, unlike in the test before, so the store outlives the stub bound to it.
  nsCOMPtr<nsIRDFDataSource> dataSource = OpenFile();
  {
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(dataSource, "file:///p/x.stub");
    ASSERT_EQ(stub->AddFile(u"a", URL("http://s/a"), 1, 0, 0, "", 0), NS_OK);
  }
  // The stub and its wrapper are gone; the store lives on with its holder,
  // and the look-up answers it rather than a second reading of the file.
  nsCOMPtr<nsIRDFDataSource> found;
  ASSERT_EQ(mRDF->GetDataSource(mURL.c_str(), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), dataSource.get());

  // A stub bound to it again takes the URL back for its own wrapper.
  nsCOMPtr<amIStubMetaInfo> again = NewStub();
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(again);
  ASSERT_EQ(storage->Bind(dataSource, ResourcesOf(dataSource)), NS_OK);
  nsCOMPtr<nsIRDFDataSource> wrapper;
  ASSERT_EQ(mRDF->GetDataSource(mURL.c_str(), getter_AddRefs(wrapper)), NS_OK);
  // Again an object other than the store: the new stub's wrapper has replaced it in the look-up.
  EXPECT_NE(wrapper.get(), dataSource.get());
  EXPECT_EQ(Members(again).size(), 1u);
}

}  // namespace
