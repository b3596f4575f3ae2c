// scan.cpp: the vector scans of scan.h.
//
// Without an end, each form loads the subject in aligned blocks of 16 or
// 32 bytes.  An aligned block never crosses a page, so a load of the block
// that holds the NUL cannot fault, though it reads bytes past the end of
// the string; the functions that do so are kept out of the address
// sanitizer's view, and the bytes past the NUL never decide the result.
// With an end, the loads are unaligned and stop before it.  A byte b lies
// in the range [low, high] when b - low, wrapped to a byte, is at most
// high - low.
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

namespace {

bool in_ranges(const byte_ranges& ranges, unsigned char c) {
    for (int i = 0; i < ranges.count; ++i)
        if (static_cast<unsigned char>(c - ranges.low[i]) <= static_cast<unsigned char>(ranges.high[i] - ranges.low[i]))
            return true;
    return false;
}

}  // namespace

const char* scan_to_start_byte_plainly(const byte_ranges& ranges, const char* p, const char* end) {
    if (end != nullptr) {
        while (p != end && !in_ranges(ranges, static_cast<unsigned char>(*p))) ++p;
        return p;
    }
    while (*p != '\0' && !in_ranges(ranges, static_cast<unsigned char>(*p))) ++p;
    return p;
}

namespace {

// About how often the byte occurs in ordinary English text, in parts per
// ten thousand: the blank is the commonest, then e, t, the other common
// lower-case letters, and so on down to control bytes and bytes outside
// ASCII.  Only the order and rough size matter: they rank the byte pairs
// a filter may look for.
int frequency_in_text(unsigned char c) {
    if (c == ' ') return 1700;
    if (c == 'e') return 1000;
    if (c == 't') return 700;
    if (std::strchr("aoinshr", c) != nullptr) return 600;
    if (std::strchr("dlucmwfgypb", c) != nullptr) return 250;
    if ((c >= 'a' && c <= 'z') || std::strchr(",.'\n", c) != nullptr) return 80;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x21 && c < 0x7f)) return 30;
    return 5;
}

// Whether the anchor q, where a candidate's `offset`-th byte stands, is a
// candidate's, given that the bytes up to q + distance are the subject's.
bool is_anchor(const literal_filter& filter, const char* q) {
    for (int i = 0; i < filter.count; ++i)
        if (filter.first[i] == static_cast<unsigned char>(q[0]) &&
            filter.second[i] == static_cast<unsigned char>(q[filter.distance]))
            return true;
    return false;
}

// The candidates from the anchor q on, one byte at a time; the bytes from
// the search's start up to q are the subject's (and, without an end, hold
// no NUL).
const char* candidates_from_anchor(const literal_filter& filter, const char* q, const char* end) {
    if (end != nullptr) {
        for (; end - q > filter.distance; ++q)
            if (is_anchor(filter, q)) return q - filter.offset;
        return end;
    }
    for (;; ++q) {
        auto c = static_cast<unsigned char>(*q);
        if (c == 0) return q;
        int i = 0;
        while (i < filter.count && filter.first[i] != c) ++i;
        if (i == filter.count) continue;
        // The second byte counts only if the subject reaches it.
        int k = 1;
        while (k <= filter.distance && q[k] != '\0') ++k;
        if (k > filter.distance && is_anchor(filter, q)) return q - filter.offset;
    }
}

// The first `offset` bytes from p, which no anchor can be among: where the
// subject ends within them, its end.
const char* end_before_anchors(const literal_filter& filter, const char* p, const char* end) {
    if (end != nullptr) return end - p <= filter.offset ? end : nullptr;
    for (int k = 0; k < filter.offset; ++k)
        if (p[k] == '\0') return p + k;
    return nullptr;
}

}  // namespace

