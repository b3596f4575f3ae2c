// matcher.h: the matcher's one record of state and what its files share.
//
// A search runs on a `matcher`: the program and what the analysis learnt
// about it, the subject, the slots being filled, the backtracking stack,
// the memo of failed branches, the memory limit and the work counter.
// Each thread has one (this_thread_matcher), reused from search to
// search; every function of the matcher takes it by reference.  The files:
//
//   search.cpp      regexec and the other entry points: the hints, the start
//                   positions, one attempt per position
//   interpret.cpp   the backtracking interpreter, match_nodes
//   analysis.cpp    what is worked out once per program: whether it is well
//                   formed, its set tables, start bytes and memo rows
//   memo.cpp        the memo and the memory limit: when the memo starts, how
//                   far the stack may grow
//
// Private to the library; what the files do is tested as each of them says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dfa.h"
#include "local_buffer.h"
#include "program.h"
#include "scan.h"
#include "test_switches.h"

namespace regexp_internal {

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
// program, below MAX_NODE_OFFSET in any program the interpreter runs.  The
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

// The bytes each of a program's automaton caches may take, at most: a
// search uses a forward and the reverse cache, about 1 MiB in all.  A
// search also keeps each within half its memory limit.
constexpr std::size_t DFA_CACHE_LIMIT = std::size_t{1} << 19;

// A thread keeps the stack and the memo table its searches grew, so that
// the next search of the same size finds its pages mapped; buffers larger
// than this go back to the heap after a search, and the rest when the
// thread ends.
constexpr std::size_t RETAINED_BYTES = std::size_t{64} << 20;

// One flag per byte value: a set is tested with one load.
struct byte_set {
    bool flags[256] = {};

    bool has(char c) const { return flags[static_cast<unsigned char>(c)]; }
    void add(unsigned char b) { flags[b] = true; }
    void add_all(const byte_set& other) {
        for (int b = 0; b < 256; ++b) flags[b] = flags[b] || other.flags[b];
    }
};

// Facts about a program, worked out once (analyze) and kept while the same
// program is searched again, as a find-all loop does.  Only a well-formed
// program gets tables; the plain interpreter runs the others.
struct program_analysis {
    const regexp* record = nullptr;               // whose program this describes; null: nothing yet
    std::uint64_t last_used = 0;                  // analysis_cache::clock at its last search
    bool well_formed = false;                     // see check_program in analysis.cpp
    std::size_t length = 0;                       // program bytes read: up to the final OP_END's opcode,
                                                  // or to the node where the walk stopped
    std::uint64_t node_count = 0;                 // nodes in the program
    local_buffer<unsigned char, 512> program;     // a copy, to tell a new record at the same address apart
    local_buffer<std::int16_t, 512> set_of;       // per program byte: the set node's index in `sets`, or -1
    local_buffer<byte_set, 8> sets;               // the members of each set node
    local_buffer<std::int16_t, 512> row_of;       // per program byte: the node's memo row, or -1
    std::size_t rows = 0;                         // memo rows
    byte_set start_bytes;                         // the bytes a match can begin with; NUL: it can begin at the end
    bool filter_starts = false;                   // false: a match may begin anywhere
    bool nul_may_begin = false;                   // in a range, a match may begin with a NUL byte ("[^...]")
    char start_chars[17] = {};                    // start_bytes but the NUL, as a string, when there are 16
                                                  // or fewer; empty otherwise
    byte_ranges start_ranges;                     // start_bytes but the NUL as ranges; count 0: too many
    int prefix_count = 0;                         // top-level alternatives, when each begins with a literal; else 0
    const unsigned char* prefixes[MAX_FILTER_LITERALS] = {};  // their literals, in the copy `program`
    bool only_literals = false;                   // each alternative is its literal and nothing more
    std::size_t prefix_length[MAX_FILTER_LITERALS] = {};  // the prefixes' lengths
    literal_filter candidates;                    // from the prefixes; count 0: no filter
    std::uint64_t filter_candidates = 0;          // candidates the filter found, over this program's searches
    std::uint64_t filter_bytes = 0;               // the bytes it advanced to find them
    bool filter_retired = false;                  // it found them so densely that it did not pay
    bool leads_with_repeat = false;               // the program begins with a simple repetition
    local_buffer<bool, 512> visited;              // scratch of the walk over the start of the program
    local_buffer<const unsigned char*, 64> pending;  // its work list
    local_buffer<unsigned char, 512> marks;       // scratch of check_program, per program byte
    program_dfa dfa;                              // the automaton, made on its first use (dfa.h)
};

// The analyses of the last ANALYSES_KEPT programs a thread searched, so
// that a thread that uses many patterns in turn keeps each one's tables and
// automaton; the least recently used makes room for a new program.  Each
// is made on the heap the first time it is needed, and freed with the
// thread's matcher.
constexpr std::size_t ANALYSES_KEPT = 64;
struct analysis_cache {
    program_analysis* entries[ANALYSES_KEPT] = {};
    std::uint64_t clock = 0;  // counts the searches; an entry's last_used is the count at its last one

