/*
 * Exercises the pickup URL object through its XPCOM interfaces, checking that an offset and length
 * live beside the spec rather than inside it. Each test builds a fresh object through the
 * fixture's factory helper, so no URL state passes between tests. The first follows one object
 * through spec changes and a clone; the second covers interface queries and error codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "siblings/pickup/amPickupURL.h"
#include "tests/platform/platform_fixture.h"

namespace {

class PickupURLTest : public PlatformTest {
 protected:
  nsCOMPtr<amIPickupURL> NewURL() {
    nsCOMPtr<amIPickupURL> url;
    // EXPECT is needed here because gtest's ASSERT macros return void and cannot be used in a
    // value-returning function; callers must check the pointer themselves.
    EXPECT_EQ(amPickupURL_Create(nullptr, NS_GET_IID(amIPickupURL), getter_AddRefs(url)), NS_OK);
    return url;
  }
};

TEST_F(PickupURLTest, RangeStaysAcrossSetSpecAndClone) {
  nsCOMPtr<amIPickupURL> url = NewURL();
  ASSERT_TRUE(url);
  // The range is set before any spec, so a parse that reset it would fail the checks below.
  ASSERT_EQ(url->SetOffset(1000), NS_OK);
  ASSERT_EQ(url->SetLength(4000), NS_OK);
  ASSERT_EQ(url->SetSpec("pickup://abc.def/Holidays%20x/Photos.stub?parc=Photos.parc"), NS_OK);
  PRUint32 offset = 0, length = 0;
  ASSERT_EQ(url->GetOffset(&offset), NS_OK);
  ASSERT_EQ(url->GetLength(&length), NS_OK);
  EXPECT_EQ(offset, 1000u);
  EXPECT_EQ(length, 4000u);
  nsCString host, directory, query, file, spec;
  url->GetHost(host);
  url->GetDirectory(directory);
  url->GetQuery(query);
  url->GetFileName(file);
  EXPECT_EQ(host, "abc.def");
  // The directory keeps both slashes, and %20 stays escaped.
  EXPECT_EQ(directory, "/Holidays%20x/");
  EXPECT_EQ(query, "parc=Photos.parc");
  EXPECT_EQ(file, "Photos.stub");
  ASSERT_EQ(url->SetQuery("parc=Other.parc"), NS_OK);
  ASSERT_EQ(url->SetSpec("pickup://other.host/F/N.stub"), NS_OK);
  url->GetOffset(&offset);
  EXPECT_EQ(offset, 1000u);

  nsCOMPtr<nsIURI> copy;
  ASSERT_EQ(url->Clone(getter_AddRefs(copy)), NS_OK);
  nsCOMPtr<amIPickupURL> pickupCopy = do_QueryInterface(copy);
  ASSERT_TRUE(pickupCopy);
  pickupCopy->GetOffset(&offset);
  pickupCopy->GetLength(&length);
  EXPECT_EQ(offset, 1000u);
  EXPECT_EQ(length, 4000u);
  pickupCopy->SetOffset(5);
  url->GetOffset(&offset);
  EXPECT_EQ(offset, 1000u);  // independent
  bool equal = false;
  // The offsets now differ, 1000 against 5, yet equality must still hold.
  ASSERT_EQ(url->Equals(copy, &equal), NS_OK);
  EXPECT_TRUE(equal);
  copy->GetSpec(spec);
  EXPECT_EQ(spec, "pickup://other.host/F/N.stub");
}

TEST_F(PickupURLTest, AnswersItsInterfacesAndRefusesNulls) {
  nsCOMPtr<amIPickupURL> url = NewURL();
  nsCOMPtr<nsIURL> asURL = do_QueryInterface(url);
  nsCOMPtr<nsIURI> asURI = do_QueryInterface(url);
  EXPECT_TRUE(asURL);
  EXPECT_TRUE(asURI);
  EXPECT_EQ(url->GetOffset(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(url->GetLength(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(url->SetSpec("not a url"), NS_ERROR_MALFORMED_URI);
  void* outer = nullptr;
  // Here url serves merely as a non-null outer object.
  EXPECT_EQ(amPickupURL_Create(url, NS_GET_IID(amIPickupURL), &outer), NS_ERROR_NO_AGGREGATION);
}

}  // namespace
