// SPDX-License-Identifier: MIT
// scan.cpp: the vector scans of scan.h, and the byte-at-a-time forms they
// are checked against.
//
// With an end, the blocks are loaded unaligned inside [p, end): the first
// at p, the aligned ones after it, and a last one that ends at `end`, which
// may overlap the one before it; a range shorter than a block goes byte by
// byte.  Without an end, the blocks are aligned and the NUL is looked for
// in the same loads (see "To the NUL" below): no load begins before the
// aligned block that holds the scan's start or after the NUL's aligned
// block, and no decision rests on a byte before the start or past the NUL;
// the AVX-512 candidate scan's first two steps alone load unaligned from
// the start, on the start's page (masked down to it where the page ends within
// them).  Reads no state but whether the
// processor has AVX2 and AVX-512 (and the tests' switches to SSE2 and to
// AVX2 at most), writes nothing but its results.  Tested by
// tests/scan_test.cpp in every form; the AVX-512 switch also by
// tests/analysis_cache_test.cpp, whose long programs' compare takes that
// form.
#include "scan.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace regexp_internal {

bool ranges_of(const bool members[256], byte_ranges& ranges, bool with_nul) {
    ranges.count = 0;
    for (int b = with_nul ? 0 : 1; b < 256;) {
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
// once per scan.  `outside(bytes)` is 0xFF in each lane whose byte lies in
// none of the ranges (lanes_outside, scan.h) and 0 in the others; `hits(f, s)` is 0xFF in each lane that passes and 0 in the
// others.  N, the number of ranges or pairs, is a template argument so
// that the loops over them unroll.
template <int N>
struct ranges_sse2 {
    __m128i bias[N], limit[N];
    explicit ranges_sse2(const byte_ranges& ranges) { set_range_tests(ranges, N, bias, limit); }
    __m128i outside(__m128i bytes) const { return lanes_outside<N>(bytes, bias, limit); }
};

template <int N>
struct ranges_avx2 {
    __m256i bias[N], limit[N];
    __attribute__((target("avx2"))) explicit ranges_avx2(const byte_ranges& ranges) {
        set_range_tests(ranges, N, bias, limit);
    }
    __attribute__((target("avx2"))) __m256i outside(__m256i bytes) const {
        return lanes_outside<N>(bytes, bias, limit);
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
    static constexpr bool by_lanes = true;  // has hits_by_lanes
    __m256i first[N], second[N];
    __attribute__((target("avx2"))) explicit pairs_avx2(const literal_filter& filter) {
        for (int i = 0; i < N; ++i) {
            first[i] = _mm256_set1_epi8(static_cast<char>(filter.first[i]));
            second[i] = _mm256_set1_epi8(static_cast<char>(filter.second[i]));
        }
    }
    // The hits of the anchors from lane `from` of the aligned block
    // `bytes` whose second bytes lie in it too, as a mask of the lanes of
    // their second bytes, from each pair's masks of its two bytes there.
    __attribute__((target("avx2"))) std::uint32_t hits_by_lanes(__m256i bytes, int distance, int from) const {
        std::uint32_t hit = 0;
        for (int i = 0; i < N; ++i) {
            const auto at_first = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, first[i]))) >> from << from;
            hit |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, second[i]))) & (at_first << distance);
        }
        return hit;
    }
    __attribute__((target("avx2"))) __m256i hits(__m256i f, __m256i s) const {
        __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(f, first[0]), _mm256_cmpeq_epi8(s, second[0]));
        for (int i = 1; i < N; ++i)
            hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(f, first[i]), _mm256_cmpeq_epi8(s, second[i])));
        return hit;
    }
};

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The AVX-512 test gives its hits as a mask of 64 lanes, one bit a lane.
template <int N>
struct pairs_avx512 {
    __m512i first[N], second[N];
    TARGET_AVX512 explicit pairs_avx512(const literal_filter& filter) {
        for (int i = 0; i < N; ++i) {
            first[i] = _mm512_set1_epi8(static_cast<char>(filter.first[i]));
            second[i] = _mm512_set1_epi8(static_cast<char>(filter.second[i]));
        }
    }
    TARGET_AVX512 std::uint64_t hits(__m512i f, __m512i s) const {
        std::uint64_t hit = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(f, first[0]), s, second[0]);
        for (int i = 1; i < N; ++i) hit |= _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(f, first[i]), s, second[i]);
        return hit;
    }
};

