#ifndef AM_PARCEL_QUERY_H
#define AM_PARCEL_QUERY_H

#include "platform/xpcom/nsStringTypes.h"

// The query of a parcel URL: "parc=" and a file name (UTF-8), escaped so
// that distinct names always give distinct queries and so distinct member
// URIs ("a b" and "a%20b", "x#y" and "x%23y" stay apart): every byte that a
// URL query may not hold as it is, and every "%", becomes %XX; the others
// ("&" and "=" among them) stay. NS_UnescapeURL of what follows "parc="
// gives the name back exactly. A name without "%" gets the query it always
// had, so the members of older stubs keep their URIs.
nsCString amParcelQuery(const nsACString& fileName);

#endif
