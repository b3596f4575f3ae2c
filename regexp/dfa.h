// dfa.h: the lazy automaton that finds where a match lies without
// backtracking.  dfa.cpp builds it; search.cpp chooses it.
//
// The program is first turned into a graph of vertices (program_graph):
// each vertex consumes one byte, chooses between two others in order, or
// passes on to one, perhaps on a condition ("^", "$").  A state of the
// automaton is a list of vertices, and the automaton's table gives, for a
// state and a byte class, the next state; both are made while searching,
// the first time a search needs them, and kept in a cache of bounded size.
// Execution is then one table load per subject byte.
//
// A forward state lists the threads still alive in the backtracker's order
// of preference, so the forward scan ends where the backtracker's match
// would end.  A reverse scan from that end, over the same graph read
// backwards, finds where the match starts.  Private to the library; tested
// by tests/dfa_test.cpp and the differential test, which runs every case
// with and without the automaton.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan.h"

namespace regexp_internal {

struct program_analysis;

// One vertex of the program's graph.  Vertices that consume a byte keep
// the bytes they accept in `accepts`; the others leave it empty.
enum class vertex_kind : std::uint8_t {
    consume,   // one byte of `accepts`, then out[0]
    split,     // out[0] first, then out[1]
    pass,      // out[0]
    at_start,  // out[0], only at the subject's first byte
    at_end,    // out[0], only at the subject's end
    match,     // the program's OP_END
};

// A link to no vertex.
constexpr std::uint32_t NO_VERTEX = 0xFFFFFFFFu;

// A pass vertex of a group boundary records the position in its slot:
// slot n < MAX_GROUPS is group n's start, MAX_GROUPS + n its end.
constexpr std::uint8_t NO_SLOT = 0xFF;

struct graph_vertex {
    vertex_kind kind = vertex_kind::pass;
    std::uint32_t out[2] = {0, 0};
    std::uint32_t accepts = 0;    // consume: index of its byte set in program_graph::byte_sets
    std::uint8_t slot = NO_SLOT;  // pass: the slot a group boundary sets
};

// A byte set as four 64-bit words.
struct byte_bits {
    std::uint64_t words[4] = {};
    bool has(unsigned b) const { return words[b >> 6] >> (b & 63) & 1; }
    void add(unsigned b) { words[b >> 6] |= std::uint64_t{1} << (b & 63); }
};

// One cache of states: the forward automaton of a NUL-terminated subject,
// the forward automaton of a range, or the reverse automaton.
//
// A state is a row of `stride` entries in `table`, one per byte class and
// one for the subject's end.  An entry is the next state's row offset with
// flags in its top bits (ENTRY_*), or ENTRY_UNKNOWN while that transition
// has not been worked out.  Row 0 is the dead state: it never leads
// anywhere and is never entered as a row.
struct dfa_cache {
    std::vector<std::uint32_t> table;      // states x stride entries
    std::vector<std::uint32_t> lists;      // the vertex lists of all states, end to end
    std::vector<std::uint32_t> list_at;    // per state: where its list begins in `lists`; one more at the end
    std::vector<std::uint8_t> flags;       // per state: STATE_* flags
    std::vector<std::uint32_t> hashes;     // per state: hash of its list and flags
    std::vector<std::uint32_t> slots;      // open addressing: state index + 1, or 0 for an empty slot
    std::uint32_t starts[4] = {};          // initial state entries, 0 until made: forward, unanchored then
                                           // anchored, each not at / at the subject's first byte;
                                           // reverse, not at / at the subject's end
    std::size_t clears = 0;                // times this cache was cleared during the current search
    std::size_t bytes() const;
};

// What the search learns from the automaton.
enum class dfa_outcome { no_match, matched, gave_up };

// What a forward scan may do in its start state, where no thread is alive
// and a match can only begin later: skip to the next byte at which one can.
enum class dfa_skip {
    none,
    start_bytes,       // to the next byte a match can begin with (scan.h)
    candidates,        // to the next candidate of the literal filter (scan.h)
    run_then_literal,  // to the run of program_dfa::run_bytes before the next run_literal
};

// The program's graph, byte classes and caches; part of the program's
// analysis, cleared when the program changes.
struct program_dfa {
    bool built = false;                    // the graph and classes below describe the analysed program
    bool usable = false;                   // the program can run on the automaton (no empty loop, not too large)
    std::vector<graph_vertex> vertices;    // vertex 0 is the start of the program
    std::vector<byte_bits> byte_sets;      // the bytes each consuming vertex accepts
    std::vector<std::vector<std::uint32_t>> preds;  // per vertex: the vertices whose out leads to it
    std::uint32_t match_vertex = 0;        // the OP_END vertex
    bool has_groups = false;               // the program has group boundaries
    std::uint8_t class_of[256] = {};       // the byte class of each byte; the NUL has a class of its own
    std::uint8_t class_byte[256] = {};     // one byte of each class
    unsigned classes = 0;                  // byte classes; the end is class `classes`
    std::size_t cache_limit = 0;           // bytes each cache may take; set per search
    // A program that begins with a simple repetition and then a literal, as
    // "[a-z]+ing" or "[a-z0-9.]+@...": every match is a run of the
    // repetition's bytes that ends where the literal begins.  Or one that
    // begins with a single byte and then a literal, as "[Tt]he ": every
    // match is that byte just before the literal.
    const unsigned char* run_literal = nullptr;  // the literal, in the analysis's copy; null: another shape
    bool run_is_one_byte = false;          // the literal follows a single byte, not a repetition
    std::size_t run_literal_length = 0;
    byte_bits run_bytes;                   // the bytes the repetition takes
    literal_filter run_filter;             // finds the literal's candidates (count 0: a one-byte literal)
    literal_filter first_filter;           // one byte first, of at most MAX_FILTER_LITERALS values: finds
                                           // the candidates of that byte and the literal together (count 0: none)
    bool skip_retired = false;             // skipping from the start state did not pay for this program
    std::uint64_t skips = 0;               // skips in the current trial
    std::uint64_t skipped_bytes = 0;       // bytes they advanced
    dfa_cache forward_nul;                 // forward, in a subject that ends at its NUL
    dfa_cache forward_range;               // forward, in a range
    dfa_cache reverse;                     // backwards from a match's end
    // The lock-step engine's plan (lockstep.cpp): for each consuming vertex,
    // the consuming vertices its threads reach after its byte, in order,
    // inside a match, each with the slots set on the way.
    bool plan_built = false;
    std::vector<std::uint32_t> plan_first;       // per vertex: its first entry; one more at the end
    std::vector<std::uint32_t> plan_targets;     // the entries' vertices
    std::vector<std::uint32_t> plan_slots;       // the entries' slots set, one bit per slot
    std::vector<std::uint32_t> plan_single;      // per consuming vertex and class of the next byte: the one
                                                 // entry whose vertex takes it (see lockstep.cpp); empty: none made
    // Scratch of the state builder.
    std::vector<std::uint32_t> work;       // the closure's stack
    std::vector<std::uint32_t> seen;       // per vertex: the build at which it was last added
    std::uint32_t build_mark = 0;
    std::vector<std::uint32_t> list;       // the state being built
};

// Turns the analysed (well-formed) program into its graph and classes, once
// per program.  False when the program cannot use the automaton; it then
// stays with the backtracker.
bool prepare_dfa(program_analysis& a);

// Frees the caches' memory; the graph stays.
void clear_dfa_caches(program_dfa& d);

// The forward scan from `start`: whether a match begins at or after it
// (`anchored`: at it), and where the first such match, as the backtracker
// would choose it, ends.  `subject_start` is the subject's first byte, for
// "^"; `end` is a range's end, or null when the NUL ends the subject.
struct dfa_search {
    const char* subject_start;
    const char* end;
    bool anchored;
    dfa_skip skip;
    const program_analysis* analysis;  // for the skip's tables
};
dfa_outcome dfa_find_end(program_dfa& d, const dfa_search& s, const char* start, const char*& match_end);

// The reverse scan from `match_end` down to `start`: where the match that
// ends there begins.  Only for an end that dfa_find_end gave.
dfa_outcome dfa_find_start(program_dfa& d, const dfa_search& s, const char* start, const char* match_end,
                           const char*& match_start);

}  // namespace regexp_internal