// The packed test, for more pairs than a few compares handle well; its
// cost does not grow with their number.  Pair i owns bit i.  For each of
// the two places, one table maps a byte's low nibble to the pairs whose
// byte there has that low nibble, and another its high nibble; a byte is
// pair i's byte there exactly when both its lookups hold bit i.
struct packed_pairs_avx2 {
    static constexpr bool by_lanes = false;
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

// ---- To the NUL ---------------------------------------------------------
//
// A subject without an end is scanned in aligned blocks, the NUL looked for
// in the same loads as the bytes a scan stops at.  An aligned block never
// crosses a page, so the block that holds the NUL can be loaded whole; no
// block after it is, and every decision on its bytes is taken on a mask in
// which the NUL's own lane is set, so no branch depends on a byte past it
// (valgrind takes an aligned load that runs past a heap block's end as
// bytes not yet written, and a test of a mask with one of its known bits
// set as known).  The first block is the one that holds the scan's start,
// on the start's page however the subject lies; its bytes before the start,
// which may lie before the subject (valgrind takes an aligned load that
// begins before a heap block as it takes one past its end), are masked off
// before any decision.  A line's scan thus goes by blocks from its first
// byte.  The address and thread sanitizers check every access against the
// bytes of the object, so they would take the load of the NUL's block for
// an overflow: these functions are kept from them, and valgrind and the
// tests at a page's end and after NULs check them instead.
#define SCAN_TO_NUL __attribute__((no_sanitize("address", "thread")))

template <std::uintptr_t size>
inline const char* block_holding(const char* p) {
    return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) & ~(size - 1));
}

// The first member or the NUL from p, for a subject without an end.
template <int N>
SCAN_TO_NUL const char* start_byte_to_nul_sse2(const byte_ranges& ranges, const char* p) {
    const ranges_sse2<N> test(ranges);
    const __m128i zero = _mm_setzero_si128();
    // The lanes of the aligned block `bytes` that hold a member or the NUL.
    // (The loads are written out in this function, which the sanitizers
    // leave alone, rather than in a helper of their own.)
    auto stops_in = [&](__m128i bytes) {
        __m128i passed = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, zero), test.outside(bytes));
        return ~static_cast<unsigned>(_mm_movemask_epi8(passed)) & 0xFFFF;
    };
    const char* block = block_holding<16>(p);
    if (unsigned mask = stops_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block))) >> (p - block))
        return p + __builtin_ctz(mask);
    // Two blocks a turn, the second loaded only once the first holds no NUL.
    for (block += 16;; block += 32) {
        if (unsigned mask = stops_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block))))
            return block + __builtin_ctz(mask);
        if (unsigned mask = stops_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 16))))
            return block + 16 + __builtin_ctz(mask);
    }
}

template <int N>
__attribute__((target("avx2"))) SCAN_TO_NUL const char* start_byte_to_nul_avx2(const byte_ranges& ranges, const char* p) {
    const ranges_avx2<N> test(ranges);
    const __m256i zero = _mm256_setzero_si256();
    auto stops_in = [&](__m256i bytes) __attribute__((target("avx2"))) {
        __m256i passed = _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, zero), test.outside(bytes));
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(passed));
    };
    const char* block = block_holding<32>(p);
    if (std::uint32_t mask = stops_in(_mm256_load_si256(reinterpret_cast<const __m256i*>(block))) >> (p - block))
        return p + __builtin_ctz(mask);
    // Two blocks a turn, the second loaded only once the first holds no NUL.
    for (block += 32;; block += 64) {
        if (std::uint32_t mask = stops_in(_mm256_load_si256(reinterpret_cast<const __m256i*>(block))))
            return block + __builtin_ctz(mask);
        if (std::uint32_t mask = stops_in(_mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32))))
            return block + 32 + __builtin_ctz(mask);
    }
}

// ---- Start bytes --------------------------------------------------------
//
// The scan of a range, at least a block long: the first block at p, then
// the aligned blocks after it, eight at a time while they last and hold no
// member, then one at a time, and a last block that ends at `end`; a block
// may overlap the one before it, whose bytes held no member.  Shorter
// ranges go byte by byte.
template <int N>
const char* scan_sse2(const byte_ranges& ranges, const char* p, const char* end) {
    if (end == nullptr) return start_byte_to_nul_sse2<N>(ranges, p);
    const ranges_sse2<N> test(ranges);
    auto outside_at = [&](const char* block) {
        return test.outside(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
    };
    auto members_of = [](__m128i outside) { return ~static_cast<unsigned>(_mm_movemask_epi8(outside)) & 0xFFFF; };
    auto scan = [&](const char* from, const char* to) -> const char* {
        if (to - from < 16) return scan_to_start_byte_plainly(ranges, from, to);
        if (unsigned mask = members_of(outside_at(from))) return from + __builtin_ctz(mask);
        auto block = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(from) + 16) & ~std::uintptr_t{15});
        // Eight blocks at a time while no member is among them; the loop
        // after this one finds the member.
        for (; to - block >= 128; block += 128) {
            __m128i out = outside_at(block);
            for (int k = 1; k < 8; ++k) out = _mm_and_si128(out, outside_at(block + 16 * k));
            if (members_of(out) != 0) break;
        }
        for (; to - block >= 16; block += 16)
            if (unsigned mask = members_of(outside_at(block))) return block + __builtin_ctz(mask);
        if (block == to) return to;
        unsigned mask = members_of(outside_at(to - 16));
        return mask != 0 ? to - 16 + __builtin_ctz(mask) : to;
    };
    return scan(p, end);
}

