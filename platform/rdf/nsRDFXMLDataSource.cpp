/*
 * Keeps an RDF graph in memory and ties it to one local file of RDF/XML, named by a "file" URL.
 * Init fixes the URL and path without reading; Refresh parses the file into a separate graph and
 * swaps it in whole; Flush and FlushTo both write through WriteTo. Three pieces of state link
 * reading to writing: whether a load succeeded, how the last one failed, and whether the graph has
 * changed since. Together they keep a store whose contents were not read from being overwritten.
 * Prefix lists are immutable and shared across the process, so a change replaces the list rather
 * than editing it.
 */
#include "platform/rdf/nsRDFXMLDataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/internal/nsRDFXMLWriter.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// Read and write for the owner only.
constexpr std::uint32_t kNewFileMode = 0600;

nsresult ErrnoResult(int error) {
  switch (error) {
    case ENOENT: return NS_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return NS_ERROR_FILE_ACCESS_DENIED;
    case EISDIR: return NS_ERROR_FILE_IS_DIRECTORY;
    case ENOSPC: return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case ENAMETOOLONG: return NS_ERROR_FILE_NAME_TOO_LONG;
    case ENOMEM: return NS_ERROR_OUT_OF_MEMORY;
    default: return NS_ERROR_FAILURE;
  }
}

// The local path of a "file" URL.
nsresult PathOfFileURL(const char* uri, std::string* path) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  nsCString scheme;
  nsresult rv = NS_ExtractURLScheme(uri, scheme);
  if (NS_FAILED(rv)) return rv;
  if (scheme != "file") return NS_ERROR_UNKNOWN_PROTOCOL;
  nsCOMPtr<nsIFile> file;
  rv = NS_GetFileFromURLSpec(nsCString(uri), getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return file->GetNativePath(*path);
}