literal_filter filter_for_literals(const unsigned char* const texts[], const std::size_t lengths[], int count) {
    literal_filter best;
    if (count < 1 || count > MAX_FILTER_LITERALS) return best;
    std::size_t shortest = lengths[0];
    for (int i = 1; i < count; ++i) shortest = lengths[i] < shortest ? lengths[i] : shortest;
    // The expected share of positions that are candidates, times 10^8: the
    // sum over the distinct pairs of their two bytes' frequencies.
    std::uint64_t best_share = UINT64_MAX;
    for (std::size_t offset = 0; offset + 1 < shortest; ++offset) {
        for (std::size_t distance = 1; distance <= MAX_FILTER_DISTANCE && offset + distance < shortest; ++distance) {
            literal_filter filter;
            filter.offset = static_cast<int>(offset);
            filter.distance = static_cast<int>(distance);
            std::uint64_t share = 0;
            for (int i = 0; i < count; ++i) {
                unsigned char first = texts[i][offset], second = texts[i][offset + distance];
                int k = 0;
                while (k < filter.count && (filter.first[k] != first || filter.second[k] != second)) ++k;
                if (k < filter.count) continue;
                filter.first[filter.count] = first;
                filter.second[filter.count++] = second;
                share += static_cast<std::uint64_t>(frequency_in_text(first)) * static_cast<std::uint64_t>(frequency_in_text(second));
            }
            if (share < best_share) {
                best_share = share;
                best = filter;
            }
        }
    }
    return best;
}

const char* scan_to_candidate_plainly(const literal_filter& filter, const char* p, const char* end) {
    if (const char* ended = end_before_anchors(filter, p, end)) return ended;
    return candidates_from_anchor(filter, p + filter.offset, end);
}

#if defined(__x86_64__)
namespace {

// The vector tests, one record per instruction set and kind of test, built
// once per scan.  `members(bytes)` and `hits(f, s)` are 0xFF in each lane
// that passes and 0 in the others.  N, the number of ranges or pairs, is a
// template argument so that the loops over them unroll.
template <int N>
struct ranges_sse2 {
    __m128i low[N], span[N];
    explicit ranges_sse2(const byte_ranges& ranges) {
        for (int i = 0; i < N; ++i) {
            low[i] = _mm_set1_epi8(static_cast<char>(ranges.low[i]));
            span[i] = _mm_set1_epi8(static_cast<char>(ranges.high[i] - ranges.low[i]));
        }
    }
    __m128i members(__m128i bytes) const {
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < N; ++i) {
            __m128i offset = _mm_sub_epi8(bytes, low[i]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(offset, span[i]), offset));
        }
        return hit;
    }
};

template <int N>
struct ranges_avx2 {
    __m256i low[N], span[N];
    __attribute__((target("avx2"))) explicit ranges_avx2(const byte_ranges& ranges) {
        for (int i = 0; i < N; ++i) {
            low[i] = _mm256_set1_epi8(static_cast<char>(ranges.low[i]));
            span[i] = _mm256_set1_epi8(static_cast<char>(ranges.high[i] - ranges.low[i]));
        }
    }
    __attribute__((target("avx2"))) __m256i members(__m256i bytes) const {
        __m256i hit = _mm256_setzero_si256();
        for (int i = 0; i < N; ++i) {
            __m256i offset = _mm256_sub_epi8(bytes, low[i]);
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span[i]), offset));
        }
        return hit;
    }
};

// f holds bytes at anchors, s the bytes `distance` further on.
template <int N>
struct pairs_sse2 {
    __m128i first[N], second[N];
    explicit pairs_sse2(const literal_filter& filter) {
        for (int i = 0; i < N; ++i) {
            first[i] = _mm_set1_epi8(static_cast<char>(filter.first[i]));
            second[i] = _mm_set1_epi8(static_cast<char>(filter.second[i]));
        }
    }
    __m128i hits(__m128i f, __m128i s) const {
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(f, first[0]), _mm_cmpeq_epi8(s, second[0]));
        for (int i = 1; i < N; ++i)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(f, first[i]), _mm_cmpeq_epi8(s, second[i])));
        return hit;
    }
};

