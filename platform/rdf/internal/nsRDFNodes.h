#ifndef NS_RDF_NODES_H
#define NS_RDF_NODES_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <prtime.h>

#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFResource.h"

// The node objects of the RDF layer and their process-wide tables, which
// hold each node weakly: a node leaves its table when its last reference
// goes. Internal to platform/rdf.

// The part every node object of ours shares, found through QueryInterface
// with NS_RDFNODEINFO_IID, so the data sources and the writer learn a node's
// kind and value with one call.
class nsRDFNodeInfo {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_RDFNODEINFO_IID)
  enum class Kind : std::uint8_t { kResource, kLiteral, kDate, kInt };
  explicit nsRDFNodeInfo(Kind kind) : mKind(kind) {}
  Kind kind() const { return mKind; }

 private:
  Kind mKind;  // which concrete class this is
};

class nsRDFResourceImpl final : public nsIRDFResource, public nsRDFNodeInfo {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return ++mRefCnt; }
  nsrefcnt Release() override;

  nsresult EqualsNode(nsIRDFNode* node, bool* result) override;
  nsresult GetValue(char** uri) override;
  nsresult GetValueUTF8(nsACString& uri) override;
  nsresult GetValueConst(const char** uri) override;
  nsresult EqualsString(const char* uri, bool* result) override;

  const std::string& uri() const { return mURI; }
  // N for rdf:_N, else 0.
  std::int32_t ordinal() const { return mOrdinal; }

 private:
  friend struct nsRDFNodeTables;
  explicit nsRDFResourceImpl(std::string_view uri);
  ~nsRDFResourceImpl() override = default;

  std::atomic<nsrefcnt> mRefCnt{0};  // owning references held
  const std::int32_t mOrdinal;       // N for rdf:_N, else 0: containers ask it at every step
  const std::string mURI;            // the URI (UTF-8); also the table key
};

class nsRDFLiteralImpl final : public nsIRDFLiteral, public nsRDFNodeInfo {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return ++mRefCnt; }
  nsrefcnt Release() override;

  nsresult EqualsNode(nsIRDFNode* node, bool* result) override;
  nsresult GetValue(char16_t** value) override;
  nsresult GetValueConst(const char16_t** value) override;

  const std::u16string& text() const { return mText; }

 private:
  friend struct nsRDFNodeTables;
  explicit nsRDFLiteralImpl(std::u16string_view text) : nsRDFNodeInfo(Kind::kLiteral), mText(text) {}
  explicit nsRDFLiteralImpl(std::u16string&& text)
      : nsRDFNodeInfo(Kind::kLiteral), mText(std::move(text)) {}
  ~nsRDFLiteralImpl() override = default;

  std::atomic<nsrefcnt> mRefCnt{0};  // owning references held
  const std::u16string mText;        // the text; also the table key
};

class nsRDFDateImpl final : public nsIRDFDate, public nsRDFNodeInfo {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return ++mRefCnt; }
  nsrefcnt Release() override;

  nsresult EqualsNode(nsIRDFNode* node, bool* result) override;
  nsresult GetValue(PRTime* value) override;

  PRTime value() const { return mValue; }

 private:
  friend struct nsRDFNodeTables;
  explicit nsRDFDateImpl(PRTime value) : nsRDFNodeInfo(Kind::kDate), mValue(value) {}
  ~nsRDFDateImpl() override = default;

  std::atomic<nsrefcnt> mRefCnt{0};  // owning references held
  const PRTime mValue;               // microseconds since 1970, UTC
};

class nsRDFIntImpl final : public nsIRDFInt, public nsRDFNodeInfo {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return ++mRefCnt; }
  nsrefcnt Release() override;

  nsresult EqualsNode(nsIRDFNode* node, bool* result) override;
  nsresult GetValue(std::int32_t* value) override;

  std::int32_t value() const { return mValue; }

 private:
  friend struct nsRDFNodeTables;
  explicit nsRDFIntImpl(std::int32_t value) : nsRDFNodeInfo(Kind::kInt), mValue(value) {}
  ~nsRDFIntImpl() override = default;

  std::atomic<nsrefcnt> mRefCnt{0};  // owning references held
  const std::int32_t mValue;
};

// The node of a value, a new reference (the caller releases it); null only
// when memory runs out. Safe on any thread.
nsRDFResourceImpl* RDF_InternResource(std::string_view uri);
nsRDFLiteralImpl* RDF_InternLiteral(std::u16string_view text);
// The same, taking the text over when it makes a new node.
nsRDFLiteralImpl* RDF_InternLiteralTaking(std::u16string&& text);
nsRDFDateImpl* RDF_InternDate(PRTime value);
nsRDFIntImpl* RDF_InternInt(std::int32_t value);
// A resource with a URI no other live resource has, under RDF_ANONYMOUS_PREFIX.
nsRDFResourceImpl* RDF_NewAnonymousResource();
// Our own node behind an interface pointer, or null for a foreign node.
inline const nsRDFNodeInfo* RDF_NodeInfo(nsIRDFNode* node) {
  if (!node) return nullptr;
  void* info = nullptr;
  if (NS_FAILED(node->QueryInterface(NS_GET_IID(nsRDFNodeInfo), &info)) || !info) return nullptr;
  node->Release();  // the caller holds the node; the info lives inside it
  return static_cast<const nsRDFNodeInfo*>(info);
}

inline const nsRDFResourceImpl* RDF_AsResource(const nsRDFNodeInfo* info) {
  return info && info->kind() == nsRDFNodeInfo::Kind::kResource
             ? static_cast<const nsRDFResourceImpl*>(info)
             : nullptr;
}
inline const nsRDFLiteralImpl* RDF_AsLiteral(const nsRDFNodeInfo* info) {
  return info && info->kind() == nsRDFNodeInfo::Kind::kLiteral
             ? static_cast<const nsRDFLiteralImpl*>(info)
             : nullptr;
}
inline const nsRDFDateImpl* RDF_AsDate(const nsRDFNodeInfo* info) {
  return info && info->kind() == nsRDFNodeInfo::Kind::kDate
             ? static_cast<const nsRDFDateImpl*>(info)
             : nullptr;
}
inline const nsRDFIntImpl* RDF_AsInt(const nsRDFNodeInfo* info) {
  return info && info->kind() == nsRDFNodeInfo::Kind::kInt
             ? static_cast<const nsRDFIntImpl*>(info)
             : nullptr;
}

// The URI of any resource (ours or foreign); false when it has none.
bool RDF_ResourceURI(nsIRDFResource* resource, std::string* uri);

// N when `uri` is rdf:_N (N a positive decimal number without sign or
// leading zeros that fits 32 bits), else 0.
std::int32_t RDF_ParseOrdinalURI(std::string_view uri);

#endif