template <int N>
__attribute__((target("avx2"))) const char* scan_avx2(const byte_ranges& ranges, const char* p,
                                                      const char* end) {
    if (end == nullptr) return start_byte_to_nul_avx2<N>(ranges, p);
    const ranges_avx2<N> test(ranges);
    auto outside_at = [&](const char* block) __attribute__((target("avx2"))) {
        return test.outside(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
    };
    auto members_of = [](__m256i outside) __attribute__((target("avx2"))) {
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(outside));
    };
    auto scan = [&](const char* from, const char* to) __attribute__((target("avx2"))) -> const char* {
        if (to - from < 32) return scan_to_start_byte_plainly(ranges, from, to);
        if (std::uint32_t mask = members_of(outside_at(from))) return from + __builtin_ctz(mask);
        auto block = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(from) + 32) & ~std::uintptr_t{31});
        for (; to - block >= 256; block += 256) {
            __m256i out = outside_at(block);
            for (int k = 1; k < 8; ++k) out = _mm256_and_si256(out, outside_at(block + 32 * k));
            if (members_of(out) != 0) break;
        }
        for (; to - block >= 32; block += 32)
            if (std::uint32_t mask = members_of(outside_at(block))) return block + __builtin_ctz(mask);
        if (block == to) return to;
        std::uint32_t mask = members_of(outside_at(to - 32));
        return mask != 0 ? to - 32 + __builtin_ctz(mask) : to;
    };
    return scan(p, end);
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

// Whether the scans take the AVX2 forms: where the processor has AVX2,
// unless use_sse2_scans_only turned them off.
const bool processor_has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
std::atomic<bool> avx2_on{processor_has_avx2};

bool has_avx2() { return avx2_on.load(std::memory_order_relaxed); }

// Whether the loops that have an AVX-512 form (the compare of a long
// program, analysis.cpp) take it: where the processor and the system
// have AVX-512F, unless use_avx2_forms_at_most or use_sse2_scans_only
// turned it off.
const bool processor_has_avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();
std::atomic<bool> avx512_on{processor_has_avx512};

// The row of all_candidate_forms the candidate scans take: 2 (AVX-512BW)
// where the processor has AVX-512BW and the AVX-512 forms are on, else 1
// (AVX2) where the AVX2 forms are on, else 0 (SSE2).  Kept with the two
// switches, so that a scan reads one word to choose its form.
const bool processor_has_avx512bw = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
}();
int row_for(bool avx2, bool avx512) { return avx512 && processor_has_avx512bw ? 2 : avx2 ? 1 : 0; }
std::atomic<int> candidate_row{row_for(processor_has_avx2, processor_has_avx512)};

// ---- Candidates ---------------------------------------------------------
//
// For a subject without an end, a step takes the aligned block S of second
// bytes and, unaligned, the first bytes `distance` before them: those lie
// in S and in the block before it, which the steps before found to hold no
// NUL.  The first S is the block that holds the second byte of the first
// anchor q: the block before it is loaded only where it holds q (an aligned
// block that holds a byte of the subject lies on its page), and its bytes
// from q looked at for the NUL before S is loaded; the anchors before q,
// and the lanes of S before q, which may lie before the subject, are
// masked off.  A step whose S holds the NUL keeps the anchors whose second
// byte lies before it, and the scan ends: it tests the block of anchors
// whose second bytes end just before the NUL, by two unaligned loads that
// end there, where those begin at or after the subject's first byte
// `begin` (the anchors among them that earlier steps tested held no hit).
// Where they would begin before it, that last step, and a first one whose
// first bytes begin before `begin`, take their first bytes from their two
// aligned blocks staged side by side (the AVX2 form, for a test of a few
// pairs, takes a first step in S from the masks of S's lanes instead).
// So no unaligned load reads a byte before the subject or past the NUL,
// and no decision rests on such a byte.  A line's search thus goes by blocks from its first byte to its
// NUL, however they lie.
//
// The SSE2 and AVX2 forms share the two helpers below; each form's masks
// hold one bit per lane in their low 16 or 32 bits.

// Sets `first` to the first bytes of the anchors whose second bytes are
// the aligned block `second`, `distance` before them in the blocks
// `before` and `second` side by side.  Plain copies, so that it serves
// either form's vectors (and takes and gives them by reference, which
// passes them the same way whatever the instruction set).  Kept from the
// sanitizers like the scans it is inlined into: the address sanitizer
// would mark its buffer's scope on a frame that the scan's, left alone,
// never clears.
template <class Vec>
__attribute__((always_inline)) SCAN_TO_NUL inline void stage_first_bytes(const Vec& before, const Vec& second, int distance, Vec& first) {
    constexpr int size = static_cast<int>(sizeof(Vec));
    alignas(Vec) char staged[2 * size];
    std::memcpy(staged, &before, size);
    std::memcpy(staged + size, &second, size);
    std::memcpy(&first, staged + size - distance, size);
}

