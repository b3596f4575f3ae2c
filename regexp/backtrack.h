// SPDX-License-Identifier: MIT
// backtrack.h: the backtracker, which runs the node program itself, trying
// its paths in order with an explicit stack of backtracking points.
//
// It makes a whole search where no other engine can (a damaged program,
// one the automaton cannot run, a search whose automaton gave up), fills
// the groups of a short match from the start the automaton found, and
// tries one whole range.  Its state for one search is a `backtracker`
// record made by the planner (search.cpp) on the caller's stack; the
// stack and the memo table are the thread's, lent for that search.  It
// reads the program, its analysis and the subject, and writes the slots,
// the stack, the memo and its analysis's filter trial.  Private to the
// library; tested by tests/match_test.cpp, tests/memo_test.cpp,
// tests/damaged_program_test.cpp and the differential test, on its paths
// in ENGINE_PATHS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis.h"
#include "engine.h"
#include "local_buffer.h"
#include "program.h"

namespace regexp_internal {

// When the backtracker remembers the (node, position) pairs that failed.
enum class memo_mode {
    off,       // never
    budgeted,  // once a search has worked beyond its budget (the default)
    always,    // from the first step of every search
};

// One pending backtracking point, or one group boundary passed on the
// current path.  Which one it is follows from the opcode of its node:
//   OP_ALT                 the alternatives after the node are still to try,
//                          each from `position`; the count is the offset of
//                          the choice's first alternative;
//   OP_SIMPLE_STAR/PLUS    the run at `position` is being tried with `count`
//                          repetitions; shorter counts are still to try;
//   OP_GROUP_OPEN/CLOSE+n  the boundary was passed at `position`; it sets
//                          its slot if the match succeeds.
// The node is an offset into the program: below 1 << 15 in a compiled
// program, below MAX_NODE_OFFSET in any program the backtracker runs.  The
// two share one word, written whole: a store of part of it followed by a
// load of all of it would stall the processor on every push.
constexpr std::size_t MAX_NODE_OFFSET = std::size_t{1} << 24;
struct backtrack_point {
    const char* position;
    std::uint64_t node_and_count;  // node in the low 24 bits, count above them

    std::size_t node() const { return static_cast<std::size_t>(node_and_count & (MAX_NODE_OFFSET - 1)); }
    std::uint64_t count() const { return node_and_count >> 24; }
};
static_assert(sizeof(backtrack_point) == 16, "backtracking points must stay compact");

constexpr std::size_t STACK_IN_PLACE = 256;
using backtrack_stack = local_buffer<backtrack_point, STACK_IN_PLACE>;

// The bits of the failed (node, position) pairs of the current search:
// rows x positions, one row per remembered node (memo.cpp says which).
struct failure_memo {
    std::uint64_t* bits = nullptr;   // null until a search memoizes
    std::size_t capacity_words = 0;  // words allocated at `bits`
    std::size_t positions = 0;       // subject bytes from the search's start, its NUL included
    std::size_t bytes = 0;           // in use by this search, counted toward the memory limit

    failure_memo() = default;
    failure_memo(const failure_memo&) = delete;
    failure_memo& operator=(const failure_memo&) = delete;
    ~failure_memo();
};

// Work between two looks at the budget, and the work per node and subject
// byte reached past which the memo starts.
constexpr std::uint64_t CHECK_INTERVAL = 1024;
constexpr std::uint64_t BUDGET_FACTOR = 4;

// A run of "." (a star or a plus of OP_ANY_CHAR) takes every byte up to
// the subject's end, so when it fails from a position with every count,
// it fails from every later position too: the counts from there end at
// positions it already tried.  The backtracker keeps, for the first few
// such runs a search meets, the first position it failed from.
constexpr int ANY_RUNS_KEPT = 4;
struct any_run_failure {
    const unsigned char* node;  // the run's node
    const char* fails_from;     // null: no failure yet
};

// Everything one search of the backtracker uses.  make_backtracker sets it
// up; only the backtracker and the memo write it.
struct backtracker {
    // The program.
    const unsigned char* program;            // the record's program, being run
    program_analysis* analysis;              // what is known about it
    bool plain;                              // no tables, start bytes, filters or memo: a damaged program
    bool filters;                            // the prefilter's scans may skip start positions
    const regexp* record;                    // for its hints (first_char, anchored)

    // The subject and the slots.
    subject_view subject;                    // memo positions count from subject.start
    const char* must_end_at;                 // a match counts only if it ends here (a whole range); null: anywhere
    match_slots out;                         // where a match's slots go

    // Backtracking, within the memory limit.
    backtrack_stack& stack;                  // the pending points, the thread's
    std::size_t stack_allowance;             // points the stack may hold before grow_stack asks the limit
    std::size_t memory_limit;                // bytes the stack and the memo may take together
    give_up_reason gave_up;                  // why the search stopped early, if it did

    // The memo of failed branches.
    failure_memo& memo;                      // its bits, the thread's
    memo_mode memo_setting;
    bool memoizing;                          // the memo is in use in this search
    bool reported;                           // a fault was reported: memoizing could hide a repeat of it

    // Work.
    std::uint64_t steps;                     // nodes entered, points popped, bytes of runs, in this search
    std::uint64_t next_check;                // steps at which the budget is checked next
    std::uint64_t plain_work_limit;          // steps the plain backtracker may take; UINT64_MAX: no cap

    // The repetition the program begins with, if any.
    const unsigned char* leading_repeat;     // its node, or null
    const char* leading_run_end;             // where its run ended in the last attempt; null: not measured