template <int N>
struct pairs_avx2 {
    __m256i first[N], second[N];
    __attribute__((target("avx2"))) explicit pairs_avx2(const literal_filter& filter) {
        for (int i = 0; i < N; ++i) {
            first[i] = _mm256_set1_epi8(static_cast<char>(filter.first[i]));
            second[i] = _mm256_set1_epi8(static_cast<char>(filter.second[i]));
        }
    }
    __attribute__((target("avx2"))) __m256i hits(__m256i f, __m256i s) const {
        __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(f, first[0]), _mm256_cmpeq_epi8(s, second[0]));
        for (int i = 1; i < N; ++i)
            hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(f, first[i]), _mm256_cmpeq_epi8(s, second[i])));
        return hit;
    }
};

// The packed test, for more pairs than a few compares handle well; its
// cost does not grow with their number.  Pair i owns bit i.  For each of
// the two places, one table maps a byte's low nibble to the pairs whose
// byte there has that low nibble, and another its high nibble; a byte is
// pair i's byte there exactly when both its lookups hold bit i.
struct packed_pairs_avx2 {
    __m256i first_low, first_high, second_low, second_high;
    __attribute__((target("avx2"))) explicit packed_pairs_avx2(const literal_filter& filter) {
        alignas(16) unsigned char tables[4][16] = {};
        for (int i = 0; i < filter.count; ++i) {
            auto bit = static_cast<unsigned char>(1u << i);
            tables[0][filter.first[i] & 15] |= bit;
            tables[1][filter.first[i] >> 4] |= bit;
            tables[2][filter.second[i] & 15] |= bit;
            tables[3][filter.second[i] >> 4] |= bit;
        }
        auto table = [&](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(tables[k])); };
        first_low = _mm256_broadcastsi128_si256(table(0));
        first_high = _mm256_broadcastsi128_si256(table(1));
        second_low = _mm256_broadcastsi128_si256(table(2));
        second_high = _mm256_broadcastsi128_si256(table(3));
    }
    __attribute__((target("avx2"))) __m256i hits(__m256i f, __m256i s) const {
        const __m256i nibble = _mm256_set1_epi8(15);
        __m256i at_f = _mm256_and_si256(_mm256_shuffle_epi8(first_low, _mm256_and_si256(f, nibble)),
                                        _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(f, 4), nibble)));
        __m256i at_s = _mm256_and_si256(_mm256_shuffle_epi8(second_low, _mm256_and_si256(s, nibble)),
                                        _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(s, 4), nibble)));
        __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(at_f, at_s), _mm256_setzero_si256());
        return _mm256_xor_si256(none, _mm256_set1_epi8(-1));
    }
};

// The byte-range scans.  With an end, unaligned loads of whole blocks
// before it, and the rest byte by byte.
template <int N>
__attribute__((no_sanitize("address"))) const char* scan_sse2(const byte_ranges& ranges, const char* p, const char* end) {
    const ranges_sse2<N> test(ranges);
    if (end != nullptr) {
        for (; end - p >= 16; p += 16) {
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(test.members(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
            if (mask != 0) return p + __builtin_ctz(mask);
        }
        return scan_to_start_byte_plainly(ranges, p, end);
    }
    const __m128i zero = _mm_setzero_si128();
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{15});
    unsigned before = static_cast<unsigned>(address & 15);  // bytes of the first block before p
    for (;;) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        __m128i hit = _mm_or_si128(test.members(bytes), _mm_cmpeq_epi8(bytes, zero));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> before;
        if (mask != 0) return block + before + __builtin_ctz(mask);
        block += 16;
        before = 0;
    }
}