// The answer of the last step, that of the NUL at `nul`: the first hit in
// the mask `hits` of the anchors from `anchors` on that is not before q,
// else the NUL.  The hits whose second byte lies at or past the NUL are
// masked off by the caller.
inline const char* ended_at_nul(const literal_filter& filter, const char* anchors, std::uint32_t hits, const char* q,
                                const char* nul) {
    std::uint64_t at = hits;
    if (q > anchors) at >>= q - anchors;  // less than 64: anchors lie within 48 bytes before q
    else q = anchors;
    return at != 0 ? q + __builtin_ctzll(at) - filter.offset : nul;
}

template <class Pairs>
SCAN_TO_NUL const char* candidate_to_nul_sse2(const literal_filter& filter, const char* q, const char* begin) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    const __m128i zero = _mm_setzero_si128();
    auto mask_of = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
    auto loadu = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // The answer of the step at s whose block `second`, after `before`,
    // holds the NUL at lane `nul`.
    auto at_nul = [&](const char* s, int nul, __m128i before, __m128i second) {
        const char* const w = s + nul - 16;  // the second bytes that end just before the NUL
        if (w - distance >= begin) return ended_at_nul(filter, w - distance, mask_of(pairs.hits(loadu(w - distance), loadu(w))), q, s + nul);
        __m128i first;
        stage_first_bytes(before, second, distance, first);
        return ended_at_nul(filter, s - distance, mask_of(pairs.hits(first, second)) & ((1u << nul) - 1), q, s + nul);
    };
    const char* s = block_holding<16>(q + distance);
    __m128i before = zero;
    if (q < s) {
        before = _mm_load_si128(reinterpret_cast<const __m128i*>(s - 16));
        if (unsigned nul = mask_of(_mm_cmpeq_epi8(before, zero)) >> (q - (s - 16)))
            return candidates_from_anchor(filter, q, q + __builtin_ctz(nul));
    }
    __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    // The first step's anchors from q on, at lane `from`, and the bytes of
    // its S from q on, which lie in the subject: where its first bytes do
    // too and S holds no NUL, one unaligned load takes them.
    const int from = static_cast<int>(q - (s - distance));
    const int nul_from = q > s ? static_cast<int>(q - s) : 0;
    if (unsigned nul = mask_of(_mm_cmpeq_epi8(second, zero)) >> nul_from)
        return at_nul(s, nul_from + __builtin_ctz(nul), before, second);
    __m128i first;
    if (s - distance >= begin) first = loadu(s - distance);
    else stage_first_bytes(before, second, distance, first);
    const unsigned hits = mask_of(pairs.hits(first, second));
    if (const unsigned at = hits >> from) return s - distance + from + __builtin_ctz(at) - filter.offset;
    s += 16;
    before = second;
    second = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    if (unsigned nul = mask_of(_mm_cmpeq_epi8(second, zero))) return at_nul(s, __builtin_ctz(nul), before, second);
    // A step at s, which holds no NUL, tests the next block for the NUL in
    // the same mask as its own hits.
    const std::ptrdiff_t back = -distance;
    for (;; s += 16) {
        const __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i found = pairs.hits(loadu(s + back), second);
        const __m128i nul = _mm_cmpeq_epi8(next, zero);
        if (mask_of(_mm_or_si128(found, nul)) != 0) {
            if (unsigned at = mask_of(found)) return s - distance + __builtin_ctz(at) - filter.offset;
            // (The block at s is loaded again, so that `second` need not
            // be kept past the test: a register fewer in the loop.)
            return at_nul(s + 16, __builtin_ctz(mask_of(nul)), _mm_load_si128(reinterpret_cast<const __m128i*>(s)), next);
        }
        second = next;
    }
}

