#ifndef NS_RDF_XSD_H
#define NS_RDF_XSD_H

#include <cstdint>
#include <string>
#include <string_view>

#include <prtime.h>

// The lexical forms of the typed literals the RDF/XML data source reads and
// writes. Internal to platform/rdf.

// "2024-05-06T07:08:09.123456Z": always UTC, always six fraction digits, a
// year of at least four digits (with a "-" before the year 1).
void RDF_AppendDateTime(PRTime value, std::string* out);
// Reads an xsd:dateTime (fraction and zone optional; no zone means UTC;
// fraction digits past the microsecond are dropped). False for anything
// else, or a value outside PRTime.
bool RDF_ParseDateTime(std::string_view text, PRTime* value);
// An xsd:int (also xsd:integer and friends) that fits 32 bits, with the
// surrounding blanks XML Schema allows.
bool RDF_ParseInt32(std::string_view text, std::int32_t* value);

#endif