    analysis_cache() = default;
    analysis_cache(const analysis_cache&) = delete;
    analysis_cache& operator=(const analysis_cache&) = delete;
    ~analysis_cache() {
        for (program_analysis* entry : entries) delete entry;
    }
};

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

enum match_result { NO_MATCH, MATCHED, GAVE_UP };

// Why a search gave up.
enum class give_up_reason { none, over_limit, out_of_space };

// Everything a search uses.  begin_search sets the fields of one search;
// the buffers and the analysis carry over to the next, the test switches
// stay as they were set.
struct matcher {
    // The program.
    const unsigned char* program = nullptr;  // the record's program, being run
    program_analysis* analysis = nullptr;    // what is known about it: one of `analyses`
    analysis_cache analyses;                 // the analyses of the programs this thread searched lately
    bool plain = false;                      // run by the plain interpreter (no tables, start bytes, memo)

    // The subject and the record's slots.
    const char* subject_start = nullptr;     // the subject's first byte, for OP_AT_START
    const char* search_start = nullptr;      // where this search began; memo positions count from here
    const char* subject_end = nullptr;       // a range's end, where a NUL is an ordinary byte; null: the NUL ends the subject
    const char* must_end_at = nullptr;       // a match counts only if it ends here (a whole-range match); null: anywhere
    const char** capture_starts = nullptr;   // match_start of the record being searched
    const char** capture_ends = nullptr;     // match_end of the record being searched

    // Backtracking, within the memory limit.
    backtrack_stack stack;                   // the pending points, reused from search to search
    std::size_t stack_allowance = 0;         // points the stack may hold before grow_stack asks the limit
    std::size_t memory_limit = 0;            // bytes the stack and the memo may take together
    give_up_reason gave_up = give_up_reason::none;  // why the search stopped early, if it did

    // The memo of failed branches.
    failure_memo memo;                       // its bits
    bool memoizing = false;                  // the memo is in use in this search
    bool reported = false;                   // a fault was reported: memoizing could hide a repeat of it

    // Work.
    std::uint64_t steps = 0;                 // nodes entered, points popped, bytes of runs, in this search
    std::uint64_t next_check = 0;            // steps at which the budget is checked next

    // The repetition the program begins with, if any.
    const unsigned char* leading_repeat = nullptr;  // its node, or null
    const char* leading_run_end = nullptr;   // where its run ended in the last attempt; null: not measured

    // Test switches (test_switches.h) and the work summed over searches.
    memo_mode memo_setting = memo_mode::budgeted;
    bool plain_forced = false;
    bool filters_off = false;
    engine_choice engine = engine_choice::automatic;
    std::size_t dfa_cache_limit = 0;         // 0: DFA_CACHE_LIMIT
    std::uint64_t plain_work_limit = UINT64_MAX;
    std::uint64_t work_for_tests = 0;
    automaton_counts automaton_for_tests;
};

matcher& this_thread_matcher();

// ---- analysis.cpp ----------------------------------------------------------

// Points m.analysis at the analysis of the record's program, made if this
// thread has none of it yet.  False when the heap has no room for it.
bool analyze(matcher& m, const regexp* record);

// The members of a set node of a well-formed program.  Membership is as
// strchr over the operand would decide it, except for the subject's NUL,
// which every caller tests apart.
inline const byte_set& members_of(const program_analysis& a, std::size_t node_offset) {
    return a.sets[static_cast<std::size_t>(a.set_of[node_offset])];
}

// Whether the single-byte node of a well-formed program matches the
// subject byte `c`.  In a subject that ends at its NUL, nothing matches the
// NUL; in a range (`ranged`) a NUL is a byte like any other, which "." and
// "[^...]" match.  No set holds the NUL.
template <bool ranged>
inline bool matches_one(const matcher& m, const unsigned char* node, char c) {
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        return ranged || c != '\0';
    case OP_LITERAL:
        return c == static_cast<char>(*operand_of(node));
    case OP_IN_SET:
        return members_of(*m.analysis, static_cast<std::size_t>(node - m.program)).has(c);
    case OP_NOT_IN_SET:
        return (ranged || c != '\0') && !members_of(*m.analysis, static_cast<std::size_t>(node - m.program)).has(c);
    default:
        return false;
    }
}

