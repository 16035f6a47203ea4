#ifndef NS_RDF_XML_WRITER_H
#define NS_RDF_XML_WRITER_H

#include <string>

#include "platform/rdf/internal/nsRDFGraph.h"
#include "platform/rdf/internal/nsRDFXMLParser.h"
#include "platform/xpcom/nsError.h"

// Our streaming RDF/XML writer. Internal to platform/rdf.
//
// One pass over the graph, sources in URI order, straight into one text:
// a container (rdf:type Seq, Bag or Alt) becomes a typed element with its
// ordinals in index order, everything else an rdf:Description; integer and
// date nodes become xsd:int and xsd:dateTime typed literals; texts are
// escaped for XML (a character XML cannot carry at all, a C0 control for
// one, becomes U+FFFD; bytes of a URI that are no UTF-8 become %XX).
// Negative statements are not written. Properties under a declared
// namespace use its prefix; others get a made-up prefix ("ns1", ...).
//
// NS_ERROR_FAILURE when a property URI cannot be written as an XML name
// (nothing at its end is a name); *reason says which.
nsresult RDF_WriteRDFXML(const nsRDFGraph& graph, const nsRDFNamespaceList& namespaces,
                         std::string* out, std::string* reason);

#endif
