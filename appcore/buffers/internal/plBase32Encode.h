#ifndef PL_BASE32_ENCODE_H
#define PL_BASE32_ENCODE_H

#include <prtypes.h>

#include <cstddef>

// The two halves of the Base32 encoder, split so that each can be checked
// against the other.
namespace pl_base32 {

// Encodes all of [in, in + size) into out (ceil(size * 8 / 5) symbols, no
// terminator), one 5-byte group at a time, on any CPU.
void EncodeScalar(const PRUint8* in, size_t size, bool upperCase, char* out);

// Encodes as many whole 5-byte groups from the front of [in, in + size) as the
// wide (AVX2) kernel takes and answers how many bytes it consumed: a multiple
// of 5, and 0 when the CPU lacks AVX2 or the input is too short. Writes 8
// symbols per consumed group and never reads past in + size.
size_t EncodeGroupsWide(const PRUint8* in, size_t size, bool upperCase, char* out);

}  // namespace pl_base32

#endif
