// SPDX-License-Identifier: MIT
// lockstep.h: the lock-step engine, which fills the groups of a match the
// automaton found, in memory that does not grow with the match.
//
// It runs on the program's graph (graph.h) with a plan made once per
// program and kept in the analysis: for each consuming vertex, where its
// threads go after its byte inside a match.  The planner (search.cpp)
// reaches it through lockstep_fill_groups for long matches and for long
// whole-range matches.  Private to the library; tested by
// tests/range_test.cpp, tests/match_test.cpp, the differential test and
// the fuzz target regexec_fuzz, which run it for every match on its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine.h"

namespace regexp_internal {

struct program_analysis;

// The plan: for each consuming vertex, the consuming vertices its threads
// reach after its byte, in order, inside a match, each with the slots set
// on the way.
struct lockstep_plan {
    std::vector<std::uint32_t> first;    // per vertex: its first entry; one more at the end; empty: no plan
    std::vector<std::uint32_t> targets;  // the entries' vertices
    std::vector<std::uint32_t> slots;    // the entries' slots set, one bit per slot
    std::vector<std::uint32_t> single;   // per consuming vertex and class of the next byte: the one entry
                                         // whose vertex takes it (see lockstep.cpp); empty: none made

    std::size_t bytes() const {
        return (first.capacity() + targets.capacity() + slots.capacity() + single.capacity()) * sizeof(std::uint32_t);
    }
};

// Sets the group slots of the match [start, end) that the automaton found,
// as the backtracker's first successful path from `start` sets them.  Its
// plan and thread lists take memory that grows with the program, never
// with the match; past `memory_limit` it gives up with over_limit.  The
// program must have a graph (prepare_graph).  MATCHED; GAVE_UP, with
// `why` set, when the limit or the heap has no room; NO_MATCH only if no
// path from `start` ends at `end`.  Slot 0 is the caller's to set.
match_result lockstep_fill_groups(program_analysis& a, const subject_view& s, const char* start, const char* end,
                                  std::size_t memory_limit, match_slots out, give_up_reason& why);

}  // namespace regexp_internal
