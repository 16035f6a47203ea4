#ifndef AM_META_INFO_BASE_H
#define AM_META_INFO_BASE_H

#include <prtime.h>
#include <prtypes.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/rdf/nsIRDFXMLSink.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsMemory.h"

inline constexpr nsCID kAmRDFServiceCID = NS_RDF_SERVICE_CID;
inline constexpr nsCID kAmRDFContainerUtilsCID = NS_RDF_CONTAINERUTILS_CID;
inline constexpr nsCID kAmStandardURLCID = NS_STANDARDURL_CID;

// Reading RDF nodes by kind: each answers false (and leaves `out` alone)
// when the node is null or of another kind.
inline bool amReadLiteral(nsIRDFNode* node, nsAString& out) {
  nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(node);
  const char16_t* text = nullptr;
  if (!literal || NS_FAILED(literal->GetValueConst(&text)) || !text) return false;
  out = text;
  return true;
}
inline bool amReadDate(nsIRDFNode* node, PRTime* out) {
  nsCOMPtr<nsIRDFDate> date = do_QueryInterface(node);
  return date && NS_SUCCEEDED(date->GetValue(out));
}
inline bool amReadInt(nsIRDFNode* node, std::int32_t* out) {
  nsCOMPtr<nsIRDFInt> number = do_QueryInterface(node);
  return number && NS_SUCCEEDED(number->GetValue(out));
}
inline bool amReadResourceURI(nsIRDFNode* node, nsACString& out) {
  nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(node);
  const char* uri = nullptr;
  if (!resource || NS_FAILED(resource->GetValueConst(&uri)) || !uri) return false;
  out = uri;
  return true;
}

// The behaviour every meta-info class shares: binding to a data source and
// container, the header getters, the single member cursor, flushing and
// update batches. A class derives from amMetaInfoBase<its primary
// interface> (amIMetaInfo or an extension of it), implements GetEntry,
// PutEntry and RemoveEntry and its own methods, declares its query table
// (primary interface first, then amIMetaInfoStorage, nsISimpleEnumerator),
// and adjusts what its store does differently through the hooks below.
//
// Main thread only, except reference counting and the batch depth, which are
// atomic.
template <typename Primary>
class amMetaInfoBase : public Primary, public amIMetaInfoStorage, public nsISimpleEnumerator {
 public:
  amMetaInfoBase(const amMetaInfoBase&) = delete;
  amMetaInfoBase& operator=(const amMetaInfoBase&) = delete;

  // amIMetaInfo: the header getters and the enumeration.
  nsresult GetDescriptor(nsAString& descriptor) override {
    return GetHeaderLiteral(mCommon[kDescriptor], descriptor);
  }
  nsresult GetVersion(nsAString& version) override {
    return GetHeaderLiteral(mCommon[kVersion], version);
  }
  nsresult GetName(nsAString& name) override { return GetHeaderLiteral(mCommon[kName], name); }

  nsresult GetCreated(PRTime* created) override {
    if (!created) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIRDFNode> target;
    nsresult rv = GetHeaderTarget(mCommon[kCreated], target);
    if (NS_FAILED(rv)) return rv;
    amReadDate(target, created);
    return NS_OK;
  }

  nsresult GetLocation(nsIURL** location) override {
    if (!location) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIRDFNode> target;
    nsresult rv = GetHeaderTarget(mCommon[kLocation], target);
    if (NS_FAILED(rv)) return rv;
    nsCString spec;
    if (!amReadResourceURI(target, spec)) return NS_OK;
    nsCOMPtr<nsIURL> url = do_CreateInstance(kAmStandardURLCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!url) return NS_ERROR_FAILURE;
    // A location the URL class cannot parse still yields an object, as the
    // callers only display or compare it.
    url->SetSpec(spec);
    url.forget(location);
    return NS_OK;
  }

  // Only stubs make pointers; they override this.
  nsresult GetPointer(amIMetaInfoPointer** /*pointer*/) override {
    return mInitialized ? NS_ERROR_NOT_IMPLEMENTED : NS_ERROR_FAILURE;
  }

