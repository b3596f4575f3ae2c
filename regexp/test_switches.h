// test_switches.h: FOR TESTS ONLY.  Switches and counters that let the
// unit tests, the differential test, the benchmark and the fuzz targets
// compare the matcher's paths with each other and see what the compiler
// did.  Programs that use the library have no reason to include this.
// Every switch is per thread and set to its default when a thread starts.
// tests/memo_test.cpp and tests/damaged_program_test.cpp use most of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regexp.h"

namespace regexp_internal {

// When the matcher remembers the (node, position) pairs that failed.
enum class memo_mode {
    off,       // never
    budgeted,  // once a search has worked beyond its budget (the default)
    always,    // from the first step of every search
};
void set_memo_mode(memo_mode mode);

// Runs every program with the plain interpreter that runs damaged
// programs: no set tables, no start bytes, no memo.
void set_plain_interpreter(bool forced);

// Turns the vector scans for the bytes a match can begin with on (the
// default) or off, so that both can be compared.
void set_filters(bool on);

// Which engines make a search:
enum class engine_choice {
    automatic,    // the automaton where it is usable and pays, the groups filled as fits the match (the default)
    backtracker,  // the backtracker alone
    automaton,    // the automaton wherever it is usable, a choice of literals included; groups by the backtracker
    lockstep,     // the same, with the groups filled by the lock-step engine
};
void set_engine(engine_choice engine);

// The bound of each automaton cache in bytes (0: the default), so that a
// test can make a search clear its cache.
void set_dfa_cache_limit(std::size_t bytes);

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

// The plain interpreter has no memo, so a damaged program can make it
// backtrack for exponential time; a fuzz target caps its work per search
// with this (0: no cap) and sees "backtrack limit exceeded" past it.
void set_plain_work_limit(std::uint64_t work);

// Whether the record's program passes the check that lets a search use its
// tables, start bytes and memo (the others run the plain interpreter).
bool is_well_formed(const regexp* record);

// The literals every match of the record begins with, one per top-level
// alternative; empty when some alternative begins otherwise.
std::vector<std::string> literal_prefixes(const regexp* record);

// The interpreter's work since the last reset: nodes entered, backtracking
// points popped, and subject bytes that simple repetitions measure or give
// back.  A measure of time that does not depend on the machine.
std::uint64_t interpreter_work();
void reset_interpreter_work();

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
