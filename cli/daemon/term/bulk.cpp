/*
 * Converts runs of text between bytes and 8-byte cells, 16 bytes at a time when storing and 8
 * cells when loading. A plain loop finishes the tail, or does all the work without SSE2. Loading
 * writes its output while it checks, and gives the verdict only at the end.
 */
#include "cli/daemon/term/bulk.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace term {

void store_ascii(Cell* dst, const char* src, std::size_t n, std::uint32_t pen) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i pens = _mm_set1_epi32(static_cast<int>(pen));
  auto* out = reinterpret_cast<__m128i*>(dst);
  for (; i + 16 <= n; i += 16, out += 8) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    // Zero-extends 16 bytes to 16 code points, four to a vector; interleaving each with the pen
    // then yields two finished cells per store.
    const __m128i quads[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int q = 0; q < 4; ++q) {
      _mm_storeu_si128(out + 2 * q, _mm_unpacklo_epi32(quads[q], pens));
      _mm_storeu_si128(out + 2 * q + 1, _mm_unpackhi_epi32(quads[q], pens));
    }
  }
#endif
  for (; i < n; ++i) dst[i] = Cell{static_cast<unsigned char>(src[i]), pen};
}

bool load_ascii(const Cell* src, int n, std::uint32_t pen, std::uint8_t* out) {
  int i = 0;
  std::uint32_t odd = 0;
#if defined(__SSE2__)
  const __m128i pens = _mm_set1_epi32(static_cast<int>(pen));
  const __m128i high = _mm_set1_epi32(~0x7F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i space = _mm_set1_epi8(0x20);
  __m128i bad = zero;
  for (; i + 8 <= n; i += 8) {
    // Four 16-byte loads hold 8 cells; gather the code points and the pens.
    __m128i cp[2], pn[2];
    for (int h = 0; h < 2; ++h) {
      const auto* p = reinterpret_cast<const __m128i*>(src + i + 4 * h);
      // Reorders {cp, pen, cp, pen} into {cp, cp, pen, pen}, so that the 64-bit unpacks below
      // separate code points from pens.
      const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(p), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(p + 1), _MM_SHUFFLE(3, 1, 2, 0));
      cp[h] = _mm_unpacklo_epi64(a, b);
      pn[h] = _mm_unpackhi_epi64(a, b);
    }
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_or_si128(cp[0], cp[1]), high));
    bad = _mm_or_si128(bad, _mm_xor_si128(pn[0], pens));
    bad = _mm_or_si128(bad, _mm_xor_si128(pn[1], pens));
    // Packing saturates values that do not fit a byte, but those have already set bits in `bad`.
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(cp[0], cp[1]), zero);
    bytes = _mm_or_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, zero), space));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  // Mismatches are only collected in the loop, which keeps it free of branches; one nonzero byte
  // here rejects the whole run.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) return false;
#endif
  for (; i < n; ++i) {
    const std::uint32_t v = src[i].cp_flags;
    odd |= (v & ~0x7Fu) | (src[i].pen ^ pen);
    out[i] = static_cast<std::uint8_t>(v ? v : 0x20);
  }
  return odd == 0;
}

}  // namespace term
