#ifndef NS_PREF_LOCALIZED_STRING_H
#define NS_PREF_LOCALIZED_STRING_H

#include "platform/services/nsIPrefLocalizedString.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsISupportsPrimitives.h"

// A wide text box, handed out by preference branches for localized-string
// and supports-string values (one object answers both interfaces).
class nsPrefLocalizedString final : public nsIPrefLocalizedString, public nsISupportsString {
 public:
  NS_DECL_ISUPPORTS
  nsPrefLocalizedString() = default;
  explicit nsPrefLocalizedString(nsString data) : mData(std::move(data)) {}

  nsresult GetData(nsAString& data) override {
    data = mData;
    return NS_OK;
  }
  nsresult SetData(const nsAString& data) override {
    mData = data;
    return NS_OK;
  }

 private:
  ~nsPrefLocalizedString() override = default;
  nsString mData;  // the text
};

nsresult nsPrefLocalizedStringConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
