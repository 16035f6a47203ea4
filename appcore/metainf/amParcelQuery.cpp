#include "appcore/metainf/amParcelQuery.h"

#include "platform/net/nsNetUtil.h"

nsCString amParcelQuery(const nsACString& fileName) {
  // Forced: a "%" that already looks like an escape is escaped too, or a
  // name holding "%20" would read back as one holding a blank.
  return "parc=" + NS_EscapeURL(fileName, esc_Query | esc_Forced);
}
