#ifndef NS_COMPTR_H
#define NS_COMPTR_H

#include <cstddef>
#include <utility>

#include "platform/xpcom/nsISupports.h"

// Something that can produce an interface pointer on request: a query, a
// creation by contract ID, a service look-up. nsCOMPtr<T> asks it for T.
class nsCOMPtr_helper {
 public:
  // On success *result holds a new reference to an object as `iid`.
  virtual nsresult operator()(const nsIID& iid, void** result) const = 0;

 protected:
  ~nsCOMPtr_helper() = default;
};

// The owning smart pointer for every reference-counted object, interface or
// concrete class: it holds one reference while it points at something.
template <typename T>
class nsCOMPtr {
 public:
  nsCOMPtr() = default;
  nsCOMPtr(std::nullptr_t) {}
  nsCOMPtr(T* raw) : mRaw(raw) {
    if (mRaw) mRaw->AddRef();
  }
  nsCOMPtr(const nsCOMPtr& other) : nsCOMPtr(other.mRaw) {}
  nsCOMPtr(nsCOMPtr&& other) noexcept : mRaw(std::exchange(other.mRaw, nullptr)) {}
  template <typename U>
  nsCOMPtr(const nsCOMPtr<U>& other) : nsCOMPtr(static_cast<T*>(other.get())) {}
  // Fills the pointer from a helper; the helper's result goes to the
  // helper's own result slot (see do_QueryInterface).
  nsCOMPtr(const nsCOMPtr_helper& helper) { Assign(helper); }
  ~nsCOMPtr() {
    if (mRaw) mRaw->Release();
  }

  nsCOMPtr& operator=(T* raw) {
    nsCOMPtr(raw).swap(*this);
    return *this;
  }
  nsCOMPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr& other) {
    nsCOMPtr(other).swap(*this);
    return *this;
  }
  nsCOMPtr& operator=(nsCOMPtr&& other) noexcept {
    nsCOMPtr(std::move(other)).swap(*this);
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr_helper& helper) {
    nsCOMPtr fresh;
    fresh.Assign(helper);
    fresh.swap(*this);
    return *this;
  }

  T* get() const { return mRaw; }
  T* operator->() const { return mRaw; }
  T& operator*() const { return *mRaw; }
  operator T*() const { return mRaw; }
  explicit operator bool() const { return mRaw != nullptr; }

  void swap(nsCOMPtr& other) noexcept { std::swap(mRaw, other.mRaw); }
  void reset() {
    if (T* old = std::exchange(mRaw, nullptr)) old->Release();
  }
  // Hands the reference to the caller, who must release it.
  [[nodiscard]] T* forget() { return std::exchange(mRaw, nullptr); }
  // Hands the reference to an out parameter; *out is only written when out is non-null.
  void forget(T** out) {
    if (out) *out = forget();
  }
  // Takes over a reference the caller already owns.
  void adopt(T* raw) {
    reset();
    mRaw = raw;
  }
  // For out parameters: releases what is held and lets a callee write a new
  // reference straight into the pointer.
  T** StartAssignment() {
    reset();
    return &mRaw;
  }

 private:
  void Assign(const nsCOMPtr_helper& helper) {
    void* result = nullptr;
    if (NS_SUCCEEDED(helper(NS_GET_IID(T), &result))) mRaw = static_cast<T*>(result);
  }

  T* mRaw = nullptr;  // the one reference this pointer owns, or null
};

// getter_AddRefs(ptr) passes an nsCOMPtr where a callee expects T** (or
// void**) to fill with a new reference.
template <typename T>
class nsGetterAddRefs {
 public:
  explicit nsGetterAddRefs(nsCOMPtr<T>& target) : mTarget(target) {}
  operator T**() { return mTarget.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mTarget.StartAssignment()); }

 private:
  nsCOMPtr<T>& mTarget;
};

template <typename T>
nsGetterAddRefs<T> getter_AddRefs(nsCOMPtr<T>& target) {
  return nsGetterAddRefs<T>(target);
}

// The query helper: nsCOMPtr<nsIFoo> foo = do_QueryInterface(bar, &rv);
class nsQueryInterface final : public nsCOMPtr_helper {
 public:
  nsQueryInterface(nsISupports* source, nsresult* error) : mSource(source), mError(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = mSource ? mSource->QueryInterface(iid, result) : NS_ERROR_NULL_POINTER;
    if (NS_FAILED(rv)) *result = nullptr;
    if (mError) *mError = rv;
    return rv;
  }

 private:
  nsISupports* mSource;
  nsresult* mError;
};

template <typename T>
inline nsQueryInterface do_QueryInterface(T* source, nsresult* error = nullptr) {
  // Through the first base: any nsISupports of the object answers the same.
  return nsQueryInterface(source ? static_cast<nsISupports*>(source) : nullptr, error);
}
template <typename T>
inline nsQueryInterface do_QueryInterface(const nsCOMPtr<T>& source, nsresult* error = nullptr) {
  return do_QueryInterface(source.get(), error);
}

// The raw form of the query: *dest receives a new reference or null.
template <typename Dest>
inline nsresult CallQueryInterface(nsISupports* source, Dest** dest) {
  if (!dest) return NS_ERROR_NULL_POINTER;
  if (!source) {
    *dest = nullptr;
    return NS_ERROR_NULL_POINTER;
  }
  return source->QueryInterface(NS_GET_IID(Dest), reinterpret_cast<void**>(dest));
}

#endif
