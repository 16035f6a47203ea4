#ifndef AM_VENDOR_H
#define AM_VENDOR_H

// Every contract ID of the product is "@" + the vendor domain + a path, and
// every vocabulary or resource URI "http://" + the vendor domain + a path.
// The domain is one build constant (DOVRANE_VENDOR_DOMAIN in CMake).
#ifndef AM_VENDOR_DOMAIN
#error "AM_VENDOR_DOMAIN must be defined by the build"
#endif

#define AM_CONTRACTID(path) "@" AM_VENDOR_DOMAIN path
#define AM_VOCABULARY_URI(path) "http://" AM_VENDOR_DOMAIN path

#endif
