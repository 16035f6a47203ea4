/*
 * Turns a graph into one RDF/XML document held in a string. Write sorts the sources by URI and
 * lets WriteSource append an element for each to mBody, with child elements for its true
 * statements. QName gives each property its prefixed name and records new namespaces in mUsed as
 * it goes, so the root tag that declares them can be put together only after the body is complete.
 * Literal text and URIs in attributes pass through AppendEscaped, which replaces what XML cannot
 * carry. A Writer gathers state as it works and serves a single Write.
 */
#include "platform/rdf/internal/nsRDFXMLWriter.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/rdf/internal/nsRDFContainerHelpers.h"
#include "platform/rdf/internal/nsRDFNodes.h"
#include "platform/rdf/internal/nsRDFXSD.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// WriteSource and the Append methods spell this prefix out as RDF: in their literals, so it cannot
// be changed here alone.
constexpr std::string_view kRDFPrefix = "RDF";

bool IsNameStart(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch >= 0x80;
}
bool IsNameChar(unsigned char ch) {
  return IsNameStart(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}
bool IsName(std::string_view text) {
  if (text.empty() || !IsNameStart(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return IsNameChar(static_cast<unsigned char>(ch)); });
}

// Length of the valid UTF-8 sequence at `pos` that XML may carry, or 0.
std::size_t XMLCharAt(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // XML 1.0 allows no control character below 0x20 but tab, line feed and carriage return.
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || pos + length > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
  // 0x0F, so code goes 0x2, 0x82, 0x20AC.
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  // Refuses characters coded in more bytes than they need, such as E0 80 80 for 0, and values past
  // the last Unicode code point.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  // XML excludes surrogates, U+FFFE and U+FFFF by definition.
  if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

// "xml..." prefixes belong to XML itself.
bool IsReserved(std::string_view prefix) {
  return prefix.size() >= 3 && (prefix[0] | 0x20) == 'x' && (prefix[1] | 0x20) == 'm' &&
         (prefix[2] | 0x20) == 'l';
}

// Namespaces RDF/XML readers refuse to see declared: longer ones inside the
// RDF namespace, and XML's own.
bool IsForbiddenNamespace(std::string_view ns) {
  constexpr std::string_view rdf = RDF_NAMESPACE_URI;
  return (ns.starts_with(rdf) && ns.size() > rdf.size()) ||
         ns.starts_with("http://www.w3.org/XML/1998/namespace");
}

// Quotes, tabs and line feeds stay raw in kText but not in attributes, and a byte XML cannot carry
// becomes %XX in kURIAttribute but U+FFFD in kText.
enum class Escape { kText, kAttribute, kURIAttribute };

// Appends `text` escaped for XML.
void AppendEscaped(std::string* out, std::string_view text, Escape mode) {
  std::size_t run = 0;  // start of the stretch that needs no escaping
  auto flush = [&](std::size_t upTo) { out->append(text.data() + run, upTo - run); };
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char ch = static_cast<unsigned char>(text[pos]);
    const char* replacement = nullptr;
    switch (ch) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = mode == Escape::kText ? nullptr : "&quot;"; break;
      // A parser turns a raw carriage return into a line feed, so it is written as a reference in
      // every mode. In attributes raw tabs and line feeds would likewise come back as spaces.
      case '\r': replacement = "&#13;"; break;
      case '\n': replacement = mode == Escape::kText ? nullptr : "&#10;"; break;
      case '\t': replacement = mode == Escape::kText ? nullptr : "&#9;"; break;
      default: break;
    }
    if (replacement) {
      flush(pos);
      out->append(replacement);
      run = ++pos;
      continue;
    }
    std::size_t length = XMLCharAt(text, pos);
    // Only one byte is replaced before scanning resumes, so valid characters after a stray byte
    // survive. A three-byte character cut off after two bytes gives two replacements.
    if (length == 0) {
      flush(pos);
      if (mode == Escape::kURIAttribute) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out->push_back('%');
        out->push_back(kHex[ch >> 4]);
        out->push_back(kHex[ch & 15]);
      } else {
        out->append("\xEF\xBF\xBD");
      }
      run = ++pos;
      continue;
    }
    pos += length;
  }
  flush(pos);
}

