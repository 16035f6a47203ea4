#ifndef NS_RDF_XML_PARSER_H
#define NS_RDF_XML_PARSER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rdf/internal/nsRDFGraph.h"
#include "platform/xpcom/nsError.h"

// Reading RDF/XML with Raptor 2. Internal to platform/rdf.

using nsRDFNamespaceList = std::vector<std::pair<std::string, std::string>>;  // prefix, URI

// Reads a whole RDF/XML document into `graph` (which should be empty).
// Literals typed xsd:int (or another integer type within 32 bits) become
// integer nodes and xsd:dateTime date nodes; blank nodes become anonymous
// resources. The document element must be rdf:RDF. The prefixes the
// document declares are added to `namespaces` (may be null).
//
// NS_ERROR_FILE_CORRUPTED for an empty document, one that is not XML, one
// whose document element is not rdf:RDF, or any RDF/XML error; *reason then
// says what was wrong and where. NS_ERROR_OUT_OF_MEMORY. `graph` holds
// whatever was read before a failure: throw it away.
nsresult RDF_ParseRDFXML(std::string_view document, const std::string& baseURI,
                         nsRDFGraph* graph, nsRDFNamespaceList* namespaces, std::string* reason);

#endif