// Whether the run of the single-byte node goes on at `p`: in a range
// (`ranged`), up to m.subject_end; else up to the NUL, which no node of a
// run matches.
template <bool ranged>
inline bool run_goes_on(const matcher& m, const unsigned char* node, const char* p) {
    if constexpr (ranged)
        return p != m.subject_end && matches_one<true>(m, node, *p);
    else
        return matches_one<false>(m, node, *p);
}

// ---- memo.cpp --------------------------------------------------------------

// Work between two looks at the budget, and the work per node and subject
// byte reached past which the memo starts.
constexpr std::uint64_t CHECK_INTERVAL = 1024;
constexpr std::uint64_t BUDGET_FACTOR = 4;

// The bit of (node, position), or SIZE_MAX for a node that is not remembered.
inline std::size_t memo_bit(const matcher& m, const unsigned char* node, const char* position) {
    std::int16_t row = m.analysis->row_of[static_cast<std::size_t>(node - m.program)];
    if (row < 0) return SIZE_MAX;
    return static_cast<std::size_t>(row) * m.memo.positions + static_cast<std::size_t>(position - m.search_start);
}

inline bool known_to_fail(const matcher& m, const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(m, node, position);
    return bit != SIZE_MAX && (m.memo.bits[bit / 64] >> (bit % 64) & 1);
}

// Remembers that the branch from `node` at `position` fails.
inline void remember_failure(matcher& m, const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(m, node, position);
    if (bit != SIZE_MAX) m.memo.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// Clears a memo table for this search and turns memoizing on.  False, with
// m.gave_up set, when the table does not fit the memory limit or the heap.
bool start_memoizing(matcher& m);

// Starts the memo once the search has worked beyond its budget; checked
// every CHECK_INTERVAL steps.  `position` is the furthest subject byte the
// work just done looked at.  False when the memo should start but cannot.
bool memoize_past_budget(matcher& m, const char* position);

// The simple repetition `node` has failed from `start` with every count.
void remember_failed_run(matcher& m, const unsigned char* node, const char* start);

// Doubles the stack's allowance within the memory limit, less what the memo
// takes.  False, with m.gave_up set, when the limit or the heap is reached.
bool grow_stack(matcher& m);

// Gives large buffers back to the heap at the end of a search.
void release_large_buffers(matcher& m);

// ---- lockstep.cpp ----------------------------------------------------------

// Sets the group slots of the match [start, end) that the automaton found,
// as the backtracker's first successful path from `start` sets them, in
// memory that does not grow with the match.  The program's graph must be
// ready (prepare_dfa).  MATCHED; GAVE_UP (out of space) when the heap has
// no room; NO_MATCH only if no path from `start` ends at `end`.
match_result lockstep_fill_groups(matcher& m, const char* start, const char* end);

// ---- interpret.cpp ---------------------------------------------------------

// Runs the program from `node` at `cursor`.  On MATCHED, `cursor` is where
// OP_END was reached and the group slots of the successful path are set.
match_result match_nodes(matcher& m, const unsigned char* node, const char*& cursor);

// The length of the run of the single-byte node of a well-formed program
// from `cursor` on; moves `cursor` past it.
std::ptrdiff_t measure_run(matcher& m, const unsigned char* node, const char*& cursor);

}  // namespace regexp_internal
