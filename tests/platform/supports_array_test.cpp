/*
 * Exercises the reference-counted array: order and searching, index checks, ownership, and its use
 * through the component manager. The first fixture creates a fresh array directly for each test
 * and wraps the calls with out parameters in small helpers that also check the result code. Items
 * can report their destruction through a counter, which shows when the last reference goes. The
 * last test creates the array and its string elements by contract ID, and so runs on the platform
 * fixture.
 */
#include "platform/services/nsSupportsArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsSupportsPrimitives.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform_fixture.h"

namespace {

// An element with no interface besides nsISupports. The destructor is private, so an instance
// lives on the heap and goes away through Release; the optional counter must outlive it.
class Item final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Item(int* destroyed = nullptr) : mDestroyed(destroyed) {}

 private:
  ~Item() override {
    if (mDestroyed) ++*mDestroyed;
  }
  int* mDestroyed;
};
NS_IMPL_ISUPPORTS(Item, nsISupports)

class SupportsArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NS_NewISupportsArray(getter_AddRefs(mArray)), NS_OK); }

  std::uint32_t Count() {
    // Starts at a value no test expects, so a call that succeeds without writing the count is
    // noticed.
    std::uint32_t count = 99;
    EXPECT_EQ(mArray->Count(&count), NS_OK);
    return count;
  }
  // Returns a borrowed pointer: the local reference ends here, so the result is good only as long
  // as something else holds the element.
  nsISupports* At(std::uint32_t index) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(mArray->GetElementAt(index, getter_AddRefs(element)), NS_OK);
    return element.get();  // still held by the array
  }
  std::int32_t IndexOf(nsISupports* item) {
    // Starts at -2 because -1 is the answer for an element that is not found.
    std::int32_t index = -2;
    EXPECT_EQ(mArray->IndexOf(item, &index), NS_OK);
    return index;
  }

  nsCOMPtr<nsISupportsArray> mArray;
};

TEST_F(SupportsArrayTest, KeepsOrderAndFindsElements) {
  nsCOMPtr<Item> a = new Item(), b = new Item(), c = new Item();
  ASSERT_EQ(mArray->AppendElement(a), NS_OK);
  ASSERT_EQ(mArray->AppendElement(b), NS_OK);
  ASSERT_EQ(mArray->AppendElement(a), NS_OK);
  // Inserting at 0 shifts the rest, so a, b, a becomes c, a, b, a; a is then first at 1 and last
  // at 3.
  ASSERT_EQ(mArray->InsertElementAt(c, 0), NS_OK);
  EXPECT_EQ(Count(), 4u);
  EXPECT_EQ(At(0), c.get());
  EXPECT_EQ(At(1), a.get());
  EXPECT_EQ(IndexOf(a), 1);
  std::int32_t last = 0;
  ASSERT_EQ(mArray->LastIndexOf(a, &last), NS_OK);
  EXPECT_EQ(last, 3);
  nsCOMPtr<Item> absent = new Item();
  EXPECT_EQ(IndexOf(absent), -1);

  ASSERT_EQ(mArray->RemoveElement(a), NS_OK);  // the first occurrence
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(At(2), a.get());
  EXPECT_EQ(mArray->RemoveElement(absent), NS_ERROR_FAILURE);
  // The array goes from c, b, a to b, a here, and the replacement below makes it c, a.
  ASSERT_EQ(mArray->RemoveElementAt(0), NS_OK);
  EXPECT_EQ(At(0), b.get());
  ASSERT_EQ(mArray->SetElementAt(0, c), NS_OK);
  EXPECT_EQ(At(0), c.get());
  // Null is a legal element: it takes a slot, can be searched for and is enumerated like the
  // others.
  ASSERT_EQ(mArray->AppendElement(nullptr), NS_OK);
  EXPECT_EQ(IndexOf(nullptr), 2);

  nsCOMPtr<nsISimpleEnumerator> elements;
  ASSERT_EQ(mArray->Enumerate(getter_AddRefs(elements)), NS_OK);
  ASSERT_EQ(mArray->Clear(), NS_OK);  // the enumerator walks what was there
  EXPECT_EQ(Count(), 0u);
  std::vector<nsISupports*> walked;
  bool more = false;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(elements->GetNext(getter_AddRefs(next)), NS_OK);
    walked.push_back(next.get());
  }
  EXPECT_EQ(walked, (std::vector<nsISupports*>{c.get(), a.get(), nullptr}));
}