  nsresult GetEntries(nsISimpleEnumerator** entries) override {
    if (!entries) return NS_ERROR_NULL_POINTER;
    if (!mContainer) return NS_ERROR_FAILURE;
    nsCOMPtr<nsISimpleEnumerator> cursor;
    nsresult rv = mContainer->GetElements(getter_AddRefs(cursor));
    if (NS_FAILED(rv)) return rv;
    mCursor = cursor;
    nsISimpleEnumerator* self = this;
    self->AddRef();
    *entries = self;
    return NS_OK;
  }

  // nsISimpleEnumerator, over the member cursor.
  nsresult HasMoreElements(bool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    if (!mCursor) {
      *result = false;
      return NS_OK;
    }
    return mCursor->HasMoreElements(result);
  }

  nsresult GetNext(nsISupports** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (!mCursor) return NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(mCursor->GetNext(getter_AddRefs(next))) || !next) return NS_ERROR_FAILURE;
    nsCOMPtr<nsIRDFResource> member = do_QueryInterface(next);
    if (!member) return NS_ERROR_FAILURE;
    return GetEntryOfMember(member, result);
  }

  // amIMetaInfoStorage
  nsresult GetDataSource(nsIRDFDataSource** dataSource) override {
    if (!dataSource) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIRDFDataSource>(mDataSource).forget(dataSource);
    return NS_OK;
  }
  nsresult GetContainer(nsIRDFContainer** container) override {
    if (!container) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIRDFContainer>(mContainer).forget(container);
    return NS_OK;
  }

  nsresult Bind(nsIRDFDataSource* dataSource, nsIRDFContainer* container) override {
    if (!dataSource || !container) return NS_ERROR_NULL_POINTER;
    nsresult rv = SetUpProperties();
    if (NS_FAILED(rv)) return rv;
    rv = AttachStore(dataSource, container);
    if (NS_FAILED(rv)) return rv;
    AnnounceStore();
    return FinishBind();
  }

  nsresult Flush() override { return FlushStore(nullptr); }
  nsresult FlushTo(const char* uri) override {
    if (!uri) return NS_ERROR_NULL_POINTER;
    return FlushStore(uri);
  }

  nsresult BeginUpdateBatch() override {
    ++mBatchDepth;
    return NS_OK;
  }
  nsresult EndUpdateBatch() override {
    // Only the end that brings the depth to zero writes the store.
    return --mBatchDepth == 0 ? Flush() : NS_OK;
  }

 protected:
  // The nine header properties, in the order their resources are kept.
  enum CommonProperty {
    kDescriptor,
    kLocation,
    kName,
    kCreated,
    kVersion,
    kEncryption,
    kKey,
    kComment,
    kAuthor,
    kCommonCount
  };

  // `vocabularyURI` (full URI, without "#") and `prefix` name the class's
  // vocabulary for RDF/XML output.
  amMetaInfoBase(const char* vocabularyURI, const char* prefix)
      : mVocabularyURI(vocabularyURI), mPrefix(prefix) {}
  ~amMetaInfoBase() override = default;

  // --- Hooks -------------------------------------------------------------

  // Looks up the class's own property resources (mRDF is set). Results of
  // the look-ups are the class's to judge; a failure stops Bind.
  virtual nsresult SetUpOwnProperties() { return NS_OK; }

  // Holds the store; a class that wraps the data source does it here.
  virtual nsresult AttachStore(nsIRDFDataSource* dataSource, nsIRDFContainer* container) {
    mDataSource = dataSource;
    mContainer = container;
    return NS_OK;
  }

  // Declares the namespace prefix and registers with the RDF service, for
  // data sources that are RDF/XML sinks. Results are not looked at: a store
  // that cannot be shared still works for its owner.
  virtual void AnnounceStore() {
    nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource);
    if (!sink) return;
    DeclarePrefix(sink);
    mRDF->RegisterDataSource(mDataSource, false);
  }

  // The rest of a class's Bind (opening further containers, say).
  virtual nsresult FinishBind() { return NS_OK; }

  // What Flush and FlushTo go to when it is a remote data source.
  virtual nsISupports* FlushTarget() { return mDataSource; }

  // Flush and FlushTo when FlushTarget is no remote data source or nothing
  // is bound.
  virtual nsresult FlushWithoutRemote() { return NS_ERROR_FAILURE; }

  // The entry that GetNext hands out for a member; by default the entry of
  // the member's URI.
  virtual nsresult GetEntryOfMember(nsIRDFResource* member, nsISupports** entry) {
    nsCString uri;
    nsresult rv = member->GetValueUTF8(uri);
    if (NS_FAILED(rv)) return rv;
    return this->GetEntry(uri, entry);
  }

  // --- Helpers for the classes --------------------------------------------

  void DeclarePrefix(nsIRDFXMLSink* sink) {
    nsCString ns(mVocabularyURI);
    ns += '#';
    sink->AddNameSpace(mPrefix, NS_ConvertUTF8toUTF16(ns));
  }

  // The resource of a URI; the RDF service's failure is returned.
  nsresult GetResource(std::string_view uri, nsCOMPtr<nsIRDFResource>& resource) {
    if (!mRDF) return NS_ERROR_FAILURE;
    return mRDF->GetResource(nsCString(uri), getter_AddRefs(resource));
  }

  // The target of (the header, property, true). NS_ERROR_FAILURE before
  // Bind, NS_ERROR_FILE_CORRUPTED when there is none.
  nsresult GetHeaderTarget(nsIRDFResource* property, nsCOMPtr<nsIRDFNode>& target) {
    if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
    nsresult rv = mDataSource->GetTarget(mHeader, property, true, getter_AddRefs(target));
    if (NS_FAILED(rv)) return rv;
    return target ? NS_OK : NS_ERROR_FILE_CORRUPTED;
  }

  nsresult GetHeaderLiteral(nsIRDFResource* property, nsAString& out) {
    nsCOMPtr<nsIRDFNode> target;
    nsresult rv = GetHeaderTarget(property, target);
    if (NS_FAILED(rv)) return rv;
    amReadLiteral(target, out);
    return NS_OK;
  }

  // The one target of (subject, property, true), null when there is none;
  // a failing data-source call is returned.
  nsresult GetTarget(nsIRDFResource* subject, nsIRDFResource* property,
                     nsCOMPtr<nsIRDFNode>& target) {
    return mDataSource->GetTarget(subject, property, true, getter_AddRefs(target));
  }

  // Replaces the value of (subject, property) with `value`, or adds it when
  // there is none. The data source's result.
  nsresult WriteProperty(nsIRDFResource* subject, nsIRDFResource* property, nsIRDFNode* value) {
    nsCOMPtr<nsIRDFNode> old;
    nsresult rv = mDataSource->GetTarget(subject, property, true, getter_AddRefs(old));
    if (NS_FAILED(rv)) return rv;
    if (old) return mDataSource->Change(subject, property, old, value);
    return mDataSource->Assert(subject, property, value, true);
  }

  // Calls visit(arc, node) for every statement out of `subject`, in the
  // data source's order. A failure of the enumeration, or one that `visit`
  // returns, ends the walk with its code.
  template <typename Visit>
  nsresult ForEachStatementOut(nsIRDFResource* subject, Visit visit) {
    nsCOMPtr<nsISimpleEnumerator> arcs;
    nsresult rv = mDataSource->ArcLabelsOut(subject, getter_AddRefs(arcs));
    if (NS_FAILED(rv)) return rv;
    bool more = false;
    while (NS_SUCCEEDED(rv = arcs->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = arcs->GetNext(getter_AddRefs(next));
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<nsIRDFResource> arc = do_QueryInterface(next);
      if (!arc) continue;
      nsCOMPtr<nsISimpleEnumerator> targets;
      rv = mDataSource->GetTargets(subject, arc, true, getter_AddRefs(targets));
      if (NS_FAILED(rv)) return rv;
      bool moreTargets = false;
      while (NS_SUCCEEDED(rv = targets->HasMoreElements(&moreTargets)) && moreTargets) {
        nsCOMPtr<nsISupports> value;
        rv = targets->GetNext(getter_AddRefs(value));
        if (NS_FAILED(rv)) return rv;
        nsCOMPtr<nsIRDFNode> node = do_QueryInterface(value);
        if (!node) continue;
        rv = visit(arc.get(), node.get());
        if (NS_FAILED(rv)) return rv;
      }
      if (NS_FAILED(rv)) return rv;
    }
    return rv;
  }

  // Unasserts every statement out of `subject`. `stopOnFailure` makes the
  // first failing Unassert end the pass with its code; otherwise only the
  // enumeration's failures count.
  nsresult UnassertAll(nsIRDFResource* subject, bool stopOnFailure) {
    return ForEachStatementOut(subject, [&](nsIRDFResource* arc, nsIRDFNode* node) {
      const nsresult unasserted = mDataSource->Unassert(subject, arc, node);
      return stopOnFailure ? unasserted : NS_OK;
    });
  }

  bool InBatch() const { return mBatchDepth.load() != 0; }

  // Flushes unless an update batch is open (NS_OK then).
  nsresult FlushUnlessBatched() { return InBatch() ? NS_OK : Flush(); }

  nsresult FlushStore(const char* uri) {
    nsCOMPtr<nsIRDFRemoteDataSource> remote;
    if (nsISupports* target = FlushTarget()) remote = do_QueryInterface(target);
    if (!remote) return FlushWithoutRemote();
    return uri ? remote->FlushTo(uri) : remote->Flush();
  }

  nsCOMPtr<nsIRDFResource> mCommon[kCommonCount];  // the header properties
  nsCOMPtr<nsIRDFResource> mHeader;                // the header resource
  nsCOMPtr<nsIRDFService> mRDF;                    // the RDF service
  nsCOMPtr<nsIRDFContainerUtils> mContainerUtils;  // the container utilities
  nsCOMPtr<nsIRDFDataSource> mDataSource;          // the bound data source
  nsCOMPtr<nsIRDFContainer> mContainer;            // the bound member container
  nsCOMPtr<nsISimpleEnumerator> mCursor;           // the member walk of GetEntries
  bool mInitialized = false;                       // the property resources exist
  std::atomic<PRInt32> mBatchDepth{0};             // open update batches

 private:
  // Runs once per object: every read and write afterwards costs one
  // data-source query and no URI parsing.
  nsresult SetUpProperties() {
    if (mInitialized) return NS_OK;
    nsresult rv = NS_OK;
    nsCOMPtr<nsIRDFService> rdf = do_GetService(kAmRDFServiceCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!rdf) return NS_ERROR_FAILURE;
    nsCOMPtr<nsIRDFContainerUtils> utils = do_GetService(kAmRDFContainerUtilsCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!utils) return NS_ERROR_FAILURE;
    mRDF = rdf;
    mContainerUtils = utils;

    struct Lookup {
      CommonProperty mSlot;
      const char* mURI;
    };
    // In the order of the common vocabulary.
    static constexpr Lookup kLookups[] = {
        {kDescriptor, AM_METAINF_DESCRIPTOR_URI}, {kVersion, AM_METAINF_VERSION_URI},
        {kLocation, AM_METAINF_LOCATION_URI},     {kName, AM_METAINF_NAME_URI},
        {kCreated, AM_METAINF_CREATED_URI},       {kEncryption, AM_METAINF_ENCRYPTION_URI},
        {kKey, AM_METAINF_KEY_URI},               {kComment, AM_METAINF_COMMENT_URI},
        {kAuthor, AM_METAINF_AUTHOR_URI},
    };
    for (const Lookup& lookup : kLookups) {
      GetResource(lookup.mURI, mCommon[lookup.mSlot]);
    }
    GetResource(AM_METAINF_HEADER_URI, mHeader);
    rv = SetUpOwnProperties();
    if (NS_FAILED(rv)) return rv;
    mInitialized = true;
    return NS_OK;
  }

  const char* mVocabularyURI;  // the class's vocabulary, without "#"
  const char* mPrefix;         // its namespace prefix in RDF/XML
};

#endif
