// scan.cpp: the vector scans of scan.h.
//
// Each form loads the subject in aligned blocks of 16 or 32 bytes.  An
// aligned block never crosses a page, so a load of the block that holds the
// NUL cannot fault, though it reads bytes past the end of the string; the
// functions that do so are kept out of the address sanitizer's view, and
// the bytes past the NUL never decide the result.  A byte b lies in the
// range [low, high] when b - low, wrapped to a byte, is at most high - low.
#include "scan.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace regexp_internal {

bool ranges_of(const bool members[256], byte_ranges& ranges) {
    ranges.count = 0;
    for (int b = 1; b < 256;) {
        if (!members[b]) {
            ++b;
            continue;
        }
        int low = b;
        while (b < 256 && members[b]) ++b;
        if (ranges.count == MAX_BYTE_RANGES) return false;
        ranges.low[ranges.count] = static_cast<unsigned char>(low);
        ranges.high[ranges.count] = static_cast<unsigned char>(b - 1);
        ++ranges.count;
    }
    return ranges.count != 0;
}

const char* scan_to_start_byte_plainly(const byte_ranges& ranges, const char* p) {
    for (;; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == 0) return p;
        for (int i = 0; i < ranges.count; ++i)
            if (static_cast<unsigned char>(c - ranges.low[i]) <= static_cast<unsigned char>(ranges.high[i] - ranges.low[i]))
                return p;
    }
}

#if defined(__x86_64__)
namespace {

// N is the number of ranges, so that the loop over them unrolls.
template <int N>
__attribute__((no_sanitize("address"))) const char* scan_sse2(const byte_ranges& ranges, const char* p) {
    __m128i low[N], span[N];
    for (int i = 0; i < N; ++i) {
        low[i] = _mm_set1_epi8(static_cast<char>(ranges.low[i]));
        span[i] = _mm_set1_epi8(static_cast<char>(ranges.high[i] - ranges.low[i]));
    }
    const __m128i zero = _mm_setzero_si128();
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{15});
    unsigned before = static_cast<unsigned>(address & 15);  // bytes of the first block before p
    for (;;) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        __m128i hit = _mm_cmpeq_epi8(bytes, zero);
        for (int i = 0; i < N; ++i) {
            __m128i offset = _mm_sub_epi8(bytes, low[i]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(offset, span[i]), offset));
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> before;
        if (mask != 0) return block + before + __builtin_ctz(mask);
        block += 16;
        before = 0;
    }
}

template <int N>
__attribute__((target("avx2"), no_sanitize("address"))) const char* scan_avx2(const byte_ranges& ranges,
                                                                              const char* p) {
    __m256i low[N], span[N];
    for (int i = 0; i < N; ++i) {
        low[i] = _mm256_set1_epi8(static_cast<char>(ranges.low[i]));
        span[i] = _mm256_set1_epi8(static_cast<char>(ranges.high[i] - ranges.low[i]));
    }
    const __m256i zero = _mm256_setzero_si256();
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{31});
    unsigned before = static_cast<unsigned>(address & 31);
    for (;;) {
        __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        __m256i hit = _mm256_cmpeq_epi8(bytes, zero);
        for (int i = 0; i < N; ++i) {
            __m256i offset = _mm256_sub_epi8(bytes, low[i]);
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span[i]), offset));
        }
        std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)) >> before;
        if (mask != 0) return block + before + __builtin_ctzll(mask);
        block += 32;
        before = 0;
    }
}

using scan_form = const char* (*)(const byte_ranges&, const char*);

// The forms for 1 to MAX_BYTE_RANGES ranges, of one instruction set.
template <bool avx2>
scan_form form_for(int count) {
    switch (count) {
    case 1: return avx2 ? scan_avx2<1> : scan_sse2<1>;
    case 2: return avx2 ? scan_avx2<2> : scan_sse2<2>;
    case 3: return avx2 ? scan_avx2<3> : scan_sse2<3>;
    case 4: return avx2 ? scan_avx2<4> : scan_sse2<4>;
    case 5: return avx2 ? scan_avx2<5> : scan_sse2<5>;
    case 6: return avx2 ? scan_avx2<6> : scan_sse2<6>;
    case 7: return avx2 ? scan_avx2<7> : scan_sse2<7>;
    default: return avx2 ? scan_avx2<8> : scan_sse2<8>;
    }
}

bool has_avx2() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

}  // namespace

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p) {
    if (ranges.count == 0) return scan_to_start_byte_plainly(ranges, p);
    scan_form form = has_avx2() ? form_for<true>(ranges.count) : form_for<false>(ranges.count);
    return form(ranges, p);
}

#else

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p) { return scan_to_start_byte_plainly(ranges, p); }

#endif

}  // namespace regexp_internal
