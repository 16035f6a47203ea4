#include "platform/rdf/internal/nsRDFNodes.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>
#include <utility>

#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"

// A table key that views the text its node holds. The view is repointed,
// never changed in content, when a fresh node takes over a slot whose key
// was the caller's text or a dying node's: the slot stays where it is, so a
// node costs one look-up to find or to add.
template <typename View>
struct nsRDFTextKey {
  mutable View mView;
  bool operator==(const nsRDFTextKey& other) const { return mView == other.mView; }
};
template <typename View>
struct nsRDFTextKeyHash {
  std::size_t operator()(const nsRDFTextKey<View>& key) const {
    return std::hash<View>()(key.mView);
  }
};
using nsRDFURIKey = nsRDFTextKey<std::string_view>;
using nsRDFLiteralKey = nsRDFTextKey<std::u16string_view>;

// Each table maps a value to the one live node holding it. A node whose
// count reached zero is dead: look-ups never revive it (they make a fresh
// node and take its slot), and the dying node removes its slot only if the
// slot is still its own.
struct nsRDFNodeTables {
  std::mutex mMutex;  // guards every table
  // key: the node's mURI
  std::unordered_map<nsRDFURIKey, nsRDFResourceImpl*, nsRDFTextKeyHash<std::string_view>>
      mResources;
  // key: the node's mText
  std::unordered_map<nsRDFLiteralKey, nsRDFLiteralImpl*, nsRDFTextKeyHash<std::u16string_view>>
      mLiterals;
  std::unordered_map<PRTime, nsRDFDateImpl*> mDates;
  std::unordered_map<std::int32_t, nsRDFIntImpl*> mInts;

  static nsRDFNodeTables& Get() {
    // Never destroyed: nodes may be released during static destruction.
    static nsRDFNodeTables* tables = new nsRDFNodeTables();
    return *tables;
  }

  // A new reference to a live node, or false when the node is dying.
  static bool TryAddRef(std::atomic<nsrefcnt>& count) {
    nsrefcnt current = count.load();
    while (current != 0) {
      if (count.compare_exchange_weak(current, current + 1)) return true;
    }
    return false;
  }

  // `value` is what a new node is made from; `key` must stay valid until
  // then (it may view `value`).
  template <typename Node, typename Map, typename Key, typename Value>
  Node* Intern(Map& map, const Key& key, Value&& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto [slot, added] = map.try_emplace(key, nullptr);
    if (!added && TryAddRef(slot->second->mRefCnt)) return slot->second;
    // New, or dying: its Release will find the slot taken.
    Node* node = new (std::nothrow) Node(std::forward<Value>(value));
    if (!node) {
      map.erase(slot);
      return nullptr;
    }
    node->mRefCnt.store(1);
    Repoint(slot->first, node);
    slot->second = node;
    return node;
  }

  static void Repoint(const nsRDFURIKey& key, const nsRDFResourceImpl* node) {
    key.mView = node->mURI;
  }
  static void Repoint(const nsRDFLiteralKey& key, const nsRDFLiteralImpl* node) {
    key.mView = node->mText;
  }
  static void Repoint(PRTime, const nsRDFDateImpl*) {}
  static void Repoint(std::int32_t, const nsRDFIntImpl*) {}

  template <typename Node, typename Map>
  void Remove(Map& map, Node* node) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto found = map.find(KeyOf(node));
      if (found != map.end() && found->second == node) map.erase(found);
    }
    delete node;
  }

  static nsRDFURIKey KeyOf(const nsRDFResourceImpl* node) { return {node->mURI}; }
  static nsRDFLiteralKey KeyOf(const nsRDFLiteralImpl* node) { return {node->mText}; }
  static PRTime KeyOf(const nsRDFDateImpl* node) { return node->mValue; }
  static std::int32_t KeyOf(const nsRDFIntImpl* node) { return node->mValue; }

  template <typename Node, typename Map>
  static nsrefcnt Release(Node* node, Map nsRDFNodeTables::*map) {
    nsrefcnt count = --node->mRefCnt;
    if (count == 0) {
      nsRDFNodeTables& tables = Get();
      tables.Remove(tables.*map, node);
    }
    return count;
  }
};

namespace {

template <typename Self>
nsresult NodeEquals(Self* self, nsIRDFNode* node, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = node == static_cast<nsIRDFNode*>(self);
  return NS_OK;
}

}  // namespace

// ---- resources ---------------------------------------------------------------

NS_IMPL_QUERY_INTERFACE(nsRDFResourceImpl, nsIRDFResource, nsIRDFNode, nsRDFNodeInfo)

nsrefcnt nsRDFResourceImpl::Release() {
  return nsRDFNodeTables::Release(this, &nsRDFNodeTables::mResources);
}

