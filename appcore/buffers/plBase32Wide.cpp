// The AVX2 kernel of the Base32 encoder: four 5-byte groups per step. Built
// for every x86-64 CPU and entered only after the CPU says it has AVX2.
#include <cstdint>

#include "appcore/buffers/internal/plBase32Alphabet.h"
#include "appcore/buffers/internal/plBase32Encode.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define PL_AVX2 __attribute__((target("avx2"), always_inline)) inline

PL_AVX2 __m256i LoadGroups(const PRUint8* low, const PRUint8* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) size_t EncodeAvx2(const PRUint8* in, size_t size,
                                                  bool upperCase, char* out) {
  // Each 128-bit half holds one group. Symbol i of a group sits in bits
  // [5i, 5i + 5) counted from the group's top, inside bytes b = 5i / 8 and
  // b + 1: gather those two into 16-bit lane i (b high), then shift the
  // symbol to the bottom. Right shifts by 11, 6, 9, 4, 7, 10, 5, 8 are done
  // as a high multiply by 2^(16 - shift), since AVX2 lacks per-lane 16-bit shifts.
  const __m256i gather = _mm256_setr_epi8(1, 0, 1, 0, 2, 1, 2, 1, 3, 2, 4, 3, 4, 3, 5, 4,  //
                                          1, 0, 1, 0, 2, 1, 2, 1, 3, 2, 4, 3, 4, 3, 5, 4);
  const __m256i shift = _mm256_setr_epi16(1 << 5, 1 << 10, 1 << 7, 1 << 12, 1 << 9, 1 << 6,
                                          1 << 11, 1 << 8, 1 << 5, 1 << 10, 1 << 7, 1 << 12,
                                          1 << 9, 1 << 6, 1 << 11, 1 << 8);
  const __m256i low5 = _mm256_set1_epi16(31);
  // Symbol values 0-15 and 16-31 through two 16-entry lookups. Lower case
  // is upper case with bit 0x20 set: the digits 2-9 already carry it.
  const char* const a = pl_base32::kUpperAlphabet;
  const __m256i lowHalf = _mm256_setr_epi8(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                           a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[0],
                                           a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                           a[10], a[11], a[12], a[13], a[14], a[15]);
  const __m256i highHalf = _mm256_setr_epi8(
      a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28],
      a[29], a[30], a[31], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25],
      a[26], a[27], a[28], a[29], a[30], a[31]);
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i caseBit = _mm256_set1_epi8(upperCase ? 0 : 0x20);


  size_t done = 0;
  // The last 16-byte load starts at group 3 (byte 15): 31 bytes must remain.
  while (size - done >= 31) {
    const PRUint8* p = in + done;
    // Groups 0 and 2 in one register, 1 and 3 in the other, so that packing
    // them leaves the symbols of groups 0, 1, 2, 3 in order.
    const __m256i even = _mm256_and_si256(
        _mm256_mulhi_epu16(_mm256_shuffle_epi8(LoadGroups(p, p + 10), gather), shift), low5);
    const __m256i odd = _mm256_and_si256(
        _mm256_mulhi_epu16(_mm256_shuffle_epi8(LoadGroups(p + 5, p + 15), gather), shift), low5);
    const __m256i values = _mm256_packus_epi16(even, odd);
    const __m256i text = _mm256_blendv_epi8(_mm256_shuffle_epi8(lowHalf, values),
                                            _mm256_shuffle_epi8(highHalf, values),
                                            _mm256_cmpgt_epi8(values, fifteen));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(text, caseBit));
    done += 20;
    out += 32;
  }
  return done;
}

#undef PL_AVX2

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

size_t pl_base32::EncodeGroupsWide(const PRUint8* in, size_t size, bool upperCase, char* out) {
  return HasAvx2() ? EncodeAvx2(in, size, upperCase, out) : 0;
}

#else

size_t pl_base32::EncodeGroupsWide(const PRUint8*, size_t, bool, char*) { return 0; }

#endif
