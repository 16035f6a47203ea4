/*
 * Checks how message templates are filled in and how a string bundle looks up its keys. The first
 * test feeds literal templates straight to NS_FormatBundleText; the others build bundles from
 * in-memory tables through Make. A lookup tries the main table, then the fallback, and a formatted
 * lookup fills the parameters into whichever text was found. Output strings are preloaded with
 * stale text where a failing call has to clear them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/intl/nsStringBundle.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

TEST(BundleTextTest, PutsParametersIn) {
  const char16_t* two[] = {u"first", u"second"};
  struct Case {
    const char16_t* text;
    std::uint32_t count;
    const char16_t* expected;
  };
  // The count decides which references are in range, so "%S %S %S" with 2 parameters keeps its
  // last "%S". A pair "%%" is used up first: "%%%S" is a literal percent sign and then "%S", which
  // gives "%first". The twenty-digit index does not fit in 64 bits and has to stay as text instead
  // of wrapping round to a valid position.
  const Case cases[] = {
      {u"%S of %S", 2, u"first of second"},
      {u"%2$S before %1$S", 2, u"second before first"},
      {u"%1$S and %1$S again", 2, u"first and first again"},
      {u"100%% done", 2, u"100% done"},
      {u"%%S is no reference", 2, u"%S is no reference"},
      {u"%%%S", 2, u"%first"},
      {u"%S, %3$S", 2, u"first, %3$S"},  // past the parameters: as it stands
      {u"%S %S %S", 2, u"first second %S"},
      {u"%S %S", 0, u"%S %S"},
      {u"%0$S", 2, u"%0$S"},
      {u"%99999999999999999999$S", 2, u"%99999999999999999999$S"},
      {u"%d %s %1$s %1$", 2, u"%d %s %1$s %1$"},  // other conversions stay
      {u"trailing %", 2, u"trailing %"},
      {u"%2$S then %S", 2, u"second then first"},  // "%S" counts apart from "%n$S"
      {u"%12$S", 2, u"%12$S"},
      {u"", 2, u""},
      {u"no references", 2, u"no references"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(c.text));
    EXPECT_EQ(NS_FormatBundleText(c.text, two, c.count), c.expected);
  }

  // The pointers are collected in a second loop because growing the vector of strings could move
  // them and leave earlier pointers dangling.
  std::vector<std::u16string> twelve;
  std::vector<const char16_t*> params;
  for (int i = 1; i <= 12; ++i) twelve.push_back(u"p" + NS_ConvertUTF8toUTF16(std::to_string(i)));
  for (const std::u16string& p : twelve) params.push_back(p.c_str());
  EXPECT_EQ(NS_FormatBundleText(u"%12$S/%10$S/%1$S", params.data(), 12), u"p12/p10/p1");
  // A parameter that itself holds a reference is not read again.
  const char16_t* tricky[] = {u"%2$S", u"x"};
  // Scanning the output a second time would give "x x" instead.
  EXPECT_EQ(NS_FormatBundleText(u"%1$S %2$S", tricky, 2), u"%2$S x");
}

class StringBundleTest : public ::testing::Test {
 protected:
  // Moves the tables into shared constant objects for the bundle. A missing fallback is passed as
  // a null pointer, not as an empty table.
  nsCOMPtr<nsIStringBundle> Make(nsPropertiesTable table,
                                 std::optional<nsPropertiesTable> fallback) {
    return new nsStringBundle(
        std::make_shared<const nsPropertiesTable>(std::move(table)),
        fallback ? std::make_shared<const nsPropertiesTable>(std::move(*fallback)) : nullptr);
  }
};

TEST_F(StringBundleTest, LooksInTheFallbackForMissingKeysOnly) {
  // The key "greeting" has a different text in each table, so the result shows which table
  // answered.
  nsCOMPtr<nsIStringBundle> bundle =
      Make({{u"greeting", u"Hallo %S"}, {u"only.here", u"nur hier"}},
           nsPropertiesTable{{u"greeting", u"Hello %S"}, {u"only.there", u"only in %1$S"}});
  std::u16string text = u"stale";
  ASSERT_EQ(bundle->GetStringFromName(u"greeting", text), NS_OK);
  EXPECT_EQ(text, u"Hallo %S");
  ASSERT_EQ(bundle->GetStringFromName(u"only.here", text), NS_OK);
  EXPECT_EQ(text, u"nur hier");
  // The plain getter returns the template unfilled, so "%1$S" is still in it.
  ASSERT_EQ(bundle->GetStringFromName(u"only.there", text), NS_OK);
  EXPECT_EQ(text, u"only in %1$S");

  const char16_t* params[] = {u"Welt"};
  ASSERT_EQ(bundle->FormatStringFromName(u"greeting", params, 1, text), NS_OK);
  EXPECT_EQ(text, u"Hallo Welt");
  ASSERT_EQ(bundle->FormatStringFromName(u"only.there", params, 1, text), NS_OK);
  EXPECT_EQ(text, u"only in Welt");

  // A failed lookup must empty the output, or a caller that ignores the result would go on with
  // the previous text.
  text = u"stale";
  EXPECT_EQ(bundle->GetStringFromName(u"nowhere", text), NS_ERROR_FAILURE);
  EXPECT_TRUE(text.empty());
  text = u"stale";
  EXPECT_EQ(bundle->FormatStringFromName(u"nowhere", params, 1, text), NS_ERROR_FAILURE);
  EXPECT_TRUE(text.empty());
  // Keys are matched whole and by case.
  EXPECT_EQ(bundle->GetStringFromName(u"Greeting", text), NS_ERROR_FAILURE);
  EXPECT_EQ(bundle->GetStringFromName(u"greeting ", text), NS_ERROR_FAILURE);
}

TEST_F(StringBundleTest, WithoutFallbackAMissingKeyFails) {
  nsCOMPtr<nsIStringBundle> bundle = Make({{u"a", u"b"}}, std::nullopt);
  std::u16string text;
  EXPECT_EQ(bundle->GetStringFromName(u"a", text), NS_OK);
  EXPECT_EQ(bundle->GetStringFromName(u"c", text), NS_ERROR_FAILURE);
}

TEST_F(StringBundleTest, RefusesNullArguments) {
  nsCOMPtr<nsIStringBundle> bundle = Make({{u"a", u"%S"}}, std::nullopt);
  std::u16string text;
  EXPECT_EQ(bundle->GetStringFromName(nullptr, text), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bundle->FormatStringFromName(nullptr, nullptr, 0, text), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bundle->FormatStringFromName(u"a", nullptr, 1, text), NS_ERROR_NULL_POINTER);
  const char16_t* withNull[] = {nullptr};
  EXPECT_EQ(bundle->FormatStringFromName(u"a", withNull, 1, text), NS_ERROR_NULL_POINTER);
  // A null array is fine when the count is 0; with no parameter to use, "%S" stays in the text.
  ASSERT_EQ(bundle->FormatStringFromName(u"a", nullptr, 0, text), NS_OK);
  EXPECT_EQ(text, u"%S");
}

}  // namespace
