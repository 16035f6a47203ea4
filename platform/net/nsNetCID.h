#ifndef NS_NETCID_H
#define NS_NETCID_H

// Class and contract IDs of the platform's networking classes.

#include "platform/net/nsIFileOutputStream.h"
#include "platform/net/nsIFileProtocolHandler.h"
#include "platform/net/nsIIOService.h"

// The standard URL: nsIURI, nsIURL, nsIFileURL, nsIStandardURL.
#define NS_STANDARDURL_CONTRACTID "@mozilla.org/network/standard-url;1"
// {963a97d1-1e98-4bb6-b0d8-ad3bf30f6c69}
#define NS_STANDARDURL_CID                                                         \
  {                                                                                \
    0x963a97d1, 0x1e98, 0x4bb6, { 0xb0, 0xd8, 0xad, 0x3b, 0xf3, 0x0f, 0x6c, 0x69 } \
  }

// The IO service (nsIIOService), a service.
// NS_IOSERVICE_CONTRACTID: nsIIOService.h
// {51569d2d-33dd-43bf-9a4b-75b7796c37d1}
#define NS_IOSERVICE_CID                                                           \
  {                                                                                \
    0x51569d2d, 0x33dd, 0x43bf, { 0x9a, 0x4b, 0x75, 0xb7, 0x79, 0x6c, 0x37, 0xd1 } \
  }

// The "file" protocol handler (nsIFileProtocolHandler).
// NS_FILEPROTOCOLHANDLER_CONTRACTID: nsIFileProtocolHandler.h
// {a60a9a37-7013-4215-8c26-a596bdf6e6ab}
#define NS_FILEPROTOCOLHANDLER_CID                                                 \
  {                                                                                \
    0xa60a9a37, 0x7013, 0x4215, { 0x8c, 0x26, 0xa5, 0x96, 0xbd, 0xf6, 0xe6, 0xab } \
  }

// The "http" protocol handler: standard URLs with the default port 80; it
// makes no channels.
#define NS_HTTPPROTOCOLHANDLER_CONTRACTID NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "http"
// {01cd9d97-a870-46ac-ab5a-4f8a02f9dbd4}
#define NS_HTTPPROTOCOLHANDLER_CID                                                 \
  {                                                                                \
    0x01cd9d97, 0xa870, 0x46ac, { 0xab, 0x5a, 0x4f, 0x8a, 0x02, 0xf9, 0xdb, 0xd4 } \
  }

// The file output stream (nsIFileOutputStream, nsIOutputStream,
// nsISeekableStream); a new object per creation.
// NS_LOCALFILEOUTPUTSTREAM_CONTRACTID: nsIFileOutputStream.h
// {73940163-7c65-4579-8d94-b6a66dc9af35}
#define NS_LOCALFILEOUTPUTSTREAM_CID                                               \
  {                                                                                \
    0x73940163, 0x7c65, 0x4579, { 0x8d, 0x94, 0xb6, 0xa6, 0x6d, 0xc9, 0xaf, 0x35 } \
  }

#endif
