#include "appcore/metainf/amDataSourceWrapper.h"

#include "platform/xpcom/nsISupportsWeakReference.h"

// The remote interface is listed unconditionally, so a successful query for it on the wrapper does
// not prove that the inner data source is remote. A caller learns that from the status of the
// remote calls.
NS_IMPL_ISUPPORTS(amDataSourceWrapper, nsIRDFDataSource, nsIRDFRemoteDataSource,
                  nsISupportsWeakReference)

amDataSourceWrapper::~amDataSourceWrapper() {
  // Releasing the owner and the inner data source below may run outside code.
  // Cleared first: the registry's entry for this wrapper is then dead, which
  // the inner data source may take over without replacing a live one.
  ClearWeakReferences();
  // Only one the registry holds weakly: a strong entry would keep the store
  // alive for as long as the service lives.
  nsCOMPtr<nsISupportsWeakReference> weak = do_QueryInterface(mInner);
  if (mRegistry && weak) mRegistry->RegisterDataSource(mInner, false);
}

// Every data-source operation is the inner one's, with the same arguments.
#define AM_FORWARD(call)                             \
  do {                                               \
    if (!mInner) return NS_ERROR_NOT_INITIALIZED;    \
    return mInner->call;                             \
  } while (false)

nsresult amDataSourceWrapper::GetURI(char** uri) { AM_FORWARD(GetURI(uri)); }

nsresult amDataSourceWrapper::GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                                        nsIRDFResource** source) {
  // The macro contains the return, so nothing placed after it would run. The commas sit inside the
  // call's own parentheses, so the preprocessor still sees one argument. With no inner data
  // source, `source` is left unwritten.
  AM_FORWARD(GetSource(property, target, truth, source));
}

nsresult amDataSourceWrapper::GetSources(nsIRDFResource* property, nsIRDFNode* target,
                                         bool truth, nsISimpleEnumerator** sources) {
  AM_FORWARD(GetSources(property, target, truth, sources));
}

nsresult amDataSourceWrapper::GetTarget(nsIRDFResource* source, nsIRDFResource* property,
                                        bool truth, nsIRDFNode** target) {
  // The inner status passes through as it is, including success codes other than NS_OK such as
  // NS_RDF_NO_VALUE, so NS_SUCCEEDED alone does not prove that a target was found.
  AM_FORWARD(GetTarget(source, property, truth, target));
}

nsresult amDataSourceWrapper::GetTargets(nsIRDFResource* source, nsIRDFResource* property,
                                         bool truth, nsISimpleEnumerator** targets) {
  AM_FORWARD(GetTargets(source, property, truth, targets));
}

nsresult amDataSourceWrapper::Assert(nsIRDFResource* source, nsIRDFResource* property,
                                     nsIRDFNode* target, bool truth) {
  AM_FORWARD(Assert(source, property, target, truth));
}

nsresult amDataSourceWrapper::Unassert(nsIRDFResource* source, nsIRDFResource* property,
                                       nsIRDFNode* target) {
  AM_FORWARD(Unassert(source, property, target));
}

nsresult amDataSourceWrapper::Change(nsIRDFResource* source, nsIRDFResource* property,
                                     nsIRDFNode* oldTarget, nsIRDFNode* newTarget) {
  // Passed on as one operation, not split into Unassert and Assert, so the inner data source
  // decides how the replacement is carried out and announced.
  AM_FORWARD(Change(source, property, oldTarget, newTarget));
}

nsresult amDataSourceWrapper::Move(nsIRDFResource* oldSource, nsIRDFResource* newSource,
                                   nsIRDFResource* property, nsIRDFNode* target) {
  AM_FORWARD(Move(oldSource, newSource, property, target));
}

nsresult amDataSourceWrapper::HasAssertion(nsIRDFResource* source, nsIRDFResource* property,
                                           nsIRDFNode* target, bool truth, bool* result) {
  AM_FORWARD(HasAssertion(source, property, target, truth, result));
}

