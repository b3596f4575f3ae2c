// SPDX-License-Identifier: MIT
// analysis.h: what a thread knows about a program it searched: whether it
// is well formed, its set tables, start bytes, literal prefixes and their
// filter, memo rows, and (made on first use, each behind a pointer) the
// program's graph, its automaton, the lock-step engine's plan, the
// literal automaton of a choice of literals, and the one-pass engine's table.
//
// analysis.cpp works these out once per program and keeps them for the
// programs a thread searched lately (analysis_cache); the engines read them and
// keep their own trials and caches in them.  Nothing here belongs to a
// single search.  Private to the library; tested by
// tests/damaged_program_test.cpp, tests/match_test.cpp and the fuzz target
// program_fuzz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "local_buffer.h"
#include "program.h"
#include "scan.h"

namespace regexp_internal {

// One flag per byte value: a set is tested with one load.
struct byte_set {
    bool flags[256] = {};

    bool has(char c) const { return flags[static_cast<unsigned char>(c)]; }
    void add(unsigned char b) { flags[b] = true; }
    void add_all(const byte_set& other) {
        for (int b = 0; b < 256; ++b) flags[b] = flags[b] || other.flags[b];
    }
};

// Whether a skip pays for a program: a filter's scan to its next
// candidate, or the automaton's skip from its start state.  Judged every
// `trial` skips, it retires for the program when they advanced less than
// `min_advance` bytes on average, where stopping to scan costs more than
// it saves.
struct payoff_trial {
    std::uint64_t skips = 0;  // in the current trial
    std::uint64_t bytes = 0;  // the bytes they advanced
    bool retired = false;

    // Counts one skip from `from` to `to`; true when skipping has just
    // stopped paying.
    bool stops_paying(const char* from, const char* to, std::uint64_t trial, std::uint64_t min_advance) {
        bytes += static_cast<std::uint64_t>(to - from) + 1;
        if (++skips < trial) return false;
        retired = bytes < skips * min_advance;
        skips = bytes = 0;
        return retired;
    }
};

struct program_graph;   // graph.h
struct program_dfa;     // private to dfa.cpp
struct lockstep_plan;   // lockstep.h
struct onepass_table;   // onepass.h

// The owners of what the engines make per program; each is defined where
// its type is complete.
struct graph_deleter {
    void operator()(program_graph* graph) const;
};
struct dfa_deleter {
    void operator()(program_dfa* dfa) const;
};
struct plan_deleter {
    void operator()(lockstep_plan* plan) const;
};
struct literal_automaton;  // private to literals.cpp
struct literals_deleter {
    void operator()(literal_automaton* m) const;
};
struct onepass_deleter {
    void operator()(onepass_table* table) const;
};

// Facts about a program, worked out once (analyze) and kept while the same
// program is searched again, as a find-all loop does.  Only a well-formed
// program gets tables; the plain backtracker runs the others.
struct program_analysis {
    const regexp* record = nullptr;               // whose program this describes; null: nothing yet
    const regexp* filed_under = nullptr;          // the record whose address finds it in analysis_cache
    program_analysis* older = nullptr;            // its neighbours in analysis_cache's list
    program_analysis* newer = nullptr;
    std::size_t own_bytes = 0;                    // what the analysis and its buffers take
    std::uint64_t last_used = 0;                  // analysis_cache::clock at its last search
    bool well_formed = false;                     // see check_program in analysis.cpp
    std::size_t length = 0;                       // program bytes read: up to the final OP_END's opcode,
                                                  // or to the node where the walk stopped
    std::size_t read_length = 0;                  // program bytes the walk read: `length`, or past a
                                                  // stopping string node, its operand's first byte too
    std::uint64_t node_count = 0;                 // nodes in the program
    local_buffer<unsigned char, 512> program;     // a copy of the bytes read, to tell a new record at the
                                                  // same address, or a program changed in place, apart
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
    bool literal_choice = false;                  // each top-level alternative is a literal and nothing more,
                                                  // however many they are (only_literals: and at most 8)
    bool prefix_choice = false;                   // each top-level alternative begins with a literal,
                                                  // however many they are (prefix_count: and at most 8)
    literal_filter candidates;                    // from the prefixes; count 0: no filter
    payoff_trial filter_trial;                    // whether the candidate filter pays for this program
    bool leads_with_repeat = false;               // the program begins with a simple repetition
    local_buffer<bool, 512> visited;              // scratch of the walk over the start of the program
    local_buffer<const unsigned char*, 64> pending;  // its work list
    local_buffer<unsigned char, 512> marks;       // scratch of check_program, per program byte

