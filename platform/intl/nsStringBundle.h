#ifndef NS_STRING_BUNDLE_H
#define NS_STRING_BUNDLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/intl/internal/nsPropertiesParser.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/xpcom/nsISupportsImpl.h"

// `text` with its parameters put in, as nsIStringBundle::FormatStringFromName
// describes: "%S" takes the next of the `count` parameters (counted apart
// from any "%n$S"), "%n$S" takes parameter n, "%%" is "%". A reference to a
// parameter that is not there, and any other "%", stay as they stand.
// `params` may be null when `count` is 0; no entry may be null.
std::u16string NS_FormatBundleText(std::u16string_view text, const char16_t* const* params,
                                   std::uint32_t count);

// A bundle over the table of the selected locale's file and, for keys that
// file lacks, the en-US file's table (null when the selected file is the
// en-US one, or there is none). The tables are shared and never change.
class nsStringBundle final : public nsIStringBundle {
 public:
  NS_DECL_ISUPPORTS

  nsStringBundle(std::shared_ptr<const nsPropertiesTable> table,
                 std::shared_ptr<const nsPropertiesTable> fallback)
      : mTable(std::move(table)), mFallback(std::move(fallback)) {}

  nsresult GetStringFromName(const char16_t* name, nsAString& result) override;
  nsresult FormatStringFromName(const char16_t* name, const char16_t** params, std::uint32_t count,
                                nsAString& result) override;

 private:
  ~nsStringBundle() override = default;
  const std::u16string* Find(const char16_t* name) const;

  std::shared_ptr<const nsPropertiesTable> mTable;     // the selected locale's file
  std::shared_ptr<const nsPropertiesTable> mFallback;  // the en-US file, or null
};

#endif