template <int N>
__attribute__((target("avx2"), no_sanitize("address"))) const char* scan_avx2(const byte_ranges& ranges, const char* p,
                                                                              const char* end) {
    const ranges_avx2<N> test(ranges);
    if (end != nullptr) {
        for (; end - p >= 32; p += 32) {
            auto mask = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(test.members(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))));
            if (mask != 0) return p + __builtin_ctz(mask);
        }
        return scan_to_start_byte_plainly(ranges, p, end);
    }
    const __m256i zero = _mm256_setzero_si256();
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{31});
    unsigned before = static_cast<unsigned>(address & 31);
    for (;;) {
        __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        __m256i hit = _mm256_or_si256(test.members(bytes), _mm256_cmpeq_epi8(bytes, zero));
        std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)) >> before;
        if (mask != 0) return block + before + __builtin_ctzll(mask);
        block += 32;
        before = 0;
    }
}

using scan_form = const char* (*)(const byte_ranges&, const char*, const char*);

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

// The candidate scans, from the first anchor q.  With an end, unaligned
// loads of whole blocks before it, and the rest byte by byte.  Without
// one, the first step takes the aligned block X that holds q: when X holds
// no NUL from q on, the string goes on into the next aligned block, so both
// blocks are mapped, and the bytes `distance` past X's anchors lie in them.
// After that each step takes an aligned block S of second bytes and,
// unaligned, the first bytes `distance` before them, which lie in S and in
// the block before it, both known to be mapped; a NUL in S ends the scan,
// and the anchors whose second byte lies before it still count.
template <class Pairs>
__attribute__((no_sanitize("address"))) const char* candidates_sse2(const literal_filter& filter, const char* q,
                                                                    const char* end) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    if (end != nullptr) {
        for (; end - q >= distance + 16; q += 16) {
            __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + distance));
            auto at = static_cast<unsigned>(_mm_movemask_epi8(pairs.hits(f, s)));
            if (at != 0) return q + __builtin_ctz(at) - filter.offset;
        }
        return candidates_from_anchor(filter, q, end);
    }
    const __m128i zero = _mm_setzero_si128();
    const auto address = reinterpret_cast<std::uintptr_t>(q);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{15});
    const unsigned before = static_cast<unsigned>(address & 15);  // bytes of X before q
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))) >> before) != 0)
        return candidates_from_anchor(filter, q, end);
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + distance));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(pairs.hits(x, y))) >> before << before;
    // Only the bytes of Y past X can be the NUL.
    unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, zero))) & ~((1u << (16 - distance)) - 1);
    if (nul != 0) hits &= (nul & -nul) - 1;
    if (hits != 0) return block + __builtin_ctz(hits) - filter.offset;
    if (nul != 0) return block + distance + __builtin_ctz(nul);
    // The first of these steps sees again the anchors just before S, which the
    // first step saw already, and some of them may lie before q.
    unsigned keep = ~((1u << distance) - 1);
    for (block += 16;; block += 16, keep = ~0u) {
        __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block - distance));
        __m128i found = pairs.hits(f, s);
        __m128i s_nul = _mm_cmpeq_epi8(s, zero);
        if (_mm_movemask_epi8(_mm_or_si128(found, s_nul)) == 0) continue;
        unsigned at = static_cast<unsigned>(_mm_movemask_epi8(found)) & keep;
        unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(s_nul));
        if (ends != 0) at &= (ends & -ends) - 1;
        if (at != 0) return block + __builtin_ctz(at) - distance - filter.offset;
        if (ends != 0) return block + __builtin_ctz(ends);
    }
}