    // Made on first use by the engines that need them, freed with the
    // analysis or when the program changes.  `kept_bytes` is what the
    // thread last counted for this program's automaton caches, plan and
    // one-pass table.
    bool graph_tried = false;                     // prepare_graph ran for this program
    std::unique_ptr<program_graph, graph_deleter> graph;  // null: the automaton cannot run the program
    std::unique_ptr<program_dfa, dfa_deleter> dfa;        // the automaton's caches and skips (dfa.cpp)
    std::unique_ptr<lockstep_plan, plan_deleter> plan;    // the lock-step engine's plan (lockstep.h)
    std::unique_ptr<literal_automaton, literals_deleter> literals;  // a choice of literals' automaton (literals.h)
    std::size_t literals_refused = 0;             // the bytes its table would take, when it was refused as too large
    std::unique_ptr<onepass_table, onepass_deleter> onepass;  // the one-pass engine's table (onepass.h)
    std::size_t kept_bytes = 0;
};

// The analyses of the programs a thread searched lately, so that a thread
// that uses many patterns in turn keeps each one's tables and automaton:
// at most ANALYSES_KEPT of them, whose own bytes (the analysis and its
// buffers, the engines' tables apart, which keep_within in search.cpp
// bounds) stay within ANALYSIS_BYTES_KEPT.  The least recently used makes
// room for a new program.  An entry is found by its record's address in a
// hash table of open addressing, in constant time however many there are;
// the entries also form a list from the least to the most recently
// searched.  Each is made on the heap the first time it is needed, and
// freed with the thread's matcher.
constexpr std::size_t ANALYSES_KEPT = 4096;
constexpr std::size_t ANALYSIS_BYTES_KEPT = std::size_t{32} << 20;  // 32 MiB
constexpr std::size_t ANALYSIS_TABLE_SIZE = 2 * ANALYSES_KEPT;      // a power of two, at most half full
struct analysis_cache {
    program_analysis** table = nullptr;  // ANALYSIS_TABLE_SIZE places, made on first use; null: free
    std::size_t count = 0;               // entries
    std::size_t analysis_bytes = 0;      // the sum of the entries' own_bytes
    program_analysis* oldest = nullptr;  // the list by last search, from the least recent ...
    program_analysis* newest = nullptr;  // ... to the most recent
    program_analysis* latest = nullptr;  // the entry searched last
    std::size_t kept_bytes = 0;          // the sum of the entries' kept_bytes
    std::uint64_t clock = 0;  // counts the searches; an entry's last_used is the count at its last one
    std::uint64_t made = 0;   // analyses made, for the tests

    analysis_cache() = default;
    analysis_cache(const analysis_cache&) = delete;
    analysis_cache& operator=(const analysis_cache&) = delete;
    ~analysis_cache();
};

// The analysis of the record's program, made if `cache` has none of it
// yet.  Null when the heap has no room for it.
program_analysis* analyze(analysis_cache& cache, const regexp* record);

// The members of a set node of a well-formed program at `node_offset`.
// Membership is as strchr over the operand would decide it, except for
// the subject's NUL, which every caller tests apart.
inline const byte_set& members_of(const program_analysis& a, std::size_t node_offset) {
    return a.sets[static_cast<std::size_t>(a.set_of[node_offset])];
}

// Whether every match begins with one of the analysis's start bytes.  In
// a range, a NUL byte is a start byte of its own where a match may begin
// with "[^...]"; the start bytes leave it out.  A plain search has none.
inline bool start_bytes_hold(const program_analysis& a, bool plain, bool ranged) {
    return a.filter_starts && !plain && !(ranged && a.nul_may_begin);
}

// The program's graph, made the first time it is asked for (make_graph,
// graph.cpp); null when the automaton and the lock-step engine cannot run
// the program.
const program_graph* make_graph(program_analysis& a);
inline const program_graph* prepare_graph(program_analysis& a) {
    return a.graph_tried || !a.well_formed ? a.graph.get() : make_graph(a);
}

}  // namespace regexp_internal
