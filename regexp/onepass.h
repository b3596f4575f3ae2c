// SPDX-License-Identifier: MIT
// onepass.h: the one-pass engine, which runs a program where at each byte
// at most one thread can go on, in one forward pass with no thread list
// and no backtracking.
//
// Its table is made once per program, from the program's graph (graph.h),
// and kept in the analysis; a program that is not one-pass gets a table
// that says so and nothing more.  The planner (search.cpp) reaches it
// through onepass_usable, onepass_match and onepass_find: for the records
// anchored at the subject's start, to search from the start bytes by a
// trial at each, and to fill the groups of a match the automaton found.  Private to the library; tested by tests/onepass_test.cpp, and by
// every case of the unit tables and of the differential test on the
// "one-pass", "one-pass trials, one failure" and default paths of
// ENGINE_PATHS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine.h"
#include "scan.h"

namespace regexp_internal {

struct program_analysis;

// The states are the two starts (ONEPASS_START_AT_BEGIN where "^" holds,
// ONEPASS_START_INSIDE where it does not), then one per consuming vertex:
// the position right after that vertex took its byte.  Each state has the
// consuming vertices its thread reaches before a byte, in the
// backtracker's order, up to the first that reaches the program's end;
// the program is one-pass when no two of them in any state take a common
// byte.
constexpr std::uint32_t ONEPASS_START_AT_BEGIN = 0;
constexpr std::uint32_t ONEPASS_START_INSIDE = 1;

// A state whose thread stays put on most bytes (as in "[^ ]+" or "[0-9]+"),
// setting no slot: the bytes that take it elsewhere, or end it, as ranges
// for a vector scan over the run.  Aligned so that its size is a power of
// two (a run's index in `runs` takes a shift) and its table of the bytes
// that stay lies on four cache lines.
struct alignas(128) onepass_run {
    byte_ranges leaving;     // the bytes (the NUL apart) on which the state's step is not its own loop
    bool nul_stays = false;  // the NUL loops too: a scan of a range may pass over one
    bool stays[256] = {};    // byte b (never the NUL) is the state's own loop, for the first bytes
                             // of a run, stepped one test a byte before the scan
    // Up to a NUL-terminated subject's NUL, the run's bytes are tested 16 at
    // once, inline, by `tests` ranges (0: by the scan of `leaving` instead):
    // a byte b lies outside range i when (b + bias[i]) > limit[i] signed.
    // The ranges are those of the bytes that end the run, the NUL among
    // them, or those of the bytes that stay, whichever are fewer; `flip`
    // (0xFFFF, or 0 for the bytes that stay) turns the mask of the bytes
    // outside them all into the mask of those that end the run.
    int tests = 0;
    unsigned flip = 0;
    alignas(16) unsigned char bias[4][16] = {};
    alignas(16) unsigned char limit[4][16] = {};
};
static_assert(sizeof(onepass_run) == 512);

// The upper half of a step: the slots set on the way in its low
// 2 * MAX_GROUPS bits, then for a state's own loop that has a run, the
// run's index in `runs`, then ONEPASS_RUN and ONEPASS_MATCHES.
constexpr std::uint32_t ONEPASS_SLOTS = (std::uint32_t{1} << 2 * MAX_GROUPS) - 1;
constexpr unsigned ONEPASS_RUN_SHIFT = 2 * MAX_GROUPS;
constexpr std::uint32_t ONEPASS_MAX_RUNS = std::uint32_t{1} << (30 - ONEPASS_RUN_SHIFT);

struct onepass_table {
    bool one_pass = false;
    std::uint32_t width = 0;          // cells per state: one per byte class, one for the end of a
                                      // NUL-terminated subject (ONEPASS_ENDS), then its matches
    std::uint16_t class_to_end[256] = {};  // each byte's cell in a NUL-terminated subject: its byte class,
                                           // the NUL's that end cell
    std::vector<std::uint64_t> cells;  // per state, `width` cells.  Per byte class: the next state's first
                                       // cell, and above bit 32 the slots set on the way (one bit per
                                       // slot), with ONEPASS_MATCHES when the next state has a match
                                       // inside the subject and ONEPASS_RUN (with the run's index) when
                                       // `runs` has the next state's run; ONEPASS_DIES: no thread goes on.
                                       // Past the classes, ONEPASS_ENDS.  The last: the slots set
                                       // on the way to the program's end before a byte, and above bit 32
                                       // those at the subject's end, each with ONEPASS_MATCHES when the
                                       // end is reached
    std::vector<onepass_run> runs;     // the runs of the states whose loops have ONEPASS_RUN, at most
                                       // ONEPASS_MAX_RUNS of them
    bool has_runs = false;             // some state has its run
    std::vector<std::uint32_t> pairs;  // two steps at once, for a run that sets no slot: per state s and byte
                                       // classes c1, c2, at (s << 2 * pair_bits | c1 << pair_bits | c2), the
                                       // state two steps on, shifted as s is; ONEPASS_PAIR_STOPS where
                                       // either step dies, enters a state with a match or is a run's.  Empty when it
                                       // would take more than a small table
    unsigned pair_bits = 0;            // the bits of a byte class in the index of `pairs`
    bool nul_dies = false;             // no thread goes on from any state by the NUL's byte class
    byte_ranges second;                // the bytes a trial's second step can take (see second_bytes in
                                       // onepass.cpp); count 0: any, or too many ranges