template <class Pairs>
__attribute__((target("avx2"), no_sanitize("address"))) const char* candidates_avx2(const literal_filter& filter,
                                                                                    const char* q, const char* end) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    if (end != nullptr) {
        for (; end - q >= distance + 32; q += 32) {
            __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + distance));
            auto at = static_cast<std::uint32_t>(_mm256_movemask_epi8(pairs.hits(f, s)));
            if (at != 0) return q + __builtin_ctz(at) - filter.offset;
        }
        return candidates_from_anchor(filter, q, end);
    }
    const __m256i zero = _mm256_setzero_si256();
    const auto address = reinterpret_cast<std::uintptr_t>(q);
    auto block = reinterpret_cast<const char*>(address & ~std::uintptr_t{31});
    const unsigned before = static_cast<unsigned>(address & 31);
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    if ((static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero))) >> before) != 0)
        return candidates_from_anchor(filter, q, end);
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + distance));
    std::uint32_t hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(pairs.hits(x, y))) >> before << before;
    std::uint32_t nul = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, zero))) &
                        ~((std::uint32_t{1} << (32 - distance)) - 1);
    if (nul != 0) hits &= (nul & -nul) - 1;
    if (hits != 0) return block + __builtin_ctz(hits) - filter.offset;
    if (nul != 0) return block + distance + __builtin_ctz(nul);
    std::uint32_t keep = ~((std::uint32_t{1} << distance) - 1);
    for (block += 32;; block += 32, keep = ~std::uint32_t{0}) {
        __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block - distance));
        __m256i found = pairs.hits(f, s);
        __m256i s_nul = _mm256_cmpeq_epi8(s, zero);
        if (_mm256_movemask_epi8(_mm256_or_si256(found, s_nul)) == 0) continue;
        std::uint32_t at = static_cast<std::uint32_t>(_mm256_movemask_epi8(found)) & keep;
        std::uint32_t ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(s_nul));
        if (ends != 0) at &= (ends & -ends) - 1;
        if (at != 0) return block + __builtin_ctz(at) - distance - filter.offset;
        if (ends != 0) return block + __builtin_ctz(ends);
    }
}

using candidate_form = const char* (*)(const literal_filter&, const char*, const char*);

// The pairs from PACKED_FROM on are tested with the packed form where AVX2
// is at hand: from there it takes fewer instructions than the compares.
constexpr int PACKED_FROM = 5;

template <bool avx2>
candidate_form candidate_form_for(int count) {
    if (avx2 && count >= PACKED_FROM) return candidates_avx2<packed_pairs_avx2>;
    switch (count) {
    case 1: return avx2 ? candidates_avx2<pairs_avx2<1>> : candidates_sse2<pairs_sse2<1>>;
    case 2: return avx2 ? candidates_avx2<pairs_avx2<2>> : candidates_sse2<pairs_sse2<2>>;
    case 3: return avx2 ? candidates_avx2<pairs_avx2<3>> : candidates_sse2<pairs_sse2<3>>;
    case 4: return avx2 ? candidates_avx2<pairs_avx2<4>> : candidates_sse2<pairs_sse2<4>>;
    case 5: return candidates_sse2<pairs_sse2<5>>;
    case 6: return candidates_sse2<pairs_sse2<6>>;
    case 7: return candidates_sse2<pairs_sse2<7>>;
    default: return candidates_sse2<pairs_sse2<8>>;
    }
}

}  // namespace

const char* scan_to_candidate(const literal_filter& filter, const char* p, const char* end) {
    if (const char* ended = end_before_anchors(filter, p, end)) return ended;
    candidate_form form = has_avx2() ? candidate_form_for<true>(filter.count) : candidate_form_for<false>(filter.count);
    return form(filter, p + filter.offset, end);
}

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p, const char* end) {
    if (ranges.count == 0) return scan_to_start_byte_plainly(ranges, p, end);
    scan_form form = has_avx2() ? form_for<true>(ranges.count) : form_for<false>(ranges.count);
    return form(ranges, p, end);
}

#else

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p, const char* end) {
    return scan_to_start_byte_plainly(ranges, p, end);
}
const char* scan_to_candidate(const literal_filter& filter, const char* p, const char* end) {
    return scan_to_candidate_plainly(filter, p, end);
}

#endif

}  // namespace regexp_internal
