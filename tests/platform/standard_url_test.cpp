/*
 * Exercises a URL object through its interfaces: how a spec is split, escaped and normalized, how
 * one part is replaced, and how relative references are resolved and produced. The free escaping
 * and scheme functions are tested at the end. Most tests are tables whose rows pass through
 * NewURL, URLFor and SpecOf, which record a failure and let the loop go on. A URL starts unset and
 * takes its text from SetSpec or Init; setters such as SetQuery are refused until then. After a
 * change the tests mostly compare the whole spec, so text that spills into a neighbouring part
 * shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/net/nsStandardURL.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Uses EXPECT because the function returns a value, and a gtest ASSERT can only return from a void
// function. The null first argument means that the object is not aggregated into another one.
nsCOMPtr<nsIURL> NewURL() {
  nsCOMPtr<nsIURL> url;
  EXPECT_EQ(nsStandardURLConstructor(nullptr, NS_GET_IID(nsIURL), getter_AddRefs(url)), NS_OK);
  return url;
}

// A refused spec is reported with its text, but the object is still returned, so a caller then
// compares against a URL that was never set.
nsCOMPtr<nsIURL> URLFor(const std::string& spec) {
  nsCOMPtr<nsIURL> url = NewURL();
  EXPECT_EQ(url->SetSpec(spec), NS_OK) << spec;
  return url;
}

std::string SpecOf(nsIURI* url) {
  std::string spec;
  EXPECT_EQ(url->GetSpec(spec), NS_OK);
  return spec;
}

struct SpecCase {
  const char* mInput;
  // The input after trimming, lower-casing the scheme, folding dot segments and escaping. It is
  // also used as an input itself at the end of the row.
  const char* mSpec;
  const char* mScheme;
  // Without the brackets of an IP literal: "[::1]:99" gives "::1". Empty when the spec has no
  // authority or an empty one.
  const char* mHost;
  // -1 when the spec names no port.
  int mPort;
  // Everything behind the authority, so it still holds the param, the query and the ref.
  const char* mPath;
  // The path up to the param, query or ref: "/dir/f.tar.gz;type=a?x=1&y=2#r" gives
  // "/dir/f.tar.gz".
  const char* mFilePath;
  // The text behind the last slash of the file path, so it is empty for "/a/c/".
  const char* mFileName;
  const char* mQuery;
  // Without its "#". Only the first "#" separates; a second one belongs to the ref and is escaped,
  // so "a#b#c" gives "b%23c".
  const char* mRef;
};

// Every part of the URL as the getters answer it.
const SpecCase kSpecCases[] = {
    {"http://ambrel.org/parcel/stub?version=1", "http://ambrel.org/parcel/stub?version=1", "http",
     "ambrel.org", -1, "/parcel/stub?version=1", "/parcel/stub", "stub", "version=1", ""},
    {"pickup://SERVANT/FOLDER/NAME.stub?parc=FILE", "pickup://SERVANT/FOLDER/NAME.stub?parc=FILE",
     "pickup", "SERVANT", -1, "/FOLDER/NAME.stub?parc=FILE", "/FOLDER/NAME.stub", "NAME.stub",
     "parc=FILE", ""},
    {"HTTP://Example.COM:8080/a/b/c.txt#frag", "http://Example.COM:8080/a/b/c.txt#frag", "http",
     "Example.COM", 8080, "/a/b/c.txt#frag", "/a/b/c.txt", "c.txt", "", "frag"},
    {"file:///tmp/a b/\xC3\xBC.stub", "file:///tmp/a%20b/%C3%BC.stub", "file", "", -1,
     "/tmp/a%20b/%C3%BC.stub", "/tmp/a%20b/%C3%BC.stub", "%C3%BC.stub", "", ""},
    {"file:///c:/p/x.stub", "file:///c:/p/x.stub", "file", "", -1, "/c:/p/x.stub", "/c:/p/x.stub",
     "x.stub", "", ""},
    {"file:/tmp/x", "file:///tmp/x", "file", "", -1, "/tmp/x", "/tmp/x", "x", "", ""},
    {"http://[::1]:99/x?", "http://[::1]:99/x?", "http", "::1", 99, "/x?", "/x", "x", "", ""},
    {"http://host", "http://host/", "http", "host", -1, "/", "/", "", "", ""},
    {"http://h/a/./b/../c/", "http://h/a/c/", "http", "h", -1, "/a/c/", "/a/c/", "", "", ""},
    {"moz-icon://file:///tmp/a.parc?size=32", "moz-icon://file:///tmp/a.parc?size=32", "moz-icon",
     "file", -1, "///tmp/a.parc?size=32", "///tmp/a.parc", "a.parc", "size=32", ""},
    {"mailto:someone@example.org", "mailto:someone@example.org", "mailto", "", -1,
     "someone@example.org", "someone@example.org", "someone@example.org", "", ""},
    {"http://h/dir/f.tar.gz;type=a?x=1&y=2#r", "http://h/dir/f.tar.gz;type=a?x=1&y=2#r", "http",
     "h", -1, "/dir/f.tar.gz;type=a?x=1&y=2#r", "/dir/f.tar.gz", "f.tar.gz", "x=1&y=2", "r"},
    {"  http://h/x\t\n ", "http://h/x", "http", "h", -1, "/x", "/x", "x", "", ""},
    {"http://h/a%20b", "http://h/a%20b", "http", "h", -1, "/a%20b", "/a%20b", "a%20b", "", ""},
    {"http://h/100%", "http://h/100%25", "http", "h", -1, "/100%25", "/100%25", "100%25", "", ""},
    {"http://h/a#b#c", "http://h/a#b%23c", "http", "h", -1, "/a#b%23c", "/a", "a", "", "b%23c"},
    {"http://h/p?q=[1]|\"", "http://h/p?q=%5B1%5D%7C%22", "http", "h", -1, "/p?q=%5B1%5D%7C%22",
     "/p", "p", "q=%5B1%5D%7C%22", ""},
    {"urn:x:y", "urn:x:y", "urn", "", -1, "x:y", "x:y", "x:y", "", ""},
};

TEST(StandardURLTest, SpecsSplitIntoTheirParts) {
  for (const SpecCase& c : kSpecCases) {
    SCOPED_TRACE(c.mInput);
    nsCOMPtr<nsIURL> url = URLFor(c.mInput);
    std::string text;
    EXPECT_EQ(SpecOf(url), c.mSpec);
    url->GetScheme(text);
    EXPECT_EQ(text, c.mScheme);
    url->GetHost(text);
    EXPECT_EQ(text, c.mHost);
    // Starts at 0, a value no row expects, so both -1 and a real port must have been written by
    // GetPort.
    std::int32_t port = 0;
    EXPECT_EQ(url->GetPort(&port), NS_OK);
    EXPECT_EQ(port, c.mPort);
    url->GetPath(text);
    EXPECT_EQ(text, c.mPath);
    url->GetFilePath(text);
    EXPECT_EQ(text, c.mFilePath);
    url->GetFileName(text);
    EXPECT_EQ(text, c.mFileName);
    url->GetQuery(text);
    EXPECT_EQ(text, c.mQuery);
    url->GetRef(text);
    EXPECT_EQ(text, c.mRef);

    // What the URL answers is a spec it reads back unchanged.
    nsCOMPtr<nsIURL> again = URLFor(c.mSpec);
    // Catches normalization that is not stable, for instance a second round of escaping that turns
    // "a%20b" into "a%2520b".
    EXPECT_EQ(SpecOf(again), c.mSpec);
  }
}

// One spec that has every part at once. The extension starts behind the last dot, so "f.tar.gz"
// splits into "f.tar" and "gz"; the directory keeps the slash at both ends, and the pre-path stops
// before the first one.
TEST(StandardURLTest, FileNamePartsAndPrePath) {
  nsCOMPtr<nsIURL> url = URLFor("http://user:pw@h:81/dir/sub/f.tar.gz;p?q#r");
  std::string text;
  url->GetPrePath(text);
  EXPECT_EQ(text, "http://user:pw@h:81");
  url->GetUserPass(text);
  EXPECT_EQ(text, "user:pw");
  url->GetUsername(text);
  EXPECT_EQ(text, "user");
  url->GetPassword(text);
  EXPECT_EQ(text, "pw");
  url->GetHostPort(text);
  EXPECT_EQ(text, "h:81");
  url->GetDirectory(text);
  EXPECT_EQ(text, "/dir/sub/");
  url->GetFileBaseName(text);
  EXPECT_EQ(text, "f.tar");
  url->GetFileExtension(text);
  EXPECT_EQ(text, "gz");
  url->GetParam(text);
  EXPECT_EQ(text, "p");

  // Without a dot the whole name is the base name. The extension must be written as empty, since
  // the string still holds "p" from the lines above.
  nsCOMPtr<nsIURL> bare = URLFor("http://h/README");
  bare->GetFileExtension(text);
  EXPECT_EQ(text, "");
  bare->GetFileBaseName(text);
  EXPECT_EQ(text, "README");
}

TEST(StandardURLTest, MalformedSpecsFailAndKeepTheOldSpec) {
  // A scheme has to be there and start with a letter, a port has to be all digits and at most
  // 65535, brackets have to match and enclose an IP address, and a raw "@" may occur only once in
  // the authority.
  const char* kMalformed[] = {
      "",
      "no-scheme",
      "/just/a/path",
      "://x",
      "1http://x/",
      "h ttp://x/",
      "http://h:99999/",
      "http://h:123456/",
      "http://h:12ab/",
      "http://[::1/",
      "http://[zz::1]/",
      "http://user@h@x/",
      "http://h]/",
      ":",
  };
  // One URL serves all rows, so parsing has to finish before anything is stored: a half-applied
  // spec would show in the comparison of that row and of the rows after it.
  nsCOMPtr<nsIURL> url = URLFor("http://ambrel.org/keep?me=1");
  for (const char* spec : kMalformed) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(url->SetSpec(spec), NS_ERROR_MALFORMED_URI);
    EXPECT_EQ(SpecOf(url), "http://ambrel.org/keep?me=1");
  }
  // Embedded NUL bytes are escaped rather than cutting the spec short.
  EXPECT_EQ(url->SetSpec(std::string("http://h/a\0b", 12)), NS_OK);
  EXPECT_EQ(SpecOf(url), "http://h/a%00b");
}

// The string starts as "x" and the port as 0, so the empty text and the -1 must come from the
// getters. The values given to the setters are well formed, which leaves the unset state as the
// only ground for refusal.
TEST(StandardURLTest, UnsetURLAnswersEmptyAndRefusesSetters) {
  nsCOMPtr<nsIURL> url = NewURL();
  std::string text = "x";
  EXPECT_EQ(url->GetSpec(text), NS_OK);
  EXPECT_EQ(text, "");
  std::int32_t port = 0;
  EXPECT_EQ(url->GetPort(&port), NS_OK);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(url->GetPort(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(url->SetQuery("a=1"), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(url->SetHost("h"), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(url->SetFileName("f"), NS_ERROR_NOT_INITIALIZED);
}

// The "?" in front of the value is optional and is not doubled. An empty query removes the "?" as
// well, and the ref behind it survives each change.
TEST(StandardURLTest, SetQueryReplacesTheQuery) {
  nsCOMPtr<nsIURL> url = URLFor("pickup://S/Holidays/Photos.stub?parc=old#top");
  EXPECT_EQ(url->SetQuery("parc=Photos.parc"), NS_OK);
  EXPECT_EQ(SpecOf(url), "pickup://S/Holidays/Photos.stub?parc=Photos.parc#top");
  EXPECT_EQ(url->SetQuery("?parc=second"), NS_OK);
  EXPECT_EQ(SpecOf(url), "pickup://S/Holidays/Photos.stub?parc=second#top");
  EXPECT_EQ(url->SetQuery(""), NS_OK);
  EXPECT_EQ(SpecOf(url), "pickup://S/Holidays/Photos.stub#top");

  // Here there is no query to replace, so the setter has to add the "?" itself, behind a path that
  // contains a colon.
  nsCOMPtr<nsIURL> location = URLFor("file:///c:/p/x.stub");
  EXPECT_EQ(location->SetQuery("parc=report.pdf"), NS_OK);
  EXPECT_EQ(SpecOf(location), "file:///c:/p/x.stub?parc=report.pdf");
}

TEST(StandardURLTest, SettersEscapeWhatTheirPartCannotHold) {
  struct Case {
    const char* mLabel;
    // A plain function pointer: the lambdas below capture nothing, so they convert to it and one
    // loop can drive setters with different names.
    nsresult (*mSet)(nsIURL*, const std::string&);
    const char* mValue;
    const char* mSpec;
  };
  // Delimiters that would end a part are escaped, while those it may hold stay: a query escapes
  // "#" but keeps "/" and "?". One leading mark is taken as punctuation, so ref "#a b#c" becomes
  // "a%20b%23c" and extension ".tar gz" becomes "tar%20gz". In "a b:c:d@" the first colon splits
  // user from password, so the second stays and the "@" is escaped. SetPath differs: it takes a
  // path with query and ref, so its "?" and "#" keep their meaning.
  const Case kCases[] = {
      {"query", [](nsIURL* u, const std::string& v) { return u->SetQuery(v); },
       "parc=a b \xC3\xBC#1.parc", "http://h/d/f.x?parc=a%20b%20%C3%BC%231.parc"},
      {"query keeps escapes", [](nsIURL* u, const std::string& v) { return u->SetQuery(v); },
       "a=%20&b=/?", "http://h/d/f.x?a=%20&b=/?"},
      {"ref", [](nsIURL* u, const std::string& v) { return u->SetRef(v); }, "#a b#c",
       "http://h/d/f.x#a%20b%23c"},
      {"file name", [](nsIURL* u, const std::string& v) { return u->SetFileName(v); }, "a b;c?.txt",
       "http://h/d/a%20b%3Bc%3F.txt"},
      {"base name", [](nsIURL* u, const std::string& v) { return u->SetFileBaseName(v); }, "n m",
       "http://h/d/n%20m.x"},
      {"extension", [](nsIURL* u, const std::string& v) { return u->SetFileExtension(v); },
       ".tar gz", "http://h/d/f.tar%20gz"},
      {"no extension", [](nsIURL* u, const std::string& v) { return u->SetFileExtension(v); }, "",
       "http://h/d/f"},
      {"directory", [](nsIURL* u, const std::string& v) { return u->SetDirectory(v); },
       "my folder/sub", "http://h/my%20folder/sub/f.x"},
      {"file path", [](nsIURL* u, const std::string& v) { return u->SetFilePath(v); }, "/x y/z#?",
       "http://h/x%20y/z%23%3F"},
      {"param", [](nsIURL* u, const std::string& v) { return u->SetParam(v); }, ";t=a b",
       "http://h/d/f.x;t=a%20b"},
      {"path", [](nsIURL* u, const std::string& v) { return u->SetPath(v); }, "a b/c?q r#s",
       "http://h/a%20b/c?q%20r#s"},
      {"host", [](nsIURL* u, const std::string& v) { return u->SetHost(v); }, "Other Host",
       "http://Other%20Host/d/f.x"},
      {"ipv6 host", [](nsIURL* u, const std::string& v) { return u->SetHost(v); }, "::1",
       "http://[::1]/d/f.x"},
      {"host and port", [](nsIURL* u, const std::string& v) { return u->SetHostPort(v); },
       "[fe80::1]:8080", "http://[fe80::1]:8080/d/f.x"},
      {"user and password", [](nsIURL* u, const std::string& v) { return u->SetUserPass(v); },
       "a b:c:d@", "http://a%20b:c:d%40@h/d/f.x"},
      {"user", [](nsIURL* u, const std::string& v) { return u->SetUsername(v); }, "me",
       "http://me@h/d/f.x"},
      {"scheme", [](nsIURL* u, const std::string& v) { return u->SetScheme(v); }, "PICKUP",
       "pickup://h/d/f.x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mLabel);
    // A fresh URL for each row keeps the rows independent. It has no param, query or ref, so those
    // rows also test that the delimiter is inserted.
    nsCOMPtr<nsIURL> url = URLFor("http://h/d/f.x");
    EXPECT_EQ(c.mSet(url, c.mValue), NS_OK);
    EXPECT_EQ(SpecOf(url), c.mSpec);
  }
}

// All refusals hit the same URL and its spec is compared once afterwards, so a setter that reports
// failure but still changes something is caught there.
TEST(StandardURLTest, SettersRefuseWhatCannotBeAndChangeNothing) {
  nsCOMPtr<nsIURL> url = URLFor("http://h/d/f.x?q");
  // A slash is refused here, not escaped, unlike the ";" and "?" of the table above.
  EXPECT_EQ(url->SetFileName("a/b"), NS_ERROR_MALFORMED_URI);
  // A dot segment would move the URL to another folder rather than name a file.
  EXPECT_EQ(url->SetFileName(".."), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(url->SetFileName("."), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(url->SetPort(70000), NS_ERROR_MALFORMED_URI);
  // -1 is a legal value that removes the port, so -2 is the first negative number to refuse.
  EXPECT_EQ(url->SetPort(-2), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(url->SetScheme("1x"), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(url->SetHost("[::zz]"), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(url->SetHostPort("h:port"), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(SpecOf(url), "http://h/d/f.x?q");

  nsCOMPtr<nsIURL> bare = URLFor("http://h/d/f");
  // This URL has no extension, so the base name would be the whole file name and ".." would become
  // a dot segment.
  EXPECT_EQ(bare->SetFileBaseName(".."), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(SpecOf(bare), "http://h/d/f");

  nsCOMPtr<nsIURL> opaque = URLFor("mailto:a@b");
  // A mailto URL has no authority that could take a host or a port.
  EXPECT_EQ(opaque->SetHost("h"), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(opaque->SetPort(1), NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(SpecOf(opaque), "mailto:a@b");
}

// A setter's value stays in its own part, whatever delimiters it holds.
TEST(StandardURLTest, SettersNeverMoveTextIntoAnotherPart) {
  struct Case {
    const char* mLabel;
    const char* mURL;
    nsresult (*mSet)(nsIURL*, const std::string&);
    const char* mValue;
    nsresult mResult;
    const char* mSpec;
    // Compared apart from the spec, because text that slipped into the authority would be read
    // back as a host.
    const char* mHost;
  };
  const auto setHost = [](nsIURL* u, const std::string& v) { return u->SetHost(v); };
  const auto setFilePath = [](nsIURL* u, const std::string& v) { return u->SetFilePath(v); };
  const auto setDirectory = [](nsIURL* u, const std::string& v) { return u->SetDirectory(v); };
  const Case kCases[] = {
      {"ip literal with a port and path", "http://h/d/f.x", setHost, "::1]:80/evil?x=[::2",
       NS_ERROR_MALFORMED_URI, "http://h/d/f.x", "h"},
      {"file path without authority", "mailto:a@b", setFilePath, "//evil/x", NS_OK,
       "mailto:/.//evil/x", ""},
      {"directory without authority", "urn:x", setDirectory, "//evil", NS_OK, "urn:/.//evil/x",
       ""},
      {"path with a line break without authority", "mailto:a@b",
       [](nsIURL* u, const std::string& v) { return u->SetPath(v); }, "/\n/evil/x", NS_OK,
       "mailto:/.//evil/x", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mLabel);
    nsCOMPtr<nsIURL> url = URLFor(c.mURL);
    EXPECT_EQ(c.mSet(url, c.mValue), c.mResult);
    EXPECT_EQ(SpecOf(url), c.mSpec);
    std::string host;
    EXPECT_EQ(url->GetHost(host), NS_OK);
    EXPECT_EQ(host, c.mHost);
  }
}

// SetSpec alone knows of no default port, so even ":80" on an http URL is kept. Passing -1 to
// SetPort takes the port out of the spec.
TEST(StandardURLTest, PortsAndDefaultPorts) {
  nsCOMPtr<nsIURL> url = URLFor("http://h:80/x");
  EXPECT_EQ(SpecOf(url), "http://h:80/x");  // no default port known
  EXPECT_EQ(url->SetPort(8080), NS_OK);
  EXPECT_EQ(SpecOf(url), "http://h:8080/x");
  EXPECT_EQ(url->SetPort(-1), NS_OK);
  EXPECT_EQ(SpecOf(url), "http://h/x");

  // Another interface of the same object, so what Init does below is visible through url.
  nsCOMPtr<nsIStandardURL> standard = do_QueryInterface(url);
  ASSERT_TRUE(standard);
  // With 80 as the default port, ":80" is redundant and is left out of the spec, and GetPort
  // answers -1 as if none had been given.
  EXPECT_EQ(
      standard->Init(nsIStandardURL::URLTYPE_AUTHORITY, 80, "http://h:80/y", nullptr, nullptr),
      NS_OK);
  EXPECT_EQ(SpecOf(url), "http://h/y");
  std::int32_t port = 0;
  url->GetPort(&port);
  EXPECT_EQ(port, -1);
  // The default given to Init outlasts the parsing: setting port 80 later also leaves the spec
  // without a port.
  EXPECT_EQ(url->SetPort(80), NS_OK);
  EXPECT_EQ(SpecOf(url), "http://h/y");
}

TEST(StandardURLTest, InitResolvesAgainstItsBaseAndChecksItsType) {
  nsCOMPtr<nsIURL> base = URLFor("pickup://S/Holidays/Photos.stub?parc=x");
  nsCOMPtr<nsIURL> url = NewURL();
  nsCOMPtr<nsIStandardURL> standard = do_QueryInterface(url);
  ASSERT_TRUE(standard);
  // The file name of the base is dropped, ".." climbs from "/Holidays/" to "/", and "Other/a
  // b.stub" is added and escaped. The scheme and host come from the base, but its query does not.
  EXPECT_EQ(
      standard->Init(nsIStandardURL::URLTYPE_STANDARD, -1, "../Other/a b.stub", "UTF-8", base),
      NS_OK);
  EXPECT_EQ(SpecOf(url), "pickup://S/Other/a%20b.stub");
  std::string charset;
  url->GetOriginCharset(charset);
  EXPECT_EQ(charset, "UTF-8");

  // This type refuses a spec that has an authority and accepts "x:/p". A number that is no URL
  // type, such as 7, gives a different error, so callers can tell a bad argument from a bad spec.
  EXPECT_EQ(standard->Init(nsIStandardURL::URLTYPE_NO_AUTHORITY, -1, "x://h/p", nullptr, nullptr),
            NS_ERROR_MALFORMED_URI);
  EXPECT_EQ(standard->Init(nsIStandardURL::URLTYPE_NO_AUTHORITY, -1, "x:/p", nullptr, nullptr),
            NS_OK);
  EXPECT_EQ(standard->Init(7, -1, "x:/p", nullptr, nullptr), NS_ERROR_INVALID_ARG);
  // Relative text needs a base; without one there is no scheme to take.
  EXPECT_EQ(standard->Init(nsIStandardURL::URLTYPE_STANDARD, -1, "relative", nullptr, nullptr),
            NS_ERROR_MALFORMED_URI);
}

TEST(StandardURLTest, EqualsAndClone) {
  nsCOMPtr<nsIURL> url = URLFor("http://Ambrel.org/parcel/stub?version=1");
  nsCOMPtr<nsIURI> copy;
  ASSERT_EQ(url->Clone(getter_AddRefs(copy)), NS_OK);
  // Starts as false so that the first EXPECT_TRUE proves that Equals wrote its answer.
  bool equal = false;
  EXPECT_EQ(url->Equals(copy, &equal), NS_OK);
  EXPECT_TRUE(equal);

  // A clone is a separate object.
  nsCOMPtr<nsIURL> copyURL = do_QueryInterface(copy);
  ASSERT_TRUE(copyURL);
  EXPECT_EQ(copyURL->SetQuery("version=2"), NS_OK);
  EXPECT_EQ(SpecOf(url), "http://Ambrel.org/parcel/stub?version=1");
  EXPECT_EQ(url->Equals(copy, &equal), NS_OK);
  EXPECT_FALSE(equal);

  struct Case {
    const char* mA;
    const char* mB;
    bool mEqual;
  };
  // Case is ignored in the scheme and the host but counts in the path. User, port and ref count
  // too. Specs are compared after escaping, so "/tmp/a b" equals "/tmp/a%20b".
  const Case kCases[] = {
      {"http://ambrel.org/x", "HTTP://AMBREL.ORG/x", true},
      {"http://h/x", "http://h/X", false},
      {"http://h/x", "http://h:81/x", false},
      {"http://h/x", "http://u@h/x", false},
      {"http://h/x#a", "http://h/x", false},
      {"file:///tmp/a%20b", "file:///tmp/a b", true},
      {"pickup://S/a", "http://S/a", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mA) + " vs " + c.mB);
    EXPECT_EQ(URLFor(c.mA)->Equals(URLFor(c.mB), &equal), NS_OK);
    EXPECT_EQ(equal, c.mEqual);
  }
  EXPECT_EQ(url->Equals(nullptr, &equal), NS_ERROR_NULL_POINTER);

  bool is = false;
  EXPECT_EQ(url->SchemeIs("HTTP", &is), NS_OK);
  EXPECT_TRUE(is);
  EXPECT_EQ(url->SchemeIs("file", &is), NS_OK);
  EXPECT_FALSE(is);
}

TEST(StandardURLTest, ResolveRelativeReferences) {
  nsCOMPtr<nsIURL> base = URLFor("http://h/a/b/c?q#f");
  struct Case {
    const char* mRelative;
    const char* mResolved;
  };
  // A bare name replaces "c", and surplus ".." steps stop at the root. "?y" keeps the path but
  // drops the old query, "#g" keeps both path and query, and "//other/p" keeps only the scheme.
  const Case kCases[] = {
      {"d", "http://h/a/b/d"},         {"../d", "http://h/a/d"},
      {"../../../d", "http://h/d"},    {"/x y", "http://h/x%20y"},
      {"?y", "http://h/a/b/c?y"},      {"#g", "http://h/a/b/c?q#g"},
      {"//other/p", "http://other/p"}, {"pickup://S/x", "pickup://S/x"},
      {"./", "http://h/a/b/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mRelative);
    std::string result;
    EXPECT_EQ(base->Resolve(c.mRelative, result), NS_OK);
    EXPECT_EQ(result, c.mResolved);
  }
  std::string result;
  // A reference that is absolute but malformed fails just as it does in SetSpec.
  EXPECT_EQ(base->Resolve("http://h:99999/", result), NS_ERROR_MALFORMED_URI);

  // The base's authority is kept as written.
  EXPECT_EQ(URLFor("http://u@[::1]:8080/a/b")->Resolve("c", result), NS_OK);
  EXPECT_EQ(result, "http://u@[::1]:8080/a/c");
  // The authority is "file:", a host with a colon but no port number. Put together again from host
  // and port, it would lose that colon.
  EXPECT_EQ(URLFor("moz-icon://file:///tmp/a.parc")->Resolve("b.parc?size=32", result), NS_OK);
  EXPECT_EQ(result, "moz-icon://file:///tmp/b.parc?size=32");

  // An absolute reference comes back as SetSpec keeps it, even where a
  // path without a leading "/" holds dot segments.
  const char* kOpaque = "moz-icon:http://u@%5B::1b/../c/x;";
  nsCOMPtr<nsIURL> opaque = URLFor(kOpaque);
  EXPECT_EQ(SpecOf(opaque), kOpaque);
  EXPECT_EQ(opaque->Resolve(kOpaque, result), NS_OK);
  EXPECT_EQ(result, kOpaque);
}

// The rule tested is that Resolve on the starting URL undoes GetRelativeSpec: the relative text
// must lead back to exactly the target's spec.
TEST(StandardURLTest, RelativeSpecsResolveBackToTheirURL) {
  struct Case {
    const char* mFrom;
    const char* mTo;
    const char* mRelative;  // null: only the round trip is checked
    // The spec up to the last slash that both share, or empty when scheme or host differ.
    const char* mCommonBase;
  };
  // From "/tmp/a/b/" to "/tmp/a/d/" is one step up, hence "../d/e.parc". "./" is needed where the
  // short form would mean something else: "?q" alone would keep the file "b", and "x:y" would read
  // as a scheme. Hosts are compared exactly here, unlike in Equals: a relative text from "h" could
  // not bring back the capital in "H". The last pair has dot segments in a path without a leading
  // slash, so the full spec is returned.
  const Case kCases[] = {
      {"file:///tmp/a/b/c.stub", "file:///tmp/a/d/e.parc", "../d/e.parc", "file:///tmp/a/"},
      {"file:///tmp/a/b/c.stub", "file:///tmp/a/b/c.stub?parc=x", "c.stub?parc=x",
       "file:///tmp/a/b/"},
      {"http://h/a/b", "http://h/a/", "./", "http://h/a/"},
      {"http://h/a/b", "http://h/a/?q", "./?q", "http://h/a/"},
      {"http://h/a/b", "http://h/a/x:y", "./x:y", "http://h/a/"},
      {"http://h/a/b", "http://h/a//z", nullptr, "http://h/a/"},
      {"http://h/a/b", "http://other/a/b", "http://other/a/b", ""},
      {"http://h/a/b", "pickup://h/a/b", "pickup://h/a/b", ""},
      {"http://h/a/b", "http://H/a/c", "http://H/a/c", ""},
      {"moz-icon:a/../b/c", "moz-icon:a/../b/d", "moz-icon:a/../b/d", "moz-icon:a/../b/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mFrom) + " -> " + c.mTo);
    nsCOMPtr<nsIURL> from = URLFor(c.mFrom);
    nsCOMPtr<nsIURL> to = URLFor(c.mTo);
    std::string relative;
    ASSERT_EQ(from->GetRelativeSpec(to, relative), NS_OK);
    if (c.mRelative) {
      EXPECT_EQ(relative, c.mRelative);
    }
    std::string resolved;
    EXPECT_EQ(from->Resolve(relative, resolved), NS_OK);
    EXPECT_EQ(resolved, SpecOf(to));
    std::string common;
    EXPECT_EQ(from->GetCommonBaseSpec(to, common), NS_OK);
    EXPECT_EQ(common, c.mCommonBase);
  }
}

// Whether nsIFileURL is answered depends on the scheme the object has at that moment: the same
// object refuses it as http and grants it after SetSpec.
TEST(StandardURLTest, AnswersFileURLOnlyForFileScheme) {
  nsCOMPtr<nsIURL> url = URLFor("http://h/x");
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(url);
  EXPECT_FALSE(fileURL);
  ASSERT_EQ(url->SetSpec("file:///tmp/x"), NS_OK);
  fileURL = do_QueryInterface(url);
  EXPECT_TRUE(fileURL);

  // One identity whichever interface is asked.
  nsCOMPtr<nsISupports> a = do_QueryInterface(url);
  nsCOMPtr<nsIStandardURL> standard = do_QueryInterface(url);
  nsCOMPtr<nsISupports> b = do_QueryInterface(standard);
  // Only nsISupports pointers can be compared for identity; pointers to different interfaces of
  // one object may differ.
  EXPECT_EQ(a.get(), b.get());
}

TEST(URLEscapeTest, EscapeAndUnescape) {
  struct Case {
    const char* mText;
    // Names the URL part whose permitted characters apply. Adding esc_Forced also escapes a "%"
    // that already begins a valid escape.
    std::uint32_t mFlags;
    const char* mEscaped;
  };
  // "a%20b" is kept without esc_Forced and becomes "a%2520b" with it. "a%2" has one digit too few
  // to be an escape, so its "%" is escaped either way. A slash stays in a directory or query but
  // not in a base name.
  const Case kCases[] = {
      {"/tmp/a b/\xC3\xBC.stub", esc_Directory, "/tmp/a%20b/%C3%BC.stub"},
      {"/100%/x;y?#", esc_Directory | esc_Forced, "/100%25/x%3By%3F%23"},
      {"a%20b", esc_Query, "a%20b"},
      {"a%20b", esc_Query | esc_Forced, "a%2520b"},
      {"a%2", esc_Query, "a%252"},
      {"k=v&x=/?", esc_Query, "k=v&x=/?"},
      {"a/b", esc_FileBaseName, "a%2Fb"},
      {"u:p", esc_Username, "u%3Ap"},
      {"\x01\x7F", esc_Ref, "%01%7F"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mText);
    EXPECT_EQ(NS_EscapeURL(c.mText, c.mFlags), c.mEscaped);
    // Only forced escaping can be undone exactly: without it "a%20b" stays as it is and would come
    // back as "a b".
    if (c.mFlags & esc_Forced) {
      EXPECT_EQ(NS_UnescapeURL(c.mEscaped), c.mText);
    }
  }

  // Incomplete or non-hex sequences such as "%4" and "%zz" stay as text, and hex digits may be in
  // either case. The flags below leave some valid escapes alone: bytes of the other kind, or
  // control characters, where "%7F" counts as one.
  EXPECT_EQ(NS_UnescapeURL("%C3%bc%20%zz%4"), "\xC3\xBC %zz%4");
  EXPECT_EQ(NS_UnescapeURL("%41%C3%BC", esc_OnlyNonASCII), "%41\xC3\xBC");
  EXPECT_EQ(NS_UnescapeURL("%41%C3%BC%0A", esc_OnlyASCII), "A%C3%BC%0A");
  EXPECT_EQ(NS_UnescapeURL("%41%0A%7F", esc_SkipControl), "A%0A%7F");
}

TEST(URLEscapeTest, ExtractScheme) {
  struct Case {
    const char* mURL;
    nsresult mResult;
    const char* mScheme;
  };
  // Leading spaces are skipped and the result is lower-cased. The first character must be a
  // letter; "+", "." and "-" may follow.
  const Case kCases[] = {
      {"HTTP://h/", NS_OK, "http"},
      {"  pickup://S/x", NS_OK, "pickup"},
      {"moz-icon://file:///x", NS_OK, "moz-icon"},
      {"a+b.c-d:x", NS_OK, "a+b.c-d"},
      {"/tmp/x", NS_ERROR_MALFORMED_URI, ""},
      {"1a:x", NS_ERROR_MALFORMED_URI, ""},
      {"", NS_ERROR_MALFORMED_URI, ""},
      {":x", NS_ERROR_MALFORMED_URI, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mURL);
    std::string scheme;
    EXPECT_EQ(NS_ExtractURLScheme(c.mURL, scheme), c.mResult);
    // On failure only the code is checked; the empty scheme in those rows is a filler.
    if (c.mResult == NS_OK) {
      EXPECT_EQ(scheme, c.mScheme);
    }
  }
}

}  // namespace
