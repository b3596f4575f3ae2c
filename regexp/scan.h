// SPDX-License-Identifier: MIT
// scan.h: vector scans of a subject for the bytes a match can begin with.
//
// A search that knows which bytes every match begins with skips to the
// next of them before it makes an attempt.  When those bytes form a few
// ranges ([0-9], [A-Za-z], or single bytes such as the first bytes of
// "zzzq|Walsall"), scan_to_start_byte compares 16 or 32 subject bytes at
// once, with SSE2 on every x86-64 and AVX2 where the processor has it, and
// byte by byte elsewhere; the candidate scan of scan_to_candidate also
// has an AVX-512 form (BW and VBMI) for a subject without an end and up to
// four pairs, 64 bytes a step.  With an end, the scans read no byte at or past
// it; without one, they find the NUL in the same aligned loads and read
// nothing past the NUL's aligned block (the AVX-512 form's first two
// steps, nothing past their start's page).  They read no byte before the
// subject's first.  The set-up of the signed range test those scans make
// is here too, shared with the one-pass engine's own vector tests of a
// run and of the trials' start bytes (onepass.cpp).  Private to the
// library; tested by tests/scan_test.cpp at every alignment, up to a page
// that is not mapped and from one that follows a page that is not mapped,
// and, for the one-pass engine's uses, by tests/onepass_test.cpp.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace regexp_internal {

// Up to MAX_BYTE_RANGES inclusive ranges of byte values, none holding 0.
constexpr int MAX_BYTE_RANGES = 8;
struct byte_ranges {
    int count = 0;
    unsigned char low[MAX_BYTE_RANGES] = {};
    unsigned char high[MAX_BYTE_RANGES] = {};
};

// The vector form of the test of a byte against a range, every lane at
// once: a byte b lies outside [low, high] when b - low > high - low
// unsigned, that is when (b - low) ^ 0x80 > (high - low) ^ 0x80 signed,
// so when b + bias > limit signed, with the bias 0x80 - low and the limit
// (high - low) ^ 0x80: one addition and one signed compare.
inline unsigned char range_bias(const byte_ranges& ranges, int i) {
    return static_cast<unsigned char>(0x80 - ranges.low[i]);
}
inline unsigned char range_limit(const byte_ranges& ranges, int i) {
    return static_cast<unsigned char>((ranges.high[i] - ranges.low[i]) ^ 0x80);
}

// Sets every lane of bias[i] and limit[i] to range i's, for each of the
// first `count` ranges (at most `size`): one form per width, of a table's
// plain blocks of 16 bytes and of the SSE2 and AVX2 vectors.  The arrays
// are taken whole, so that the compiler, knowing their bounds, keeps the
// fields beside them (a count of tests) in registers across the stores.
template <int size>
inline void set_range_tests(const byte_ranges& ranges, int count, unsigned char (&bias)[size][16],
                            unsigned char (&limit)[size][16]) {
    for (int i = 0; i < count; ++i) {
        std::memset(bias[i], range_bias(ranges, i), 16);
        std::memset(limit[i], range_limit(ranges, i), 16);
    }
}
#if defined(__x86_64__)
template <int size>
inline void set_range_tests(const byte_ranges& ranges, int count, __m128i (&bias)[size], __m128i (&limit)[size]) {
    for (int i = 0; i < count; ++i) {
        bias[i] = _mm_set1_epi8(static_cast<char>(range_bias(ranges, i)));
        limit[i] = _mm_set1_epi8(static_cast<char>(range_limit(ranges, i)));
    }
}
template <int size>
__attribute__((target("avx2"))) inline void set_range_tests(const byte_ranges& ranges, int count,
                                                            __m256i (&bias)[size], __m256i (&limit)[size]) {
    for (int i = 0; i < count; ++i) {
        bias[i] = _mm256_set1_epi8(static_cast<char>(range_bias(ranges, i)));
        limit[i] = _mm256_set1_epi8(static_cast<char>(range_limit(ranges, i)));
    }
}

