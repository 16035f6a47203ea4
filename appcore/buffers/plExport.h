#ifndef PL_EXPORT_H
#define PL_EXPORT_H

// The plain PL_ functions are the library's C interface for the other
// libraries of the product: unmangled and visible, whatever the build's
// default visibility.
#ifdef __cplusplus
#define PL_EXTERN_C extern "C"
#else
#define PL_EXTERN_C
#endif

#define PL_EXPORT PL_EXTERN_C __attribute__((visibility("default")))

#endif
