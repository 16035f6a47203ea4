#ifndef PL_CODEC_H
#define PL_CODEC_H

#include <prtypes.h>

#include "appcore/buffers/plExport.h"

// Base32 in the slip alphabet (no L, O, 0 or 1, so a person can read a slip
// aloud or type it again) and a Base64 decoder. No state; any thread.
//
// Every function that is given no destination allocates one with PR_Malloc;
// the caller frees it with PR_Free. A length of 0 means the source is a
// zero-terminated text whose length is measured.

// Encodes bytes as Base32, most significant bits first, without padding, in
// upper case when upperCase is non-zero. The destination must hold at least
// length * 8 / 5 + 2 bytes and be zero-filled: no terminator is written. Null
// destination: a zero-filled buffer of that size is allocated. Answers the
// destination, or null when the allocation fails.
PL_EXPORT char* PL_Base32EncodeSpecial(const PRUint8* source, PRUint32 length, PRBool upperCase,
                                       char* destination);
// PL_Base32EncodeSpecial in lower case.
PL_EXPORT char* PL_Base32Encode(const PRUint8* source, PRUint32 length, char* destination);

// Decodes Base32 of either case, skipping every character that is not a
// symbol (blanks, line breaks, hyphens, '=', L, O, 0, 1, ...), so it never
// fails on content. The destination must hold at least length * 5 / 8 + 2
// bytes; null destination: one is allocated, with at least one zero byte after
// the decoded bytes. The decoded byte count is not reported. Answers the
// destination, or null for a null source or a failed allocation.
PL_EXPORT PRUint8* PL_Base32Decode(const char* source, PRUint32 length, PRUint8* destination);

// Decodes standard Base64 (RFC 4648 alphabet). '=' counts as the value 0
// wherever it stands, except that one or two trailing '=' of a text whose
// length is a multiple of 4 are dropped first. The destination must hold
// length * 3 / 4 bytes (length after that drop); null destination: one byte
// more is allocated and the byte after the data is zero. Answers the
// destination, or null for a null source, a failed allocation, a character
// outside the alphabet or a lone trailing character; a buffer this call
// allocated is then freed, a caller's may hold partial output.
PL_EXPORT PRUint8* PL_Base64DecodeSpecial(const char* source, PRUint32 length,
                                          PRUint8* destination);

#endif