class Writer {
 public:
  Writer(const nsRDFGraph& graph, const nsRDFNamespaceList& declared)
      : mGraph(graph), mDeclared(declared) {}

  nsresult Write(std::string* out, std::string* reason) {
    std::vector<std::pair<std::string, nsIRDFResource*>> sources;
    sources.reserve(mGraph.SourceCount());
    mGraph.ForEachSource([&](nsIRDFResource* source) {
      std::string uri;
      if (RDF_ResourceURI(source, &uri)) sources.emplace_back(std::move(uri), source);
    });
    // Byte order of the URIs makes the order of elements independent of the order in which the
    // graph lists its sources.
    std::sort(sources.begin(), sources.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // Every prefix asked for appears, used or not.
    for (const auto& [prefix, ns] : mDeclared) {
      if (IsName(prefix) && prefix != kRDFPrefix && !IsReserved(prefix) &&
          !IsForbiddenNamespace(ns)) {
        // Registered before the body is written, so PrefixFor finds these namespaces and makes up
        // no second prefix for them.
        Use(prefix, ns);
      }
    }
    mBody.reserve(mGraph.StatementCount() * 96);
    for (const auto& [uri, source] : sources) {
      nsresult rv = WriteSource(uri, source, reason);
      if (NS_FAILED(rv)) return rv;
    }

    // The caller's string is first touched here, after every source succeeded, so a Write that
    // returns a failure leaves it as it was.
    out->clear();
    out->reserve(mBody.size() + 512);
    // RDF_ParseRDFXML accepts a document only if its root tag is named RDF and itself declares the
    // RDF namespace, so this declaration is needed for reading the file back.
    out->append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<");
    out->append(kRDFPrefix);
    out->append(":RDF xmlns:");
    out->append(kRDFPrefix);
    out->append("=\"" RDF_NAMESPACE_URI "\"");
    for (const auto& [prefix, uri] : mUsed) {
      out->append("\n         xmlns:");
      out->append(prefix);
      out->append("=\"");
      AppendEscaped(out, uri, Escape::kURIAttribute);
      out->append("\"");
    }
    out->append(">\n");
    out->append(mBody);
    out->append("</");
    out->append(kRDFPrefix);
    out->append(":RDF>\n");
    return NS_OK;
  }

 private:
  struct Statement {
    std::int32_t mOrdinal;  // 0 for a property that is no ordinal
    // Points into mNames, whose elements keep their address when the map grows.
    const std::string* mName;
    nsIRDFNode* mTarget;
  };

  nsresult WriteSource(const std::string& uri, nsIRDFResource* source, std::string* reason) {
    std::string_view element = "Description";
    nsIRDFResource* containerType = nullptr;
    // The first match wins: a source typed both Seq and Bag becomes an RDF:Seq element, and its
    // Bag type is written as an ordinary child element.
    for (auto [type, name] : {std::pair{RDF_SeqType(), "Seq"}, std::pair{RDF_BagType(), "Bag"},
                              std::pair{RDF_AltType(), "Alt"}}) {
      bool truth = false;
      if (mGraph.Find(source, RDF_TypeProperty(), type, &truth) && truth) {
        element = name;
        containerType = type;
        break;
      }
    }

    mStatements.clear();
    nsresult rv = NS_OK;
    mGraph.ForEachStatementOf(source, [&](nsIRDFResource* property, nsIRDFNode* target, bool truth) {
      // RDF/XML has no form for a statement held as false, so those are dropped. After a failed
      // QName the callback returns at once for the remaining statements.
      if (!truth || NS_FAILED(rv)) return;
      if (containerType && property == RDF_TypeProperty() && target == containerType) return;
      const std::string* name = QName(property, reason, &rv);
      if (!name) return;
      mStatements.push_back({containerType ? RDF_OrdinalIndex(property) : 0, name, target});
    });
    if (NS_FAILED(rv)) return rv;
    if (containerType) {
      // Sorts members by number rather than by name, so _10 follows _2. Properties that are no
      // ordinal have 0 and come first, and the stable sort keeps them in graph order, as it does
      // members sharing a number.
      std::stable_sort(mStatements.begin(), mStatements.end(),
                       [](const Statement& a, const Statement& b) { return a.mOrdinal < b.mOrdinal; });
    }

    mBody.append("  <RDF:");
    mBody.append(element);
    mBody.append(" RDF:about=\"");
    AppendEscaped(&mBody, uri, Escape::kURIAttribute);
    if (mStatements.empty()) {
      mBody.append("\"/>\n");
      return NS_OK;
    }
    mBody.append("\">\n");
    for (const Statement& statement : mStatements) WriteStatement(statement);
    mBody.append("  </RDF:");
    mBody.append(element);
    mBody.append(">\n");
    return NS_OK;
  }

  void WriteStatement(const Statement& statement) {
    mBody.append("    <");
    mBody.append(*statement.mName);
    const nsRDFNodeInfo* info = RDF_NodeInfo(statement.mTarget);
    // The start tag is still open here: AppendResource closes it as an empty element, while the
    // other kinds write content and end with Close.
    if (const nsRDFResourceImpl* resource = RDF_AsResource(info)) {
      AppendResource(resource->uri());
      return;
    }
    if (const nsRDFLiteralImpl* literal = RDF_AsLiteral(info)) {
      AppendText(NS_ConvertUTF16toUTF8(literal->text()), statement);
      return;
    }
    if (const nsRDFIntImpl* integer = RDF_AsInt(info)) {
      AppendInt(integer->value(), statement);
      return;
    }
    if (const nsRDFDateImpl* date = RDF_AsDate(info)) {
      AppendDate(date->value(), statement);
      return;
    }
    // A node of another implementation: ask it what it is.
    if (nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(statement.mTarget)) {
      std::string uri;
      RDF_ResourceURI(resource, &uri);
      AppendResource(uri);
    } else if (nsCOMPtr<nsIRDFInt> integer = do_QueryInterface(statement.mTarget)) {
      std::int32_t value = 0;
      integer->GetValue(&value);
      AppendInt(value, statement);
    } else if (nsCOMPtr<nsIRDFDate> date = do_QueryInterface(statement.mTarget)) {
      PRTime value = 0;
      date->GetValue(&value);
      AppendDate(value, statement);
    } else if (nsCOMPtr<nsIRDFLiteral> text = do_QueryInterface(statement.mTarget)) {
      const char16_t* value = nullptr;
      text->GetValueConst(&value);
      AppendText(NS_ConvertUTF16toUTF8(value ? value : u""), statement);
    } else {
      // The start tag has already been begun, so even a node of no known kind must be finished; it
      // becomes empty text.
      AppendText("", statement);
    }
  }

  void AppendResource(const std::string& uri) {
    mBody.append(" RDF:resource=\"");
    AppendEscaped(&mBody, uri, Escape::kURIAttribute);
    mBody.append("\"/>\n");
  }
  void AppendText(const std::string& text, const Statement& statement) {
    mBody.push_back('>');
    AppendEscaped(&mBody, text, Escape::kText);
    Close(statement);
  }
  void AppendInt(std::int32_t value, const Statement& statement) {
    // The datatype lets ObjectOf in the parser give back an integer node; without it the value
    // would return as a plain literal.
    mBody.append(" RDF:datatype=\"" XSD_INT_URI "\">");
    mBody.append(std::to_string(value));
    Close(statement);
  }
  void AppendDate(PRTime value, const Statement& statement) {
    mBody.append(" RDF:datatype=\"" XSD_DATETIME_URI "\">");
    RDF_AppendDateTime(value, &mBody);
    Close(statement);
  }
  void Close(const Statement& statement) {
    mBody.append("</");
    mBody.append(*statement.mName);
    mBody.append(">\n");
  }

  // "prefix:local" of a property, made once per property.
  const std::string* QName(nsIRDFResource* property, std::string* reason, nsresult* rv) {
    auto cached = mNames.find(property);
    if (cached != mNames.end()) return &cached->second;
    std::string uri;
    RDF_ResourceURI(property, &uri);

    std::string name;
    if (std::string_view(uri).starts_with(RDF_NAMESPACE_URI) &&
        IsName(std::string_view(uri).substr(sizeof(RDF_NAMESPACE_URI) - 1))) {
      name = std::string(kRDFPrefix) + ":" + uri.substr(sizeof(RDF_NAMESPACE_URI) - 1);
    }
    // A declared namespace, the longest that fits.
    std::size_t best = 0;
    for (const auto& [prefix, ns] : mDeclared) {
      if (name.empty() && ns.size() > best && uri.size() > ns.size() && uri.starts_with(ns) &&
          IsName(std::string_view(uri).substr(ns.size())) && prefix != kRDFPrefix &&
          !IsReserved(prefix) && !IsForbiddenNamespace(ns)) {
        best = ns.size();
        name = prefix + ":" + uri.substr(ns.size());
        Use(prefix, ns);
      }
    }
    // The split goes back over name characters, then forward to one that may start a name:
    // urn:x:12ab gives the namespace urn:x:12 and the local name ab.
    if (name.empty()) {
      // The longest name at the end of the URI.
      std::size_t split = uri.size();
      while (split > 0 && IsNameChar(static_cast<unsigned char>(uri[split - 1]))) --split;
      while (split < uri.size() && !IsNameStart(static_cast<unsigned char>(uri[split]))) ++split;
      // A URI such as urn:x:12 has no character to start a name and is refused. The failure ends
      // the whole Write, so one such property keeps the store from being written.
      if (split == uri.size() || IsForbiddenNamespace(std::string_view(uri).substr(0, split))) {
        *reason = "the property " + uri + " cannot be written as an XML name";
        *rv = NS_ERROR_FAILURE;
        return nullptr;
      }
      std::string ns = uri.substr(0, split);
      name = PrefixFor(ns) + ":" + uri.substr(split);
    }
    return &mNames.emplace(property, std::move(name)).first->second;
  }

  bool Taken(const std::string& prefix) const {
    if (prefix == kRDFPrefix) return true;
    for (const auto& used : mUsed) {
      if (used.first == prefix) return true;
    }
    for (const auto& declared : mDeclared) {
      if (declared.first == prefix) return true;
    }
    return false;
  }

  void Use(const std::string& prefix, const std::string& ns) {
    for (const auto& used : mUsed) {
      // A tag may not carry the same xmlns attribute twice, so the first namespace of a prefix
      // stands.
      if (used.first == prefix) return;
    }
    mUsed.emplace_back(prefix, ns);
  }

  std::string PrefixFor(const std::string& ns) {
    for (const auto& used : mUsed) {
      if (used.second == ns) return used.first;
    }
    if (ns == RDF_CONTAINER_NAMESPACE_URI && !Taken("container")) {
      Use("container", ns);
      return "container";
    }
    std::string prefix;
    // If ns1 is already declared, the first made-up prefix is ns2. mMadeUp never goes back, so no
    // number is tried twice.
    do {
      prefix = "ns" + std::to_string(++mMadeUp);
    } while (Taken(prefix));
    Use(prefix, ns);
    return prefix;
  }

  const nsRDFGraph& mGraph;
  const nsRDFNamespaceList& mDeclared;                        // prefixes asked for, in order
  nsRDFNamespaceList mUsed;                                   // prefixes written, in order
  std::unordered_map<nsIRDFResource*, std::string> mNames;    // property -> qualified name
  std::vector<Statement> mStatements;                         // of the source being written
  std::string mBody;                                          // everything inside rdf:RDF
  int mMadeUp = 0;                                            // prefixes made up so far
};

}  // namespace

nsresult RDF_WriteRDFXML(const nsRDFGraph& graph, const nsRDFNamespaceList& namespaces,
                         std::string* out, std::string* reason) {
  // Each call gets a new Writer, since the name cache and the prefixes belong to one document.
  // std::bad_alloc is not caught here; nsRDFXMLDataSource::WriteTo turns it into a result code.
  Writer writer(graph, namespaces);
  return writer.Write(out, reason);
}
