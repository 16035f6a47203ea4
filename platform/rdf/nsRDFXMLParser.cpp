#include "platform/rdf/internal/nsRDFXMLParser.h"

#include <raptor2.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/rdf/internal/nsRDFNodes.h"
#include "platform/rdf/internal/nsRDFXSD.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

std::string_view Text(const unsigned char* text, std::size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Checks that the document element is rdf:RDF, before Raptor sees the
// document: RDF/XML also allows a lone typed node as the document, so any
// namespaced XML would otherwise read as a (wrong) store.
bool RootIsRDF(std::string_view doc, std::string* reason) {
  std::size_t pos = 0;
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  for (;;) {
    while (pos < doc.size() && IsBlank(doc[pos])) ++pos;
    if (pos >= doc.size()) {
      *reason = "no XML element in the file";
      return false;
    }
    if (doc[pos] != '<') {
      *reason = "not an XML document";
      return false;
    }
    std::string_view rest = doc.substr(pos);
    std::size_t end;
    if (rest.starts_with("<?")) {
      end = rest.find("?>");
      if (end == std::string_view::npos) break;
      pos += end + 2;
    } else if (rest.starts_with("<!--")) {
      end = rest.find("-->");
      if (end == std::string_view::npos) break;
      pos += end + 3;
    } else if (rest.starts_with("<!")) {
      // A document type declaration, possibly with an internal subset.
      std::size_t i = 2;
      int depth = 0;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '[') ++depth;
        else if (rest[i] == ']') --depth;
        else if (rest[i] == '>' && depth <= 0) break;
      }
      if (i >= rest.size()) break;
      pos += i + 1;
    } else {
      std::size_t nameEnd = 1;
      while (nameEnd < rest.size() && !IsBlank(rest[nameEnd]) && rest[nameEnd] != '>' &&
             rest[nameEnd] != '/') {
        ++nameEnd;
      }
      std::string_view name = rest.substr(1, nameEnd - 1);
      std::size_t colon = name.find(':');
      std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
      std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      std::size_t tagEnd = rest.find('>');
      std::string_view tag = rest.substr(0, tagEnd == std::string_view::npos ? rest.size() : tagEnd);
      std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
      bool declared = false;
      for (std::size_t at = tag.find(declaration); at != std::string_view::npos;
           at = tag.find(declaration, at + 1)) {
        std::size_t i = at + declaration.size();
        while (i < tag.size() && IsBlank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && IsBlank(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        char quote = tag[i];
        std::size_t close = tag.find(quote, i + 1);
        if (close == std::string_view::npos) continue;
        if (tag.substr(i + 1, close - i - 1) == RDF_NAMESPACE_URI) declared = true;
      }
      if (local != "RDF" || !declared) {
        // A one-line message: the name is someone's input, of any length.
        *reason = "the document element is <" + std::string(name.substr(0, 64)) +
                  (name.size() > 64 ? "..." : "") + ">, not rdf:RDF";
        return false;
      }
      return true;
    }
  }
  *reason = "the XML document ends before its first element";
  return false;
}

// Raptor's world of the thread, opened once: opening and closing a world
// for each file cost more than parsing a small store. Nothing of one parse
// stays in it: each parse frees the URIs it made and takes the log handler
// back.
class ThreadWorld {
 public:
  ThreadWorld() = default;
  ThreadWorld(const ThreadWorld&) = delete;
  ThreadWorld& operator=(const ThreadWorld&) = delete;
  ~ThreadWorld() {
    if (mWorld) raptor_free_world(mWorld);
  }

  // Null when Raptor has no memory for it.
  raptor_world* Get() {
    if (mWorld) return mWorld;
    raptor_world* world = raptor_new_world();
    if (!world) return nullptr;
    if (raptor_world_open(world) != 0) {
      raptor_free_world(world);
      return nullptr;
    }
    mWorld = world;
    return mWorld;
  }

 private:
  raptor_world* mWorld = nullptr;
};

raptor_world* WorldOfThread() {
  static thread_local ThreadWorld world;
  return world.Get();
}

struct ParseState {
  ParseState(nsRDFGraph* graph, nsRDFNamespaceList* namespaces, raptor_world* world)
      : mGraph(graph), mNamespaces(namespaces), mWorld(world) {}
  ParseState(const ParseState&) = delete;
  ParseState& operator=(const ParseState&) = delete;

  nsRDFGraph* mGraph;
  nsRDFNamespaceList* mNamespaces;
  raptor_world* mWorld;
  std::string mReason;      // the first error, with its line
  bool mFailed = false;     // an error was reported
  bool mOutOfMemory = false;
  // Raptor interns its URIs, so one raptor_uri is one URI for as long as we
  // hold a reference to it (raptor_uri_copy). The cache is kept small and
  // emptied when full: every URI held stays in Raptor's own URI tree, which
  // each new URI is then looked up in, so holding all of a large store's
  // URIs would make every statement slower than the one before. What it
  // catches is what repeats from one statement to the next: the subject of
  // a node element and the store's few properties.
  static constexpr std::size_t kCachedURIs = 256;
  std::unordered_map<raptor_uri*, nsCOMPtr<nsIRDFResource>> mResources;
  std::unordered_map<std::string, nsCOMPtr<nsIRDFResource>> mBlanks;  // blank id -> resource

  ~ParseState() { ReleaseURIs(); }
  // Must run before the world goes.
  void ReleaseURIs() {
    for (auto& entry : mResources) raptor_free_uri(entry.first);
    mResources.clear();
  }

  nsIRDFResource* Resource(raptor_uri* uri) {
    auto found = mResources.find(uri);
    if (found != mResources.end()) return found->second;
    std::size_t length = 0;
    const unsigned char* text = raptor_uri_as_counted_string(uri, &length);
    nsCOMPtr<nsIRDFResource> resource;
    resource.adopt(RDF_InternResource(Text(text, length)));
    if (!resource) return nullptr;
    nsIRDFResource* raw = resource;
    mResources.emplace(raptor_uri_copy(uri), std::move(resource));
    return raw;
  }

  nsIRDFResource* Blank(const unsigned char* id, std::size_t length) {
    auto [slot, added] = mBlanks.try_emplace(std::string(Text(id, length)));
    if (added) slot->second.adopt(RDF_NewAnonymousResource());
    return slot->second;
  }

  nsIRDFResource* SubjectOf(raptor_term* term) {
    if (term->type == RAPTOR_TERM_TYPE_URI) return Resource(term->value.uri);
    if (term->type == RAPTOR_TERM_TYPE_BLANK) {
      return Blank(term->value.blank.string, term->value.blank.string_len);
    }
    return nullptr;
  }

  // A new reference to the object node.
  nsIRDFNode* ObjectOf(raptor_term* term) {
    if (term->type != RAPTOR_TERM_TYPE_LITERAL) {
      nsIRDFResource* resource = SubjectOf(term);
      if (resource) resource->AddRef();
      return resource;
    }
    std::string_view text = Text(term->value.literal.string, term->value.literal.string_len);
    if (raptor_uri* datatype = term->value.literal.datatype) {
      std::size_t length = 0;
      const unsigned char* typeText = raptor_uri_as_counted_string(datatype, &length);
      std::string_view type = Text(typeText, length);
      if (type == XSD_INT_URI || type == XSD_NAMESPACE_URI "integer" ||
          type == XSD_NAMESPACE_URI "long" || type == XSD_NAMESPACE_URI "short" ||
          type == XSD_NAMESPACE_URI "byte") {
        std::int32_t value = 0;
        if (RDF_ParseInt32(text, &value)) return RDF_InternInt(value);
      } else if (type == XSD_DATETIME_URI) {
        PRTime value = 0;
        if (RDF_ParseDateTime(text, &value)) return RDF_InternDate(value);
      }
      // Any other type (or a malformed value) keeps its text.
    }
    return RDF_InternLiteralTaking(NS_ConvertUTF8toUTF16(text));
  }

  static void OnStatement(void* data, raptor_statement* statement) {
    auto* state = static_cast<ParseState*>(data);
    if (state->mOutOfMemory) return;
    // Emptied between statements only: the nodes of this statement are
    // held by the cache until the graph takes them.
    if (state->mResources.size() >= kCachedURIs) state->ReleaseURIs();
    try {
      nsIRDFResource* subject = state->SubjectOf(statement->subject);
      nsIRDFResource* predicate = statement->predicate->type == RAPTOR_TERM_TYPE_URI
                                      ? state->Resource(statement->predicate->value.uri)
                                      : nullptr;
      nsCOMPtr<nsIRDFNode> object;
      object.adopt(state->ObjectOf(statement->object));
      if (!subject || !predicate || !object) {
        state->mOutOfMemory = true;
        return;
      }
      state->mGraph->Add(subject, predicate, object, true);
    } catch (const std::bad_alloc&) {
      state->mOutOfMemory = true;
    }
  }

  static void OnNamespace(void* data, raptor_namespace* ns) {
    auto* state = static_cast<ParseState*>(data);
    if (!state->mNamespaces) return;
    const unsigned char* prefix = raptor_namespace_get_prefix(ns);
    raptor_uri* uri = raptor_namespace_get_uri(ns);
    if (!prefix || !uri) return;
    std::string name(reinterpret_cast<const char*>(prefix));
    std::string value(reinterpret_cast<const char*>(raptor_uri_as_string(uri)));
    for (const auto& known : *state->mNamespaces) {
      if (known.first == name) return;
    }
    state->mNamespaces->emplace_back(std::move(name), std::move(value));
  }

  static void OnLog(void* data, raptor_log_message* message) {
    auto* state = static_cast<ParseState*>(data);
    if (message->level < RAPTOR_LOG_LEVEL_ERROR || state->mFailed) return;
    state->mFailed = true;
    state->mReason = message->text ? message->text : "unreadable RDF/XML";
    if (message->locator && message->locator->line > 0) {
      state->mReason += " (line " + std::to_string(message->locator->line) + ")";
    }
  }
};

}  // namespace

