/*
 * Drives nsRDFXMLDataSource against real files in a temporary folder: statements go in, Flush
 * writes them as RDF/XML, and a second data source reads the file back for comparison. The calls
 * have an order that the tests rely on and probe: Init names the file, Refresh reads it, and only
 * then may Flush write. Much of the rest is about the file on disk, which has to survive bad
 * input, failed flushes and a process killed while writing. The last test goes through the RDF
 * service instead, which shares loaded sources by URL.
 */
#include "platform/rdf/nsRDFXMLDataSource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <random>
#include <set>

#include "platform/io/nsLocalFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/rdf/nsRDFContainer.h"
#include "platform/rdf/nsRDFContainerUtils.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/rdf_test_support.h"

namespace {

std::string FileURL(const std::filesystem::path& path) {
  nsCOMPtr<nsIFile> file = new nsLocalFile(path.string());
  nsCString spec;
  EXPECT_EQ(NS_GetURLSpecFromFile(file, spec), NS_OK);
  return spec;
}

// Every true statement of a data source as text, sorted, with anonymous
// resources named by their position so two loads compare equal.
std::vector<std::string> Statements(nsIRDFDataSource* ds) {
  std::vector<std::string> lines;
  nsCOMPtr<nsISimpleEnumerator> sources;
  EXPECT_EQ(ds->GetAllResources(getter_AddRefs(sources)), NS_OK);
  for (const auto& node : Drain(sources)) {
    nsCOMPtr<nsIRDFResource> source = do_QueryInterface(node);
    nsCOMPtr<nsISimpleEnumerator> labels;
    ds->ArcLabelsOut(source, getter_AddRefs(labels));
    for (const auto& label : Drain(labels)) {
      nsCOMPtr<nsIRDFResource> property = do_QueryInterface(label);
      for (const auto& target : Targets(ds, source, property)) {
        lines.push_back(Describe(source) + " " + Describe(property) + " " + Describe(target));
      }
    }
  }
  // Takes the order of enumeration out of the comparison. A test that cares about order has to
  // check it separately, as the round trip does for its Seq.
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool HaveRapper() { return std::system("command -v rapper >/dev/null 2>&1") == 0; }

// rapper's verdict on a file: 0 when it reads it without error or warning.
int RapperCheck(const std::filesystem::path& path) {
  std::string command = "rapper -q -i rdfxml -c '" + path.string() + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // Exit codes are not negative, so -1 stands apart as the answer when the command did not end by
  // exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XMLDataSourceTest : public TempFolderTest {
 protected:
  // Init only names the file and Refresh reads it. The source comes back even when the load failed
  // as expected, so that a test can look at its state afterwards.
  nsCOMPtr<nsRDFXMLDataSource> Open(const std::filesystem::path& path, nsresult expected = NS_OK) {
    nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
    EXPECT_EQ(ds->Init(FileURL(path).c_str()), NS_OK);
    EXPECT_EQ(ds->Refresh(true), expected);
    return ds;
  }

  RDFNodes n;
};

TEST_F(XMLDataSourceTest, RoundTripKeepsStatementsValuesAndOrder) {
  std::filesystem::path path = mRoot / "folder with blank é" / "store.rdf";
  std::filesystem::create_directories(path.parent_path());
  nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
  // The namespace ends at the '#', so the property made from it and "text0" is written as
  // stub:text0, which the text checks below look for. The '?' and '=' before it must come through
  // unchanged.
  const std::string vocab = "http://" AM_VENDOR_DOMAIN "/parcel/stub?version=1#";
  ASSERT_EQ(ds->AddNameSpace("stub", NS_ConvertUTF8toUTF16(vocab)), NS_OK);

  nsCOMPtr<nsIRDFResource> item = n.Res("file:///c:/p/x.stub?parc=report.pdf&x=<1>");
  // Values that plain copying into XML would damage: markup characters, a carriage return, which a
  // parser turns into a line feed unless it is written as a character reference, and "]]>", which
  // may not stand as it is in character data. Blanks at the ends and an empty string must survive
  // as well.
  const std::u16string texts[] = {u"plain", u"", u"a & b < c > d \"q\" 'a'",
                                  u"line\nbreak\r\ncr\ttab", u"  spaced  ", u"é ü 日本 😀",
                                  u"]]> <![CDATA["};
  int i = 0;
  for (const auto& text : texts) {
    ds->Assert(item, n.Res(vocab + "text" + std::to_string(i++)), n.Lit(text), true);
  }
  const std::int32_t ints[] = {0, -1, INT32_MAX, INT32_MIN, 256};
  i = 0;
  for (std::int32_t value : ints) {
    ds->Assert(item, n.Res(vocab + "int" + std::to_string(i++)), n.Int(value), true);
  }
  // PRTime counts microseconds from the start of 1970 in UTC. The value -1 is
  // 1969-12-31T23:59:59.999999, so a split into seconds and fraction has to round down, not
  // towards zero.
  const PRTime dates[] = {0, 1, -1, 1700000000123456LL, -62135596800000000LL /* 0001-01-01 */,
                          253402300799999999LL /* 9999-12-31T23:59:59.999999 */};
  i = 0;
  for (PRTime value : dates) {
    ds->Assert(item, n.Res(vocab + "date" + std::to_string(i++)), n.Date(value), true);
  }
  ds->Assert(item, n.Res(vocab + "fileURL"), n.Res("pickup://servant/f/x.stub?parc=a%20b"), true);
  ds->Assert(item, n.Res("urn:odd:property/with-no-hash"), n.Lit(u"x"), true);
  nsCOMPtr<nsIRDFResource> anonymous;
  n.service()->GetAnonymousResource(getter_AddRefs(anonymous));
  ds->Assert(anonymous, n.Res(vocab + "text0"), n.Lit(u"anon"), true);
  // False statements are not saved. Statements() passes over this one too, so before and after can
  // still be equal.
  ds->Assert(item, n.Res(vocab + "negative"), n.Lit(u"not written"), false);

  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
  nsCOMPtr<nsIRDFContainer> seq;
  ASSERT_EQ(utils->MakeSeq(ds, n.Res("urn:seq"), getter_AddRefs(seq)), NS_OK);
  // Sixteen elements, not in alphabetical order and enough for two-digit positions, so that
  // sorting by name or by position as text (10 before 2) would show up.
  for (char letter : std::string("edcbaxyzwvutsrqp")) seq->AppendElement(n.Res(std::string("urn:e:") + letter));
  // Position 1 is the front, and the elements already there move up by one: e goes from first to
  // second, and p ends as the seventeenth.
  seq->InsertElementAt(anonymous, 1, true);

  std::vector<std::string> before = Statements(ds);
  ASSERT_EQ(ds->Flush(), NS_OK);

  std::string text = ReadFile(path);
  EXPECT_NE(text.find("xmlns:stub=\"" + vocab + "\""), std::string::npos);
  EXPECT_NE(text.find("<stub:text0"), std::string::npos);
  EXPECT_NE(text.find("<RDF:Seq RDF:about=\"urn:seq\""), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);

  nsCOMPtr<nsRDFXMLDataSource> again = Open(path);
  std::vector<std::string> after = Statements(again);
  EXPECT_EQ(after, before);
  // The same node kinds: integers stay integers, dates stay dates.
  nsCOMPtr<nsIRDFNode> target;
  // Numbers in the names are array positions: int2 is INT32_MAX and date3 the value with a
  // fraction of a second. Pointers are compared, so a value that came back as a plain literal
  // would be another node and fail.
  ASSERT_EQ(again->GetTarget(item, n.Res(vocab + "int2"), true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(target.get(), n.Int(INT32_MAX).get());
  ASSERT_EQ(again->GetTarget(item, n.Res(vocab + "date3"), true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(target.get(), n.Date(1700000000123456LL).get());

  nsCOMPtr<nsIRDFContainer> order = new nsRDFContainer();
  ASSERT_EQ(order->Init(again, n.Res("urn:seq")), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> elements;
  order->GetElements(getter_AddRefs(elements));
  std::vector<std::string> listed = Describe(Drain(elements));
  ASSERT_EQ(listed.size(), 17u);
  EXPECT_EQ(listed[0], Describe(anonymous));
  EXPECT_EQ(listed[1], "res:urn:e:e");
  EXPECT_EQ(listed[16], "res:urn:e:p");

  if (HaveRapper()) {
    EXPECT_EQ(RapperCheck(path), 0) << text;
  }
}

TEST_F(XMLDataSourceTest, AbsentFileIsAnEmptyStoreCreatedOnFirstFlush) {
  std::filesystem::path path = mRoot / "new.rdf";
  nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
  // Starts as false so that only GetLoaded can make it true: a missing file counts as loaded and
  // empty, not as an error.
  bool loaded = false;
  EXPECT_EQ(ds->GetLoaded(&loaded), NS_OK);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(Statements(ds).empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(ds->Flush(), NS_OK);  // nothing changed, but there is no file yet
  ASSERT_TRUE(std::filesystem::exists(path));
  nsCOMPtr<nsRDFXMLDataSource> again = Open(path);
  EXPECT_TRUE(Statements(again).empty());
  // A new store is its owner's alone: the books name pickup addresses.
  EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
            std::filesystem::perms(0600));
}

TEST_F(XMLDataSourceTest, FlushWritesOnlyWhenSomethingChanged) {
  std::filesystem::path path = mRoot / "store.rdf";
  nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
  ds->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), true);
  ASSERT_EQ(ds->Flush(), NS_OK);
  // A flush that writes puts a new file in place of the old one, so the inode number gives a
  // rewrite away even where the bytes would be the same.
  auto inode = [&] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  ino_t first = inode();
  ASSERT_EQ(ds->Flush(), NS_OK);
  EXPECT_EQ(inode(), first);  // not rewritten
  ds->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), true);  // already there
  ASSERT_EQ(ds->Flush(), NS_OK);
  EXPECT_EQ(inode(), first);
  ds->Change(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), n.Int(2));
  ASSERT_EQ(ds->Flush(), NS_OK);
  EXPECT_NE(inode(), first);
  // FlushTo writes another file whatever changed.
  std::filesystem::path copy = mRoot / "copy.rdf";
  ASSERT_EQ(ds->FlushTo(FileURL(copy).c_str()), NS_OK);
  nsCOMPtr<nsRDFXMLDataSource> other = Open(copy);
  EXPECT_EQ(Statements(other), Statements(ds));
}

TEST_F(XMLDataSourceTest, BadInputFailsAndTheFileIsNeverOverwritten) {
  // Serves twice: cut short it gives the truncated cases, and whole it is the repaired file at the
  // end of each round.
  std::string good;
  {
    std::filesystem::path path = mRoot / "good.rdf";
    nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
    for (int i = 0; i < 20; ++i) {
      ds->Assert(n.Res("urn:r" + std::to_string(i)), n.Res("urn:p#v"), n.Int(i), true);
    }
    ASSERT_EQ(ds->Flush(), NS_OK);
    good = ReadFile(path);
  }
  struct Case {
    const char* what;
    // Not a plain char pointer: the binary case begins with a NUL byte, which would end a C string
    // at once, and so gives its length.
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"truncated in the closing tag", good.substr(0, good.size() - 4)},
      {"empty", ""},
      {"only blanks", " \n\t "},
      {"not XML", "this is not xml at all\n"},
      {"binary", std::string("\x00\x01\xff\xfe<", 5)},
      {"XML but not RDF", "<?xml version=\"1.0\"?><a:b xmlns:a=\"urn:x\"><a:c>1</a:c></a:b>"},
      {"RDF element in another namespace", "<RDF xmlns=\"urn:not-rdf\"/>"},
      {"RDF with a bad property", "<RDF:RDF xmlns:RDF=\"" RDF_NAMESPACE_URI "\"><RDF:Description RDF:about=\"urn:a\"><x>1</x></RDF:Description></RDF:RDF>"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path path = mRoot / ("bad" + std::to_string(index++) + ".rdf");
    WriteFile(path, c.bytes);
    testing::internal::CaptureStderr();
    nsCOMPtr<nsRDFXMLDataSource> ds = Open(path, NS_ERROR_FILE_CORRUPTED);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    bool loaded = true;
    ds->GetLoaded(&loaded);
    EXPECT_FALSE(loaded);
    // Writing into it and flushing must not replace what is on disk.
    ds->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Lit(u"new"), true);
    // The failed load is remembered: neither Flush nor FlushTo aimed at the same file may write,
    // although there is now a new statement to save.
    EXPECT_EQ(ds->Flush(), NS_ERROR_FILE_CORRUPTED);
    EXPECT_EQ(ds->FlushTo(FileURL(path).c_str()), NS_ERROR_FILE_CORRUPTED);
    EXPECT_EQ(ReadFile(path), c.bytes);
    // Once the file is repaired, a Refresh reads it and writing works again.
    WriteFile(path, good);
    EXPECT_EQ(ds->Refresh(true), NS_OK);
    EXPECT_EQ(ds->Flush(), NS_OK);
  }
}

TEST_F(XMLDataSourceTest, AnUnwritablePropertyFailsTheFlushAndKeepsTheFile) {
  std::filesystem::path path = mRoot / "store.rdf";
  nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
  ds->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), true);
  ASSERT_EQ(ds->Flush(), NS_OK);
  std::string before = ReadFile(path);
  // Neither can be an XML name whose namespace a reader accepts.
  const char* properties[] = {"urn:ends-in-digits/123", RDF_NAMESPACE_URI "DF:_2"};
  for (const char* property : properties) {
    SCOPED_TRACE(property);
    ds->Assert(n.Res("urn:a"), n.Res(property), n.Int(2), true);
    testing::internal::CaptureStderr();
    // The flush fails as a whole: it names the property on stderr and leaves the file as it was,
    // rather than saving the other statements without this one.
    EXPECT_EQ(ds->Flush(), NS_ERROR_FAILURE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(property), std::string::npos);
    EXPECT_EQ(ReadFile(path), before);
    // Taken out again so that the next property is tried alone and fails for its own reason.
    ds->Unassert(n.Res("urn:a"), n.Res(property), n.Int(2));
  }
}