// The whole file; *missing is set (and NS_OK returned) when it does not exist.
nsresult ReadWholeFile(const std::string& path, std::string* bytes, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no failure: Refresh goes on with an empty graph and counts the store as
    // loaded.
    if (errno == ENOENT) {
      *missing = true;
      return NS_OK;
    }
    return ErrnoResult(errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return ErrnoResult(error);
  }
  // Opening a directory read-only succeeds, so it has to be told apart here, before the first
  // read.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return NS_ERROR_FILE_IS_DIRECTORY;
  }
  bytes->clear();
  try {
    // Only a size hint. The loop reads until read returns 0, so a file that grows or shrinks
    // meanwhile is still taken to its real end.
    bytes->reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        return ErrnoResult(error);
      }
      if (got == 0) break;
      bytes->append(buffer, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  ::close(fd);
  return NS_OK;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Tests the first byte more strictly than the rest: "a1" passes, "1a" does not. Bytes from 0x80 up
// are accepted without decoding, which lets UTF-8 letters through. A colon is refused, since it
// separates prefix from local name.
bool IsXMLName(std::string_view name) {
  if (name.empty()) return false;
  auto start = [](unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch >= 0x80;
  };
  if (!start(static_cast<unsigned char>(name[0]))) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!start(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// One list per distinct content, shared by every store that declares those
// prefixes: stores of one kind declare the same few, and the program keeps
// one store per parcel, each list some 500 bytes. std::bad_alloc when memory
// runs out.
std::shared_ptr<const nsRDFNamespaceList> SharedNamespaces(nsRDFNamespaceList&& list) {
  struct Registry {
    std::mutex mMutex;  // guards the rest; stores may be read on any thread
    std::unordered_map<std::string, std::weak_ptr<const nsRDFNamespaceList>> mLists;  // content -> list
    std::size_t mSweepAt = 64;  // size that drops the lists no store holds any more
  };
  // Never destroyed: stores may go during static destruction.
  static Registry* registry = new Registry();
  // The NUL after each string keeps the boundaries in the key: without it the pairs "ab","c" and
  // "a","bc" would both give "abc". Order counts too, so the same prefixes in another order make
  // another list.
  std::string key;
  for (const auto& [prefix, uri] : list) {
    key.append(prefix).push_back('\0');
    key.append(uri).push_back('\0');
  }
  std::lock_guard<std::mutex> lock(registry->mMutex);
  std::weak_ptr<const nsRDFNamespaceList>& slot = registry->mLists[key];
  // Null both for a slot just created and for one whose list has died; either way the slot is
  // filled again below.
  if (std::shared_ptr<const nsRDFNamespaceList> shared = slot.lock()) return shared;
  auto made = std::make_shared<const nsRDFNamespaceList>(std::move(list));
  slot = made;
  // Runs after the slot is set and while `made` holds the list, so the new entry survives the
  // sweep. Doubling spaces sweeps out: with 50 lists left the next comes at 100 entries, with 10
  // left at 64.
  if (registry->mLists.size() >= registry->mSweepAt) {
    std::erase_if(registry->mLists, [](const auto& item) { return item.second.expired(); });
    registry->mSweepAt = std::max<std::size_t>(64, 2 * registry->mLists.size());
  }
  return made;
}

}  // namespace

// Starts with the shared empty list, so that mNamespaces can be dereferenced without a null check.
nsRDFXMLDataSource::nsRDFXMLDataSource() : mNamespaces(SharedNamespaces({})) {}

nsresult nsRDFXMLDataSource::QueryInterface(const nsIID& iid, void** result) {
  return NS_TableQueryInterface<nsRDFXMLDataSource, nsIRDFDataSource, nsIRDFRemoteDataSource,
                                nsIRDFXMLSink, nsISupportsWeakReference, nsRDFGraphAccess>(
      this, iid, result);
}

nsresult nsRDFXMLDataSource::GetURI(char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = nullptr;
  if (mURI.empty()) return NS_OK;
  *uri = NS_strdup(mURI);
  return *uri ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFXMLDataSource::GetLoaded(bool* loaded) {
  if (!loaded) return NS_ERROR_NULL_POINTER;
  *loaded = mLoaded;
  return NS_OK;
}

// Works once: a non-empty mURI marks the store as initialized. It is set only after the path is
// resolved, so a failed call can be repeated.
nsresult nsRDFXMLDataSource::Init(const char* uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  if (!mURI.empty()) return NS_ERROR_ALREADY_INITIALIZED;
  std::string path;
  nsresult rv = PathOfFileURL(uri, &path);
  if (NS_FAILED(rv)) return rv;
  mURI = uri;
  mPath = std::move(path);
  return NS_OK;
}

// The file is read before returning, whatever the argument says. Success discards unsaved changes
// along with the old graph. A failed read or parse keeps the old statements, but the recorded
// error makes Flush and FlushTo refuse until a later Refresh succeeds.
nsresult nsRDFXMLDataSource::Refresh(bool /*blocking*/) {
  if (mURI.empty()) return NS_ERROR_NOT_INITIALIZED;
  std::string bytes;
  bool missing = false;
  nsresult rv = ReadWholeFile(mPath, &bytes, &missing);
  nsRDFGraph fresh;
  nsRDFNamespaceList namespaces;
  try {
    // Parsing extends a copy, as the current list is const and other stores may hold it.
    namespaces = *mNamespaces;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  std::string reason;
  if (NS_SUCCEEDED(rv) && !missing) {
    rv = RDF_ParseRDFXML(bytes, mURI, &fresh, &namespaces, &reason);
  } else if (NS_FAILED(rv)) {
    reason = NS_ErrorName(rv);
  }
  if (NS_FAILED(rv)) {
    std::fprintf(stderr, "dovrane: cannot read the RDF store %s: %s; the file is left as it is\n",
                 mPath.c_str(), reason.c_str());
    mLoadFailure = rv;
    mLoaded = false;
    return rv;
  }

  std::shared_ptr<const nsRDFNamespaceList> shared;
  try {
    shared = SharedNamespaces(std::move(namespaces));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Observers hear of the swap only as a batch, not statement by statement; going from empty to
  // empty is silent. The state is complete before the batch ends, so an observer calling back then
  // sees the new graph, and a change it makes is not lost by a later reset of mModified.
  bool tell = mGraph.StatementCount() != 0 || fresh.StatementCount() != 0;
  if (tell) beginUpdateBatch();
  mGraph.swap(fresh);
  mNamespaces = std::move(shared);
  mLoaded = true;
  mLoadFailure = NS_OK;
  mModified = false;
  if (tell) endUpdateBatch();
  return NS_OK;  // `fresh` now holds the old statements and drops them
}

nsresult nsRDFXMLDataSource::Flush() {
  if (mURI.empty()) return NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(mLoadFailure)) return mLoadFailure;
  bool exists = FileExists(mPath);
  // The file holds contents never read here, which a write would destroy. When no file exists, the
  // store is written even if never loaded or modified.
  if (!mLoaded && exists) return NS_ERROR_NOT_AVAILABLE;
  if (!mModified && exists) return NS_OK;
  nsresult rv = WriteTo(mPath);
  if (NS_SUCCEEDED(rv)) mModified = false;
  return rv;
}

nsresult nsRDFXMLDataSource::FlushTo(const char* uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  if (NS_FAILED(mLoadFailure)) return mLoadFailure;
  std::string path;
  nsresult rv = PathOfFileURL(uri, &path);
  if (NS_FAILED(rv)) return rv;
  // Guards only the store's own file; a store not yet loaded may still be written elsewhere.
  if (!mLoaded && !mURI.empty() && path == mPath && FileExists(mPath)) {
    return NS_ERROR_NOT_AVAILABLE;
  }
  rv = WriteTo(path);
  // A copy written elsewhere leaves the changes still owed to the store's own file.
  if (NS_SUCCEEDED(rv) && path == mPath) mModified = false;
  return rv;
}

// The document is built completely in memory first, so a graph that cannot be serialized leaves
// the file untouched.
nsresult nsRDFXMLDataSource::WriteTo(const std::string& path) {
  std::string document;
  std::string reason;
  nsresult rv;
  try {
    rv = RDF_WriteRDFXML(mGraph, *mNamespaces, &document, &reason);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (NS_FAILED(rv)) {
    std::fprintf(stderr, "dovrane: cannot write the RDF store %s: %s\n", path.c_str(),
                 reason.c_str());
    return rv;
  }
  // An existing store keeps its mode; the writer sees to that.
  return NS_WriteFileAtomically(path, document, kNewFileMode);
}

nsresult nsRDFXMLDataSource::AddNameSpace(const char* prefix, const nsAString& uri) {
  if (!prefix) return NS_ERROR_NULL_POINTER;
  std::string_view name(prefix);
  // Setting bit 0x20 lowers ASCII letters ('X' 0x58 becomes 'x' 0x78), so "XML" and "Xmlfoo" are
  // refused as well. "RDF" is matched exactly; "rdf" passes.
  bool reserved = name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
                  (name[2] | 0x20) == 'l';
  if (!IsXMLName(name) || reserved || name == "RDF" || uri.empty()) return NS_ERROR_INVALID_ARG;
  try {
    std::string ns = NS_ConvertUTF16toUTF8(uri);
    // Edits a copy, then swaps the pointer, leaving other holders of the old list unaffected. A
    // known prefix keeps its place and only gets the new URI.
    nsRDFNamespaceList changed = *mNamespaces;
    auto known = std::find_if(changed.begin(), changed.end(),
                              [name](const auto& entry) { return entry.first == name; });
    if (known != changed.end()) {
      if (known->second == ns) return NS_OK;
      known->second = std::move(ns);
    } else {
      // Declared prefixes win over those a file brought along.
      changed.insert(changed.begin(), {std::string(name), std::move(ns)});
    }
    mNamespaces = SharedNamespaces(std::move(changed));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult nsRDFXMLDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // This reference keeps the object alive through QueryInterface; if the interface is not
  // supported, it is the last one and frees the object.
  nsCOMPtr<nsRDFXMLDataSource> dataSource = new (std::nothrow) nsRDFXMLDataSource();
  if (!dataSource) return NS_ERROR_OUT_OF_MEMORY;
  return dataSource->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sXMLDataSourceRegistration{
    "nsRDFXMLDataSource", NS_RDF_XMLDATASOURCE_CID, NS_RDF_XMLDATASOURCE_CONTRACTID,
    nsRDFXMLDataSourceConstructor};