TEST_F(SupportsArrayTest, RefusesIndexesOutOfRange) {
  nsCOMPtr<Item> a = new Item();
  ASSERT_EQ(mArray->AppendElement(a), NS_OK);
  nsCOMPtr<nsISupports> out;
  // With one element, index 1 is already out of range for reading and removing.
  EXPECT_EQ(mArray->GetElementAt(1, getter_AddRefs(out)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(out);
  EXPECT_EQ(mArray->InsertElementAt(a, 3), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(mArray->RemoveElementAt(1), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(mArray->SetElementAt(2, a), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(mArray->Count(nullptr), NS_ERROR_NULL_POINTER);
  // The index is valid here, but Item does not implement the requested interface, so the error
  // comes from the query and not from the range check.
  nsCOMPtr<nsISupportsCString> text;
  EXPECT_EQ(mArray->QueryElementAt(0, NS_GET_IID(nsISupportsCString), getter_AddRefs(text)),
            NS_NOINTERFACE);
  // None of the refused calls may have changed the array.
  EXPECT_EQ(Count(), 1u);
}

TEST_F(SupportsArrayTest, HoldsReferencesUntilRemovedOrReleased) {
  // Declared outside the blocks because the items write to it when the last reference is dropped.
  int destroyed = 0;
  {
    nsCOMPtr<nsISupportsArray> copy;
    {
      nsCOMPtr<Item> a = new Item(&destroyed), b = new Item(&destroyed);
      ASSERT_EQ(mArray->AppendElement(a), NS_OK);
      ASSERT_EQ(mArray->AppendElement(b), NS_OK);
    }
    EXPECT_EQ(destroyed, 0);
    // The clone shares the two items and takes its own references to them; it does not copy the
    // items.
    ASSERT_EQ(mArray->Clone(getter_AddRefs(copy)), NS_OK);
    // The source grows while it is being read, so the append must stop at the original two
    // elements to end with four.
    ASSERT_EQ(mArray->AppendElements(mArray), NS_OK);  // appending itself doubles it
    EXPECT_EQ(Count(), 4u);
    ASSERT_EQ(mArray->Clear(), NS_OK);
    EXPECT_EQ(destroyed, 0);  // the copy holds them
    std::uint32_t copied = 0;
    ASSERT_EQ(copy->Count(&copied), NS_OK);
    EXPECT_EQ(copied, 2u);
  }
  // The array was already cleared, so the end of the copy's scope dropped the last references.
  EXPECT_EQ(destroyed, 2);
}

// How the application service hands a window its two arguments.
class SupportsArrayPlatformTest : public PlatformTest {};

TEST_F(SupportsArrayPlatformTest, CarriesTwoTextArgumentsInOrder) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsArray> array = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  for (const char* text : {"first argument", "zweites Argument ü"}) {
    // The local reference ends with each pass, which leaves the array as the holder of the value.
    nsCOMPtr<nsISupportsCString> value = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(value->SetData(text), NS_OK);
    ASSERT_EQ(array->AppendElement(value), NS_OK);
  }
  std::uint32_t count = 0;
  ASSERT_EQ(array->Count(&count), NS_OK);
  ASSERT_EQ(count, 2u);
  std::vector<std::string> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsISupportsCString> value;
    ASSERT_EQ(array->QueryElementAt(i, NS_GET_IID(nsISupportsCString), getter_AddRefs(value)),
              NS_OK);
    nsCString data;
    ASSERT_EQ(value->GetData(data), NS_OK);
    seen.push_back(data);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first argument", "zweites Argument ü"}));

  void* raw = nullptr;
  // A non-null outer object asks for aggregation, which the constructor refuses without handing
  // out an object.
  EXPECT_EQ(nsSupportsArrayConstructor(array, NS_GET_IID(nsISupportsArray), &raw),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