// The form without `stages` takes a first step in which q lies in S by
// the masks of S's lanes (hits_by_lanes), and where it would stage, takes
// the scan from q in the form that does, in the place of a last call: its
// frame then needs no aligned stack, and its common steps no stores.
template <class Pairs, bool stages = !Pairs::by_lanes>
__attribute__((target("avx2"))) SCAN_TO_NUL const char* candidate_to_nul_avx2(const literal_filter& filter,
                                                                             const char* q, const char* begin) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    const __m256i zero = _mm256_setzero_si256();
    auto mask_of = [](__m256i lanes) __attribute__((target("avx2"))) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
    };
    auto loadu = [&](const char* at) __attribute__((target("avx2"))) {  // (a capture, so no plain function's form is made)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    };
    // The answer of the step at s whose block `second`, after `before`,
    // holds the NUL at lane `nul`.
    auto at_nul = [&](const char* s, int nul, __m256i before, __m256i second) __attribute__((target("avx2"))) {
        const char* const w = s + nul - 32;  // the second bytes that end just before the NUL
        if (w - distance >= begin) return ended_at_nul(filter, w - distance, mask_of(pairs.hits(loadu(w - distance), loadu(w))), q, s + nul);
        if constexpr (!stages) {
            return candidate_to_nul_avx2<Pairs, true>(filter, q, begin);
        } else {
            __m256i first;
            stage_first_bytes(before, second, distance, first);
            return ended_at_nul(filter, s - distance, mask_of(pairs.hits(first, second)) & ((std::uint32_t{1} << nul) - 1), q, s + nul);
        }
    };
    const char* s = block_holding<32>(q + distance);
    __m256i before = zero;
    if (q < s) {
        before = _mm256_load_si256(reinterpret_cast<const __m256i*>(s - 32));
        if (std::uint32_t nul = mask_of(_mm256_cmpeq_epi8(before, zero)) >> (q - (s - 32)))
            return candidates_from_anchor(filter, q, q + __builtin_ctz(nul));
    }
    __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
    // The first step's anchors from q on, at lane `from`, and the bytes of
    // its S from q on, which lie in the subject: where its first bytes do
    // too and S holds no NUL, one unaligned load takes them.
    const int from = static_cast<int>(q - (s - distance));
    const int nul_from = q > s ? static_cast<int>(q - s) : 0;
    if (std::uint32_t nul = mask_of(_mm256_cmpeq_epi8(second, zero)) >> nul_from)
        return at_nul(s, nul_from + __builtin_ctz(nul), before, second);
    std::uint32_t hits;
    if (s - distance >= begin) {
        hits = mask_of(pairs.hits(loadu(s - distance), second));
    } else if constexpr (!stages) {
        if (q < s) return candidate_to_nul_avx2<Pairs, true>(filter, q, begin);
        hits = pairs.hits_by_lanes(second, distance, nul_from);
    } else {
        __m256i first;
        stage_first_bytes(before, second, distance, first);
        hits = mask_of(pairs.hits(first, second));
    }
    if (const std::uint32_t at = hits >> from) return s - distance + from + __builtin_ctz(at) - filter.offset;
    s += 32;
    before = second;
    second = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
    if (std::uint32_t nul = mask_of(_mm256_cmpeq_epi8(second, zero))) return at_nul(s, __builtin_ctz(nul), before, second);
    // A step at s, which holds no NUL, tests the next block for the NUL in
    // the same mask as its own hits; two steps a turn.
    const std::ptrdiff_t back = -distance;
    // (The block at `at` is loaded again, so that it need not be kept past
    // the test: a register fewer in the loop.)
    auto ended = [&](const char* at, __m256i found, __m256i next, __m256i nul) __attribute__((target("avx2"))) {
        if (std::uint32_t hit = mask_of(found)) return at - distance + __builtin_ctz(hit) - filter.offset;
        return at_nul(at + 32, __builtin_ctz(mask_of(nul)), _mm256_load_si256(reinterpret_cast<const __m256i*>(at)), next);
    };
    for (;; s += 64) {
        const __m256i next = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 32));
        const __m256i found = pairs.hits(loadu(s + back), second);
        const __m256i nul = _mm256_cmpeq_epi8(next, zero);
        if (mask_of(_mm256_or_si256(found, nul)) != 0) return ended(s, found, next, nul);
        const __m256i after = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 64));
        const __m256i found_next = pairs.hits(loadu(s + 32 + back), next);
        const __m256i nul_after = _mm256_cmpeq_epi8(after, zero);
        if (mask_of(_mm256_or_si256(found_next, nul_after)) != 0) return ended(s + 32, found_next, after, nul_after);
        second = after;
    }
}

