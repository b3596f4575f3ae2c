// scan.h: vector scans of a subject for the bytes a match can begin with.
//
// A search that knows which bytes every match begins with skips to the
// next of them before it makes an attempt.  When those bytes form a few
// ranges ([0-9], [A-Za-z], or single bytes such as the first bytes of
// "zzzq|Walsall"), scan_to_start_byte compares 16 or 32 subject bytes at
// once, with SSE2 on every x86-64 and AVX2 where the processor has it, and
// byte by byte elsewhere.  The subject's end is its NUL, found in the same
// scan: its length is never measured.  Private to the library; tested by
// tests/scan_test.cpp at every alignment up to a page that is not mapped.
#pragma once

#include <cstddef>

namespace regexp_internal {

// Up to MAX_BYTE_RANGES inclusive ranges of byte values, none holding 0.
constexpr int MAX_BYTE_RANGES = 8;
struct byte_ranges {
    int count = 0;
    unsigned char low[MAX_BYTE_RANGES] = {};
    unsigned char high[MAX_BYTE_RANGES] = {};
};

// Fills `ranges` with the members of `members` (256 flags; flag 0, the
// NUL, is ignored) as few ranges as cover them exactly.  False when that
// takes more than MAX_BYTE_RANGES ranges or there are no members.
bool ranges_of(const bool members[256], byte_ranges& ranges);

// The first byte at or after `p` that lies in one of the ranges, or the
// subject's NUL, whichever comes first.
const char* scan_to_start_byte(const byte_ranges& ranges, const char* p);

// The same, one byte at a time: the reference the vector forms must agree with.
const char* scan_to_start_byte_plainly(const byte_ranges& ranges, const char* p);

// Where a match may begin, by two bytes of the literal it begins with: a
// candidate s has first[i] at s + offset and second[i] at s + offset +
// distance for one literal i.  A single literal uses its two rarest bytes;
// a choice of literals (the alternatives of "Sherlock|John") uses the first
// two bytes of each.  Every match begins at a candidate; a candidate may
// still fail, so each is confirmed by an attempt.
constexpr int MAX_FILTER_LITERALS = 8;
constexpr int MAX_FILTER_DISTANCE = 15;  // keeps the second load inside the next aligned block
struct literal_filter {
    int count = 0;  // literals; 0: no filter
    unsigned char first[MAX_FILTER_LITERALS] = {};
    unsigned char second[MAX_FILTER_LITERALS] = {};
    int offset = 0;    // of `first` in every literal
    int distance = 1;  // from `first` to `second`, 1 to MAX_FILTER_DISTANCE
};

// Chooses the filter for one literal of `length` bytes (at least 2): its two
// rarest bytes in ordinary text, no further apart than MAX_FILTER_DISTANCE.
literal_filter filter_for_literal(const unsigned char* text, std::size_t length);

// The first candidate at or after `p`, or the subject's NUL when there is
// none (a candidate is never the NUL).
const char* scan_to_candidate(const literal_filter& filter, const char* p);

// The same, one byte at a time: the reference the vector forms must agree with.
const char* scan_to_candidate_plainly(const literal_filter& filter, const char* p);

}  // namespace regexp_internal
