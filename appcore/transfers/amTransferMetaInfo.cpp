/*
 * Keeps transfer records in an RDF data source, one resource per transfer URI, with each property
 * as an arc from it. A main list orders the entries, and two sequences hold the uploads and the
 * downloads. PutEntry writes a record out and GetEntry builds one back, while CopyLiveProgress
 * asks the manager for a running transfer's numbers and stores them under the same URI. The
 * property resources and both sequences have to be set up before entries are read or written.
 * PutEntry, RemoveEntry and CopyLiveProgress end in FlushUnlessBatched, which is why the bulk
 * clean-up opens a batch around its removals.
 */
#include "appcore/transfers/amTransferMetaInfo.h"

#include <new>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/transfers/amDataSourceProxy.h"
#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amTransferInfo.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "platform/threads/nsClock.h"

NS_IMPL_ADDREF(amTransferMetaInfo)
NS_IMPL_RELEASE(amTransferMetaInfo)

nsresult amTransferMetaInfo::QueryInterface(const nsIID& iid, void** result) {
  // The class answers to its own IID with the concrete pointer, not an interface pointer.
  // FromMetaInfo depends on this, because it casts the void pointer it receives straight back to
  // the class.
  if (result && iid.Equals(NS_GET_IID(amTransferMetaInfo))) {
    AddRef();
    *result = this;
    return NS_OK;
  }
  return NS_TableQueryInterface<amTransferMetaInfo, amIMetaInfo, amIMetaInfoStorage,
                                nsISimpleEnumerator>(this, iid, result);
}

// Finds the concrete store behind an interface pointer. The result is null for a null argument or
// for an object that does not answer to the class IID.
nsCOMPtr<amTransferMetaInfo> amTransferMetaInfo::FromMetaInfo(nsISupports* metaInfo) {
  nsCOMPtr<amTransferMetaInfo> store;
  if (metaInfo) {
    void* found = nullptr;
    if (NS_SUCCEEDED(metaInfo->QueryInterface(NS_GET_IID(amTransferMetaInfo), &found))) {
      store = static_cast<amTransferMetaInfo*>(found);
      // QueryInterface already returned a counted reference and the smart pointer took one of its
      // own. This drops the first; without it the store would never be destroyed.
      store->Release();
    }
  }
  return store;
}

amTransferMetaInfo::amTransferMetaInfo()
    : amMetaInfoBase(AM_TRANSFER_VOCABULARY_URI, "transfer") {}

amTransferMetaInfo::~amTransferMetaInfo() {
  // Registered without replacing: a later store of the same file may only
  // take the name once this one is gone.
  if (mRDF && mDataSource) mRDF->UnregisterDataSource(mDataSource);
}

// --- Binding ----------------------------------------------------------------

