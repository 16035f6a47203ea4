/*
 * Opens and creates RDF stores of meta information and wraps each in an object of the class
 * registered for its vocabulary. For an existing file the statements are loaded first and the
 * vocabulary is told from them; for a new store the caller names the vocabulary, and a header is
 * written by which a later open can recognise it. Both ways then find or make the sequence of
 * members and bind a fresh object to the data source and that sequence. The methods here keep
 * nothing between calls, so opening one file twice gives two separate objects.
 */
#include "siblings/metainfo/amMetaInfoService.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoListener.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/rdf/nsIRDFXMLSink.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// In this category an entry's name is a vocabulary URI and its value is the contract ID of the
// class that presents it.
constexpr char kMetaInfoCategory[] = "urn:category:metainf:rdf";
constexpr char kCategoryManagerContractID[] = "@mozilla.org/categorymanager;1";
// The common vocabulary's properties share this namespace; the classes
// declare their own prefixes when they bind.
constexpr char kCommonPrefix[] = "metainf";
// The u prefix on the first piece makes the whole joined literal UTF-16, as AddNameSpace is given
// it.
constexpr char16_t kCommonNamespace[] = u"" AM_VOCABULARY_URI("/metainf/rdf#");

// Both members are set whenever GetRdfServices succeeds, so the helpers use them without checking.
struct RdfServices {
  nsCOMPtr<nsIRDFService> mRDF;                // nodes
  nsCOMPtr<nsIRDFContainerUtils> mContainers;  // making the members' sequence
};

nsresult GetRdfServices(RdfServices& services) {
  nsresult rv = NS_OK;
  services.mRDF = do_GetService(NS_RDF_SERVICE_CONTRACTID, &rv);
  // A null service may come with a success code. This pattern, repeated below, makes sure that a
  // missing object never leaves as success.
  if (!services.mRDF) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  services.mContainers = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID, &rv);
  if (!services.mContainers) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  return NS_OK;
}

nsresult GetResource(nsIRDFService* rdf, std::string_view uri, nsIRDFResource** resource) {
  return rdf->GetResource(nsCString(uri), resource);
}

// The vocabularies some class presents, in category order.
std::vector<std::string> KnownVocabularies() {
  std::vector<std::string> vocabularies;
  // Without a category manager or category the list is simply empty, and TellVocabulary then
  // recognises no store.
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID);
  if (!categories) return vocabularies;
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(categories->EnumerateCategory(kMetaInfoCategory, getter_AddRefs(entries))) ||
      !entries) {
    return vocabularies;
  }
  bool more = false;
  // An enumerator that fails part way ends the loop like a normal end, and the names found so far
  // are kept.
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    nsCString text;
    // Empty names must stay out: TellVocabulary compares the names with a descriptor that is empty
    // when the store has none, and VocabularyOfProperties uses an empty result for "not found".
    if (name && NS_SUCCEEDED(name->GetData(text)) && !text.empty()) {
      vocabularies.push_back(text);
    }
  }
  return vocabularies;
}

// The contract ID of the class the category names for the vocabulary.
nsresult ClassOfVocabulary(const std::string& vocabulary, std::string& contractID) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (!categories) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  // The category manager hands over an allocated string, so it is copied into `contractID` and
  // freed here.
  char* value = nullptr;
  rv = categories->GetCategoryEntry(kMetaInfoCategory, vocabulary.c_str(), &value);
  if (NS_FAILED(rv) || !value || !*value) {
    NS_Free(value);
    // Whatever the manager's own code was, the caller learns just that no class is registered; an
    // entry with an empty value counts as none.
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  contractID = value;
  NS_Free(value);
  return NS_OK;
}

// The UTF-8 text of a literal node; false for any other node.
bool LiteralText(nsIRDFNode* node, std::string& text) {
  // `text` is left alone when the result is false, so a caller can preset what it should hold in
  // that case. The pointer from GetValueConst belongs to the literal and is converted while the
  // literal is held.
  nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(node);
  const char16_t* value = nullptr;
  if (!literal || NS_FAILED(literal->GetValueConst(&value)) || !value) return false;
  text = NS_ConvertUTF16toUTF8(value);
  return true;
}