    std::size_t bytes() const {
        return cells.capacity() * sizeof(std::uint64_t) + runs.capacity() * sizeof(onepass_run) +
               pairs.capacity() * sizeof(std::uint32_t);
    }
};

constexpr std::uint64_t ONEPASS_DIES = ~std::uint64_t{0};
// The cell of a NUL-terminated subject's end: the state's match there, if
// any, is the answer.  Above every step but ONEPASS_DIES, whose flags it
// has, so that one test of a step passes neither.
constexpr std::uint64_t ONEPASS_ENDS = ONEPASS_DIES - 1;
constexpr std::uint32_t ONEPASS_MATCHES = std::uint32_t{1} << 31;
constexpr std::uint32_t ONEPASS_RUN = std::uint32_t{1} << 30;
constexpr std::uint32_t ONEPASS_PAIR_STOPS = ~std::uint32_t{0};

// The program's table, made the first time it is asked for; null when the
// program has no graph or the heap has no room for the table.
const onepass_table* prepare_onepass(program_analysis& a);

// Whether the one-pass engine can run the program within `memory_limit`
// (its table counts toward it); makes the table if need be.
bool onepass_usable(program_analysis& a, std::size_t memory_limit);

// The match that the backtracker's one attempt at s.start finds, with
// every slot: slot 0 and the groups are set when it is MATCHED.  `out`
// holds no slot on entry; after NO_MATCH it may hold those the run set.  With
// `stop` set, no byte at or past it is read, as for a match whose end the
// automaton found there; without, no slot past out.wanted is written.  The program must be one-pass (onepass_usable).
match_result onepass_match(const program_analysis& a, const subject_view& s, const char* stop, match_slots out);

// How onepass_find chooses where to try: at every position, or where the
// start bytes (their ranges, a.start_ranges) allow; and whether the first
// trial that fails gives way at once.
struct onepass_trials {
    bool every_position = false;
    bool one_failure = false;
};

// The leftmost match from s.start, by a trial of onepass_match at each
// position where a match can begin, up to the first that matches, the
// slots the caller wants set (`out` holds none on entry).  The trials that
// failed read at most a budget that grows with the bytes passed; when it
// is spent, GAVE_UP, with `resume` where the search must go on by another
// engine: no match begins before it.  `out` then holds no slot.  The
// program must be one-pass (onepass_usable).
match_result onepass_find(const program_analysis& a, const subject_view& s, const onepass_trials& how,
                          match_slots out, const char*& resume);

}  // namespace regexp_internal
