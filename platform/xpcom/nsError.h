#ifndef NS_ERROR_H
#define NS_ERROR_H

#include <cstdint>

// Every operation across an interface answers with an nsresult: 0 for
// success, a value with the top bit set for a failure. The codes are the
// runtime's standard ones; callers and stored data compare them by value.
using nsresult = std::uint32_t;
using nsrefcnt = std::uint32_t;

constexpr nsresult NS_OK = 0;

constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001;
constexpr nsresult NS_NOINTERFACE = 0x80004002;
constexpr nsresult NS_ERROR_NO_INTERFACE = NS_NOINTERFACE;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003;
constexpr nsresult NS_ERROR_ABORT = 0x80004004;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005;
constexpr nsresult NS_ERROR_UNEXPECTED = 0x8000ffff;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000e;
constexpr nsresult NS_ERROR_INVALID_ARG = 0x80070057;
constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110;
constexpr nsresult NS_ERROR_NOT_AVAILABLE = 0x80040111;
constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154;
constexpr nsresult NS_ERROR_FACTORY_EXISTS = 0x8004000c;
constexpr nsresult NS_ERROR_NOT_INITIALIZED = 0xc1f30001;
constexpr nsresult NS_ERROR_ALREADY_INITIALIZED = 0xc1f30002;
constexpr nsresult NS_ERROR_ILLEGAL_VALUE = 0x80070057;

// File and storage failures.
constexpr nsresult NS_ERROR_FILE_UNRECOGNIZED_PATH = 0x80520001;
constexpr nsresult NS_ERROR_FILE_UNRESOLVABLE_SYMLINK = 0x80520002;
constexpr nsresult NS_ERROR_FILE_ACCESS_DENIED = 0x80520015;
constexpr nsresult NS_ERROR_FILE_CORRUPTED = 0x8052000b;
constexpr nsresult NS_ERROR_FILE_NOT_DIRECTORY = 0x8052000c;
constexpr nsresult NS_ERROR_FILE_IS_DIRECTORY = 0x8052000d;
constexpr nsresult NS_ERROR_FILE_ALREADY_EXISTS = 0x80520008;
constexpr nsresult NS_ERROR_FILE_NOT_FOUND = 0x80520012;
constexpr nsresult NS_ERROR_FILE_TARGET_DOES_NOT_EXIST = 0x80520006;
constexpr nsresult NS_ERROR_FILE_DIR_NOT_EMPTY = 0x80520014;
constexpr nsresult NS_ERROR_FILE_NO_DEVICE_SPACE = 0x80520010;
constexpr nsresult NS_ERROR_FILE_READ_ONLY = 0x80520013;
constexpr nsresult NS_ERROR_FILE_NAME_TOO_LONG = 0x80520011;
constexpr nsresult NS_ERROR_FILE_TOO_BIG = 0x8052000f;

// Network failures.
constexpr nsresult NS_BINDING_ABORTED = 0x804b0002;
constexpr nsresult NS_ERROR_MALFORMED_URI = 0x804b000a;
constexpr nsresult NS_ERROR_UNKNOWN_PROTOCOL = 0x804b0012;
constexpr nsresult NS_ERROR_NO_CONTENT = 0x804b0011;
constexpr nsresult NS_ERROR_CONNECTION_REFUSED = 0x804b000d;
constexpr nsresult NS_ERROR_NET_TIMEOUT = 0x804b000e;
constexpr nsresult NS_ERROR_NET_RESET = 0x804b0014;
constexpr nsresult NS_ERROR_UNKNOWN_HOST = 0x804b001e;
constexpr nsresult NS_ERROR_IN_PROGRESS = 0x804b000f;
// The servant is busy (it answered 503): a failure that a later try cures.
constexpr nsresult NS_ERROR_SERVANT_BUSY = 0x804b00f0;

// Stream failures.
constexpr nsresult NS_BASE_STREAM_CLOSED = 0x80470002;
constexpr nsresult NS_BASE_STREAM_OSERROR = 0x80470003;
constexpr nsresult NS_BASE_STREAM_WOULD_BLOCK = 0x80470007;

// Success codes that carry information.
constexpr nsresult NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA = 0x004b0003;
// RDF queries that find nothing answer this success code rather than a failure.
constexpr nsresult NS_RDF_NO_VALUE = 0x004f0002;
constexpr nsresult NS_RDF_ASSERTION_ACCEPTED = NS_OK;
constexpr nsresult NS_RDF_ASSERTION_REJECTED = 0x004f0003;

constexpr bool NS_FAILED(nsresult rv) { return (rv & 0x80000000u) != 0; }
constexpr bool NS_SUCCEEDED(nsresult rv) { return (rv & 0x80000000u) == 0; }

// Short text naming a code, for messages and logs ("NS_ERROR_FILE_CORRUPTED"
// or "0x8052000b" for codes it does not know).
const char* NS_ErrorName(nsresult rv);

#endif
