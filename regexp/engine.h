// SPDX-License-Identifier: MIT
// engine.h: what every engine takes and gives: the subject of one
// search, the slots a match is written to, and the outcome.
//
// A subject is NUL-terminated (its end is the first NUL, found while it is
// read, never measured first) or a range of bytes with a known end, inside
// which a NUL is an ordinary byte and at or past whose end nothing is read.
// The planner (search.cpp) makes one subject_view per search and passes it
// by value to each engine; the end test is written here once.  Private to
// the library; tested through every search (tests/range_test.cpp for
// ranges, the differential test for both kinds).
#pragma once

#include <cstring>

#include "regexp.h"

namespace regexp_internal {

struct subject_view {
    const char* begin;  // the subject's first byte, where "^" matches
    const char* end;    // a range's end, where "$" matches; null: the subject ends at its NUL
    const char* start;  // where this search begins; a match begins here or later

    bool ranged() const { return end != nullptr; }
};

// Whether `p` stands at the subject's end: the range's end, or the NUL.
// `ranged` is s.ranged(), a template argument where the engines compile a
// loop for each kind of subject.
template <bool ranged>
inline bool at_subject_end(const subject_view& s, const char* p) {
    if constexpr (ranged)
        return p == s.end;
    else
        return *p == '\0';
}

inline bool at_subject_end(const subject_view& s, const char* p) {
    return s.ranged() ? at_subject_end<true>(s, p) : at_subject_end<false>(s, p);
}

// The first `c` (not the NUL) from `from` on, or null: up to a range's end,
// else up to the NUL.
inline const char* find_byte(const subject_view& s, const char* from, char c) {
    if (s.ranged()) return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(s.end - from)));
    return std::strchr(from, c);
}

// Where an engine writes a match: slot i covers [starts[i], ends[i]); slot
// 0 is the whole match, 1 to 9 the groups.  Both arrays have MAX_GROUPS
// entries, all null before the search.  `wanted` is how many slots the
// caller reads: 1 for the whole match alone, which no engine then has to
// fill groups for; MAX_GROUPS for all of them.
struct match_slots {
    const char** starts;
    const char** ends;
    int wanted;
};

enum match_result { NO_MATCH, MATCHED, GAVE_UP };

// Why a search gave up.
enum class give_up_reason { none, over_limit, out_of_space };

}  // namespace regexp_internal