nsresult nsRDFResourceImpl::EqualsNode(nsIRDFNode* node, bool* result) {
  return NodeEquals(this, node, result);
}

nsresult nsRDFResourceImpl::GetValue(char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = NS_strdup(mURI);
  return *uri ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFResourceImpl::GetValueUTF8(nsACString& uri) {
  uri = mURI;
  return NS_OK;
}

nsresult nsRDFResourceImpl::GetValueConst(const char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = mURI.c_str();
  return NS_OK;
}

nsresult nsRDFResourceImpl::EqualsString(const char* uri, bool* result) {
  if (!uri || !result) return NS_ERROR_NULL_POINTER;
  *result = mURI == uri;
  return NS_OK;
}

// ---- literals ----------------------------------------------------------------

NS_IMPL_QUERY_INTERFACE(nsRDFLiteralImpl, nsIRDFLiteral, nsIRDFNode, nsRDFNodeInfo)

nsrefcnt nsRDFLiteralImpl::Release() {
  return nsRDFNodeTables::Release(this, &nsRDFNodeTables::mLiterals);
}

nsresult nsRDFLiteralImpl::EqualsNode(nsIRDFNode* node, bool* result) {
  return NodeEquals(this, node, result);
}

nsresult nsRDFLiteralImpl::GetValue(char16_t** value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = NS_strdup(std::u16string_view(mText));
  return *value ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFLiteralImpl::GetValueConst(const char16_t** value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = mText.c_str();
  return NS_OK;
}

// ---- dates and integers ------------------------------------------------------

NS_IMPL_QUERY_INTERFACE(nsRDFDateImpl, nsIRDFDate, nsIRDFNode, nsRDFNodeInfo)

nsrefcnt nsRDFDateImpl::Release() {
  return nsRDFNodeTables::Release(this, &nsRDFNodeTables::mDates);
}

nsresult nsRDFDateImpl::EqualsNode(nsIRDFNode* node, bool* result) {
  return NodeEquals(this, node, result);
}

nsresult nsRDFDateImpl::GetValue(PRTime* value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = mValue;
  return NS_OK;
}

NS_IMPL_QUERY_INTERFACE(nsRDFIntImpl, nsIRDFInt, nsIRDFNode, nsRDFNodeInfo)

nsrefcnt nsRDFIntImpl::Release() {
  return nsRDFNodeTables::Release(this, &nsRDFNodeTables::mInts);
}

nsresult nsRDFIntImpl::EqualsNode(nsIRDFNode* node, bool* result) {
  return NodeEquals(this, node, result);
}

nsresult nsRDFIntImpl::GetValue(std::int32_t* value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = mValue;
  return NS_OK;
}

// ---- tables --------------------------------------------------------------------

nsRDFResourceImpl* RDF_InternResource(std::string_view uri) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern<nsRDFResourceImpl>(tables.mResources, nsRDFURIKey{uri}, uri);
}

nsRDFLiteralImpl* RDF_InternLiteral(std::u16string_view text) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern<nsRDFLiteralImpl>(tables.mLiterals, nsRDFLiteralKey{text}, text);
}

nsRDFLiteralImpl* RDF_InternLiteralTaking(std::u16string&& text) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern<nsRDFLiteralImpl>(tables.mLiterals, nsRDFLiteralKey{text}, std::move(text));
}

nsRDFDateImpl* RDF_InternDate(PRTime value) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern<nsRDFDateImpl>(tables.mDates, value, value);
}

nsRDFIntImpl* RDF_InternInt(std::int32_t value) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern<nsRDFIntImpl>(tables.mInts, value, value);
}

nsRDFResourceImpl* RDF_NewAnonymousResource() {
  // A per-process random part keeps the URIs apart from those of other runs
  // that a loaded file may carry; the table check settles the rest.
  static const std::uint64_t sSeed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> sSerial{0};
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  for (;;) {
    char uri[64];
    std::snprintf(uri, sizeof uri, RDF_ANONYMOUS_PREFIX "%016llx-%llu",
                  static_cast<unsigned long long>(sSeed),
                  static_cast<unsigned long long>(++sSerial));
    {
      std::lock_guard<std::mutex> lock(tables.mMutex);
      if (tables.mResources.count(nsRDFURIKey{uri})) continue;
    }
    return RDF_InternResource(uri);
  }
}

bool RDF_ResourceURI(nsIRDFResource* resource, std::string* uri) {
  if (!resource) return false;
  if (const nsRDFResourceImpl* own = RDF_AsResource(RDF_NodeInfo(resource))) {
    *uri = own->uri();
    return true;
  }
  const char* text = nullptr;
  if (NS_FAILED(resource->GetValueConst(&text)) || !text) return false;
  *uri = text;
  return true;
}