nsresult RDF_ParseRDFXML(std::string_view document, const std::string& baseURI,
                         nsRDFGraph* graph, nsRDFNamespaceList* namespaces, std::string* reason) {
  std::string why;
  bool onlyBlanks = true;
  for (char ch : document) {
    if (!IsBlank(ch)) {
      onlyBlanks = false;
      break;
    }
  }
  if (onlyBlanks) {
    *reason = "the file is empty";
    return NS_ERROR_FILE_CORRUPTED;
  }
  if (!RootIsRDF(document, &why)) {
    *reason = why;
    return NS_ERROR_FILE_CORRUPTED;
  }

  // A store of ours spends some 150 bytes on a statement; reserving for a
  // little more than that spares the graph its rehashing on a large load.
  constexpr std::size_t kBytesPerStatement = 128;
  try {
    graph->Reserve(document.size() / kBytesPerStatement);
  } catch (const std::bad_alloc&) {
    // Only a guess: the tables grow as they fill.
  }

  raptor_world* world = WorldOfThread();
  if (!world) return NS_ERROR_OUT_OF_MEMORY;
  ParseState state(graph, namespaces, world);
  nsresult rv = NS_OK;
  raptor_world_set_log_handler(world, &state, &ParseState::OnLog);
  raptor_parser* parser = raptor_new_parser(world, "rdfxml");
  raptor_uri* base = raptor_new_uri(world, reinterpret_cast<const unsigned char*>(
                                               baseURI.empty() ? "file:///" : baseURI.c_str()));
  if (!parser || !base) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  } else {
    // A store names nothing outside itself: no fetching of DTDs or entities.
    raptor_parser_set_option(parser, RAPTOR_OPTION_NO_NET, nullptr, 1);
    raptor_parser_set_option(parser, RAPTOR_OPTION_NO_FILE, nullptr, 1);
    raptor_parser_set_option(parser, RAPTOR_OPTION_LOAD_EXTERNAL_ENTITIES, nullptr, 0);
    raptor_parser_set_statement_handler(parser, &state, &ParseState::OnStatement);
    raptor_parser_set_namespace_handler(parser, &state, &ParseState::OnNamespace);
    int failed = raptor_parser_parse_start(parser, base);
    // In pieces: libxml2 refuses a single input buffer past its size limit
    // ("Huge input lookup"), which a large store exceeds.
    constexpr std::size_t kPiece = 1 << 16;
    for (std::size_t at = 0; !failed && !state.mFailed && !state.mOutOfMemory;) {
      std::size_t length = std::min(kPiece, document.size() - at);
      bool last = at + length == document.size();
      failed = raptor_parser_parse_chunk(
          parser, reinterpret_cast<const unsigned char*>(document.data() + at), length, last);
      at += length;
      if (last) break;
    }
    if (state.mOutOfMemory) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    } else if (failed || state.mFailed) {
      *reason = state.mReason.empty() ? "unreadable RDF/XML" : state.mReason;
      rv = NS_ERROR_FILE_CORRUPTED;
    } else {
      try {
        graph->Compact();
      } catch (const std::bad_alloc&) {
        // Kept as it is: the room is only spare.
      }
    }
  }
  // Nothing of this parse stays in the world.
  state.ReleaseURIs();
  if (base) raptor_free_uri(base);
  if (parser) raptor_free_parser(parser);
  raptor_world_set_log_handler(world, nullptr, nullptr);
  return rv;
}
