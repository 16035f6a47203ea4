#include "platform/rdf/internal/nsRDFNodes.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <new>
#include <random>
#include <utility>

#include "platform/rdf/internal/nsRDFPointerTable.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"

// Each table maps a value to the one live node holding it; a slot holds the
// node with the hash of its value, and the node's own value is the key. A
// node whose count reached zero is dead: look-ups never revive it (they make
// a fresh node and take its slot), and the dying node removes its slot only
// if the slot is still its own. A node stays in memory while a slot holds
// it, so reading the key through a slot is always safe under the lock.
struct nsRDFNodeTables {
  std::mutex mMutex;  // guards every table
  nsRDFPointerTable<nsRDFResourceImpl> mResources;
  nsRDFPointerTable<nsRDFLiteralImpl> mLiterals;
  nsRDFPointerTable<nsRDFDateImpl> mDates;
  nsRDFPointerTable<nsRDFIntImpl> mInts;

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

  static std::uint64_t HashOf(std::string_view uri) { return std::hash<std::string_view>()(uri); }
  static std::uint64_t HashOf(std::u16string_view text) {
    return std::hash<std::u16string_view>()(text);
  }
  static std::uint64_t HashOf(PRTime value) { return static_cast<std::uint64_t>(value); }
  static std::uint64_t HashOf(std::int32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(value));
  }

  static std::string_view KeyOf(const nsRDFResourceImpl* node) { return node->mURI; }
  static std::u16string_view KeyOf(const nsRDFLiteralImpl* node) { return node->mText; }
  static PRTime KeyOf(const nsRDFDateImpl* node) { return node->mValue; }
  static std::int32_t KeyOf(const nsRDFIntImpl* node) { return node->mValue; }

  // `value` is what a new node is made from; `key` must stay valid until
  // then (it may view `value`).
  template <typename Node, typename Key, typename Value>
  Node* Intern(nsRDFPointerTable<Node>& table, const Key& key, Value&& value) {
    std::uint64_t hash = HashOf(key);
    std::lock_guard<std::mutex> lock(mMutex);
    typename nsRDFPointerTable<Node>::Slot* slot;
    try {
      slot = table.FindOrEmpty(hash, [&](const Node* node) { return KeyOf(node) == key; });
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (slot->mElem && TryAddRef(slot->mElem->mRefCnt)) return slot->mElem;
    // New, or dying: its Release will find the slot taken.
    Node* node = new (std::nothrow) Node(std::forward<Value>(value));
    if (!node) return nullptr;  // a dying node keeps its slot until it goes
    node->mRefCnt.store(1);
    if (slot->mElem) {
      slot->mElem = node;
    } else {
      table.Fill(slot, hash, node);
    }
    return node;
  }

  template <typename Node>
  void Remove(nsRDFPointerTable<Node>& table, Node* node) {
    std::uint64_t hash = HashOf(KeyOf(node));
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (auto* slot = table.Find(hash, [node](const Node* held) { return held == node; })) {
        table.Erase(slot);
      }
    }
    delete node;
  }

  template <typename Node>
  static nsrefcnt Release(Node* node, nsRDFPointerTable<Node> nsRDFNodeTables::*table) {
    nsrefcnt count = --node->mRefCnt;
    if (count == 0) {
      nsRDFNodeTables& tables = Get();
      tables.Remove(tables.*table, node);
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

nsRDFResourceImpl::nsRDFResourceImpl(std::string_view uri)
    : nsRDFNodeInfo(Kind::kResource), mOrdinal(RDF_ParseOrdinalURI(uri)), mURI(uri) {}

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
  return tables.Intern(tables.mResources, uri, uri);
}

nsRDFLiteralImpl* RDF_InternLiteral(std::u16string_view text) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern(tables.mLiterals, text, text);
}

nsRDFLiteralImpl* RDF_InternLiteralTaking(std::u16string&& text) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern(tables.mLiterals, std::u16string_view(text), std::move(text));
}

nsRDFDateImpl* RDF_InternDate(PRTime value) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern(tables.mDates, value, value);
}

nsRDFIntImpl* RDF_InternInt(std::int32_t value) {
  nsRDFNodeTables& tables = nsRDFNodeTables::Get();
  return tables.Intern(tables.mInts, value, value);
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
      std::string_view text(uri);
      if (tables.mResources.Find(nsRDFNodeTables::HashOf(text), [text](const nsRDFResourceImpl* node) {
            return nsRDFNodeTables::KeyOf(node) == text;
          })) {
        continue;
      }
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

std::int32_t RDF_ParseOrdinalURI(std::string_view uri) {
  constexpr std::string_view prefix = RDF_ORDINAL_PREFIX;
  if (!uri.starts_with(prefix)) return 0;
  std::string_view digits = uri.substr(prefix.size());
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return 0;
  std::int32_t index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size() || index <= 0) return 0;
  return index;
}
