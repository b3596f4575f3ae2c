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
#include <cstring>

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

namespace {

// How rare a byte is in ordinary text, from 0 (the blank, the commonest) to
// 7 (control bytes, and bytes outside ASCII).
int rarity(unsigned char c) {
    if (c == ' ') return 0;
    if (c == 'e') return 1;
    if (c == 't') return 2;
    if (std::strchr("aoinshr", c) != nullptr) return 3;
    if (std::strchr("dlucmwfgypb", c) != nullptr) return 4;
    if ((c >= 'a' && c <= 'z') || std::strchr(",.'\n", c) != nullptr) return 5;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x21 && c < 0x7f)) return 6;
    return 7;
}

// The candidates from the anchor `q` on, where an anchor is a candidate's
// `offset`-th byte; the bytes from the search's start up to `q` hold no NUL.
const char* candidates_from_anchor(const literal_filter& filter, const char* q) {
    for (;; ++q) {
        auto c = static_cast<unsigned char>(*q);
        if (c == 0) return q;
        int i = 0;
        while (i < filter.count && filter.first[i] != c) ++i;
        if (i == filter.count) continue;
        // The second byte counts only if the subject reaches it.
        int k = 1;
        while (k <= filter.distance && q[k] != '\0') ++k;
        if (k <= filter.distance) continue;
        for (; i < filter.count; ++i)
            if (filter.first[i] == c && filter.second[i] == static_cast<unsigned char>(q[filter.distance]))
                return q - filter.offset;
    }
}

}  // namespace

literal_filter filter_for_literal(const unsigned char* text, std::size_t length) {
    literal_filter filter;
    filter.count = 1;
    std::size_t window = length < MAX_FILTER_DISTANCE + 1 ? length : MAX_FILTER_DISTANCE + 1;
    std::size_t rarest = 0;
    for (std::size_t i = 1; i < window; ++i)
        if (rarity(text[i]) > rarity(text[rarest])) rarest = i;
    std::size_t other = rarest == 0 ? 1 : 0;
    for (std::size_t i = 0; i < window; ++i)
        if (i != rarest && rarity(text[i]) > rarity(text[other])) other = i;
    std::size_t low = rarest < other ? rarest : other, high = rarest < other ? other : rarest;
    filter.offset = static_cast<int>(low);
    filter.distance = static_cast<int>(high - low);
    filter.first[0] = text[low];
    filter.second[0] = text[high];
    return filter;
}

const char* scan_to_candidate_plainly(const literal_filter& filter, const char* p) {
    for (int k = 0; k < filter.offset; ++k)
        if (p[k] == '\0') return p + k;
    return candidates_from_anchor(filter, p + filter.offset);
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

// The candidate scans.  An anchor is a candidate's `offset`-th byte, where
// `first` stands; `second` stands `distance` bytes further on.  The first
// step takes the aligned block X that holds the first anchor q: when X
// holds no NUL from q on, the string goes on into the next aligned block,
// so both blocks are mapped, and the bytes `distance` past X's anchors lie
// in them.  After that each step takes an aligned block S of second bytes
// and, unaligned, the first bytes `distance` before them, which lie in S
// and in the block before it, both known to be mapped; a NUL in S ends the
// scan, and the anchors whose second byte lies before it still count.
template <int N>
__attribute__((no_sanitize("address"))) const char* candidates_sse2(const literal_filter& filter, const char* q) {
    __m128i first[N], second[N];
    for (int i = 0; i < N; ++i) {
        first[i] = _mm_set1_epi8(static_cast<char>(filter.first[i]));
        second[i] = _mm_set1_epi8(static_cast<char>(filter.second[i]));
    }
    const __m128i zero = _mm_setzero_si128();
    const int distance = filter.distance;
    const auto address = reinterpret_cast<std::uintptr_t>(q);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{15});
    const unsigned before = static_cast<unsigned>(address & 15);  // bytes of X before q
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))) >> before) != 0)
        return candidates_from_anchor(filter, q);
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + distance));
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, first[0]), _mm_cmpeq_epi8(y, second[0]));
    for (int i = 1; i < N; ++i)
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(x, first[i]), _mm_cmpeq_epi8(y, second[i])));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> before << before;
    // Only the bytes of Y past X can be the NUL.
    unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, zero))) & ~((1u << (16 - distance)) - 1);
    if (nul != 0) hits &= (nul & -nul) - 1;
    if (hits != 0) return block + __builtin_ctz(hits) - filter.offset;
    if (nul != 0) return block + distance + __builtin_ctz(nul);
    // The first of these steps sees again the anchors just before S, which the
    // first step saw already, and some of them may lie before q.
    unsigned keep = ~((1u << distance) - 1);
    for (block += 16;; block += 16, keep = ~unsigned{0}) {
        __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block - distance));
        __m128i found = _mm_and_si128(_mm_cmpeq_epi8(f, first[0]), _mm_cmpeq_epi8(s, second[0]));
        for (int i = 1; i < N; ++i)
            found = _mm_or_si128(found, _mm_and_si128(_mm_cmpeq_epi8(f, first[i]), _mm_cmpeq_epi8(s, second[i])));
        __m128i s_nul = _mm_cmpeq_epi8(s, zero);
        if (_mm_movemask_epi8(_mm_or_si128(found, s_nul)) == 0) continue;
        unsigned at = static_cast<unsigned>(_mm_movemask_epi8(found)) & keep;
        unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(s_nul));
        if (ends != 0) at &= (ends & -ends) - 1;
        if (at != 0) return block + __builtin_ctz(at) - distance - filter.offset;
        if (ends != 0) return block + __builtin_ctz(ends);
    }
}