nsresult amTransferMetaInfo::SetUpOwnProperties() {
  // Pairs each slot of mTransfer with the URI of its RDF property. The slot is the array index
  // used by the read and write helpers, so a new property needs a row here before they can use it.
  static constexpr std::pair<TransferProperty, const char*> kLookups[] = {
      {kLocalURL, AM_TRANSFER_LOCALURL_URI},
      {kRemoteURL, AM_TRANSFER_REMOTEURL_URI},
      {kIconURL, AM_TRANSFER_ICONURL_URI},
      {kMetaInfoName, AM_TRANSFER_METAINFONAME_URI},
      {kFileName, AM_TRANSFER_FILENAME_URI},
      {kFileSize, AM_TRANSFER_FILESIZE_URI},
      {kTransferred, AM_TRANSFER_TRANSFERRED_URI},
      {kType, AM_TRANSFER_TYPE_URI},
      {kStatus, AM_TRANSFER_STATUS_URI},
      {kStarted, AM_TRANSFER_STARTED_URI},
      {kCompleted, AM_TRANSFER_COMPLETED_URI},
      {kPercentComplete, AM_TRANSFER_PERCENTCOMPLETE_URI},
  };
  for (const auto& [slot, uri] : kLookups) {
    // The first failing lookup ends the set-up, with the slots after it left unfilled.
    nsresult rv = GetResource(uri, mTransfer[slot]);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Runs the part of binding that needs the data source. The writer for progress values is made
// first, then the two sequences are opened; a failure returns at once, so later members may still
// be null.
nsresult amTransferMetaInfo::FinishBind() {
  nsCOMPtr<nsIRDFDataSource> writer;
  nsresult rv = amNewDataSourceWriter(mDataSource, getter_AddRefs(writer));
  if (NS_FAILED(rv)) return rv;
  mProgressWriter = writer;
  rv = OpenSequence(AM_TRANSFER_UPLOADS_URI, mUploads);
  if (NS_FAILED(rv)) return rv;
  return OpenSequence(AM_TRANSFER_DOWNLOADS_URI, mDownloads);
}

// Attaches to the sequence when the data source already has it, and creates it otherwise. The
// caller's pointer is assigned only after success.
nsresult amTransferMetaInfo::OpenSequence(const char* uri, nsCOMPtr<nsIRDFContainer>& sequence) {
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;
  bool isContainer = false;
  rv = mContainerUtils->IsContainer(mDataSource, resource, &isContainer);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFContainer> opened;
  // An existing sequence keeps its members: a new container object is merely bound to it by Init.
  // Otherwise MakeSeq turns the resource into a sequence and returns its container.
  if (isContainer) {
    opened = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!opened) return NS_ERROR_FAILURE;
    rv = opened->Init(mDataSource, resource);
  } else {
    rv = mContainerUtils->MakeSeq(mDataSource, resource, getter_AddRefs(opened));
  }
  if (NS_FAILED(rv)) return rv;
  sequence = opened;
  return NS_OK;
}

// The manager owns this store through mStore. A strong reference back would form a cycle that
// keeps both alive, so only a weak one is held and CopyLiveProgress resolves it at each use.
void amTransferMetaInfo::SetManager(amITransferManager* manager) {
  mManager = do_GetWeakReference(manager);
}

// --- Properties -------------------------------------------------------------

bool amTransferMetaInfo::IsProgressProperty(TransferProperty property) {
  // Picks the values that change as a transfer proceeds. Write sends these through mProgressWriter
  // and the rest, such as URLs, names and type, directly to the data source.
  switch (property) {
    case kFileSize:
    case kTransferred:
    case kStatus:
    case kStarted:
    case kCompleted:
    case kPercentComplete:
      return true;
    default:
      return false;
  }
}

nsresult amTransferMetaInfo::Write(nsIRDFResource* subject, TransferProperty property,
                                   nsIRDFNode* value) {
  // The old value is read from the same target that receives the new one, so that Change is given
  // the arc this target knows. Before FinishBind has set the writer, progress properties go to the
  // data source too.
  nsIRDFDataSource* target =
      IsProgressProperty(property) && mProgressWriter ? mProgressWriter.get() : mDataSource.get();
  nsCOMPtr<nsIRDFNode> old;
  nsresult rv = target->GetTarget(subject, mTransfer[property], true, getter_AddRefs(old));
  if (NS_FAILED(rv)) return rv;
  // A property holds a single value. Asserting over an existing one would add a second arc beside
  // it, so the old arc is changed and Assert is used only when there is none.
  if (old) return target->Change(subject, mTransfer[property], old, value);
  return target->Assert(subject, mTransfer[property], value, true);
}

// Stores the value as an RDF resource and not as a literal, which is why these properties are read
// back with amReadResourceURI.
nsresult amTransferMetaInfo::WriteResource(nsIRDFResource* subject, TransferProperty property,
                                           std::string_view uri) {
  nsCOMPtr<nsIRDFResource> value;
  nsresult rv = GetResource(uri, value);
  if (NS_FAILED(rv)) return rv;
  return Write(subject, property, value);
}

nsresult amTransferMetaInfo::WriteURL(nsIRDFResource* subject, TransferProperty property,
                                      nsIURL* url) {
  nsCString spec;
  nsresult rv = url->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  return WriteResource(subject, property, spec);
}

nsresult amTransferMetaInfo::WriteInt(nsIRDFResource* subject, TransferProperty property,
                                      PRInt32 value) {
  nsCOMPtr<nsIRDFInt> number;
  nsresult rv = mRDF->GetIntLiteral(value, getter_AddRefs(number));
  if (NS_FAILED(rv)) return rv;
  return Write(subject, property, number);
}

nsresult amTransferMetaInfo::WriteDate(nsIRDFResource* subject, TransferProperty property,
                                       PRTime value) {
  nsCOMPtr<nsIRDFDate> date;
  nsresult rv = mRDF->GetDateLiteral(value, getter_AddRefs(date));
  if (NS_FAILED(rv)) return rv;
  return Write(subject, property, date);
}

// Returns false when the property is missing or is not an integer, and then leaves the output
// untouched. Callers can therefore set a default first and ignore the result.
bool amTransferMetaInfo::ReadInt(nsIRDFResource* subject, TransferProperty property,
                                 PRInt32* value) {
  nsCOMPtr<nsIRDFNode> target;
  if (NS_FAILED(GetTarget(subject, mTransfer[property], target))) return false;
  std::int32_t number = 0;
  if (!amReadInt(target, &number)) return false;
  *value = number;
  return true;
}

nsresult amTransferMetaInfo::ReadURL(nsIRDFResource* subject, TransferProperty property,
                                     nsIURL** url) {
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = GetTarget(subject, mTransfer[property], target);
  if (NS_FAILED(rv)) return rv;
  nsCString spec;
  // An empty spec counts as a missing URL, so a successful call always yields a URL object made
  // from a non-empty string.
  if (!amReadResourceURI(target, spec) || spec.empty()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIURL> made = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!made) return NS_ERROR_FAILURE;
  rv = made->SetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  // Hands the reference over to the caller, who must release it.
  made.forget(url);
  return NS_OK;
}

// --- Entries ----------------------------------------------------------------

nsresult amTransferMetaInfo::GetEntry(const nsACString& uri, nsISupports** entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  *entry = nullptr;
  // All three URLs must be readable or the call fails and the entry stays null. The remaining
  // properties are optional: one that is absent or of the wrong kind is skipped and the new record
  // keeps its initial value.
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amTransferInfo> record = new (std::nothrow) amTransferInfo();
  if (!record) return NS_ERROR_OUT_OF_MEMORY;
  record->SetURI(uri);

  // Couples a property with the setter that receives it, so the three URLs share one loop and one
  // failure rule.
  struct URLField {
    TransferProperty mProperty;
    nsresult (amTransferInfo::*mSet)(nsIURL*);
  };
  static constexpr URLField kURLs[] = {{kLocalURL, &amTransferInfo::SetLocalURL},
                                       {kRemoteURL, &amTransferInfo::SetRemoteURL},
                                       {kIconURL, &amTransferInfo::SetIconURL}};
  for (const URLField& field : kURLs) {
    nsCOMPtr<nsIURL> url;
    rv = ReadURL(resource, field.mProperty, getter_AddRefs(url));
    if (NS_FAILED(rv)) return rv;
    (record.get()->*field.mSet)(url);
  }

  nsCOMPtr<nsIRDFNode> target;
  nsCString name;
  if (NS_SUCCEEDED(GetTarget(resource, mTransfer[kMetaInfoName], target)) &&
      amReadResourceURI(target, name)) {
    record->SetMetaInfoName(name);
  }
  nsString fileName;
  if (NS_SUCCEEDED(GetTarget(resource, mTransfer[kFileName], target)) &&
      amReadLiteral(target, fileName)) {
    record->SetFileName(fileName);
  }
  PRInt32 number = 0;
  // The cast undoes the signed storage used by PutEntry. A size of 3,000,000,000 is stored as
  // -1,294,967,296 and becomes 3,000,000,000 again here.
  if (ReadInt(resource, kFileSize, &number)) record->SetFileSize(static_cast<PRUint32>(number));
  if (ReadInt(resource, kTransferred, &number)) {
    record->SetTransferred(static_cast<PRUint32>(number));
  }
  if (ReadInt(resource, kType, &number)) record->SetTransferType(number);
  if (ReadInt(resource, kStatus, &number)) record->SetStatus(number);
  PRTime time = 0;
  if (NS_SUCCEEDED(GetTarget(resource, mTransfer[kStarted], target)) &&
      amReadDate(target, &time)) {
    record->SetStarted(time);
  }
  if (NS_SUCCEEDED(GetTarget(resource, mTransfer[kCompleted], target)) &&
      amReadDate(target, &time)) {
    record->SetCompleted(time);
  }
  *entry = static_cast<amITransferInfo*>(record.forget());
  return NS_OK;
}

nsresult amTransferMetaInfo::GetEntryOfMember(nsIRDFResource* member, nsISupports** entry) {
  // A download is named by its local file, an upload by its remote end;
  // a record without a type by its own resource.
  PRInt32 type = 0;
  // kTransferCount is no property of its own and stands for "no key chosen". It remains when the
  // type is missing and also when it is neither download nor upload; the resource's own URI is
  // then used.
  TransferProperty key = kTransferCount;
  if (ReadInt(member, kType, &type)) {
    if (type == amITransferInfo::TYPE_DOWNLOAD) key = kLocalURL;
    if (type == amITransferInfo::TYPE_UPLOAD) key = kRemoteURL;
  }
  nsCString uri;
  nsresult rv = NS_OK;
  if (key == kTransferCount) {
    rv = member->GetValueUTF8(uri);
    if (NS_FAILED(rv)) return rv;
  } else {
    nsCOMPtr<nsIRDFNode> target;
    rv = GetTarget(member, mTransfer[key], target);
    if (NS_FAILED(rv)) return rv;
    if (!amReadResourceURI(target, uri)) return NS_ERROR_FAILURE;
  }
  // The record is looked up afresh by the URI just found, so what is returned belongs to the
  // resource of that name.
  return GetEntry(uri, entry);
}

// Walks the main list in order and gives each readable member to the callback. Members that cannot
// be read are skipped, and an enumerator that fails midway ends the walk with NS_OK, so success
// does not prove that every member was visited.
nsresult amTransferMetaInfo::ForEachMember(const std::function<void(const Member&)>& visit) {
  if (!mInitialized || !mDataSource || !mContainer) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISimpleEnumerator> elements;
  nsresult rv = mContainer->GetElements(getter_AddRefs(elements));
  if (NS_FAILED(rv)) return rv;
  // One object is refilled for each member. A callback that wants to keep something has to copy it
  // before returning.
  Member member;
  bool more = false;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(elements->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    // Only what GetEntry would read: every one of the three URLs present.
    nsCString urls[3];
    bool readable = true;
    for (TransferProperty property : {kLocalURL, kRemoteURL, kIconURL}) {
      nsCOMPtr<nsIRDFNode> target;
      // The subtraction needs kLocalURL, kRemoteURL and kIconURL to be consecutive and in this
      // order. They land in slots 0, 1 and 2, and the choice of URI below relies on 0 being the
      // local and 1 the remote URL.
      nsCString& spec = urls[property - kLocalURL];
      if (NS_FAILED(GetTarget(resource, mTransfer[property], target)) ||
          !amReadResourceURI(target, spec) || spec.empty()) {
        readable = false;
        break;
      }
    }
    if (!readable) continue;
    // ReadInt leaves its output alone on failure, so without these resets a member lacking a type
    // or status would inherit those of the member before it.
    member.mType = 0;
    member.mStatus = 0;
    ReadInt(resource, kType, &member.mType);
    ReadInt(resource, kStatus, &member.mStatus);
    if (member.mType == amITransferInfo::TYPE_DOWNLOAD) {
      member.mURI = std::move(urls[0]);
    } else if (member.mType == amITransferInfo::TYPE_UPLOAD) {
      member.mURI = std::move(urls[1]);
    } else if (NS_FAILED(resource->GetValueUTF8(member.mURI))) {
      continue;
    }
    visit(member);
  }
  return NS_OK;
}

// Puts a resource not yet listed at the front, but moves one already listed to the end. In a list
// of five, a resource at position 2 goes to 5 and those at 3 to 5 take positions 2 to 4.
nsresult amTransferMetaInfo::PlaceInSequence(nsIRDFContainer* sequence,
                                             nsIRDFResource* resource) {
  std::int32_t index = -1;
  nsresult rv = sequence->IndexOf(resource, &index);
  if (NS_FAILED(rv)) return rv;
  // Container positions start at 1, so anything lower means the resource is not in the list.
  if (index < 1) return sequence->InsertElementAt(resource, 1, true);
  // Taking it out and appending it again would renumber the whole list
  // twice; only those after it need to move.
  std::int32_t count = 0;
  rv = sequence->GetCount(&count);
  if (NS_FAILED(rv)) return rv;
  return sequence->MoveElementAt(index, count);
}

// Removing a resource that is not listed succeeds and changes nothing, so callers need not know
// which lists hold it.
nsresult amTransferMetaInfo::RemoveFrom(nsIRDFContainer* container, nsIRDFResource* resource,
                                        bool* removed) {
  std::int32_t index = -1;
  nsresult rv = container->IndexOf(resource, &index);
  if (NS_FAILED(rv)) return rv;
  // Set before the removal is tried: it tells whether the resource was listed, even if
  // RemoveElementAt then fails.
  if (removed) *removed = index >= 1;
  if (index < 1) return NS_OK;
  return container->RemoveElementAt(index, true, nullptr);
}

// Writes a record under its own URI, adding it or updating what is stored. Empty or zero names,
// URLs, type, status and dates are not written, so an update cannot clear such a value; byte
// counts and the percentage are written even when zero. A failing step returns at once and leaves
// the earlier writes in place.
nsresult amTransferMetaInfo::PutEntry(nsISupports* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(entry);
  if (!record) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIURL> localURL;
  nsCOMPtr<nsIURL> remoteURL;
  nsCOMPtr<nsIURL> iconURL;
  record->GetLocalURL(getter_AddRefs(localURL));
  // The local URL is the one URL that must be present. The getters' results are not checked, since
  // a null pointer afterwards says enough.
  if (!localURL) return NS_ERROR_FAILURE;
  record->GetRemoteURL(getter_AddRefs(remoteURL));
  record->GetIconURL(getter_AddRefs(iconURL));

  nsCString uri;
  nsresult rv = record->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFResource> resource;
  rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;

  rv = WriteURL(resource, kLocalURL, localURL);
  if (NS_FAILED(rv)) return rv;
  if (remoteURL) {
    rv = WriteURL(resource, kRemoteURL, remoteURL);
    if (NS_FAILED(rv)) return rv;
  }
  if (iconURL) {
    rv = WriteURL(resource, kIconURL, iconURL);
    if (NS_FAILED(rv)) return rv;
  }
  nsCString metaInfoName;
  record->GetMetaInfoName(metaInfoName);
  if (!metaInfoName.empty()) {
    rv = WriteResource(resource, kMetaInfoName, metaInfoName);
    if (NS_FAILED(rv)) return rv;
  }
  nsString fileName;
  record->GetFileName(fileName);
  if (!fileName.empty()) {
    nsCOMPtr<nsIRDFLiteral> literal;
    rv = mRDF->GetLiteral(fileName.c_str(), getter_AddRefs(literal));
    if (NS_FAILED(rv)) return rv;
    rv = Write(resource, kFileName, literal);
    if (NS_FAILED(rv)) return rv;
  }
  PRUint32 fileSize = 0;
  PRUint32 transferred = 0;
  record->GetFileSize(&fileSize);
  record->GetTransferred(&transferred);
  // Byte counts are stored as the 32-bit integers of the file format.
  rv = WriteInt(resource, kFileSize, static_cast<PRInt32>(fileSize));
  if (NS_FAILED(rv)) return rv;
  rv = WriteInt(resource, kTransferred, static_cast<PRInt32>(transferred));
  if (NS_FAILED(rv)) return rv;

  PRInt32 type = 0;
  record->GetTransferType(&type);
  // Type 0 means not set. Such an entry is put in neither sequence, only in the main list further
  // down.
  if (type != 0) {
    rv = WriteInt(resource, kType, type);
    if (NS_FAILED(rv)) return rv;
    if (type == amITransferInfo::TYPE_DOWNLOAD) {
      rv = PlaceInSequence(mDownloads, resource);
    } else if (type == amITransferInfo::TYPE_UPLOAD) {
      rv = PlaceInSequence(mUploads, resource);
    } else {
      rv = NS_ERROR_FAILURE;
    }
    if (NS_FAILED(rv)) return rv;
  }
  PRInt32 status = 0;
  record->GetStatus(&status);
  if (status != 0) {
    rv = WriteInt(resource, kStatus, status);
    if (NS_FAILED(rv)) return rv;
  }
  PRTime started = 0;
  PRTime completed = 0;
  record->GetStarted(&started);
  record->GetCompleted(&completed);
  if (started != 0) {
    rv = WriteDate(resource, kStarted, started);
    if (NS_FAILED(rv)) return rv;
  }
  if (completed != 0) {
    rv = WriteDate(resource, kCompleted, completed);
    if (NS_FAILED(rv)) return rv;
  }

  // The entry goes first: moved there when listed already, so that only
  // those before it move down.
  std::int32_t index = -1;
  rv = mContainer->IndexOf(resource, &index);
  if (NS_FAILED(rv)) return rv;
  // Multiplying in 64 bits avoids overflow: 3,000,000,000 of 4,000,000,000 bytes gives
  // 300,000,000,000 before the division and 75 after it. The result is rounded down, and the zero
  // test also prevents a division by zero.
  const PRInt32 percent =
      fileSize != 0 && transferred != 0
          ? static_cast<PRInt32>(static_cast<PRUint64>(transferred) * 100 / fileSize)
          : 0;
  rv = WriteInt(resource, kPercentComplete, percent);
  if (NS_FAILED(rv)) return rv;
  // Done after the property writes, so a new entry enters the main list with its values already in
  // place.
  rv = index >= 1 ? mContainer->MoveElementAt(index, 1)
                  : mContainer->InsertElementAt(resource, 1, true);
  if (NS_FAILED(rv)) return rv;
  return FlushUnlessBatched();
}

// Drops the properties first and then the memberships. RemoveFrom accepts lists that do not hold
// the resource, so the entry's type need not be read, which would be too late by then anyway.
nsresult amTransferMetaInfo::RemoveEntry(const nsACString& uri) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;
  rv = UnassertAll(resource, true);
  if (NS_FAILED(rv)) return rv;
  rv = RemoveFrom(mContainer, resource, nullptr);
  if (NS_FAILED(rv)) return rv;
  if (mUploads) {
    rv = RemoveFrom(mUploads, resource, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  if (mDownloads) {
    rv = RemoveFrom(mDownloads, resource, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return FlushUnlessBatched();
}

// --- Bulk operations --------------------------------------------------------

nsresult amTransferMetaInfo::SourcesWithStatus(PRInt32 status,
                                               nsCOMPtr<nsISimpleEnumerator>& sources) {
  // Searches backwards from the status value to the resources that carry it. The search covers
  // records and not lists, so it can return a resource that is in none of the lists.
  nsCOMPtr<nsIRDFInt> value;
  nsresult rv = mRDF->GetIntLiteral(status, getter_AddRefs(value));
  if (NS_FAILED(rv)) return rv;
  return mDataSource->GetSources(mTransfer[kStatus], value, true, getter_AddRefs(sources));
}

nsresult amTransferMetaInfo::CleanUp() {
  // Checked before any batch is opened, as an early return after that point would leave the
  // batches open. For the same reason the loops below leave with break and not return.
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  mDataSource->beginUpdateBatch();
  // Each removal leaves a gap that every list closes once, at the end: one
  // by one, each would renumber the rest of its list. The store's own batch
  // keeps the entries removed on the way from writing the file with gaps.
  BeginUpdateBatch();
  nsIRDFContainer* const lists[] = {mContainer, mUploads, mDownloads};
  for (nsIRDFContainer* list : lists) list->BeginRemovalBatch();
  nsresult result = NS_OK;
  static constexpr PRInt32 kFinished[] = {amITransferInfo::STATUS_FAILED,
                                          amITransferInfo::STATUS_CANCELED,
                                          amITransferInfo::STATUS_COMPLETE};
  for (PRInt32 status : kFinished) {
    nsCOMPtr<nsISimpleEnumerator> sources;
    result = SourcesWithStatus(status, sources);
    if (NS_FAILED(result)) break;
    bool more = false;
    // The assignment keeps an enumerator failure in result, where the check after the loop sees
    // it. A plain end of the enumeration leaves a success code and goes on to the next status.
    while (NS_SUCCEEDED(result = sources->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      result = sources->GetNext(getter_AddRefs(next));
      if (NS_FAILED(result)) break;
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      if (!resource) continue;
      std::int32_t index = -1;
      // A finished upload is removed with its whole record. One failed removal does not stop the
      // pass, because the result of RemoveEntry is ignored.
      if (NS_SUCCEEDED(mUploads->IndexOf(resource, &index)) && index >= 1) {
        nsCString uri;
        if (NS_SUCCEEDED(resource->GetValueUTF8(uri))) RemoveEntry(uri);
      } else if (NS_SUCCEEDED(mDownloads->IndexOf(resource, &index)) && index >= 1) {
        // The record stays: the user's list no longer shows it, but its
        // parcel still reads its progress.
        mDownloads->RemoveElementAt(index, true, nullptr);
      }
    }
    if (NS_FAILED(result)) break;
  }
  // Each list is closed even after an error, and the first error is the one kept. This must come
  // before EndUpdateBatch, whose flush would otherwise write lists that still have gaps.
  for (nsIRDFContainer* list : lists) {
    nsresult closed = list->EndRemovalBatch();
    if (NS_SUCCEEDED(result)) result = closed;
  }
  // A flush here is one the removals of entries would have made; as theirs,
  // its result is not this pass's.
  EndUpdateBatch();
  mDataSource->endUpdateBatch();
  return result;
}

nsresult amTransferMetaInfo::GetCanCleanUp(bool* canCleanUp) {
  if (!canCleanUp) return NS_ERROR_NULL_POINTER;
  *canCleanUp = false;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  static constexpr PRInt32 kFinished[] = {amITransferInfo::STATUS_COMPLETE,
                                          amITransferInfo::STATUS_FAILED,
                                          amITransferInfo::STATUS_CANCELED};
  // One match is enough, so the search stops at the first status that any resource carries. A null
  // source with a success code means that no resource has that status.
  for (PRInt32 status : kFinished) {
    nsCOMPtr<nsIRDFInt> value;
    nsresult rv = mRDF->GetIntLiteral(status, getter_AddRefs(value));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIRDFResource> source;
    rv = mDataSource->GetSource(mTransfer[kStatus], value, true, getter_AddRefs(source));
    if (NS_FAILED(rv)) return rv;
    if (source) {
      *canCleanUp = true;
      return NS_OK;
    }
  }
  return NS_OK;
}

// --- Live progress ----------------------------------------------------------

nsresult amTransferMetaInfo::CopyLiveProgress(const nsACString& uri) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  // The weak reference yields null once the manager is gone, and the call then fails without
  // writing anything. It fails likewise when the manager has no live transfer for the URI.
  nsCOMPtr<amITransferManager> manager = do_QueryReferent(mManager);
  if (!manager) return NS_ERROR_FAILURE;
  nsCOMPtr<amITransfer> live;
  nsresult rv = manager->GetTransfer(uri, getter_AddRefs(live));
  if (NS_FAILED(rv)) return rv;
  if (!live) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> resource;
  rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;
  // The getters' results are not checked, so these zeros are what a failed getter may leave. A
  // zero count, size or percentage is not written and the stored one stands; the status is written
  // in any case.
  PRInt16 status = 0;
  PRInt64 transferred = 0;
  PRInt64 totalSize = 0;
  PRInt32 percent = 0;
  live->GetStatus(&status);
  live->GetAmountTransferred(&transferred);
  live->GetTotalSize(&totalSize);
  live->GetPercentComplete(&percent);
  rv = WriteInt(resource, kStatus, status);
  if (NS_FAILED(rv)) return rv;
  // Counts are stored as the file format's 32-bit integers.
  if (transferred != 0) {
    rv = WriteInt(resource, kTransferred,
                  static_cast<PRInt32>(static_cast<PRUint32>(transferred)));
    if (NS_FAILED(rv)) return rv;
  }
  if (totalSize != 0) {
    rv = WriteInt(resource, kFileSize, static_cast<PRInt32>(static_cast<PRUint32>(totalSize)));
    if (NS_FAILED(rv)) return rv;
  }
  if (percent != 0) {
    rv = WriteInt(resource, kPercentComplete, percent);
    if (NS_FAILED(rv)) return rv;
  }
  return FlushUnlessBatched();
}

// Refreshes the stored progress of the records marked as downloading, uploading or paused.
// Failures of single copies are ignored, so a record without a live transfer keeps its values and
// the others are still refreshed.
nsresult amTransferMetaInfo::CopyLiveProgressOfAll() {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  static constexpr PRInt32 kMoving[] = {amITransferInfo::STATUS_DOWNLOADING,
                                        amITransferInfo::STATUS_UPLOADING,
                                        amITransferInfo::STATUS_PAUSED};
  for (PRInt32 status : kMoving) {
    nsCOMPtr<nsISimpleEnumerator> sources;
    nsresult rv = SourcesWithStatus(status, sources);
    if (NS_FAILED(rv)) return rv;
    bool more = false;
    while (NS_SUCCEEDED(sources->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      if (NS_FAILED(sources->GetNext(getter_AddRefs(next)))) break;
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      // The copy may change the very status being searched for. A record stored as downloading
      // whose transfer is now paused can turn up again in the paused round, where its current
      // values are simply written once more.
      if (resource && NS_SUCCEEDED(resource->GetValueUTF8(uri))) CopyLiveProgress(uri);
    }
  }
  return NS_OK;
}

// Writes the date first and then copies the live progress, which also does the flush. The result
// is that of the copy: without a live transfer the call fails although the date has been set.
nsresult amTransferMetaInfo::SetDateNow(const nsACString& uri, TransferProperty property) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;
  rv = WriteDate(resource, property, NS_Now());
  if (NS_FAILED(rv)) return rv;
  return CopyLiveProgress(uri);
}

nsresult amTransferMetaInfo::SetStartedNow(const nsACString& uri) {
  return SetDateNow(uri, kStarted);
}

nsresult amTransferMetaInfo::SetCompletedNow(const nsACString& uri) {
  return SetDateNow(uri, kCompleted);
}

nsresult amTransferMetaInfo::SetPauseStatus(const nsACString& uri, PRInt32 type, bool paused) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  PRInt32 status = amITransferInfo::STATUS_PAUSED;
  // Pausing needs no type, but resuming does, because the status to return to depends on the
  // direction. An unknown type fails before anything is written.
  if (!paused) {
    if (type == amITransferInfo::TYPE_DOWNLOAD) {
      status = amITransferInfo::STATUS_DOWNLOADING;
    } else if (type == amITransferInfo::TYPE_UPLOAD) {
      status = amITransferInfo::STATUS_UPLOADING;
    } else {
      return NS_ERROR_FAILURE;
    }
  }
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv = GetResource(uri, resource);
  if (NS_FAILED(rv)) return rv;
  // Only the status is written, and FlushUnlessBatched is not called here, unlike in
  // CopyLiveProgress.
  return WriteInt(resource, kStatus, status);
}

nsresult amTransferMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amTransferMetaInfo>(outer, iid, result);
}