// substr() stops at the end of the text, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Which known vocabulary has a property in the data source, if any.
std::string VocabularyOfProperties(nsIRDFDataSource* dataSource,
                                   const std::vector<std::string>& known) {
  // Goes through the subjects and, for each, the properties leading out of it, and stops at the
  // first property that belongs to a known vocabulary. In a store that mixes vocabularies the data
  // source's order therefore decides; the order of `known` matters only when several entries match
  // the same property.
  nsCOMPtr<nsISimpleEnumerator> sources;
  if (NS_FAILED(dataSource->GetAllResources(getter_AddRefs(sources))) || !sources) return {};
  bool more = false;
  while (NS_SUCCEEDED(sources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(sources->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsIRDFResource> source = do_QueryInterface(element);
    nsCOMPtr<nsISimpleEnumerator> labels;
    // A subject that cannot be examined is passed over instead of ending the search.
    if (!source || NS_FAILED(dataSource->ArcLabelsOut(source, getter_AddRefs(labels))) ||
        !labels) {
      continue;
    }
    bool moreLabels = false;
    while (NS_SUCCEEDED(labels->HasMoreElements(&moreLabels)) && moreLabels) {
      nsCOMPtr<nsISupports> labelElement;
      if (NS_FAILED(labels->GetNext(getter_AddRefs(labelElement)))) break;
      nsCOMPtr<nsIRDFResource> label = do_QueryInterface(labelElement);
      const char* uri = nullptr;
      if (!label || NS_FAILED(label->GetValueConst(&uri)) || !uri) continue;
      for (const std::string& vocabulary : known) {
        // The added "#" marks the end of the vocabulary's name: with "x/doc" known, "x/doc#title"
        // matches but "x/docs#title" does not.
        if (StartsWith(uri, vocabulary + "#")) return vocabulary;
      }
    }
  }
  return {};
}

// Tells the vocabulary of a store read from a file: the header's descriptor
// when it names a known vocabulary, else the first known vocabulary whose
// properties the statements use.
//   NS_ERROR_FACTORY_NOT_REGISTERED  the descriptor names a vocabulary no class presents
//   NS_ERROR_FILE_CORRUPTED          nothing tells what the store is
nsresult TellVocabulary(nsIRDFDataSource* dataSource, nsIRDFService* rdf,
                        std::string& vocabulary) {
  nsCOMPtr<nsIRDFResource> header;
  nsCOMPtr<nsIRDFResource> descriptorProperty;
  nsresult rv = GetResource(rdf, AM_METAINF_HEADER_URI, getter_AddRefs(header));
  if (NS_FAILED(rv)) return rv;
  rv = GetResource(rdf, AM_METAINF_DESCRIPTOR_URI, getter_AddRefs(descriptorProperty));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFNode> node;
  std::string descriptor;
  // The call can succeed without finding a value, hence the test of `node`. A missing header is no
  // error here; the descriptor stays empty and the properties decide.
  if (NS_SUCCEEDED(dataSource->GetTarget(header, descriptorProperty, true, getter_AddRefs(node))) &&
      node) {
    LiteralText(node, descriptor);
  }
  const std::vector<std::string> known = KnownVocabularies();
  for (const std::string& candidate : known) {
    // The whole text must agree, a version query included, so a descriptor that differs only in
    // its version is not matched here.
    if (candidate == descriptor) {
      vocabulary = candidate;
      return NS_OK;
    }
  }
  // Also reached when the descriptor names something unknown, so a store whose properties are
  // known can still be opened despite its header.
  vocabulary = VocabularyOfProperties(dataSource, known);
  if (!vocabulary.empty()) return NS_OK;
  // A descriptor that looks like a web URI is taken as the name of a vocabulary that has no class,
  // and is passed back in `vocabulary`. Any other text, or none, says nothing about what the file
  // is.
  if (StartsWith(descriptor, "http://") || StartsWith(descriptor, "https://")) {
    vocabulary = descriptor;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return NS_ERROR_FILE_CORRUPTED;
}

// The number after "version=" in the vocabulary's query, or "1".
std::string VersionOfVocabulary(std::string_view vocabulary) {
  // Takes the query field by field. For "x?lang=en&version=2#name" the rest is first
  // "lang=en&version=2#name"; the field "lang=en" does not fit, the next one, "version=2", ends at
  // the "#" and gives "2". The value is returned as written, without a check that it is a number.
  const std::size_t query = vocabulary.find('?');
  if (query != std::string_view::npos) {
    std::string_view rest = vocabulary.substr(query + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find_first_of("&#");
      std::string_view field = rest.substr(0, end);
      // "version=" is 8 characters long. A field with nothing after it is passed over, so
      // "x?version=" gives "1".
      if (StartsWith(field, "version=") && field.size() > 8) return std::string(field.substr(8));
      // A "#" starts the fragment, which is no longer part of the query.
      if (end == std::string_view::npos || rest[end] == '#') break;
      rest = rest.substr(end + 1);
    }
  }
  return "1";
}

// Adds one statement with a text value; the UTF-8 input is converted because RDF literals are
// UTF-16.
nsresult AssertLiteral(nsIRDFDataSource* dataSource, nsIRDFService* rdf, nsIRDFResource* subject,
                       const char* property, std::string_view utf8) {
  nsCOMPtr<nsIRDFResource> arc;
  nsresult rv = GetResource(rdf, property, getter_AddRefs(arc));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFLiteral> literal;
  const nsString wide = NS_ConvertUTF8toUTF16(utf8);
  rv = rdf->GetLiteral(wide.c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  rv = dataSource->Assert(subject, arc, literal, true);
  // Assert may return a success code other than NS_OK; callers get plain NS_OK for each of them.
  return NS_FAILED(rv) ? rv : NS_OK;
}

// Writes the header of a new store. `location` and an empty `name` are left
// out when not given.
nsresult WriteHeader(nsIRDFDataSource* dataSource, nsIRDFService* rdf,
                     const std::string& vocabulary, nsIURI* location, std::string_view name) {
  // A failure part way leaves the earlier statements in the data source, so a caller must give the
  // store up on error, as both callers here do.
  nsCOMPtr<nsIRDFResource> header;
  nsresult rv = GetResource(rdf, AM_METAINF_HEADER_URI, getter_AddRefs(header));
  if (NS_FAILED(rv)) return rv;
  // TellVocabulary looks for this statement when the file is opened again. Without it a store that
  // has no properties of its vocabulary yet could not be recognised.
  rv = AssertLiteral(dataSource, rdf, header, AM_METAINF_DESCRIPTOR_URI, vocabulary);
  if (NS_FAILED(rv)) return rv;
  rv = AssertLiteral(dataSource, rdf, header, AM_METAINF_VERSION_URI,
                     VersionOfVocabulary(vocabulary));
  if (NS_FAILED(rv)) return rv;
  // The location is stored as a resource node, unlike the name and version, which are literals. A
  // location with an empty spec is refused, as it would give a node without a URI.
  if (location) {
    nsCString spec;
    rv = location->GetSpec(spec);
    if (NS_FAILED(rv)) return rv;
    if (spec.empty()) return NS_ERROR_INVALID_ARG;
    nsCOMPtr<nsIRDFResource> arc;
    nsCOMPtr<nsIRDFResource> target;
    rv = GetResource(rdf, AM_METAINF_LOCATION_URI, getter_AddRefs(arc));
    if (NS_FAILED(rv)) return rv;
    rv = GetResource(rdf, spec, getter_AddRefs(target));
    if (NS_FAILED(rv)) return rv;
    rv = dataSource->Assert(header, arc, target, true);
    if (NS_FAILED(rv)) return rv;
  }
  if (!name.empty()) {
    rv = AssertLiteral(dataSource, rdf, header, AM_METAINF_NAME_URI, name);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIRDFResource> createdArc;
  nsCOMPtr<nsIRDFDate> created;
  rv = GetResource(rdf, AM_METAINF_CREATED_URI, getter_AddRefs(createdArc));
  if (NS_FAILED(rv)) return rv;
  // Stored as a date node instead of text, so readers need not parse it.
  rv = rdf->GetDateLiteral(NS_Now(), getter_AddRefs(created));
  if (NS_FAILED(rv)) return rv;
  rv = dataSource->Assert(header, createdArc, created, true);
  return NS_FAILED(rv) ? rv : NS_OK;
}

// The members' sequence of the store, made when the store has none yet.
nsresult ResourcesContainer(nsIRDFDataSource* dataSource, const RdfServices& services,
                            nsIRDFContainer** container) {
  nsCOMPtr<nsIRDFResource> resource;
  nsresult rv =
      GetResource(services.mRDF, AM_METAINF_RESOURCES_CONTAINER_URI, getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  bool isContainer = false;
  rv = services.mContainers->IsContainer(dataSource, resource, &isContainer);
  if (NS_FAILED(rv)) return rv;
  // MakeSeq adds statements to the data source. Opening a store that lacks the sequence therefore
  // changes it in memory, though nothing in this function writes it to disk.
  if (!isContainer) return services.mContainers->MakeSeq(dataSource, resource, container);
  // The sequence exists already, so a container object is attached to it and its members stay as
  // they are.
  nsCOMPtr<nsIRDFContainer> view = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID, &rv);
  if (!view) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = view->Init(dataSource, resource);
  if (NS_FAILED(rv)) return rv;
  view.forget(container);
  return NS_OK;
}

// A new object of the vocabulary's class, bound to the store.
nsresult BindNewMetaInfo(const std::string& contractID, nsIRDFDataSource* dataSource,
                         nsIRDFContainer* container, amIMetaInfo** metaInfo) {
  // The caller receives the object only after Bind has succeeded, so it never holds one without a
  // store.
  nsresult rv = NS_OK;
  nsCOMPtr<amIMetaInfo> object = do_CreateInstance(contractID.c_str(), &rv);
  if (!object) return NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED;
  // A registered class has to offer two interfaces: amIMetaInfo for its users and
  // amIMetaInfoStorage, through which this service gives it the store.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(object, &rv);
  if (!storage) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
  rv = storage->Bind(dataSource, container);
  if (NS_FAILED(rv)) return rv;
  object.forget(metaInfo);
  return NS_OK;
}

// A new RDF/XML data source named after the file; nothing read yet.
nsresult NewFileDataSource(nsIFile* file, nsIRDFDataSource** dataSource,
                           nsIRDFRemoteDataSource** remote) {
  // Both results are interfaces of one object: `dataSource` for its statements, `remote` for
  // loading and writing the file. They are set together at the end, so on failure neither is.
  nsCString spec;
  nsresult rv = NS_GetURLSpecFromFile(file, spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFDataSource> created = do_CreateInstance(NS_RDF_XMLDATASOURCE_CONTRACTID, &rv);
  if (!created) return NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED;
  nsCOMPtr<nsIRDFRemoteDataSource> asRemote = do_QueryInterface(created, &rv);
  if (!asRemote) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
  // Init only ties the data source to the URL. The caller must call Refresh before it uses the
  // statements or writes the file.
  rv = asRemote->Init(spec.c_str());
  if (NS_FAILED(rv)) return rv;
  // The common properties get a readable prefix in the file.
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(created);
  // The prefix is only cosmetic, so a data source without this interface is accepted too.
  if (sink) sink->AddNameSpace(kCommonPrefix, kCommonNamespace);
  created.forget(dataSource);
  asRemote.forget(remote);
  return NS_OK;
}

// The leaf name of the file without its last extension ("report" for
// report.stub); the whole leaf name when that would leave nothing.
std::string StoreName(nsIFile* file) {
  // "archive.tar.gz" gives "archive.tar", and ".stub" stays whole because its only dot is at
  // position 0. When the leaf name cannot be read the result is empty, and WriteHeader then leaves
  // the name out.
  nsCString leaf;
  if (NS_FAILED(file->GetNativeLeafName(leaf))) return {};
  const std::size_t dot = leaf.rfind('.');
  if (dot != std::string::npos && dot > 0) leaf.resize(dot);
  return leaf;
}

}  // namespace

NS_IMPL_ISUPPORTS(amMetaInfoService, amIMetaInfoService)

nsresult amMetaInfoService::OpenMetaInfo(nsIFile* file, amIMetaInfo** metaInfo) {
  // Past this check *metaInfo is cleared at once, so it is null after any later error.
  if (!file || !metaInfo) return NS_ERROR_NULL_POINTER;
  *metaInfo = nullptr;
  bool exists = false;
  nsresult rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  // This has to be tested here: refreshing a data source on a missing file gives an empty store
  // instead of an error, which CreateMetaInfo relies on.
  if (!exists) return NS_ERROR_FILE_NOT_FOUND;
  bool isDirectory = false;
  if (NS_SUCCEEDED(file->IsDirectory(&isDirectory)) && isDirectory) {
    return NS_ERROR_FILE_IS_DIRECTORY;
  }

  RdfServices services;
  rv = GetRdfServices(services);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFDataSource> dataSource;
  nsCOMPtr<nsIRDFRemoteDataSource> remote;
  rv = NewFileDataSource(file, getter_AddRefs(dataSource), getter_AddRefs(remote));
  if (NS_FAILED(rv)) return rv;
  // A blocking load, so the statements are there when TellVocabulary examines them.
  rv = remote->Refresh(true);
  if (NS_FAILED(rv)) return rv;

  std::string vocabulary;
  rv = TellVocabulary(dataSource, services.mRDF, vocabulary);
  if (NS_FAILED(rv)) return rv;
  std::string contractID;
  rv = ClassOfVocabulary(vocabulary, contractID);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFContainer> container;
  // Comes after the class has been found, so a store that no class can present is turned down
  // before a sequence might be added to it.
  rv = ResourcesContainer(dataSource, services, getter_AddRefs(container));
  if (NS_FAILED(rv)) return rv;
  return BindNewMetaInfo(contractID, dataSource, container, metaInfo);
}

nsresult amMetaInfoService::OpenMetaInfoFromURL(nsIURI* url, amIMetaInfo** metaInfo) {
  if (!url || !metaInfo) return NS_ERROR_NULL_POINTER;
  *metaInfo = nullptr;
  bool isFile = false;
  // Other schemes are refused before the conversion to a path; nothing is fetched over the
  // network.
  nsresult rv = url->SchemeIs("file", &isFile);
  if (NS_FAILED(rv)) return rv;
  if (!isFile) return NS_ERROR_UNKNOWN_PROTOCOL;
  nsCString spec;
  rv = url->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> file;
  rv = NS_GetFileFromURLSpec(spec, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return OpenMetaInfo(file, metaInfo);
}

nsresult amMetaInfoService::CreateMetaInfo(const nsACString& vocabularyURI, nsIURI* location,
                                           nsIFile* file, amIMetaInfo** metaInfo) {
  if (!location || !file || !metaInfo) return NS_ERROR_NULL_POINTER;
  *metaInfo = nullptr;
  if (vocabularyURI.empty()) return NS_ERROR_INVALID_ARG;
  bool exists = false;
  nsresult rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  // An existing store is never replaced by an empty one.
  if (exists) return NS_ERROR_FILE_ALREADY_EXISTS;
  std::string contractID;
  // Looked up before the folder or file is made, so an unknown vocabulary leaves no trace on disk.
  rv = ClassOfVocabulary(vocabularyURI, contractID);
  if (NS_FAILED(rv)) return rv;

  // The store's folder may be new (a parcel's dated download folder).
  nsCOMPtr<nsIFile> parent;
  if (NS_SUCCEEDED(file->GetParent(getter_AddRefs(parent))) && parent) {
    bool parentExists = false;
    if (NS_SUCCEEDED(parent->Exists(&parentExists)) && !parentExists) {
      rv = parent->Create(nsIFile::DIRECTORY_TYPE, 0755);
      // The folder may appear between the check and this call; that it exists now is all that is
      // needed.
      if (NS_FAILED(rv) && rv != NS_ERROR_FILE_ALREADY_EXISTS) return rv;
    }
  }

  RdfServices services;
  rv = GetRdfServices(services);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFDataSource> dataSource;
  nsCOMPtr<nsIRDFRemoteDataSource> remote;
  rv = NewFileDataSource(file, getter_AddRefs(dataSource), getter_AddRefs(remote));
  if (NS_FAILED(rv)) return rv;
  // Reading the missing file gives an empty store that may write the file
  // from now on (a data source never read refuses to replace a file).
  rv = remote->Refresh(true);
  if (NS_FAILED(rv)) return rv;
  // The location is required here, unlike in CreateMemoryMetaInfo, and the name comes from the
  // file.
  rv = WriteHeader(dataSource, services.mRDF, vocabularyURI, location, StoreName(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFContainer> container;
  rv = ResourcesContainer(dataSource, services, getter_AddRefs(container));
  if (NS_FAILED(rv)) return rv;
  // Kept in a local pointer until the flush has succeeded, so the caller gets no object for a
  // store that could not be written.
  nsCOMPtr<amIMetaInfo> object;
  rv = BindNewMetaInfo(contractID, dataSource, container, getter_AddRefs(object));
  if (NS_FAILED(rv)) return rv;
  // Written now, so the store exists on disk before anything is added to it.
  rv = remote->Flush();
  if (NS_FAILED(rv)) return rv;
  object.forget(metaInfo);
  return NS_OK;
}

nsresult amMetaInfoService::CreateMemoryMetaInfo(const nsACString& vocabularyURI,
                                                 nsIURI* location, const nsACString& name,
                                                 amIMetaInfo** metaInfo) {
  // Follows CreateMetaInfo without the file: there is nothing to refresh or flush, the caller
  // supplies the name, and a null location or an empty name is just left out of the header.
  if (!metaInfo) return NS_ERROR_NULL_POINTER;
  *metaInfo = nullptr;
  if (vocabularyURI.empty()) return NS_ERROR_INVALID_ARG;
  std::string contractID;
  nsresult rv = ClassOfVocabulary(vocabularyURI, contractID);
  if (NS_FAILED(rv)) return rv;
  RdfServices services;
  rv = GetRdfServices(services);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFDataSource> dataSource =
      do_CreateInstance(NS_RDF_INMEMORYDATASOURCE_CONTRACTID, &rv);
  if (!dataSource) return NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_REGISTERED;
  rv = WriteHeader(dataSource, services.mRDF, vocabularyURI, location, name);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFContainer> container;
  rv = ResourcesContainer(dataSource, services, getter_AddRefs(container));
  if (NS_FAILED(rv)) return rv;
  return BindNewMetaInfo(contractID, dataSource, container, metaInfo);
}

nsresult amMetaInfoService::OpenMetaInfoAsync(nsIURI* url, amIMetaInfoListener* listener,
                                              nsISupports* context) {
  // Null arguments are the one problem reported straight from this check, since without a listener
  // there is nobody to tell later.
  if (!url || !listener) return NS_ERROR_NULL_POINTER;
  // The event outlives this call, so it holds strong references to the service, the URL, the
  // listener and the context. If the dispatch itself fails, its code is returned and the listener
  // hears nothing.
  nsCOMPtr<amIMetaInfoService> self(this);
  nsCOMPtr<nsIURI> target(url);
  nsCOMPtr<amIMetaInfoListener> hearer(listener);
  nsCOMPtr<nsISupports> key(context);
  // Every outcome, a bad URL included, reaches the listener from the loop,
  // so the caller never hears back before this call has returned.
  return NS_DispatchToMainThread(NS_NewRunnableFunction([self, target, hearer, key] {
    nsCOMPtr<amIMetaInfo> metaInfo;
    // The load is only postponed, not moved to another thread: it blocks the main thread while
    // this event runs, so a large store holds up the loop.
    nsresult rv = self->OpenMetaInfoFromURL(target, getter_AddRefs(metaInfo));
    if (NS_SUCCEEDED(rv)) {
      hearer->OnMetaInfoLoaded(metaInfo, key);
    } else {
      hearer->OnMetaInfoError(key, target, rv);
    }
  }));
}

nsresult amMetaInfoService_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The smart pointer keeps its own reference during QueryInterface, so the service is freed on
  // return if the interface is not supported.
  nsCOMPtr<amMetaInfoService> service = new (std::nothrow) amMetaInfoService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  return service->QueryInterface(iid, result);
}