// The lanes of `bytes` that lie outside each of the first `count` ranges
// (1 to `most`) whose tests set_range_tests made: 0xFF in each such lane,
// 0 in the others.  `most` bounds the loop, so that it unrolls; `count`,
// where the ranges are fewer, ends it sooner.
template <int most>
inline __m128i lanes_outside(__m128i bytes, const __m128i bias[], const __m128i limit[], int count = most) {
    __m128i outside = _mm_cmpgt_epi8(_mm_add_epi8(bytes, bias[0]), limit[0]);
    for (int i = 1; i < most && i < count; ++i)
        outside = _mm_and_si128(outside, _mm_cmpgt_epi8(_mm_add_epi8(bytes, bias[i]), limit[i]));
    return outside;
}
template <int most>
__attribute__((target("avx2"))) inline __m256i lanes_outside(__m256i bytes, const __m256i bias[], const __m256i limit[],
                                                             int count = most) {
    __m256i outside = _mm256_cmpgt_epi8(_mm256_add_epi8(bytes, bias[0]), limit[0]);
    for (int i = 1; i < most && i < count; ++i)
        outside = _mm256_and_si256(outside, _mm256_cmpgt_epi8(_mm256_add_epi8(bytes, bias[i]), limit[i]));
    return outside;
}
#endif

// Fills `ranges` with the members of `members` (256 flags; flag 0, the
// NUL, is ignored unless `with_nul`) as few ranges as cover them exactly.
// False when that takes more than MAX_BYTE_RANGES ranges or there are no
// members.
bool ranges_of(const bool members[256], byte_ranges& ranges, bool with_nul = false);

// The scans take the subject's end, `end`, when its length is known: a NUL
// before it is then an ordinary byte, and nothing at or past it is read.
// Without one (nullptr), the subject ends at its NUL, and a scan starts
// with the aligned block that holds p, wherever the subject begins: such a
// block lies on p's page, and its bytes before p are masked off.  `begin`,
// the subject's first byte (nullptr: p), lets the candidate scan load the
// bytes from there on unaligned, where it would otherwise stage them.

// The first byte at or after `p` that lies in one of the ranges, or the
// subject's end, whichever comes first.
const char* scan_to_start_byte(const byte_ranges& ranges, const char* p, const char* end = nullptr,
                               const char* begin = nullptr);

// The same, one byte at a time: the reference the vector forms must agree with.
const char* scan_to_start_byte_plainly(const byte_ranges& ranges, const char* p, const char* end = nullptr);

// Where a match may begin, by two bytes of the literal it begins with: a
// candidate s has first[i] at s + offset and second[i] at s + offset +
// distance for one i.  For one literal or a choice of literals ("Sherlock"
// or "Sherlock|John"), the pair of places is the one whose bytes are the
// rarest in ordinary text, summed over the literals; literals with the same
// two bytes there share an entry.  Every match begins at a candidate; a
// candidate may still fail, so each is confirmed by an attempt.
constexpr int MAX_FILTER_LITERALS = 8;
constexpr int MAX_FILTER_DISTANCE = 15;  // the furthest apart the two places may be
struct literal_filter {
    int count = 0;  // byte pairs; 0: no filter
    unsigned char first[MAX_FILTER_LITERALS] = {};
    unsigned char second[MAX_FILTER_LITERALS] = {};
    int offset = 0;    // of `first` in every literal
    int distance = 1;  // from `first` to `second`, 1 to MAX_FILTER_DISTANCE
};

// The filter for `count` literals (1 to MAX_FILTER_LITERALS) of the given
// lengths; none (count 0) when one of them is shorter than two bytes.
literal_filter filter_for_literals(const unsigned char* const texts[], const std::size_t lengths[], int count);

// The first candidate at or after `p`, or the subject's end when there is
// none.  A candidate's second byte lies before the end (and, without an
// end, before the NUL).
const char* scan_to_candidate(const literal_filter& filter, const char* p, const char* end = nullptr,
                              const char* begin = nullptr);

// The same, one byte at a time: the reference the vector forms must agree with.
const char* scan_to_candidate_plainly(const literal_filter& filter, const char* p, const char* end = nullptr);

// Whether the vector scans, and the other vector loops of the library,
// take their AVX2 forms.
bool scans_use_avx2();
// ... and the loops that have one, their AVX-512 form (the compare of a
// long program, analysis.cpp; the candidate scan takes its own where the
// processor also has AVX-512BW and VBMI).
bool scans_use_avx512();

// For the tests: the scans use SSE2 alone when `sse2_only`, and the best
// forms the processor has (AVX2 where it has it) otherwise, so that both
// forms are tested on a processor with AVX2.  Not to be called while
// another thread scans.
void use_sse2_scans_only(bool sse2_only);
// For the tests, the same for the AVX-512 forms (the candidate scan's and
// the long program's compare): none when `at_most`, so that the AVX2 forms
// are tested on a processor with AVX-512 too.
void use_avx2_forms_at_most(bool at_most);

}  // namespace regexp_internal