// The AVX-512 form takes 64-byte aligned blocks, so that a line of a log
// is one to three steps.  A step's first bytes are picked from S and the
// block before it by one permute (AVX-512 VBMI), so that no load is
// unaligned or crosses a cache line.  An anchor's lane is that of its
// second byte in S, so the NUL's mask tells at once which hits stand
// before it.  The first step loads the block before S only where it holds
// q, and looks at its bytes from q for the NUL before S is loaded, as the
// other forms do; its lanes before q are masked off.  (valgrind has no
// AVX-512, and runs the AVX2 form instead.)
template <class Pairs>
TARGET_AVX512 SCAN_TO_NUL const char* candidate_to_nul_avx512(const literal_filter& filter, const char* q) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    const __m512i zero = _mm512_setzero_si512();
    // Lane i of the first bytes is byte 64 - distance + i of the block
    // before S and S side by side.
    alignas(64) static constexpr unsigned char lanes[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i pick = _mm512_add_epi8(_mm512_load_si512(lanes), _mm512_set1_epi8(static_cast<char>(64 - distance)));
    const char* s = block_holding<64>(q + distance);
    const int from = static_cast<int>(q - (s - distance));  // 0 to 63
    __m512i before = zero;
    if (q < s) {
        before = _mm512_load_si512(reinterpret_cast<const void*>(s - 64));
        if (std::uint64_t nul = _mm512_cmpeq_epi8_mask(before, zero) >> (q - (s - 64)))
            return candidates_from_anchor(filter, q, q + __builtin_ctzll(nul));
    }
    // The lanes of the first step's S that lie before q, where q lies in
    // S, may lie before the subject: they are masked off, and so are the
    // anchors before q.
    __m512i second = _mm512_load_si512(reinterpret_cast<const void*>(s));
    std::uint64_t nul = _mm512_cmpeq_epi8_mask(second, zero) & (~std::uint64_t{0} << (from > distance ? from - distance : 0));
    std::uint64_t hits = pairs.hits(_mm512_permutex2var_epi8(before, pick, second), second) & (~std::uint64_t{0} << from);
    // The answer of a step at s that holds a hit or the NUL: its first hit
    // whose second byte lies before the NUL, if any, else the NUL.
    auto ended = [&](const char* at, std::uint64_t found, std::uint64_t nul_at) {
        if (std::uint64_t ahead = found & (nul_at - 1) & ~nul_at) return at - distance + __builtin_ctzll(ahead) - filter.offset;
        return at + __builtin_ctzll(nul_at);
    };
    if ((hits | nul) != 0) return ended(s, hits, nul);
    // Two steps a turn, the second block loaded only once the first holds
    // no NUL.
    for (;; s += 128) {
        const __m512i next = _mm512_load_si512(reinterpret_cast<const void*>(s + 64));
        nul = _mm512_cmpeq_epi8_mask(next, zero);
        hits = pairs.hits(_mm512_permutex2var_epi8(second, pick, next), next);
        if ((hits | nul) != 0) return ended(s + 64, hits, nul);
        second = _mm512_load_si512(reinterpret_cast<const void*>(s + 128));
        nul = _mm512_cmpeq_epi8_mask(second, zero);
        hits = pairs.hits(_mm512_permutex2var_epi8(next, pick, second), second);
        if ((hits | nul) != 0) return ended(s + 128, hits, nul);
    }
}

// For a subject with an end, the scan of a range, from the anchor q over
// the anchors whose second byte lies before `end`, at least a block of
// them: a block of anchors is tested by an unaligned load of their bytes
// and one of the bytes `distance` further on.  The first block of anchors
// is at q, then come the aligned blocks after it, and a last block that
// ends at the last anchor; a block may overlap the one before it, whose
// anchors were no candidates'.  Fewer anchors go byte by byte.  The SSE2
// form takes four blocks at a time while they last; the AVX2 form two, as
// four take more registers than it has for the tests of a few pairs.
template <class Pairs>
const char* candidates_sse2(const literal_filter& filter, const char* q, const char* end) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    auto hits_at = [&](const char* anchors) {
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(anchors));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(anchors + distance));
        return pairs.hits(f, s);
    };
    auto mask_of = [](__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); };
    auto scan = [&](const char* from, const char* to) -> const char* {
        if (to - from < distance + 16) return candidates_from_anchor(filter, from, to);
        const char* const last = to - distance;  // the anchors lie before it
        if (unsigned at = mask_of(hits_at(from))) return from + __builtin_ctz(at) - filter.offset;
        auto block = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(from) + 16) & ~std::uintptr_t{15});
        for (; last - block >= 64; block += 64) {
            __m128i a = hits_at(block), b = hits_at(block + 16), c = hits_at(block + 32), d = hits_at(block + 48);
            if (mask_of(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
            if (unsigned at = mask_of(a)) return block + __builtin_ctz(at) - filter.offset;
            if (unsigned at = mask_of(b)) return block + 16 + __builtin_ctz(at) - filter.offset;
            if (unsigned at = mask_of(c)) return block + 32 + __builtin_ctz(at) - filter.offset;
            return block + 48 + __builtin_ctz(mask_of(d)) - filter.offset;
        }
        for (; last - block >= 16; block += 16)
            if (unsigned at = mask_of(hits_at(block))) return block + __builtin_ctz(at) - filter.offset;
        if (block == last) return to;
        unsigned at = mask_of(hits_at(last - 16));
        return at != 0 ? last - 16 + __builtin_ctz(at) - filter.offset : to;
    };
    return scan(q, end);
}

template <class Pairs>
__attribute__((target("avx2"))) const char* candidates_avx2(const literal_filter& filter, const char* q,
                                                            const char* end) {
    const Pairs pairs(filter);
    const int distance = filter.distance;
    auto hits_at = [&](const char* anchors) __attribute__((target("avx2"))) {
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(anchors));
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(anchors + distance));
        return pairs.hits(f, s);
    };
    auto mask_of = [](__m256i hit) __attribute__((target("avx2"))) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    };
    auto scan = [&](const char* from, const char* to) __attribute__((target("avx2"))) -> const char* {
        if (to - from < distance + 32) return candidates_from_anchor(filter, from, to);
        const char* const last = to - distance;
        if (std::uint32_t at = mask_of(hits_at(from))) return from + __builtin_ctz(at) - filter.offset;
        auto block = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(from) + 32) & ~std::uintptr_t{31});
        // Two blocks a turn while they last, then one.
        for (; last - block >= 64; block += 64) {
            if (std::uint32_t at = mask_of(hits_at(block))) return block + __builtin_ctz(at) - filter.offset;
            if (std::uint32_t at = mask_of(hits_at(block + 32))) return block + 32 + __builtin_ctz(at) - filter.offset;
        }
        if (last - block >= 32) {
            if (std::uint32_t at = mask_of(hits_at(block))) return block + __builtin_ctz(at) - filter.offset;
            block += 32;
        }
        if (block == last) return to;
        std::uint32_t at = mask_of(hits_at(last - 32));
        return at != 0 ? last - 32 + __builtin_ctz(at) - filter.offset : to;
    };
    return scan(q, end);
}

