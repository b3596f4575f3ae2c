// SPDX-License-Identifier: MIT
// test_switches.h: FOR TESTS ONLY.  The search policy that lets the unit
// tests, the differential test, the benchmark and the fuzz targets make a
// search take one engine path and compare the paths with each other, the
// table of those paths, and counters that show what the engines did.
// Programs that use the library have no reason to include this.
//
// The policy is one value per thread, set to its default when a thread
// starts; only the planner (search.cpp) reads it.  Every suite that runs a
// case on every path takes the paths from ENGINE_PATHS, so a new path is
// one line there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backtrack.h"
#include "regexp.h"

namespace regexp_internal {

// Which engines make a search:
enum class engine_choice {
    automatic,    // as the planner's table chooses (the default)
    backtracker,  // the backtracker alone
    automaton,    // the automaton wherever it can run, a choice of literals included; groups by the backtracker
    lockstep,     // the same, with the groups filled by the lock-step engine
    literals,     // the literal automaton for every choice of literals, however few; elsewhere as automatic
    lockstep_search,  // the lock-step engine's search from the start, groups and all, wherever it can run
    lockstep_sets,    // the same, by sets of threads from the first step where the program allows
    onepass,      // the one-pass engine wherever the program is one-pass: for every match the automaton
                  // finds, from its start alone, and for anchored records; as `automatic` elsewhere
    onepass_trials,  // as `automatic`, but where the one-pass engine tries the positions where a match can
                     // begin, the first trial that fails gives way to the automaton from the next position
};

struct search_policy {
    engine_choice engine = engine_choice::automatic;
    memo_mode memo = memo_mode::budgeted;
    bool plain = false;                // every program run by the plain backtracker that runs damaged programs
    bool filters = true;               // the prefilter's scans and the automaton's skips; off: every position tried
    std::size_t dfa_cache_limit = 0;   // the bound of each automaton cache in bytes; 0: the default
    std::uint64_t plain_work_limit = 0;  // the plain backtracker's steps per search before it gives up; 0: no cap
};

// Sets this thread's policy and returns the one it had.
search_policy set_search_policy(const search_policy& policy);
search_policy current_search_policy();

// Sets a policy for its lifetime and restores the previous one.
class scoped_policy {
  public:
    explicit scoped_policy(const search_policy& policy) : previous_(set_search_policy(policy)) {}
    ~scoped_policy() { set_search_policy(previous_); }
    scoped_policy(const scoped_policy&) = delete;
    scoped_policy& operator=(const scoped_policy&) = delete;

  private:
    search_policy previous_;
};

// Every engine path a search can take.  Each gives the same result and
// slots on every well-formed program; "default" is what a search chooses.
struct engine_path {
    const char* name;
    search_policy policy;
};
inline const engine_path ENGINE_PATHS[] = {
    {"default", {}},
    {"backtracker, memo always", {.engine = engine_choice::backtracker, .memo = memo_mode::always}},
    {"backtracker, memo budgeted", {.engine = engine_choice::backtracker}},
    {"backtracker, memo off", {.engine = engine_choice::backtracker, .memo = memo_mode::off}},
    {"plain backtracker", {.plain = true}},
    {"filters off", {.filters = false}},
    {"automaton", {.engine = engine_choice::automaton}},
    {"automaton, tiny cache", {.engine = engine_choice::automaton, .dfa_cache_limit = 2048}},
    {"automaton, lock-step groups", {.engine = engine_choice::lockstep}},
    {"literal automaton", {.engine = engine_choice::literals}},
    {"one-pass", {.engine = engine_choice::onepass}},
    {"one-pass trials, one failure", {.engine = engine_choice::onepass_trials}},
    {"lock-step search", {.engine = engine_choice::lockstep_search}},
    {"lock-step search by sets", {.engine = engine_choice::lockstep_sets}},
};

// The automaton's byte classes of the record's program, one per byte
// value; empty when the automaton cannot run the program.
std::vector<int> byte_classes(const regexp* record);

// Searches that the automaton made since the last reset, the times they
// cleared a full cache, and those where it gave up and the backtracker
// made the search instead.
struct automaton_counts {
    std::uint64_t searches = 0;
    std::uint64_t clears = 0;
    std::uint64_t gave_up = 0;
};
automaton_counts automaton_work();
void reset_automaton_work();

// The bytes this thread keeps between searches in its programs' automaton
// caches and lock-step plans.
std::size_t kept_engine_bytes();

// The analyses this thread made (analysis.h): one per program searched
// that the thread did not keep.
std::uint64_t analyses_made();
// Whether the record's program is one-pass: at each byte at most one of
// its threads can go on (onepass.h).
bool is_one_pass(const regexp* record);

// The byte every match of the record's program contains, which a search
// looks for first (graph.h); 0 when none is known.
int required_byte(const regexp* record);
// The text every match contains that ends with that byte; empty when no
// byte is known.
std::string required_text(const regexp* record);

// Whether every match of the record's program ends at the subject's end,
// which a search then looks for from there; and the width of the piece
// before the run of "." every match takes, or -1 when there is none
// (graph.h).
bool ends_at_end(const regexp* record);
int any_run_after(const regexp* record);

// Whether the record's program passes the check that lets a search use its
// tables, start bytes and memo (the others run the plain backtracker).
bool is_well_formed(const regexp* record);

// The literals every match of the record begins with, one per top-level
// alternative; empty when some alternative begins otherwise.
std::vector<std::string> literal_prefixes(const regexp* record);

// The backtracker's work since the last reset: nodes entered, backtracking
// points popped, and subject bytes that simple repetitions measure or give
// back.  A measure of time that does not depend on the machine.
std::uint64_t backtracker_work();
void reset_backtracker_work();

// What this thread's last regcomp saw: the byte count of the sizing pass,
// the bytes the emitting pass wrote (-1 when it did not run) and the whole
// pattern's parse flags (-1 when unknown).
struct compile_report {
    int sized_bytes;
    long emitted_bytes;
    int flags;
};
compile_report last_compile_report();

}  // namespace regexp_internal
