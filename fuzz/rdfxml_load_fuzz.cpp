// The RDF/XML load path on arbitrary bytes: the parser must never crash,
// and whatever it accepts our writer must write as RDF/XML that reads back
// to as many statements.
//
// Seeds (fuzz/corpus/rdfxml_load): a stub, a parctrack-shaped store,
// containers of every kind and typed literals, as the stores are written.
// Run with the LeakSanitizer suppressions of fuzz/lsan/rdfxml_load.supp
// (.ci/run does): the system's Raptor 2 leaks one byte in raptor_new_qname
// on some malformed attribute names, a leak inside that library that no
// caller can free; only that function is suppressed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rdf/internal/nsRDFGraph.h"
#include "platform/rdf/internal/nsRDFXMLParser.h"
#include "platform/rdf/internal/nsRDFXMLWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  nsRDFGraph graph;
  nsRDFNamespaceList namespaces;
  std::string reason;
  if (NS_FAILED(RDF_ParseRDFXML(document, "file:///fuzz/store.rdf", &graph, &namespaces, &reason))) {
    return 0;
  }
  std::string written;
  if (NS_FAILED(RDF_WriteRDFXML(graph, namespaces, &written, &reason))) return 0;  // unwritable name
  nsRDFGraph again;
  nsRDFNamespaceList unused;
  if (NS_FAILED(RDF_ParseRDFXML(written, "file:///fuzz/store.rdf", &again, &unused, &reason)) ||
      again.StatementCount() != graph.StatementCount()) {
    std::abort();
  }
  return 0;
}