// The first steps of the AVX-512 form, for the common short line whose
// candidate or NUL lies within 128 anchors of q.  Where those anchors and
// their second bytes all lie on q's page, a step loads 64 anchors and
// their second bytes unaligned, whole, and finds the first NUL among the
// bytes from q on in the same loads; the second step, from q + 64, only
// where the first holds no hit and no NUL.  A line of up to 128 bytes thus
// never takes the aligned form, whose set-up costs more than the steps.
// Nearer the page's end, one step loads the anchors from q masked down to
// the bytes on the page (a masked-off lane is neither read nor able to
// fault), and the aligned form goes on after them; where the page ends
// within twice `distance` bytes of q, the aligned form takes the scan from
// q.
template <class Pairs>
TARGET_AVX512 SCAN_TO_NUL const char* candidate_to_nul_avx512_from(const literal_filter& filter, const char* q,
                                                                  const char* /* begin: not needed */) {
    const int distance = filter.distance;
    const std::ptrdiff_t on_page = 4096 - static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(q) & 4095);
    const std::ptrdiff_t lanes = on_page - distance;  // the anchors whose second byte lies on q's page
    // The two loads read the bytes q to q + distance + lanes - 1 with no
    // gap between them only where lanes >= distance: a NUL in such a gap
    // would go unseen, and a hit past it be taken.
    if (lanes < distance) return candidate_to_nul_avx512<Pairs>(filter, q);
    const Pairs pairs(filter);
    // The answer of a step of the anchors from `at` that holds a hit or a
    // NUL among its second bytes, the bytes before those holding none: its
    // first hit whose second byte lies before the NUL, if any, else the NUL.
    auto ended = [&](const char* at, std::uint64_t hits, std::uint64_t nul) TARGET_AVX512 {
        if (std::uint64_t ahead = hits & (nul - 1) & ~nul) return at + __builtin_ctzll(ahead) - filter.offset;
        return at + distance + __builtin_ctzll(nul);
    };
    // The bytes q to q + distance - 1 are the first lanes of `first`, the
    // bytes from q + distance on the lanes of `second`.
    const std::uint64_t before_second = (std::uint64_t{1} << distance) - 1;
    if (lanes >= 128) {
        const __m512i first = _mm512_loadu_si512(q);
        const __m512i second = _mm512_loadu_si512(q + distance);
        const std::uint64_t nul_first = _mm512_mask_testn_epi8_mask(before_second, first, first);
        const std::uint64_t nul = _mm512_testn_epi8_mask(second, second);
        const std::uint64_t hits = pairs.hits(first, second);
        if ((hits | nul | nul_first) != 0) return nul_first != 0 ? q + __builtin_ctzll(nul_first) : ended(q, hits, nul);
        // The bytes before q + 64 + distance hold no NUL, so only the
        // second bytes of this step are looked at for it.
        const char* const r = q + 64;
        const __m512i second_next = _mm512_loadu_si512(r + distance);
        const std::uint64_t nul_next = _mm512_testn_epi8_mask(second_next, second_next);
        const std::uint64_t hits_next = pairs.hits(_mm512_loadu_si512(r), second_next);
        if ((hits_next | nul_next) != 0) return ended(r, hits_next, nul_next);
        return candidate_to_nul_avx512<Pairs>(filter, r + 64);
    }
    const std::uint64_t loaded = lanes >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lanes) - 1;
    const __m512i first = _mm512_maskz_loadu_epi8(loaded, q);
    const __m512i second = _mm512_maskz_loadu_epi8(loaded, q + distance);
    const std::uint64_t nul_first = _mm512_mask_testn_epi8_mask(loaded & before_second, first, first);
    const std::uint64_t nul = _mm512_mask_testn_epi8_mask(loaded, second, second);
    const std::uint64_t hits = pairs.hits(first, second) & loaded;
    if ((hits | nul | nul_first) != 0) return nul_first != 0 ? q + __builtin_ctzll(nul_first) : ended(q, hits, nul);
    return candidate_to_nul_avx512<Pairs>(filter, q + (lanes >= 64 ? 64 : lanes));
}

// A form of the candidate scan: to the NUL from the anchor q (`begin`, the
// subject's first byte), and over a range that ends at `end`.
struct candidate_form {
    const char* (*to_nul)(const literal_filter&, const char* q, const char* begin);
    const char* (*in_range)(const literal_filter&, const char* q, const char* end);
};

