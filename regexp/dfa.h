// SPDX-License-Identifier: MIT
// dfa.h: the lazy automaton, which finds where the leftmost match lies
// without backtracking.
//
// It runs on the program's graph (graph.h), its choices factored by their
// first bytes.  A state of the automaton is a list of vertices, and its
// table gives, for a state and a byte class, the next state; both are made
// while searching, the first time a search needs them, and kept in caches
// of bounded size.  Execution is then one table load per subject byte.
// A forward state lists the threads still alive in the backtracker's
// order of preference, so the forward scan ends where the backtracker's
// match would end; a reverse scan from that end, over the graph read
// backwards, finds where the match starts.
//
// The automaton lives in the program's analysis, behind a pointer; its
// fields are private to dfa.cpp, but for its head (dfa_head), which the
// calls every search makes read inline.  Each search gives it the bound of
// its caches and what they may grow to (dfa_begin_search); it reads the
// subject and the analysis's skip tables and writes only its caches, its
// skip trial, the bound it grew to and whether it gave up.  The planner
// (search.cpp) reaches it through dfa_find_end and dfa_find_start.
// How much a cache may hold is the program's own (dfa_cache_bound): it
// grows with the program and, within a search's ceiling, with what its
// scans need; a program whose caches keep filling at the ceiling gives up
// for the searches that have no larger one (dfa_retired).  Private to the
// library; tested by tests/dfa_test.cpp and by every case of the
// differential test on the automaton's paths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine.h"

namespace regexp_internal {

struct program_analysis;
struct program_dfa;
struct dfa_deleter;

// What the search learns from the automaton.  matched_at_restart: matched,
// and the match begins where dfa_find_end set `restarted`.
enum class dfa_outcome { no_match, matched, gave_up, matched_at_restart };

// What a forward scan may do in its start state, where no thread is alive
// and a match can only begin later: skip to the next byte at which one can.
enum class dfa_skip {
    none,
    start_bytes,       // to the next byte a match can begin with (scan.h)
    candidates,        // to the next candidate of the literal filter (scan.h)
    run_then_literal,  // to the run of the program's leading repetition before its literal's next occurrence
};

// The bytes each of a small program's automaton caches starts with: a
// search uses a forward and the reverse cache, about 1 MiB in all.  A
// program of more vertices starts with more, and any program's caches may
// grow in a search, each up to DFA_CACHE_CEILING.
constexpr std::size_t DFA_CACHE_LIMIT = std::size_t{1} << 19;
constexpr std::size_t DFA_CACHE_CEILING = std::size_t{8} << 20;

// The automaton of the analysed program, made on its first use; null when
// it cannot run the program (damaged, an empty loop), which then
// stays with the backtracker, or when the heap has no room.
program_dfa* prepare_dfa(program_analysis& a, std::unique_ptr<program_dfa, dfa_deleter>& kept);

// What every search reads and sets of the automaton outside its scans:
// the first member of program_dfa, which dfa.cpp keeps standard-layout so
// that a program_dfa's address is its head's.  dfa.cpp writes it as the
// caches grow, clear and give up.
struct dfa_head {
    // Bytes each cache may take in the current scan; between searches, the
    // bound the caches grew under since they were last emptied (it only
    // grows within a search), which dfa_begin_search compares.
    std::size_t cache_limit = 0;
    std::size_t cache_ceiling = 0;       // what cache_limit may grow to in the current search
    std::size_t grown_bound = 0;         // the bound the caches grew to in earlier searches; 0: none
    std::size_t gave_up_under = 0;       // the ceiling of the search that gave up; 0: none did
    std::size_t held = 0;                // the bytes the three caches take (dfa_cache_bytes)
    std::uint32_t size_bound = 0;        // the bound from the program's size (dfa_cache_bound), at most
                                         // DFA_CACHE_CEILING
    std::uint32_t clears_in_search = 0;  // the times this search cleared a cache
};

inline dfa_head& head_of(program_dfa& d) { return *reinterpret_cast<dfa_head*>(&d); }
inline const dfa_head& head_of(const program_dfa& d) { return *reinterpret_cast<const dfa_head*>(&d); }

// Frees the caches' memory; the graph and the skips stay.
void clear_dfa_caches(program_dfa& d);

// The bound each of the program's caches has now: from the program's
// size, at least DFA_CACHE_LIMIT and at most DFA_CACHE_CEILING, or what an
// earlier search grew it to.
inline std::size_t dfa_cache_bound(const program_dfa& d) {
    return std::max<std::size_t>(head_of(d).size_bound, head_of(d).grown_bound);
}

// Whether the automaton gave up on the program in a search whose ceiling
// was at least `cache_ceiling`: a search under it goes to the backtracker.
inline bool dfa_retired(const program_dfa& d, std::size_t cache_ceiling) {
    return head_of(d).gave_up_under != 0 && cache_ceiling <= head_of(d).gave_up_under;
}

// Sets the automaton up for one search whose caches may each take
// `cache_limit` bytes, growing up to `cache_ceiling` when they fill too
// fast.  A cache kept from earlier searches under a larger bound is
// cleared first, so that no answer depends on what the thread searched
// before.
inline void dfa_begin_search(program_dfa& d, std::size_t cache_limit, std::size_t cache_ceiling) {
    // States made under a larger bound than this search's may be more
    // than it could make itself.  The three caches share one bound, the
    // last search's cache_limit, so that this reads none of them.  They
    // are emptied last, a call the short path need not save registers for.
    dfa_head& h = head_of(d);
    const bool smaller = cache_limit < h.cache_limit;
    h.cache_limit = cache_limit;
    h.cache_ceiling = std::max(cache_limit, cache_ceiling);
    h.clears_in_search = 0;
    if (smaller) clear_dfa_caches(d);
}

// The bytes the caches take now; the times this search cleared a cache.
inline std::size_t dfa_cache_bytes(const program_dfa& d) { return head_of(d).held; }
inline std::size_t dfa_clears(const program_dfa& d) { return head_of(d).clears_in_search; }

// Whether the program has the shape the run_then_literal skip needs.
bool dfa_skips_to_run_then_literal(const program_dfa& d);

// One scan of the subject.  `anchored`: a match may begin only at
// subject.start.  `analysis` holds the skip's tables.
struct dfa_search {
    subject_view subject;
    bool anchored;
    dfa_skip skip;
    const program_analysis* analysis;
};

// The forward scan from subject.start: whether a match begins at or after
// it, and where the first such match, as the backtracker would choose it,
// ends.  With `restarted` given, it is set to where the scan last stood in
// its unanchored start state, with no thread alive, before that end (or to
// subject.start): the match begins there or later, and, where the scan
// tells it (matched_at_restart), there.  That is told only by a scan that
// skips to the literal filter's candidates, whose match began at the last
// of them it skipped to.
dfa_outcome dfa_find_end(program_dfa& d, const dfa_search& s, const char*& match_end,
                         const char** restarted = nullptr);

// The reverse scan from `match_end` down to subject.start: where the
// leftmost match that ends there begins; no_match when none ends there.
// For an end that dfa_find_end gave, or the subject's end for a program
// whose every match ends there (graph.h).  `ran_to_start`, when given, is
// set to whether the scan reached subject.start with threads alive, which
// an earlier start could have taken further.
dfa_outcome dfa_find_start(program_dfa& d, const dfa_search& s, const char* match_end, const char*& match_start,
                           bool* ran_to_start = nullptr);

}  // namespace regexp_internal
