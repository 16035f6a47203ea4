/*
 * Boxes a narrow or a wide text in a reference-counted object that can be passed around as an
 * nsISupports. The component registrations and the two NS_New functions share Construct, which
 * makes an empty box and asks it for the wanted interface. A box made through a registration stays
 * empty until its user calls SetData, while the NS_New functions fill it before they return.
 */
#include "platform/components/nsSupportsPrimitives.h"

#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

class nsSupportsCStringImpl final : public nsISupportsCString {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetData(nsACString& data) override {
    data = mData;
    return NS_OK;
  }
  nsresult SetData(const nsACString& data) override {
    mData = data;
    return NS_OK;
  }

 private:
  // Private, so a box cannot live on the stack or be deleted from outside; it goes when its last
  // reference is released.
  ~nsSupportsCStringImpl() override = default;
  nsCString mData;  // the boxed text
};

NS_IMPL_ISUPPORTS(nsSupportsCStringImpl, nsISupportsCString, nsISupportsPrimitive)

class nsSupportsStringImpl final : public nsISupportsString {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetData(nsAString& data) override {
    data = mData;
    return NS_OK;
  }
  nsresult SetData(const nsAString& data) override {
    mData = data;
    return NS_OK;
  }

 private:
  ~nsSupportsStringImpl() override = default;
  nsString mData;  // the boxed text
};

NS_IMPL_ISUPPORTS(nsSupportsStringImpl, nsISupportsString, nsISupportsPrimitive)

template <typename Impl>
nsresult Construct(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Holds a reference of its own across QueryInterface. Once it goes out of scope, the caller's
  // reference alone keeps the box alive, and a box that lacks the requested interface is
  // destroyed.
  nsCOMPtr<Impl> instance = new (std::nothrow) Impl();
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  return instance->QueryInterface(iid, result);
}

const nsBuiltinComponentRegistration sCStringRegistration{
    "nsSupportsCString", NS_SUPPORTS_CSTRING_CID, NS_SUPPORTS_CSTRING_CONTRACTID,
    Construct<nsSupportsCStringImpl>};
const nsBuiltinComponentRegistration sStringRegistration{
    "nsSupportsString", NS_SUPPORTS_STRING_CID, NS_SUPPORTS_STRING_CONTRACTID,
    Construct<nsSupportsStringImpl>};

}  // namespace

nsresult NS_NewSupportsCString(const nsACString& data, nsISupportsCString** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsresult rv = Construct<nsSupportsCStringImpl>(nullptr, NS_GET_IID(nsISupportsCString),
                                                 reinterpret_cast<void**>(result));
  // A failed Construct leaves no box to fill.
  if (NS_SUCCEEDED(rv)) (*result)->SetData(data);
  return rv;
}

nsresult NS_NewSupportsString(const nsAString& data, nsISupportsString** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsresult rv = Construct<nsSupportsStringImpl>(nullptr, NS_GET_IID(nsISupportsString),
                                                reinterpret_cast<void**>(result));
  if (NS_SUCCEEDED(rv)) (*result)->SetData(data);
  return rv;
}