TEST_F(XMLDataSourceTest, NoFlushBeforeTheFileWasRead) {
  std::filesystem::path path = mRoot / "existing.rdf";
  WriteFile(path, "keep me");
  // Built by hand because Open() would call Refresh. The file's content is not RDF, but it has not
  // been read yet, so the error is the one for a missing load and not the one for a corrupt file.
  nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
  ASSERT_EQ(ds->Init(FileURL(path).c_str()), NS_OK);
  ds->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), true);
  EXPECT_EQ(ds->Flush(), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(ReadFile(path), "keep me");
}

TEST_F(XMLDataSourceTest, InitChecksTheURL) {
  struct Case {
    const char* url;
    nsresult expected;
  };
  const Case cases[] = {
      {"http://example.com/x.rdf", NS_ERROR_UNKNOWN_PROTOCOL},
      {"no scheme at all", NS_ERROR_MALFORMED_URI},
      {"", NS_ERROR_MALFORMED_URI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
    EXPECT_EQ(ds->Init(c.url), c.expected);
    EXPECT_EQ(ds->Refresh(true), NS_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ds->Flush(), NS_ERROR_NOT_INITIALIZED);
  }
  nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
  ASSERT_EQ(ds->Init(FileURL(mRoot / "a.rdf").c_str()), NS_OK);
  // A second Init is refused even for another valid file, so a source stays tied to its first one.
  EXPECT_EQ(ds->Init(FileURL(mRoot / "b.rdf").c_str()), NS_ERROR_ALREADY_INITIALIZED);
  // Prefixes beginning with xml are reserved, a name may not start with a digit, and Namespaces in
  // XML 1.0 allows no prefix to be bound to an empty URI.
  EXPECT_EQ(ds->AddNameSpace("xmlfoo", u"urn:x#"), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ds->AddNameSpace("1bad", u"urn:x#"), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ds->AddNameSpace("good", u""), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ds->AddNameSpace(nullptr, u"urn:x#"), NS_ERROR_NULL_POINTER);
}

TEST_F(XMLDataSourceTest, StoresOfTheSamePrefixesKeepTheirOwnDeclarations) {
  // Two stores read from files that declare the same prefixes; one of them
  // is then given more, and another URI for one it had.
  const std::string document =
      "<?xml version=\"1.0\"?>\n<RDF:RDF xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
      "  xmlns:shared=\"urn:shared#\">\n"
      "  <RDF:Description RDF:about=\"urn:item\"><shared:p>v</shared:p></RDF:Description>\n"
      "</RDF:RDF>\n";
  const std::filesystem::path paths[] = {mRoot / "one.rdf", mRoot / "two.rdf"};
  for (const auto& path : paths) std::ofstream(path) << document;
  nsCOMPtr<nsRDFXMLDataSource> one = Open(paths[0]);
  nsCOMPtr<nsRDFXMLDataSource> two = Open(paths[1]);
  // Changes go to the first store only. A prefix table shared between stores would let them show
  // up in the second file, which the last checks rule out.
  ASSERT_EQ(one->AddNameSpace("extra", u"urn:extra#"), NS_OK);
  ASSERT_EQ(one->AddNameSpace("shared", u"urn:moved#"), NS_OK);
  ASSERT_EQ(one->AddNameSpace("extra", u"urn:extra#"), NS_OK);  // again: nothing changes
  for (const auto& path : paths) std::filesystem::remove(path);  // so the flushes write
  ASSERT_EQ(one->Flush(), NS_OK);
  ASSERT_EQ(two->Flush(), NS_OK);
  const std::string first = ReadFile(paths[0]);
  const std::string second = ReadFile(paths[1]);
  EXPECT_NE(first.find("xmlns:extra=\"urn:extra#\""), std::string::npos);
  EXPECT_NE(first.find("xmlns:shared=\"urn:moved#\""), std::string::npos);
  EXPECT_EQ(second.find("extra"), std::string::npos);
  EXPECT_NE(second.find("xmlns:shared=\"urn:shared#\""), std::string::npos);
  EXPECT_EQ(second.find("urn:moved#"), std::string::npos);
}

TEST_F(XMLDataSourceTest, RefreshIsOneUpdateBatchForObservers) {
  std::filesystem::path path = mRoot / "store.rdf";
  {
    nsCOMPtr<nsRDFXMLDataSource> writer = Open(path);
    writer->Assert(n.Res("urn:a"), n.Res("urn:p#x"), n.Int(1), true);
    ASSERT_EQ(writer->Flush(), NS_OK);
  }
  nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  ds->AddObserver(observer);
  ASSERT_EQ(ds->Refresh(true), NS_OK);
  // The file still says what the store holds, so no statement is reported between begin and end:
  // unchanged ones are not taken out and put back.
  EXPECT_EQ(observer->mLines, (std::vector<std::string>{"begin", "end"}));
  EXPECT_EQ(Statements(ds).size(), 1u);
}

// A child flushes ever new versions of a store as fast as it can and is
// killed at a random moment; what is on disk must be one whole version.
TEST_F(XMLDataSourceTest, KillDuringFlushLeavesOldOrNewFile) {
  std::filesystem::path path = mRoot / "killed.rdf";
  constexpr int kResources = 3000;
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child stays in its endless loop until killed or leaves through _exit, so it never runs
    // on into the parent's half of the test. The exit codes 3, 4 and 5 tell a failed load, flush
    // or pipe write apart.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      RDFNodes nodes;
      nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
      ds->Init(FileURL(path).c_str());
      if (NS_FAILED(ds->Refresh(true))) ::_exit(3);
      nsCOMPtr<nsIRDFResource> property = nodes.Res("urn:p#version");
      for (int version = 1;; ++version) {
        // All resources get the same version before the flush, so a whole file holds one number
        // 3000 times.
        for (int i = 0; i < kResources; ++i) {
          nsCOMPtr<nsIRDFResource> resource = nodes.Res("urn:r" + std::to_string(i));
          nsCOMPtr<nsIRDFNode> old;
          if (ds->GetTarget(resource, property, true, getter_AddRefs(old)) == NS_OK) {
            ds->Change(resource, property, old, nodes.Int(version));
          } else {
            ds->Assert(resource, property, nodes.Int(version), true);
          }
        }
        if (NS_FAILED(ds->Flush())) ::_exit(4);
        char done = 1;
        // Sent only after Flush has returned, so one byte stands for one finished flush.
        if (::write(pipeFds[1], &done, 1) != 1) ::_exit(5);
      }
    }
    ::close(pipeFds[1]);
    // Wait for a random number of completed flushes, then kill at once:
    // most kills land inside the next flush or the changes before it.
    int flushes = 1 + static_cast<int>(random() % 4);
    char byte = 0;
    // The parent has closed its own write end, so if the child dies early the read returns 0 and
    // the assertion fails instead of waiting for ever.
    for (int i = 0; i < flushes; ++i) ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Open expects the load to succeed, so a file cut off in the middle already fails here.
    nsCOMPtr<nsRDFXMLDataSource> ds = Open(path);
    std::set<std::int32_t> versions;
    nsCOMPtr<nsIRDFResource> property = n.Res("urn:p#version");
    for (int i = 0; i < kResources; ++i) {
      nsCOMPtr<nsIRDFNode> value;
      ASSERT_EQ(ds->GetTarget(n.Res("urn:r" + std::to_string(i)), property, true,
                              getter_AddRefs(value)), NS_OK) << i;
      nsCOMPtr<nsIRDFInt> number = do_QueryInterface(value);
      ASSERT_TRUE(number);
      std::int32_t v = 0;
      number->GetValue(&v);
      versions.insert(v);
    }
    EXPECT_EQ(versions.size(), 1u) << "a torn file mixes versions";
    EXPECT_GE(*versions.begin(), 1);
  }
}

