/*
 * Gives callers short ways to the platform's managers and to objects and services named by class
 * or contract ID. The do_ functions only pack their arguments into a helper; the work starts when
 * an nsCOMPtr calls that helper with its own interface ID. The Call templates run the same helpers
 * at once for raw pointers.
 */
#ifndef NS_COMPONENT_MANAGER_UTILS_H
#define NS_COMPONENT_MANAGER_UTILS_H

#include "platform/xpcom/nsCOMPtr.h"

class nsIComponentManager;
class nsIComponentRegistrar;
class nsIServiceManager;

// The running platform's managers (new references); NS_ERROR_NOT_INITIALIZED
// before the platform is started or after it has shut down.
nsresult NS_GetComponentManager(nsIComponentManager** result);
nsresult NS_GetServiceManager(nsIServiceManager** result);
nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result);

// Helpers for nsCOMPtr:
//   nsCOMPtr<nsIFoo> foo = do_CreateInstance("@example/foo;1", &rv);
//   nsCOMPtr<nsIBar> bar = do_GetService(kBarCID, &rv);
class nsCreateInstanceByCID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByCID(const nsCID& cid, nsresult* error) : mCID(cid), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  // A reference, not a copy: the ID must live until the helper has been called. A temporary ID
  // therefore works only within the same full expression.
  const nsCID& mCID;
  nsresult* mError;
};

class nsCreateInstanceByContractID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByContractID(const char* contractID, nsresult* error)
      : mContractID(contractID), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  // The characters are not copied either, so the string has to outlast the helper.
  const char* mContractID;
  nsresult* mError;
};

class nsGetServiceByCID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByCID(const nsCID& cid, nsresult* error) : mCID(cid), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  const nsCID& mCID;
  nsresult* mError;
};

class nsGetServiceByContractID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByContractID(const char* contractID, nsresult* error)
      : mContractID(contractID), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override;

 private:
  const char* mContractID;
  nsresult* mError;
};

inline nsCreateInstanceByCID do_CreateInstance(const nsCID& cid, nsresult* error = nullptr) {
  return {cid, error};
}
// The first argument's type picks the overload: a string literal comes here, an nsCID goes to the
// form above.
inline nsCreateInstanceByContractID do_CreateInstance(const char* contractID,
                                                      nsresult* error = nullptr) {
  return {contractID, error};
}
inline nsGetServiceByCID do_GetService(const nsCID& cid, nsresult* error = nullptr) {
  return {cid, error};
}
inline nsGetServiceByContractID do_GetService(const char* contractID, nsresult* error = nullptr) {
  return {contractID, error};
}

// Raw forms.
template <typename T>
nsresult CallCreateInstance(const char* contractID, T** result) {
  // T supplies the interface ID, so it matches the pointer's type. No error pointer is needed, as
  // the code is returned directly. On success the caller owns the reference in *result.
  return nsCreateInstanceByContractID(contractID, nullptr)(NS_GET_IID(T),
                                                           reinterpret_cast<void**>(result));
}
template <typename T>
nsresult CallGetService(const char* contractID, T** result) {
  return nsGetServiceByContractID(contractID, nullptr)(NS_GET_IID(T),
                                                       reinterpret_cast<void**>(result));
}
template <typename T>
nsresult CallGetService(const nsCID& cid, T** result) {
  return nsGetServiceByCID(cid, nullptr)(NS_GET_IID(T), reinterpret_cast<void**>(result));
}

#endif
