/*
 * Drives a stub over an RDF store in memory and checks both its answers and the statements it
 * leaves in that store. The first fixture binds a fresh stub for each test and keeps the store at
 * hand, so a test can prepare or break the data and then question the stub. Members are filed
 * under a URL made from the header's location and the member's name, and are listed in order in a
 * container; the member tests check that these two places agree. The second fixture uses a store
 * that counts flushes, to show when writes are flushed and what nested batches change.
 */
#include "appcore/metainf/amStubMetaInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "tests/metainf/metainf_test_support.h"

namespace {

// The location a bound stub starts with here. A parcel URL is this text, "?parc=" and the escaped
// name, so report.pdf gives kReportURL; a change to one must be made in the other and in the URLs
// spelled out in the tests.
constexpr const char* kLocation = "file:///c:/p/x.stub";
constexpr const char* kReportURL = "file:///c:/p/x.stub?parc=report.pdf";

class StubMetaInfoTest : public MetaInfoTest {
 protected:
  void SetUp() override {
    MetaInfoTest::SetUp();
    mStore = MemoryDataSource();
    mStub = BoundStub(mStore, kLocation);
    // A fatal failure here leaves SetUp before mStorage is queried, and gtest then skips the test
    // body, so the tests need not check mStub again.
    ASSERT_TRUE(mStub);
    mStorage = do_QueryInterface(mStub);
  }
  void TearDown() override {
    // mStub and mStorage refer to the same object, so both must be dropped before the stub can go
    // away, and that has to happen ahead of the base class's TearDown.
    mStub = nullptr;
    mStorage = nullptr;
    mStore = nullptr;
    MetaInfoTest::TearDown();
  }

  // A zero time or count and an empty fingerprint mean "not given" to AddFile: a second Add of the
  // same name with these defaults keeps the stored values. The default size 10 and the default URL
  // are real values and do overwrite.
  nsresult Add(const std::u16string& name, PRInt32 size = 10, const std::string& url = "http://s/a",
               PRTime modified = 0, PRTime expires = 0, const std::string& fingerprint = {},
               PRInt32 count = 0) {
    return mStub->AddFile(name, URL(url), size, modified, expires, fingerprint, count);
  }

  // Checks only the result code against the expected one and carries on, so the returned pointer
  // is null when the lookup failed. Tests that expect a failure can ignore the return value; the
  // others assert it before use.
  nsCOMPtr<amIStubMetaInfoEntry> Entry(const std::string& key, nsresult expected = NS_OK) {
    nsCOMPtr<nsISupports> entry;
    EXPECT_EQ(mStub->GetEntry(key, getter_AddRefs(entry)), expected);
    nsCOMPtr<amIStubMetaInfoEntry> stubEntry = do_QueryInterface(entry);
    return stubEntry;
  }

  // Reads the container from the store on each call, in container order, so a test can compare
  // order and duplicates as well as membership. It takes each element to be a resource: with a
  // literal in the container the query gives null and the next call would go through it.
  std::vector<std::string> ContainerURIs() {
    std::vector<std::string> uris;
    nsCOMPtr<nsIRDFContainer> container;
    mStorage->GetContainer(getter_AddRefs(container));
    nsCOMPtr<nsISimpleEnumerator> elements;
    container->GetElements(getter_AddRefs(elements));
    bool more = false;
    while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      elements->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      resource->GetValueUTF8(uri);
      uris.push_back(uri);
    }
    return uris;
  }

  // Shared by the stub and the test: statements changed here directly are what the stub reads
  // next, which is how tests produce states that the stub's own methods would not write.
  nsCOMPtr<nsIRDFDataSource> mStore;
  nsCOMPtr<amIStubMetaInfo> mStub;
  // The storage interface of the same stub object as mStub, not a second stub.
  nsCOMPtr<amIMetaInfoStorage> mStorage;
};

TEST_F(StubMetaInfoTest, AnswersItsInterfacesAndNothingElse) {
  nsCOMPtr<amIMetaInfo> primary = do_QueryInterface(mStub);
  nsCOMPtr<nsISimpleEnumerator> enumerator = do_QueryInterface(mStub);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(mStub);
  EXPECT_EQ(static_cast<amIMetaInfo*>(mStub.get()), primary.get());
  EXPECT_TRUE(mStorage && enumerator);
  // COM identity: asking an object for nsISupports must give the same pointer whichever interface
  // was asked, since that is how two references are known to be one object. The cast goes through
  // amIMetaInfo because a class with several interfaces has several nsISupports bases.
  EXPECT_EQ(identity.get(), static_cast<nsISupports*>(primary.get()));
  nsCOMPtr<amIStubMetaInfoEntry> entry;
  // Entries are separate objects, so the stub must refuse their interface, and the out pointer has
  // to be null after the refusal.
  EXPECT_EQ(mStub->QueryInterface(NS_GET_IID(amIStubMetaInfoEntry), getter_AddRefs(entry)),
            NS_NOINTERFACE);
  EXPECT_FALSE(entry);
}

