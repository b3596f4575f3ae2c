// SPDX-License-Identifier: MIT
// literals.h: the literal automaton, which finds the match of a program
// that is a choice of literals and nothing more ("the|and|of|..."), of any
// number of them, with one table load per subject byte: no interpreter
// and no compare per literal.
//
// It is made once per program from the analysis's copy of the program
// (literals.cpp) and kept in the analysis behind a pointer, its table
// counted among what the thread keeps.  It reads the subject and writes
// slot 0 of the match.  The planner (search.cpp) reaches it through
// prepare_literals and literals_find, on the row of a choice of literals;
// the backtracker's start loop (backtrack.cpp) through
// literals_next_start, to skip to where one of more than eight literal
// prefixes begins.
// Private to the library; tested by tests/literals_test.cpp and by every
// case of the differential test on its path in ENGINE_PATHS.
#pragma once

#include <cstddef>

#include "analysis.h"
#include "engine.h"

namespace regexp_internal {

struct literal_automaton;  // private to literals.cpp

// Makes the automaton prepare_literals returns, when none is made yet.
const literal_automaton* make_literals(program_analysis& a, std::size_t bound);

// The automaton of the literals the analysis's program's alternatives
// begin with, made the first time it is asked for; null when some
// alternative begins otherwise (a.prefix_choice false), when its table
// would take more than `bound` bytes, or when the heap refuses it.  For a
// choice of literals and nothing more (a.literal_choice) it finds the
// match; for any other program, the positions where one may begin.
// Inline, since every search of a choice of literals asks for it: one
// made is the answer (only a program with a.prefix_choice has one).
inline const literal_automaton* prepare_literals(program_analysis& a, std::size_t bound) {
    if (const literal_automaton* m = a.literals.get()) return m;
    return make_literals(a, bound);
}

// The bytes the automaton's tables take.
std::size_t literal_automaton_bytes(const literal_automaton& m);

// The byte every literal begins with, or 0 when they begin differently.
char literals_first_byte(const literal_automaton& m);

// The leftmost match from s.start on, and at its position the first
// literal of the choice, in the pattern's order, that matches there: the
// backtracker's match.  Sets slot 0 alone.  In a range a NUL byte is an
// ordinary byte, which no literal holds.
match_result literals_find(const literal_automaton& m, const subject_view& s, match_slots out);

// The first position from s.start on where one of the literals begins,
// or null: the backtracker's candidates for a program whose alternatives
// each begin with a literal, more of them than the literal filter takes.
const char* literals_next_start(const literal_automaton& m, const subject_view& s);

}  // namespace regexp_internal
