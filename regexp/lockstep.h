// SPDX-License-Identifier: MIT
// lockstep.h: the lock-step engine, which fills the groups of a match the
// automaton found, in memory that does not grow with the match, and
// searches where the automaton gave up, in memory that does not grow with
// the subject.
//
// It runs on the program's graph (graph.h) with a plan made once per
// program and kept in the analysis: for each consuming vertex, where its
// threads go after its byte inside a match.  The planner (search.cpp)
// reaches it through lockstep_fill_groups for long matches and for long
// whole-range matches, and through lockstep_search for a long search that
// the automaton gave up.  Private to the library; tested by
// tests/range_test.cpp, tests/match_test.cpp,
// tests/lockstep_search_test.cpp, the differential test and the fuzz
// target regexec_fuzz, which run it for every match and every search on
// its paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine.h"

namespace regexp_internal {

struct program_analysis;

// A program of at most 64 consuming vertices as sets of threads, one bit
// per consuming vertex, for the passes where the order of the threads
// does not matter: whether a match ends somewhere, and from which
// vertices a match can still be reached.  For each
// vertex, the vertices its threads reach after its byte inside the subject
// (`follow`, or the next bit alone where `shift` has it), and whether they
// reach the program's end there (`ends_inside`) or at the subject's end
// (`ends_at_end`, "$" holding); `starts`, the threads of a start inside
// the subject, and whether one of them is an empty match.
struct lockstep_bits {
    bool usable = false;
    std::vector<std::uint32_t> vertex_bit;  // per vertex: its bit, for a consuming one
    std::vector<std::uint64_t> accepts;     // per byte class: the vertices that take it
    std::vector<std::uint64_t> follow;      // per bit
    std::vector<std::uint64_t> preceding;   // per bit: the vertices outside `shift` whose `follow` has it
    std::uint64_t preceded = 0;             // the bits whose `preceding` is not empty
    std::uint64_t shift = 0;
    std::uint64_t ends_inside = 0;
    std::uint64_t ends_at_end = 0;
    std::uint64_t starts = 0;
    bool start_is_match = false;

    std::size_t bytes() const {
        return vertex_bit.capacity() * sizeof(std::uint32_t) +
               (accepts.capacity() + follow.capacity() + preceding.capacity()) * sizeof(std::uint64_t);
    }
};

// The plan: for each consuming vertex, the consuming vertices its threads
// reach after its byte, in order, inside a match, each with the slots set
// on the way.
struct lockstep_plan {
    std::vector<std::uint32_t> first;    // per vertex, then the start: its first entry; one more at the end;
                                         // empty: no plan
    std::vector<std::uint32_t> targets;  // the entries' vertices
    std::vector<std::uint32_t> slots;    // the entries' slots set, one bit per slot
    std::vector<std::uint32_t> single;   // per consuming vertex and class of the next byte: the one entry
                                         // whose vertex takes it (see lockstep.cpp); empty: none made
    // For a search, where no match is known yet: per consuming vertex, and
    // for the start (at index `vertices`, with the start's entries after
    // the last vertex's), how many of its entries come before its first
    // path to the program's end, or NO_MATCH_PATH, and the slots set on
    // that path.
    std::vector<std::uint32_t> match_after;
    std::vector<std::uint32_t> match_slots;
    lockstep_bits bits;                  // the thread sets of a small program (lockstep.cpp)

    std::size_t bytes() const {
        return (first.capacity() + targets.capacity() + slots.capacity() + single.capacity() +
                match_after.capacity() + match_slots.capacity()) *
                   sizeof(std::uint32_t) +
               bits.bytes();
    }
};

// Sets the group slots of the match [start, end) that the automaton found,
// as the backtracker's first successful path from `start` sets them.  Its
// plan and thread lists take memory that grows with the program, never
// with the match (its sets of threads, with the square root of the match,
// up to 256 KiB); past `memory_limit` it gives up with over_limit.  The
// program must have a graph (prepare_graph).  MATCHED; GAVE_UP, with
// `why` set, when the limit or the heap has no room; NO_MATCH only if no
// path from `start` ends at `end`.  Slot 0 is the caller's to set.
match_result lockstep_fill_groups(program_analysis& a, const subject_view& s, const char* start, const char* end,
                                  std::size_t memory_limit, match_slots out, give_up_reason& why);

// The search from s.start, as the backtracker makes it: the leftmost match
// and its groups (slot 0 included), a thread started at each position
// after those before it, or at s.start alone for an `anchored` record, or
// only where the byte is `first_char` when it is not 0.  One pass over the
// subject, in memory that grows with the program, never with the
// subject; it stops once no thread is left that could come before the
// match it holds.  For a program of at most 64 consuming vertices, past
// `list_steps` positions with threads in the lists, the search goes on by
// sets of threads, at the cost of a pass back over the rest of the subject
// (LOCKSTEP_LIST_STEPS balances the two).  MATCHED, NO_MATCH, or GAVE_UP
// as lockstep_fill_groups.
constexpr std::size_t LOCKSTEP_LIST_STEPS = 4096;
match_result lockstep_search(program_analysis& a, const subject_view& s, bool anchored, char first_char,
                             std::size_t list_steps, std::size_t memory_limit, match_slots out, give_up_reason& why);

}  // namespace regexp_internal