// The wrapper keeps no observer list. Removal goes to whatever `mInner` is at that time, so it
// must still be the object the observer was added to.
nsresult amDataSourceWrapper::AddObserver(nsIRDFObserver* observer) {
  AM_FORWARD(AddObserver(observer));
}

nsresult amDataSourceWrapper::RemoveObserver(nsIRDFObserver* observer) {
  AM_FORWARD(RemoveObserver(observer));
}

nsresult amDataSourceWrapper::ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) {
  AM_FORWARD(ArcLabelsIn(node, labels));
}

nsresult amDataSourceWrapper::ArcLabelsOut(nsIRDFResource* source,
                                           nsISimpleEnumerator** labels) {
  AM_FORWARD(ArcLabelsOut(source, labels));
}

nsresult amDataSourceWrapper::GetAllResources(nsISimpleEnumerator** resources) {
  AM_FORWARD(GetAllResources(resources));
}

nsresult amDataSourceWrapper::GetAllCmds(nsIRDFResource* source,
                                         nsISimpleEnumerator** commands) {
  AM_FORWARD(GetAllCmds(source, commands));
}

nsresult amDataSourceWrapper::IsCommandEnabled(nsISupportsArray* sources,
                                               nsIRDFResource* command,
                                               nsISupportsArray* arguments, bool* result) {
  AM_FORWARD(IsCommandEnabled(sources, command, arguments, result));
}

nsresult amDataSourceWrapper::DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                                        nsISupportsArray* arguments) {
  AM_FORWARD(DoCommand(sources, command, arguments));
}

nsresult amDataSourceWrapper::hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) {
  AM_FORWARD(hasArcIn(node, arc, result));
}

nsresult amDataSourceWrapper::hasArcOut(nsIRDFResource* source, nsIRDFResource* arc,
                                        bool* result) {
  AM_FORWARD(hasArcOut(source, arc, result));
}

// No batch depth is counted here; a begin and its matching end must reach the same inner data
// source.
nsresult amDataSourceWrapper::beginUpdateBatch() { AM_FORWARD(beginUpdateBatch()); }

nsresult amDataSourceWrapper::endUpdateBatch() { AM_FORWARD(endUpdateBatch()); }

#undef AM_FORWARD

// Null both when nothing is bound and when the inner object lacks the remote interface. The
// returned pointer owns a reference, which keeps that object alive through the caller's use of it.
nsCOMPtr<nsIRDFRemoteDataSource> amDataSourceWrapper::Remote() const {
  nsCOMPtr<nsIRDFRemoteDataSource> remote;
  if (mInner) remote = do_QueryInterface(mInner);
  return remote;
}

nsresult amDataSourceWrapper::GetLoaded(bool* loaded) {
  if (!loaded) return NS_ERROR_NULL_POINTER;
  // Whatever the inner data source is, its statements are all there: an
  // in-memory one never loads, a file one was read before it was bound.
  *loaded = true;
  return NS_OK;
}

// Both null cases of Remote() give NS_ERROR_FAILURE, so unlike the forwarded operations this does
// not tell an unbound wrapper from a non-remote inner object. It initialises the inner object and
// does not bind one.
nsresult amDataSourceWrapper::Init(const char* uri) {
  nsCOMPtr<nsIRDFRemoteDataSource> remote = Remote();
  return remote ? remote->Init(uri) : NS_ERROR_FAILURE;
}

nsresult amDataSourceWrapper::Refresh(bool blocking) {
  nsCOMPtr<nsIRDFRemoteDataSource> remote = Remote();
  return remote ? remote->Refresh(blocking) : NS_ERROR_FAILURE;
}

// With an inner data source that is not remote this reports failure rather than pretending that
// something was saved.
nsresult amDataSourceWrapper::Flush() {
  nsCOMPtr<nsIRDFRemoteDataSource> remote = Remote();
  return remote ? remote->Flush() : NS_ERROR_FAILURE;
}

nsresult amDataSourceWrapper::FlushTo(const char* uri) {
  nsCOMPtr<nsIRDFRemoteDataSource> remote = Remote();
  return remote ? remote->FlushTo(uri) : NS_ERROR_FAILURE;
}