    // Whether the literal filter pays for the program, the thread's; null: the filter is not used.
    payoff_trial* filter_trial = nullptr;

    // Runs of ".", which fail from every position past one they failed from.
    const unsigned char* any_run;            // the one every match takes after a piece of fixed width; null: none
    std::ptrdiff_t any_run_after;            // the width of that piece
    any_run_failure any_runs[ANY_RUNS_KEPT];  // the runs met so far in this search
    int any_runs_met;
};

// What the planner decides for the backtracker of one search.
struct backtrack_options {
    bool plain;
    bool filters;
    memo_mode memo;
    std::size_t memory_limit;
    std::uint64_t plain_work_limit;  // 0: no cap
};

// The backtracker of one search, with the thread's stack and memo lent to
// it.  Inline: a short search pays for nothing but the stores.
inline backtracker make_backtracker(program_analysis& a, const regexp* record, const subject_view& s, match_slots out,
                             backtrack_stack& stack, failure_memo& memo, const backtrack_options& options) {
    const bool plain = options.plain || !a.well_formed;
    return backtracker{
        record->program,
        &a,
        plain,
        options.filters,
        record,
        s,
        nullptr,
        out,
        stack,
        STACK_IN_PLACE,
        options.memory_limit,
        give_up_reason::none,
        memo,
        options.memo,
        false,
        false,
        0,
        CHECK_INTERVAL,
        options.plain_work_limit != 0 ? options.plain_work_limit : UINT64_MAX,
        a.leads_with_repeat && !plain ? record->program + 1 + NODE_HEADER_SIZE : nullptr,
        nullptr,
        nullptr,
        nullptr,
        0,
        {},
        0,
    };
}

// The leftmost match from subject.start on, trying each start position in
// turn (by the record's hints, the prefilter and the start bytes, unless
// plain); `first_candidate` is the first position where the record's
// first_char occurs, when it has one.  Sets slot 0 and the groups.
match_result backtrack_find(backtracker& b, const char* first_candidate);

// One attempt at `position`: a match that begins there (and ends at
// must_end_at, when set).  Sets slot 0 and the groups.
match_result backtrack_at(backtracker& b, const char* position);

// ---- Shared by backtrack.cpp and memo.cpp ---------------------------------

// Whether the single-byte node of a well-formed program matches the
// subject byte `c`.  In a subject that ends at its NUL, nothing matches the
// NUL; in a range (`ranged`) a NUL is a byte like any other, which "." and
// "[^...]" match.  No set holds the NUL.
template <bool ranged>
inline bool matches_one(const backtracker& b, const unsigned char* node, char c) {
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        return ranged || c != '\0';
    case OP_LITERAL:
        return c == static_cast<char>(*operand_of(node));
    case OP_IN_SET:
        return members_of(*b.analysis, static_cast<std::size_t>(node - b.program)).has(c);
    case OP_NOT_IN_SET:
        return (ranged || c != '\0') && !members_of(*b.analysis, static_cast<std::size_t>(node - b.program)).has(c);
    default:
        return false;
    }
}

// Whether the run of the single-byte node goes on at `p`: in a range
// (`ranged`), up to its end; else up to the NUL, which no node of a run
// matches.
template <bool ranged>
inline bool run_goes_on(const backtracker& b, const unsigned char* node, const char* p) {
    if constexpr (ranged)
        return p != b.subject.end && matches_one<true>(b, node, *p);
    else
        return matches_one<false>(b, node, *p);
}

// The bit of (node, position), or SIZE_MAX for a node that is not remembered.
inline std::size_t memo_bit(const backtracker& b, const unsigned char* node, const char* position) {
    std::int16_t row = b.analysis->row_of[static_cast<std::size_t>(node - b.program)];
    if (row < 0) return SIZE_MAX;
    return static_cast<std::size_t>(row) * b.memo.positions + static_cast<std::size_t>(position - b.subject.start);
}

inline bool known_to_fail(const backtracker& b, const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(b, node, position);
    return bit != SIZE_MAX && (b.memo.bits[bit / 64] >> (bit % 64) & 1);
}

// Remembers that the branch from `node` at `position` fails.
inline void remember_failure(backtracker& b, const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(b, node, position);
    if (bit != SIZE_MAX) b.memo.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// ---- memo.cpp --------------------------------------------------------------

// Clears a memo table for this search and turns memoizing on.  False, with
// b.gave_up set, when the table does not fit the memory limit or the heap.
bool start_memoizing(backtracker& b);

// Starts the memo once the search has worked beyond its budget; checked
// every CHECK_INTERVAL steps.  `position` is the furthest subject byte the
// work just done looked at.  False when the memo should start but cannot.
bool memoize_past_budget(backtracker& b, const char* position);

// The simple repetition `node` has failed from `start` with every count.
void remember_failed_run(backtracker& b, const unsigned char* node, const char* start);

// Doubles the stack's allowance within the memory limit, less what the memo
// takes.  False, with b.gave_up set, when the limit or the heap is reached.
bool grow_stack(backtracker& b);

// A thread keeps the stack and the memo table its searches grew, so that
// the next search of the same size finds its pages mapped.  At the end of
// a search, each buffer larger than `kept_bytes` goes back to the heap;
// the rest go when the thread ends.
void release_large_buffers(backtrack_stack& stack, failure_memo& memo, std::size_t kept_bytes);

}  // namespace regexp_internal
