#ifndef NS_RDF_VOCABULARY_H
#define NS_RDF_VOCABULARY_H

// The RDF and XML Schema URIs the RDF layer reads and writes.
#define RDF_NAMESPACE_URI "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
#define XSD_NAMESPACE_URI "http://www.w3.org/2001/XMLSchema#"

#define RDF_TYPE_URI RDF_NAMESPACE_URI "type"
#define RDF_SEQ_URI RDF_NAMESPACE_URI "Seq"
#define RDF_BAG_URI RDF_NAMESPACE_URI "Bag"
#define RDF_ALT_URI RDF_NAMESPACE_URI "Alt"
// The next free index of a container, as a text literal ("1" when empty).
// It lives in a namespace of our own: the RDF namespace has no such term,
// and RDF/XML readers warn about unknown terms in it.
#define RDF_CONTAINER_NAMESPACE_URI "http://" AM_VENDOR_DOMAIN "/rdf/container#"
#define RDF_NEXTVAL_URI RDF_CONTAINER_NAMESPACE_URI "nextVal"
// Ordinal properties are this followed by a positive decimal index.
#define RDF_ORDINAL_PREFIX RDF_NAMESPACE_URI "_"

#define XSD_INT_URI XSD_NAMESPACE_URI "int"
#define XSD_DATETIME_URI XSD_NAMESPACE_URI "dateTime"

// URIs of anonymous resources begin with this.
#define RDF_ANONYMOUS_PREFIX "rdf:#$"

#endif
