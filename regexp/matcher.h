// SPDX-License-Identifier: MIT
// matcher.h: what a thread keeps from one search to the next.
//
// Each thread has one matcher (this_thread_matcher in search.cpp): its
// entries of the programs it searched lately (analysis.h), each with the
// program's shared analysis and this thread's automaton caches, the
// backtracker's stack and memo
// table, which the planner lends to each search, and this thread's search
// policy and work counters for the tests.  Nothing in it belongs to one
// search: each engine gets its subject, its slots and its memory by
// parameter.  Only search.cpp reads it.  What it keeps between searches is
// bounded by a share of the memory limit (KEPT_SHARE in search.cpp).
// Private to the library.
#pragma once

#include <cstdint>

#include "analysis.h"
#include "backtrack.h"
#include "test_switches.h"

namespace regexp_internal {

struct matcher {
    analysis_cache analyses;        // this thread's entries of the programs it searched lately
    backtrack_stack stack;          // the backtracker's points, reused from search to search
    failure_memo memo;              // the backtracker's memo table, reused likewise
    bool searching = false;         // a search of this thread is under way (a failure hook searches again)

    search_policy policy;           // test_switches.h; read by the planner only
    std::uint64_t backtracker_work = 0;  // summed over searches, for the tests
    automaton_counts automaton_work;
};

}  // namespace regexp_internal