template <int N>
__attribute__((target("avx2"), no_sanitize("address"))) const char* candidates_avx2(const literal_filter& filter,
                                                                                    const char* q) {
    __m256i first[N], second[N];
    for (int i = 0; i < N; ++i) {
        first[i] = _mm256_set1_epi8(static_cast<char>(filter.first[i]));
        second[i] = _mm256_set1_epi8(static_cast<char>(filter.second[i]));
    }
    const __m256i zero = _mm256_setzero_si256();
    const int distance = filter.distance;
    const auto address = reinterpret_cast<std::uintptr_t>(q);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{31});
    const unsigned before = static_cast<unsigned>(address & 31);
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    if ((static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero))) >> before) != 0)
        return candidates_from_anchor(filter, q);
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + distance));
    __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(x, first[0]), _mm256_cmpeq_epi8(y, second[0]));
    for (int i = 1; i < N; ++i)
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(x, first[i]), _mm256_cmpeq_epi8(y, second[i])));
    std::uint32_t hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)) >> before << before;
    std::uint32_t nul = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, zero))) &
                        ~((std::uint32_t{1} << (32 - distance)) - 1);
    if (nul != 0) hits &= (nul & -nul) - 1;
    if (hits != 0) return block + __builtin_ctz(hits) - filter.offset;
    if (nul != 0) return block + distance + __builtin_ctz(nul);
    // The first of these steps sees again the anchors just before S, which the
    // first step saw already, and some of them may lie before q.
    std::uint32_t keep = ~((std::uint32_t{1} << distance) - 1);
    for (block += 32;; block += 32, keep = ~std::uint32_t{0}) {
        __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block - distance));
        __m256i found = _mm256_and_si256(_mm256_cmpeq_epi8(f, first[0]), _mm256_cmpeq_epi8(s, second[0]));
        for (int i = 1; i < N; ++i)
            found = _mm256_or_si256(found, _mm256_and_si256(_mm256_cmpeq_epi8(f, first[i]), _mm256_cmpeq_epi8(s, second[i])));
        __m256i s_nul = _mm256_cmpeq_epi8(s, zero);
        if (_mm256_movemask_epi8(_mm256_or_si256(found, s_nul)) == 0) continue;
        std::uint32_t at = static_cast<std::uint32_t>(_mm256_movemask_epi8(found)) & keep;
        std::uint32_t ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(s_nul));
        if (ends != 0) at &= (ends & -ends) - 1;
        if (at != 0) return block + __builtin_ctz(at) - distance - filter.offset;
        if (ends != 0) return block + __builtin_ctz(ends);
    }
}

using candidate_form = const char* (*)(const literal_filter&, const char*);

template <bool avx2>
candidate_form candidate_form_for(int count) {
    switch (count) {
    case 1: return avx2 ? candidates_avx2<1> : candidates_sse2<1>;
    case 2: return avx2 ? candidates_avx2<2> : candidates_sse2<2>;
    case 3: return avx2 ? candidates_avx2<3> : candidates_sse2<3>;
    case 4: return avx2 ? candidates_avx2<4> : candidates_sse2<4>;
    case 5: return avx2 ? candidates_avx2<5> : candidates_sse2<5>;
    case 6: return avx2 ? candidates_avx2<6> : candidates_sse2<6>;
    case 7: return avx2 ? candidates_avx2<7> : candidates_sse2<7>;
    default: return avx2 ? candidates_avx2<8> : candidates_sse2<8>;
    }
}

}  // namespace

const char* scan_to_candidate(const literal_filter& filter, const char* p) {
    for (int k = 0; k < filter.offset; ++k)
        if (p[k] == '\0') return p + k;
    candidate_form form = has_avx2() ? candidate_form_for<true>(filter.count) : candidate_form_for<false>(filter.count);
    return form(filter, p + filter.offset);
}

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p) {
    if (ranges.count == 0) return scan_to_start_byte_plainly(ranges, p);
    scan_form form = has_avx2() ? form_for<true>(ranges.count) : form_for<false>(ranges.count);
    return form(ranges, p);
}

#else

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p) { return scan_to_start_byte_plainly(ranges, p); }
const char* scan_to_candidate(const literal_filter& filter, const char* p) { return scan_to_candidate_plainly(filter, p); }

#endif

}  // namespace regexp_internal