// The pairs from PACKED_FROM on are tested with the packed form where AVX2
// is at hand: from there it takes fewer instructions than the compares.
constexpr int PACKED_FROM = 5;

template <class Pairs>
constexpr candidate_form sse2_form() { return {candidate_to_nul_sse2<Pairs>, candidates_sse2<Pairs>}; }
template <class Pairs>
constexpr candidate_form avx2_form() { return {candidate_to_nul_avx2<Pairs>, candidates_avx2<Pairs>}; }
// The AVX-512 row: its own form to the NUL, and the AVX2 form of as many
// pairs over a range.
template <int N>
constexpr candidate_form avx512_form() { return {candidate_to_nul_avx512_from<pairs_avx512<N>>, candidates_avx2<pairs_avx2<N>>}; }

// The AVX-512 row has its own forms for fewer pairs than PACKED_FROM and
// takes the AVX2 row's from there.
template <bool avx2>
constexpr candidate_form candidate_form_for(int count, bool avx512 = false) {
    if (avx2 && count >= PACKED_FROM) return avx2_form<packed_pairs_avx2>();
    if (avx512) {
        switch (count) {
        case 1: return avx512_form<1>();
        case 2: return avx512_form<2>();
        case 3: return avx512_form<3>();
        default: return avx512_form<4>();
        }
    }
    switch (count) {
    case 1: return avx2 ? avx2_form<pairs_avx2<1>>() : sse2_form<pairs_sse2<1>>();
    case 2: return avx2 ? avx2_form<pairs_avx2<2>>() : sse2_form<pairs_sse2<2>>();
    case 3: return avx2 ? avx2_form<pairs_avx2<3>>() : sse2_form<pairs_sse2<3>>();
    case 4: return avx2 ? avx2_form<pairs_avx2<4>>() : sse2_form<pairs_sse2<4>>();
    case 5: return sse2_form<pairs_sse2<5>>();
    case 6: return sse2_form<pairs_sse2<6>>();
    case 7: return sse2_form<pairs_sse2<7>>();
    default: return sse2_form<pairs_sse2<8>>();
    }
}

// The forms by instruction set (SSE2, AVX2, AVX-512BW) and number of
// pairs, looked up in one load per scan.
struct candidate_forms {
    candidate_form form[3][MAX_FILTER_LITERALS + 1];
};
constexpr candidate_forms all_candidate_forms = [] {
    candidate_forms forms{};
    for (int count = 0; count <= MAX_FILTER_LITERALS; ++count) {
        forms.form[0][count] = candidate_form_for<false>(count);
        forms.form[1][count] = candidate_form_for<true>(count);
        forms.form[2][count] = candidate_form_for<true>(count, true);
    }
    return forms;
}();

}  // namespace

const char* scan_to_candidate(const literal_filter& filter, const char* p, const char* end, const char* begin) {
    const candidate_form& form = all_candidate_forms.form[candidate_row.load(std::memory_order_relaxed)][filter.count];
    if (end == nullptr) {
        for (int k = 0; k < filter.offset; ++k)
            if (p[k] == '\0') return p + k;
        return form.to_nul(filter, p + filter.offset, begin != nullptr ? begin : p);
    }
    if (end - p <= filter.offset) return end;
    return form.in_range(filter, p + filter.offset, end);
}

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p, const char* end, const char*) {
    if (ranges.count == 0) return scan_to_start_byte_plainly(ranges, p, end);
    scan_form form = has_avx2() ? form_for<true>(ranges.count) : form_for<false>(ranges.count);
    return form(ranges, p, end);
}

bool scans_use_avx2() { return has_avx2(); }
bool scans_use_avx512() { return avx512_on.load(std::memory_order_relaxed); }

void use_sse2_scans_only(bool sse2_only) {
    avx2_on.store(processor_has_avx2 && !sse2_only, std::memory_order_relaxed);
    avx512_on.store(processor_has_avx512 && !sse2_only, std::memory_order_relaxed);
    candidate_row.store(row_for(has_avx2(), scans_use_avx512()), std::memory_order_relaxed);
}
void use_avx2_forms_at_most(bool at_most) {
    avx512_on.store(processor_has_avx512 && !at_most && has_avx2(), std::memory_order_relaxed);
    candidate_row.store(row_for(has_avx2(), scans_use_avx512()), std::memory_order_relaxed);
}

#else

const char* scan_to_start_byte(const byte_ranges& ranges, const char* p, const char* end, const char*) {
    return scan_to_start_byte_plainly(ranges, p, end);
}
const char* scan_to_candidate(const literal_filter& filter, const char* p, const char* end, const char*) {
    return scan_to_candidate_plainly(filter, p, end);
}
bool scans_use_avx2() { return false; }
bool scans_use_avx512() { return false; }
void use_sse2_scans_only(bool) {}
void use_avx2_forms_at_most(bool) {}

#endif

}  // namespace regexp_internal