class XMLDataSourceServiceTest : public PlatformTest {};

TEST_F(XMLDataSourceServiceTest, FileURLsLoadBlockingAndAreShared) {
  std::filesystem::path path = mRoot / "shared.rdf";
  std::string url = FileURL(path);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID, &rv);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIRDFDataSource> first, second;
  ASSERT_EQ(service->GetDataSource(url.c_str(), getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(service->GetDataSourceBlocking(url.c_str(), getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(first.get(), second.get());
  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(first);
  ASSERT_TRUE(remote);
  bool loaded = false;
  remote->GetLoaded(&loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(service->UnregisterDataSource(first), NS_OK);
  ASSERT_EQ(service->GetDataSource(url.c_str(), getter_AddRefs(second)), NS_OK);
  // The first source is still held here, so its address can't have been reused and a different
  // pointer does mean a new object.
  EXPECT_NE(first.get(), second.get());

  // A corrupt file: the failure comes back and nothing is registered.
  std::filesystem::path bad = mRoot / "bad.rdf";
  WriteFile(bad, "<broken");
  testing::internal::CaptureStderr();
  nsCOMPtr<nsIRDFDataSource> none;
  EXPECT_EQ(service->GetDataSource(FileURL(bad).c_str(), getter_AddRefs(none)),
            NS_ERROR_FILE_CORRUPTED);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_EQ(ReadFile(bad), "<broken");
}

}  // namespace