TEST_F(StubMetaInfoTest, UnboundStubRefusesEverything) {
  nsCOMPtr<amIStubMetaInfo> stub = NewStub();
  // "kept" and 7 are marks: after all the refused getters they must still be there, which shows
  // that a failing getter does not write to the caller's variable.
  nsString text = u"kept";
  PRTime created = 7;
  nsCOMPtr<nsIURL> location;
  EXPECT_EQ(stub->GetDescriptor(text), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->GetName(text), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->GetCreated(&created), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->GetLocation(getter_AddRefs(location)), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->GetAuthor(text), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->SetKey("k"), NS_ERROR_FAILURE);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(created, 7);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  EXPECT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> entry;
  EXPECT_EQ(stub->GetEntry("report.pdf", getter_AddRefs(entry)), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->AddFile(u"a", URL("http://s/a"), 1, 0, 0, "", 0), NS_ERROR_FAILURE);
  EXPECT_EQ(stub->RemoveEntry("a"), NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(stub->GetEntries(getter_AddRefs(entries)), NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> self = do_QueryInterface(stub);
  bool more = true;
  // Two calls differ from the refusals around them: an unbound stub has nothing to walk, so it
  // answers NS_OK with false, and GetDataSource answers NS_OK with null.
  EXPECT_EQ(self->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  EXPECT_EQ(storage->Flush(), NS_ERROR_FAILURE);
  EXPECT_EQ(storage->FlushTo("file:///tmp/x"), NS_ERROR_FAILURE);
  nsCOMPtr<nsIRDFDataSource> dataSource;
  EXPECT_EQ(storage->GetDataSource(getter_AddRefs(dataSource)), NS_OK);
  EXPECT_FALSE(dataSource);

  // Bind needs both the store and the container. A call with one of them missing must not leave
  // the stub half bound, so GetName has to go on failing afterwards.
  EXPECT_EQ(storage->Bind(nullptr, ResourcesOf(mStore)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(storage->Bind(mStore, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(stub->GetName(text), NS_ERROR_FAILURE);
}

// Reads each required header value once as BoundStub wrote it, then damages the store under the
// stub. Two kinds of damage are kept apart: no statement gives NS_ERROR_FILE_CORRUPTED, while a
// statement whose target has the wrong type gives NS_OK and no new value.
TEST_F(StubMetaInfoTest, HeaderGettersReadTheHeaderAndTellWhatIsMissing) {
  nsString text;
  ASSERT_EQ(mStub->GetName(text), NS_OK);
  EXPECT_EQ(text, u"x.stub");
  ASSERT_EQ(mStub->GetDescriptor(text), NS_OK);
  EXPECT_EQ(text, u"parcel stub");
  ASSERT_EQ(mStub->GetVersion(text), NS_OK);
  EXPECT_EQ(text, u"1");
  PRTime created = 0;
  ASSERT_EQ(mStub->GetCreated(&created), NS_OK);
  EXPECT_EQ(created, kCreated);
  nsCOMPtr<nsIURL> location;
  ASSERT_EQ(mStub->GetLocation(getter_AddRefs(location)), NS_OK);
  ASSERT_TRUE(location);
  nsCString spec;
  location->GetSpec(spec);
  EXPECT_EQ(spec, kLocation);

  // A missing property is a corrupted header; one of the wrong kind leaves
  // the caller's value alone.
  nsCOMPtr<nsIRDFResource> header = Res(AM_METAINF_HEADER_URI);
  // Unassert needs the exact triple, so the literal has to match the stored name x.stub; after it
  // the header has no name at all.
  ASSERT_EQ(mStore->Unassert(header, Res(AM_METAINF_NAME_URI), Lit(u"x.stub")), NS_OK);
  text = u"kept";
  EXPECT_EQ(mStub->GetName(text), NS_ERROR_FILE_CORRUPTED);
  EXPECT_EQ(text, u"kept");
  // The name is present again but as a resource where a literal belongs. NS_OK therefore does not
  // promise that the text was written, so callers must give it a starting value.
  ASSERT_EQ(mStore->Assert(header, Res(AM_METAINF_NAME_URI), Res("http://not/a/literal"), true),
            NS_OK);
  EXPECT_EQ(mStub->GetName(text), NS_OK);
  EXPECT_EQ(text, u"kept");
  // The same rule for a date: the creation time becomes the text "soon", and the 5 put into
  // created must survive the call.
  ASSERT_EQ(mStore->Change(header, Res(AM_METAINF_CREATED_URI), Date(kCreated), Lit(u"soon")),
            NS_OK);
  created = 5;
  EXPECT_EQ(mStub->GetCreated(&created), NS_OK);
  EXPECT_EQ(created, 5);
}

TEST_F(StubMetaInfoTest, HeaderTextsAreOptionalAndRoundTrip) {
  nsString author = u"unchanged";
  // Unlike the name, a missing author or key is no error: the getter answers NS_OK and leaves the
  // caller's text as it was.
  EXPECT_EQ(mStub->GetAuthor(author), NS_OK);
  EXPECT_EQ(author, u"unchanged");
  nsCString key = "unchanged";
  EXPECT_EQ(mStub->GetKey(key), NS_OK);
  EXPECT_EQ(key, "unchanged");

  ASSERT_EQ(mStub->SetAuthor(u"Åsa"), NS_OK);
  ASSERT_EQ(mStub->SetComment(u"first"), NS_OK);
  ASSERT_EQ(mStub->SetComment(u"second"), NS_OK);
  ASSERT_EQ(mStub->SetEncryption("aes-256"), NS_OK);
  // Accented letters and a symbol outside Latin-1 show that the key keeps its UTF-8 bytes on the
  // way into the store and back; treating the bytes as single characters would spoil them.
  ASSERT_EQ(mStub->SetKey("clé ✓"), NS_OK);
  nsString comment;
  nsCString encryption;
  EXPECT_EQ(mStub->GetAuthor(author), NS_OK);
  EXPECT_EQ(mStub->GetComment(comment), NS_OK);
  EXPECT_EQ(mStub->GetEncryption(encryption), NS_OK);
  EXPECT_EQ(mStub->GetKey(key), NS_OK);
  EXPECT_EQ(author, u"Åsa");
  EXPECT_EQ(comment, u"second");
  EXPECT_EQ(encryption, "aes-256");
  EXPECT_EQ(key, "clé ✓");
  // Replaced, not added beside.
  nsCOMPtr<nsISimpleEnumerator> comments;
  // Reading the comment back shows only one value even if two were stored, so the statements are
  // counted in the store. After "first" and then "second" there must be exactly one.
  ASSERT_EQ(mStore->GetTargets(Res(AM_METAINF_HEADER_URI), Res(AM_METAINF_COMMENT_URI), true,
                               getter_AddRefs(comments)),
            NS_OK);
  int count = 0;
  bool more = false;
  while (NS_SUCCEEDED(comments->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    comments->GetNext(getter_AddRefs(next));
    ++count;
  }
  EXPECT_EQ(count, 1);
}

// An empty text is a value of its own, not a missing one. If setting "" merely removed the
// statement, the getter would leave the caller's text alone, as it does for a header that was
// never given one, and "stale" would come back.
TEST_F(StubMetaInfoTest, HeaderTextSetToEmptyReadsBackEmpty) {
  // Each header text set to a value, then to "", reads back "" over
  // whatever the caller's text held.
  struct Case {
    const char* mWhat;
    std::function<nsresult(const std::string&)> mSet;
    std::function<nsresult(std::string&)> mGet;
  };
  // The adapters bring wide and narrow properties to one signature. Each getter starts from the
  // caller's present text, converted if need be, and copies the result back, so a getter that
  // wrote nothing would show up as "stale" and not as an accidental empty text.
  const Case cases[] = {
      {"author", [&](const std::string& v) { return mStub->SetAuthor(NS_ConvertUTF8toUTF16(v)); },
       [&](std::string& v) {
         nsString wide = NS_ConvertUTF8toUTF16(v);
         nsresult rv = mStub->GetAuthor(wide);
         v = NS_ConvertUTF16toUTF8(wide);
         return rv;
       }},
      {"comment", [&](const std::string& v) { return mStub->SetComment(NS_ConvertUTF8toUTF16(v)); },
       [&](std::string& v) {
         nsString wide = NS_ConvertUTF8toUTF16(v);
         nsresult rv = mStub->GetComment(wide);
         v = NS_ConvertUTF16toUTF8(wide);
         return rv;
       }},
      {"encryption", [&](const std::string& v) { return mStub->SetEncryption(nsCString(v)); },
       [&](std::string& v) {
         nsCString narrow(v);
         nsresult rv = mStub->GetEncryption(narrow);
         v = narrow;
         return rv;
       }},
      {"key", [&](const std::string& v) { return mStub->SetKey(nsCString(v)); },
       [&](std::string& v) {
         nsCString narrow(v);
         nsresult rv = mStub->GetKey(narrow);
         v = narrow;
         return rv;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ASSERT_EQ(c.mSet("value"), NS_OK);
    ASSERT_EQ(c.mSet(""), NS_OK);
    std::string read = "stale";
    EXPECT_EQ(c.mGet(read), NS_OK);
    EXPECT_EQ(read, "");
  }
}

TEST_F(StubMetaInfoTest, KeysNameMembersByParcelURLOrByAcceptedPrefix) {
  // GetParcelURL is called on the concrete class, so the interface pointer is cast down to it.
  nsCOMPtr<amStubMetaInfo> stub = static_cast<amStubMetaInfo*>(mStub.get());
  struct Case {
    const char* mKey;
    bool mTakenAsURI;
  };
  const Case cases[] = {
      {"report.pdf", false},          {"file:///c:/p/x.stub?parc=report.pdf", true},
      {"pickup://s/f/x.stub?parc=a", true}, {"dovrane:parcel/1", true},
      {"http://example.org/a", true}, {"parcel:abc", true},
      {"File:///c:/p/x.stub", false}, {"Pickup://s/f", false},
      {"HTTP://example.org/a", false}, {"ftp://example.org/a", false},
      {"filex", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mKey);
    // Starts as the key itself, which is the right URI for the cases taken as URIs; for a name,
    // GetParcelURL overwrites it.
    nsCString expected = c.mKey;
    if (!c.mTakenAsURI) {
      ASSERT_EQ(stub->GetParcelURL(c.mKey, expected), NS_OK);
    }
    // A member under the expected URI; GetEntry of the key must find it.
    ASSERT_EQ(mStore->Assert(Res(expected), Res(AM_STUB_FILEURL_URI), Res("http://data/x"), true),
              NS_OK);
    // The member has nothing but a file URL and was not put into the container, so this lookup
    // must work from the member's statements alone.
    nsCOMPtr<amIStubMetaInfoEntry> entry = Entry(c.mKey);
    ASSERT_TRUE(entry);
    nsCString uri;
    entry->GetURI(uri);
    EXPECT_EQ(uri, expected);
  }
  nsCString parcelURL;
  ASSERT_EQ(stub->GetParcelURL("report.pdf", parcelURL), NS_OK);
  EXPECT_EQ(parcelURL, kReportURL);
}

// Building a parcel URL needs the header's location as a resource. With no location, whatever
// starts from a name fails with NS_ERROR_FILE_CORRUPTED; with a literal in its place the same
// calls fail with NS_ERROR_FAILURE.
TEST_F(StubMetaInfoTest, ParcelURLNeedsALocationResource) {
  nsCOMPtr<nsIRDFResource> header = Res(AM_METAINF_HEADER_URI);
  ASSERT_EQ(mStore->Unassert(header, Res(AM_METAINF_LOCATION_URI), Res(kLocation)), NS_OK);
  EXPECT_EQ(Add(u"a"), NS_ERROR_FILE_CORRUPTED);
  Entry("a", NS_ERROR_FILE_CORRUPTED);
  EXPECT_EQ(mStub->RemoveEntry("a"), NS_ERROR_FILE_CORRUPTED);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  EXPECT_EQ(mStub->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FILE_CORRUPTED);
  // A member URI needs no location.
  Entry("file:///c:/p/x.stub?parc=a", NS_ERROR_FAILURE);

  ASSERT_EQ(mStore->Assert(header, Res(AM_METAINF_LOCATION_URI), Lit(u"file:///c:/p/x.stub"), true),
            NS_OK);
  EXPECT_EQ(Add(u"a"), NS_ERROR_FAILURE);
  EXPECT_EQ(mStub->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FAILURE);
  // The location is still unusable here, yet the answer is NS_ERROR_NULL_POINTER: the missing file
  // URL is noticed before the location is read.
  EXPECT_EQ(mStub->AddFile(u"a", nullptr, 1, 0, 0, "", 0), NS_ERROR_NULL_POINTER);
}

// Each argument has a value different from the others and from the zero the variables start with,
// so swapped or unwritten properties are noticed. The entry is read back through GetEntry, and the
// container is checked separately for its one element.
TEST_F(StubMetaInfoTest, AddFileWritesEveryValueAndReadsBack) {
  ASSERT_EQ(Add(u"report.pdf", 10, "http://s/r", 1111, 2222, "sha1:ab", 3), NS_OK);
  nsCOMPtr<amIStubMetaInfoEntry> entry = Entry("report.pdf");
  ASSERT_TRUE(entry);
  nsCString uri, fingerprint, spec;
  nsString name;
  PRInt32 size = 0, count = 0;
  PRTime modified = 0, expires = 0;
  nsCOMPtr<nsIURI> url;
  entry->GetURI(uri);
  entry->GetFilename(name);
  entry->GetFilesize(&size);
  entry->GetFilecount(&count);
  entry->GetModified(&modified);
  entry->GetExpires(&expires);
  entry->GetFingerprint(fingerprint);
  ASSERT_EQ(entry->GetFileURL(getter_AddRefs(url)), NS_OK);
  ASSERT_TRUE(url);
  url->GetSpec(spec);
  EXPECT_EQ(uri, kReportURL);
  EXPECT_EQ(name, u"report.pdf");
  EXPECT_EQ(size, 10);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(modified, 1111);
  EXPECT_EQ(expires, 2222);
  EXPECT_EQ(fingerprint, "sha1:ab");
  EXPECT_EQ(spec, "http://s/r");
  EXPECT_EQ(ContainerURIs(), std::vector<std::string>{kReportURL});
}

// Names that differ only in how they would be escaped in a URL.
struct EscapedName {
  // The name as the user wrote it. It is what GetFilename must give back, never the escaped text.
  std::u16string name;
  const char* query;  // the query of its parcel URL
};
// The percent sign is escaped too, and that keeps the names apart: "a b" becomes a%20b, while a
// name already spelled "a%20b" becomes a%2520b. "&" and "=" stay as they are, and é is escaped as
// its two UTF-8 bytes, C3 and A9.
const EscapedName kEscapedNames[] = {
    {u"a b", "parc=a%20b"},         {u"a%20b", "parc=a%2520b"},
    {u"x#y", "parc=x%23y"},         {u"x%23y", "parc=x%2523y"},
    {u"q&r=s", "parc=q&r=s"},       {u"caf\u00e9", "parc=caf%C3%A9"},
    {u"caf%C3%A9", "parc=caf%25C3%25A9"},
};

TEST_F(StubMetaInfoTest, NamesThatDifferOnlyInEscapingStayDistinctMembers) {
  PRInt32 size = 1;
  // The sizes 1, 2, 3 and so on mark each member, so a name that overwrote another one's member
  // would be found by a wrong size below as well as by a missing URI.
  for (const EscapedName& c : kEscapedNames) ASSERT_EQ(Add(c.name, size++), NS_OK);
  std::vector<std::string> expected;
  for (const EscapedName& c : kEscapedNames) expected.push_back(std::string(kLocation) + "?" + c.query);
  EXPECT_EQ(ContainerURIs(), expected) << "one member each, none replaced";

  size = 1;
  for (const EscapedName& c : kEscapedNames) {
    SCOPED_TRACE(c.query);
    nsCOMPtr<amIStubMetaInfoEntry> entry = Entry(NS_ConvertUTF16toUTF8(c.name));
    ASSERT_TRUE(entry);
    nsString name;
    nsCString uri;
    PRInt32 read = 0;
    entry->GetFilename(name);
    entry->GetURI(uri);
    entry->GetFilesize(&read);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(uri, std::string(kLocation) + "?" + c.query);
    // gtest evaluates each argument once, so size moves on by one per member and follows the
    // numbers handed out when the members were added.
    EXPECT_EQ(read, size++);
    // What the pickup channel reads back from the URL.
    EXPECT_EQ(NS_UnescapeURL(std::string_view(c.query).substr(5)), NS_ConvertUTF16toUTF8(c.name));
  }

  // The walk hands out every name as it was written, in order.
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(walk)), NS_OK);
  for (const EscapedName& c : kEscapedNames) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(walk->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(item);
    ASSERT_TRUE(entry);
    nsString name;
    entry->GetFilename(name);
    EXPECT_EQ(name, c.name);
  }
  // Removing "a%20b" must take the member at ?parc=a%2520b and leave "a b" at ?parc=a%20b, so one
  // element goes and the lookup of the other still succeeds.
  ASSERT_EQ(mStub->RemoveEntry("a%20b"), NS_OK);
  Entry("a b");
  Entry("a%20b", NS_ERROR_FAILURE);
  EXPECT_EQ(ContainerURIs().size(), std::size(kEscapedNames) - 1);
}

TEST_F(StubMetaInfoTest, MembersOfStubsWrittenBeforeTheEscapingStillRead) {
  // Written then: the query "parc=" + name with only what a query cannot
  // hold escaped, so "a%20b" stood at ?parc=a%20b.
  struct Older {
    const char16_t* name;
    const char* uri;
  };
  // Only the second name is filed differently now: "a%20b" would go to ?parc=a%2520b, while its
  // old place, ?parc=a%20b, is where "a b" belongs today. The other two get the same URL under
  // both rules.
  const Older older[] = {
      {u"report 1.pdf", "file:///c:/p/x.stub?parc=report%201.pdf"},
      {u"a%20b", "file:///c:/p/x.stub?parc=a%20b"},
      {u"50%.txt", "file:///c:/p/x.stub?parc=50%25.txt"},
  };
  nsCOMPtr<nsIRDFContainer> container = ResourcesOf(mStore);
  for (const Older& o : older) {
    ASSERT_EQ(mStore->Assert(Res(o.uri), Res(AM_STUB_FILEURL_URI), Res("http://s/old"), true), NS_OK);
    // At ?parc=a%20b the URI alone cannot say whether the member is "a b" or "a%20b"; the stored
    // file name can.
    ASSERT_EQ(mStore->Assert(Res(o.uri), Res(AM_STUB_FILENAME_URI), Lit(o.name), true), NS_OK);
    ASSERT_EQ(container->AppendElement(Res(o.uri)), NS_OK);
  }
  for (const Older& o : older) {
    SCOPED_TRACE(o.uri);
    nsCOMPtr<amIStubMetaInfoEntry> entry = Entry(NS_ConvertUTF16toUTF8(o.name));
    ASSERT_TRUE(entry);
    nsCString uri;
    nsString name;
    entry->GetURI(uri);
    entry->GetFilename(name);
    EXPECT_EQ(uri, o.uri);
    EXPECT_EQ(name, o.name);
  }
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(walk)), NS_OK);
  for (const Older& o : older) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(walk->GetNext(getter_AddRefs(item)), NS_OK) << o.uri;
  }
  // Written again, the older member is the one changed; removed, it goes.
  ASSERT_EQ(Add(u"a%20b", 77), NS_OK);
  // Still three elements: the new size went to the member at its old URI, and no second member was
  // made at ?parc=a%2520b.
  EXPECT_EQ(ContainerURIs().size(), 3u);
  PRInt32 size = 0;
  Entry("a%20b")->GetFilesize(&size);
  EXPECT_EQ(size, 77);
  ASSERT_EQ(mStub->RemoveEntry("a%20b"), NS_OK);
  EXPECT_EQ(ContainerURIs(), (std::vector<std::string>{older[0].uri, older[2].uri}));

  // An older member is taken only for its very own name: "a b" now stands
  // where "a%20b" once did, and "a%20b" is another member.
  ASSERT_EQ(Add(u"a b", 5), NS_OK);
  // Although "a b" now sits at the URI the older "a%20b" used, it must not be found under that
  // name. The Add that follows then makes a new member, which brings the two older ones left and
  // these two to four.
  Entry("a%20b", NS_ERROR_FAILURE);
  ASSERT_EQ(Add(u"a%20b", 6), NS_OK);
  Entry("a b")->GetFilesize(&size);
  EXPECT_EQ(size, 5);
  Entry("a%20b")->GetFilesize(&size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(ContainerURIs().size(), 4u);
}

TEST_F(StubMetaInfoTest, AddFileAgainKeepsOneElementAndOnlyReplacesGivenValues) {
  ASSERT_EQ(Add(u"a", 10, "http://s/a", 100, 200, "fp", 2), NS_OK);
  ASSERT_EQ(Add(u"b"), NS_OK);
  ASSERT_EQ(Add(u"a", 0, "http://s/a2", 0, 300, "", 0), NS_OK);
  const std::vector<std::string> order = {"file:///c:/p/x.stub?parc=a",
                                          "file:///c:/p/x.stub?parc=b"};
  // "a" keeps its first place: adding it again neither appends a second element nor moves it
  // behind "b".
  EXPECT_EQ(ContainerURIs(), order);
  nsCOMPtr<amIStubMetaInfoEntry> entry = Entry("a");
  ASSERT_TRUE(entry);
  PRInt32 size = 0, count = 0;
  PRTime modified = 0, expires = 0;
  nsCString fingerprint, spec;
  nsCOMPtr<nsIURI> url;
  entry->GetFilesize(&size);
  entry->GetFilecount(&count);
  entry->GetModified(&modified);
  entry->GetExpires(&expires);
  entry->GetFingerprint(fingerprint);
  entry->GetFileURL(getter_AddRefs(url));
  url->GetSpec(spec);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(modified, 100);
  EXPECT_EQ(expires, 300);
  EXPECT_EQ(fingerprint, "fp");
  EXPECT_EQ(spec, "http://s/a2");
}

TEST_F(StubMetaInfoTest, PutEntryIsAddFileOfTheEntrysValues) {
  EXPECT_EQ(mStub->PutEntry(nullptr), NS_ERROR_NULL_POINTER);
  // A store is a valid object but not an entry, so the answer differs from the one for a null
  // pointer.
  EXPECT_EQ(mStub->PutEntry(mStore), NS_ERROR_FAILURE);

  nsCOMPtr<amIStubMetaInfoEntry> entry = do_CreateInstance(AM_STUBMETAINFOENTRY_CONTRACTID);
  ASSERT_TRUE(entry);
  // Without a file URL there is nothing to fetch.
  entry->SetFilename(u"a");
  EXPECT_EQ(mStub->PutEntry(entry), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(entry->SetFileURL(nullptr), NS_ERROR_NULL_POINTER);

  // The entry's own URI plays no part: the member is filed under the parcel URL made from its file
  // name, as the container shows below.
  entry->SetURI("http://ignored/uri");
  entry->SetFileURL(URL("http://s/a"));
  entry->SetFilesize(42);
  entry->SetFingerprint("fp");
  ASSERT_EQ(mStub->PutEntry(entry), NS_OK);
  EXPECT_EQ(ContainerURIs(), std::vector<std::string>{"file:///c:/p/x.stub?parc=a"});

  // Empty texts and zero numbers keep what is stored.
  nsCOMPtr<amIStubMetaInfoEntry> sparse = do_CreateInstance(AM_STUBMETAINFOENTRY_CONTRACTID);
  // Only name and URL are set, so the size 42 and fingerprint "fp" from the first PutEntry have to
  // survive the second one.
  sparse->SetFilename(u"a");
  sparse->SetFileURL(URL("http://s/a"));
  ASSERT_EQ(mStub->PutEntry(sparse), NS_OK);
  nsCOMPtr<amIStubMetaInfoEntry> read = Entry("a");
  ASSERT_TRUE(read);
  PRInt32 size = 0;
  nsCString fingerprint;
  read->GetFilesize(&size);
  read->GetFingerprint(fingerprint);
  EXPECT_EQ(size, 42);
  EXPECT_EQ(fingerprint, "fp");
}

// GetEntries returns the stub itself as the enumerator, so there is a single position per stub.
// Code that holds a walk must not start another on the same stub, nor call something that does,
// before it is finished.
TEST_F(StubMetaInfoTest, EntriesWalkTheContainerInOrderWithOneCursor) {
  nsCOMPtr<nsISimpleEnumerator> self = do_QueryInterface(mStub);
  bool more = true;
  EXPECT_EQ(self->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(mStub->GetEntries(nullptr), NS_ERROR_NULL_POINTER);

  // Added out of alphabetical order, so the walk shows that members come in the order they were
  // added and are not sorted.
  for (const char16_t* name : {u"c", u"a", u"b"}) ASSERT_EQ(Add(name), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> first;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(first)), NS_OK);
  EXPECT_EQ(first.get(), self.get());
  auto next = [&](nsISimpleEnumerator* walk) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(walk->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(item);
    nsString name;
    if (entry) entry->GetFilename(name);
    return name;
  };
  EXPECT_EQ(next(first), u"c");
  // A second walk restarts the one cursor for every holder.
  nsCOMPtr<nsISimpleEnumerator> second;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(second)), NS_OK);
  // The restart put the shared cursor back to the start, so "c" comes again; from then on the two
  // pointers take turns on one sequence: c, a, b.
  EXPECT_EQ(next(first), u"c");
  EXPECT_EQ(next(second), u"a");
  EXPECT_EQ(next(first), u"b");
  EXPECT_EQ(first->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  nsCOMPtr<nsISupports> past;
  // Past the end, GetNext fails here. The pointer object's enumerator behaves differently and
  // answers NS_OK with null, so a loop written for one should not be carried over unchecked.
  EXPECT_EQ(first->GetNext(getter_AddRefs(past)), NS_ERROR_FAILURE);
  EXPECT_EQ(first->GetNext(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(first->HasMoreElements(nullptr), NS_ERROR_NULL_POINTER);
}

// Reading the same members again and again (every walk of the list does)
// must still follow the store: a moved location gives new parcel URLs, and
// each entry's file URL is its own to change.
TEST_F(StubMetaInfoTest, RepeatedReadsFollowTheStoreAndHandOutTheirOwnURLs) {
  ASSERT_EQ(Add(u"report.pdf", 10, "http://s/r"), NS_OK);
  ASSERT_EQ(Add(u"notes.txt", 10, "http://s/n"), NS_OK);
  // The ASSERT macros return from the enclosing function without a value, so this lambda must be
  // void and hands its results out through pointers.
  auto read = [&](const std::string& key, nsCString* uri, nsCString* spec,
                  nsCOMPtr<nsIURI>* url) {
    nsCOMPtr<amIStubMetaInfoEntry> entry = Entry(key);
    ASSERT_TRUE(entry);
    entry->GetURI(*uri);
    ASSERT_EQ(entry->GetFileURL(getter_AddRefs(*url)), NS_OK);
    ASSERT_TRUE(*url);
    (*url)->GetSpec(*spec);
  };
  struct Read {
    const char* mKey;
    const char* mURI;
    const char* mFileURL;
  };
  const Read kBefore[] = {
      {"report.pdf", kReportURL, "http://s/r"},
      {"report.pdf", kReportURL, "http://s/r"},
      {"notes.txt", "file:///c:/p/x.stub?parc=notes.txt", "http://s/n"},
      {"report.pdf", kReportURL, "http://s/r"},
  };
  for (const Read& expected : kBefore) {
    SCOPED_TRACE(expected.mKey);
    nsCString uri, spec;
    nsCOMPtr<nsIURI> url;
    read(expected.mKey, &uri, &spec, &url);
    EXPECT_EQ(uri, expected.mURI);
    EXPECT_EQ(spec, expected.mFileURL);
    // Changing the URL handed out changes nothing for the next read.
    ASSERT_EQ(url->SetSpec(nsCString("http://elsewhere/x")), NS_OK);
  }

  nsCOMPtr<nsIRDFResource> header = Res(AM_METAINF_HEADER_URI);
  // Moves the stub while it stays bound. The members remain filed under their old URIs; what is
  // checked is that a parcel URL built from a name uses the new location at once and not one
  // remembered from earlier reads.
  ASSERT_EQ(mStore->Change(header, Res(AM_METAINF_LOCATION_URI), Res(kLocation),
                           Res("file:///c:/q/y.stub")),
            NS_OK);
  nsCOMPtr<amStubMetaInfo> stub = static_cast<amStubMetaInfo*>(mStub.get());
  nsCString parcelURL;
  ASSERT_EQ(stub->GetParcelURL("report.pdf", parcelURL), NS_OK);
  EXPECT_EQ(parcelURL, "file:///c:/q/y.stub?parc=report.pdf");
  ASSERT_EQ(stub->GetParcelURL("notes.txt", parcelURL), NS_OK);
  EXPECT_EQ(parcelURL, "file:///c:/q/y.stub?parc=notes.txt");
}

// A walk has to read each container element by its own URI. Going from the element to its name and
// then through the key rule of GetEntry would take a name such as "http:odd" for a URI and miss
// the member.
TEST_F(StubMetaInfoTest, EntriesWalkMembersWhoseNamesLookLikeURIs) {
  // Names that, given as keys, would be taken for member URIs.
  const std::u16string names[] = {u"http:odd", u"file:x.pdf", u"pickup:", u"plain.txt",
                                  u"parcel:a:b"};
  for (const std::u16string& name : names) ASSERT_EQ(Add(name), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(walk)), NS_OK);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(name));
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(walk->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(item);
    ASSERT_TRUE(entry);
    nsString read;
    entry->GetFilename(read);
    EXPECT_EQ(read, name);
    nsCString uri;
    entry->GetURI(uri);
    nsCString expected;
    // The expected URI comes from GetParcelURL, so the test does not depend on how the colons in
    // these names are escaped.
    ASSERT_EQ(static_cast<amStubMetaInfo*>(mStub.get())
                  ->GetParcelURL(NS_ConvertUTF16toUTF8(name), expected),
              NS_OK);
    EXPECT_EQ(uri, expected);
  }
  bool more = true;
  EXPECT_EQ(walk->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
}

// A member needs a file URL stored as a resource. Without one the lookup fails, and a walk starts
// normally but fails at that member, so a caller must check each GetNext and not only GetEntries.
TEST_F(StubMetaInfoTest, MembersWithoutUsableFileURLCannotBeRead) {
  ASSERT_EQ(Add(u"a"), NS_OK);
  nsCOMPtr<nsIRDFResource> member = Res("file:///c:/p/x.stub?parc=a");
  ASSERT_EQ(mStore->Unassert(member, Res(AM_STUB_FILEURL_URI), Res("http://s/a")), NS_OK);
  Entry("a", NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(walk)), NS_OK);
  nsCOMPtr<nsISupports> item;
  EXPECT_EQ(walk->GetNext(getter_AddRefs(item)), NS_ERROR_FAILURE);
  // A literal where the URL resource belongs is no URL either.
  ASSERT_EQ(mStore->Assert(member, Res(AM_STUB_FILEURL_URI), Lit(u"http://s/a"), true), NS_OK);
  Entry("a", NS_ERROR_FAILURE);
  // A container element that is no resource is refused by the walk.
  nsCOMPtr<nsIRDFContainer> container;
  mStorage->GetContainer(getter_AddRefs(container));
  // The element without a usable URL is taken out first, so the failure below can only come from
  // the literal.
  ASSERT_EQ(container->RemoveElement(member, true), NS_OK);
  ASSERT_EQ(container->AppendElement(Lit(u"not a member")), NS_OK);
  ASSERT_EQ(mStub->GetEntries(getter_AddRefs(walk)), NS_OK);
  EXPECT_EQ(walk->GetNext(getter_AddRefs(item)), NS_ERROR_FAILURE);
}

// Removal has to clear two places: the member's statements and its container element. A leftover
// element would make later walks fail, and leftover values would return if the name were added
// again.
TEST_F(StubMetaInfoTest, RemoveEntryLeavesNoStatementAndNoElement) {
  ASSERT_EQ(Add(u"a", 10, "http://s/a", 1, 2, "fp", 3), NS_OK);
  ASSERT_EQ(Add(u"b"), NS_OK);
  ASSERT_EQ(mStub->RemoveEntry("a"), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> arcs;
  // Asks the store for the properties still going out from the member. more starts as true, so the
  // call must actually write false.
  ASSERT_EQ(mStore->ArcLabelsOut(Res("file:///c:/p/x.stub?parc=a"), getter_AddRefs(arcs)), NS_OK);
  bool more = true;
  EXPECT_EQ(arcs->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(ContainerURIs(), std::vector<std::string>{"file:///c:/p/x.stub?parc=b"});
  // Removing by the member URI works as well; removing again is harmless.
  ASSERT_EQ(mStub->RemoveEntry("file:///c:/p/x.stub?parc=b"), NS_OK);
  EXPECT_TRUE(ContainerURIs().empty());
  // The member is gone by now, and NS_OK shows that removing an absent one is no error.
  EXPECT_EQ(mStub->RemoveEntry("b"), NS_OK);
}

// A store in memory has nowhere to flush to, and each way of writing shows this differently: Flush
// and the end of a batch report the failure, while AddFile succeeds because the member is in the
// store all the same.
TEST_F(StubMetaInfoTest, InMemoryStubCannotFlushButStillWrites) {
  EXPECT_EQ(mStorage->Flush(), NS_ERROR_FAILURE);
  EXPECT_EQ(mStorage->FlushTo("file:///tmp/elsewhere.stub"), NS_ERROR_FAILURE);
  ASSERT_EQ(mStorage->BeginUpdateBatch(), NS_OK);
  EXPECT_EQ(Add(u"a"), NS_OK);
  EXPECT_EQ(mStorage->EndUpdateBatch(), NS_ERROR_FAILURE);
  nsCOMPtr<nsIRDFDataSource> dataSource;
  ASSERT_EQ(mStorage->GetDataSource(getter_AddRefs(dataSource)), NS_OK);
  EXPECT_EQ(dataSource.get(), mStore.get());
}

class StubFlushTest : public MetaInfoTest {
 protected:
  void SetUp() override {
    MetaInfoTest::SetUp();
    // Replaces the plain memory store with one that counts flushes and returns whatever result the
    // test sets, so both the number of flushes and the handling of failures can be seen from
    // outside.
    mCounting = new CountingDataSource("file:///tmp/counted.stub");
    mStub = BoundStub(mCounting, kLocation);
    ASSERT_TRUE(mStub);
    mStorage = do_QueryInterface(mStub);
  }
  void TearDown() override {
    mStub = nullptr;
    mStorage = nullptr;
    mCounting = nullptr;
    MetaInfoTest::TearDown();
  }

  nsresult Add(const std::u16string& name) {
    return mStub->AddFile(name, URL("http://s/" + NS_ConvertUTF16toUTF8(name)), 1, 0, 0, "", 0);
  }

  nsCOMPtr<CountingDataSource> mCounting;
  nsCOMPtr<amIStubMetaInfo> mStub;
  nsCOMPtr<amIMetaInfoStorage> mStorage;
};

TEST_F(StubFlushTest, EveryWriteOutsideABatchFlushes) {
  ASSERT_EQ(Add(u"a"), NS_OK);
  // Exactly 1 also shows that binding the stub did not flush.
  EXPECT_EQ(mCounting->mFlushes, 1);
  ASSERT_EQ(mStub->RemoveEntry("a"), NS_OK);
  EXPECT_EQ(mCounting->mFlushes, 2);
  // Header setters leave flushing to the caller.
  ASSERT_EQ(mStub->SetAuthor(u"me"), NS_OK);
  EXPECT_EQ(mCounting->mFlushes, 2);
  // A flush that fails does not fail the write.
  mCounting->mFlushResult = NS_ERROR_FILE_NO_DEVICE_SPACE;
  EXPECT_EQ(Add(u"b"), NS_OK);
  // Only an explicit Flush or FlushTo reports the failure that AddFile above kept to itself, so a
  // caller who must know that the data was written has to ask for it.
  EXPECT_EQ(mStorage->Flush(), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(mStorage->FlushTo("file:///tmp/copy.stub"), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(mCounting->mFlushedTo, "file:///tmp/copy.stub");
}

TEST_F(StubFlushTest, OneFlushWhenTheOutermostBatchEnds) {
  // The batch depth runs 1, 2, 1, 0 through this test. The two Adds and the removal do not flush
  // at depth 1 or 2, and neither does the inner end that returns to 1; only the step to 0 does,
  // once for all three writes.
  ASSERT_EQ(mStorage->BeginUpdateBatch(), NS_OK);
  ASSERT_EQ(Add(u"a"), NS_OK);
  ASSERT_EQ(mStorage->BeginUpdateBatch(), NS_OK);
  ASSERT_EQ(Add(u"b"), NS_OK);
  ASSERT_EQ(mStub->RemoveEntry("a"), NS_OK);
  EXPECT_EQ(mStorage->EndUpdateBatch(), NS_OK);
  EXPECT_EQ(mCounting->mFlushes, 0);
  // Set only after the inner end, so the failure can come only from the flush of the outermost
  // one.
  mCounting->mFlushResult = NS_ERROR_FILE_ACCESS_DENIED;
  // The outermost end answers the flush's result.
  EXPECT_EQ(mStorage->EndUpdateBatch(), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_EQ(mCounting->mFlushes, 1);
}

TEST_F(StubFlushTest, BindDeclaresThePrefixAndRegistersTheWrapper) {
  // The whole list is compared, so declaring the prefix twice or adding another one would fail as
  // well.
  const std::vector<std::pair<std::string, std::string>> declared = {
      {"stub", "http://" AM_VENDOR_DOMAIN "/parcel/stub?version=1#"}};
  EXPECT_EQ(mCounting->mNameSpaces, declared);

  nsCOMPtr<nsIRDFDataSource> registered;
  ASSERT_EQ(mRDF->GetDataSource("file:///tmp/counted.stub", getter_AddRefs(registered)), NS_OK);
  ASSERT_TRUE(registered);
  // What the RDF service holds is a separate object and not the store, so code that compares data
  // sources by pointer must know which of the two it has.
  EXPECT_NE(registered.get(), static_cast<nsIRDFDataSource*>(mCounting.get()));
  // The wrapper forwards to the bound store: flushing it writes the store.
  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(registered);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->Flush(), NS_OK);
  EXPECT_EQ(mCounting->mFlushes, 1);
  // The stub's own data source is the store itself.
  nsCOMPtr<nsIRDFDataSource> bound;
  mStorage->GetDataSource(getter_AddRefs(bound));
  EXPECT_EQ(bound.get(), static_cast<nsIRDFDataSource*>(mCounting.get()));

  // A second stub over a store of the same URI takes the registration over.
  nsCOMPtr<CountingDataSource> other = new CountingDataSource("file:///tmp/counted.stub");
  nsCOMPtr<amIStubMetaInfo> second = BoundStub(other, kLocation);
  nsCOMPtr<nsIRDFDataSource> now;
  ASSERT_EQ(mRDF->GetDataSource("file:///tmp/counted.stub", getter_AddRefs(now)), NS_OK);
  // A new wrapper stands under the same URI, and the flush through it must reach the second store,
  // whose counter goes to 1.
  EXPECT_NE(now.get(), registered.get());
  nsCOMPtr<nsIRDFRemoteDataSource> nowRemote = do_QueryInterface(now);
  nowRemote->Flush();
  EXPECT_EQ(other->mFlushes, 1);
  // Takes the second registration out again, so the wrapper does not stay registered for a store
  // that ends with this test.
  EXPECT_EQ(mRDF->UnregisterDataSource(now), NS_OK);
}

}  // namespace
