// SPDX-License-Identifier: MIT
// search.cpp: the planner, which decides which engines make a search and
// carries the plan out, and the searches built on it: regexec, regexec_at,
// regexec_next, the range searches (regexec_range, regexec_range_next),
// the match of a whole range (regexec_whole), and the memory limit.
//
// Every search is planned by the first row of this table that holds:
//
//   the search                                   the match's bounds       its groups
//   1  the program fails the check, or the       plain backtracker        (the same)
//      policy asks for the plain backtracker
//   2  a whole range of LONG_MATCH bytes or      -                        lock-step engine
//      more, on a program with a graph of at
//      most LOCKSTEP_MAX_VERTICES vertices
//   3  another whole range                       backtracker, one try     (the same)
//   L  a choice of more literals than the        literal automaton        none: a literal has no groups
//      literal filter takes, and nothing more
//      (any number, when the policy asks for
//      the literal automaton), unless the
//      search starts at the subject's end or
//      the policy asks for the backtracker
//   4  no graph (an empty loop, a damaged link), backtracker              (the same)
//      the policy's backtracker, or a search
//      that starts at the subject's end
//   5  an anchored record whose program is       one-pass engine from     (the same)
//      one-pass
//   R  every match takes a run of "." after a    backtracker              (the same)
//      piece of literals, and a literal
//      after the run (graph.h), unless the
//      policy forces an engine; past the limit,
//      the next rows make the search
//   6  a choice of literals and nothing more     backtracker              (the same)
//   7  any other                                 automaton: forward to    none when the program has
//                                                the end, reverse to the  none or slot 0 alone is wanted;
//                                                start unless anchored    one-pass engine when the program
//                                                or matching empty,       is one-pass; lock-step from
//                                                or the literal filter    LONG_MATCH bytes (at most
//                                                tells the start;         LOCKSTEP_MAX_VERTICES); else
//                                                unless anchored, when    backtracker at the start
//                                                every match ends at the
//                                                subject's end, reverse
//                                                from there alone
//
// Row R: the backtracker jumps the run to the subject's end and comes back
// to the literal's last occurrence with memrchr, and once the run failed
// it knows every later attempt fails (backtrack.cpp): a subject is read
// about once, where the automaton would read it to the end forward, back
// to the match's start, and again for the groups.  Row 7 from the end:
// past a NUL-terminated subject's length, which strlen finds, the reverse
// scan reads only what the match and the dead state after it need.
// Row 7's trials: a one-pass program whose automaton would skip by its
// start bytes is searched first by the one-pass engine's trial at each
// start byte (onepass_find), which gives the leftmost match and its groups
// in one pass where an early trial matches; the trials that fail read
// within a budget that grows with the bytes passed, and past it the
// automaton searches on from the next start byte.  Not under a limit that
// cuts the automaton's cache, where the search stays the automaton's.
//
// Before the table, a search whose subject lacks the byte that every match
// of the program contains, or the text that ends with it (graph.h), is
// answered at once, as the engines' search would be: no match, the slots
// cleared; the plain backtracker (row 1) and the policy's backtracker alone
// search on.  A kept plan whose engine answers such a subject about as
// fast as the look would (row 5's one pass; row 7's automaton skipping by
// the literal filter, when every prefix holds the byte) does not look
// first: only where the automaton gives up is the byte looked for, before
// the next engine.
// The record's first_char hint rules out a subject without that byte: at
// once for the classic calls and a whole range, which leave their slots
// as they were; for the others, whose slots are null already and which
// get the same answer from the engines, where an engine first reads the
// byte's place (carry_out), so that row 7's automaton, which skips to
// where a match can begin and checks its match against the byte, makes
// no look for it of its own.
//
// and when an engine cannot finish:
//   - the automaton gives up (its caches keep filling too fast for what
//     its scans read, over this and earlier searches, at the most they may
//     grow to; or the heap refuses it), or its match does not begin with
//     the record's first_char (a hand-made record): row 4 makes the search,
//     and, after a give-up, every later search of the program under no
//     larger a ceiling; but a search of LONG_SEARCH bytes or more from
//     where it starts is made by the lock-step search then, and by row 4
//     only if that needs more than the limit;
//   - the one-pass table does not fit in the limit (less the automaton's
//     caches): rows 5 and 7 go on as for a program that is not one-pass;
//   - the engine filling the groups needs more than its share of the limit
//     (the limit less the automaton's caches): the caches are freed and it
//     tries again with the whole limit; past that, a backtracker's failure
//     is answered by the lock-step engine.
// A program searched again under the same policy, hints and limit takes
// the plan its thread's entry kept from the last search (plan_memo), while
// what the searches change in between (the filter's trial, the
// automaton's cache bound) still agrees; not one that follows from a
// table the heap or the limit refused (row L's only once its literal
// automaton is made).
//
// The test policy (test_switches.h) forces a row or an engine (the
// lock-step search for every search where row 4 does not hold); only
// choose_plan reads it.
//
// The memory limit is read once per search.  Each automaton cache may take
// its program's bound (dfa_cache_bound) and at most half the limit, and
// may grow up to DFA_CACHE_CEILING within a third of what a thread keeps;
// the engine that fills the groups gets the rest, the one-pass table
// included.  Tested by
// tests/match_test.cpp, tests/findall_test.cpp, tests/range_test.cpp,
// tests/analysis_cache_test.cpp (the plan an entry keeps),
// tests/former_bugs_test.cpp, tests/onepass_test.cpp,
// tests/required_byte_test.cpp, tests/cheap_checks_test.cpp and the
// differential test, which run every case on every engine path.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "dfa.h"
#include "graph.h"
#include "literals.h"
#include "lockstep.h"
#include "matcher.h"
#include "messages.h"
#include "onepass.h"
#include "search.h"

namespace regexp_internal {
namespace {

std::atomic<std::size_t> memory_limit{REGEXEC_DEFAULT_MEMORY_LIMIT};

// Matches at least this long have their groups filled by the lock-step
// engine: past about 50 bytes it is the faster of the two, even for a
// program that backtracks little, as "(ab)*c".  Whole ranges as long are
// matched by it too, in memory that does not grow with them.
constexpr std::size_t LONG_MATCH = 128;

// The bytes a reverse scan from the subject's end may read for a program
// whose every match ends there before the forward scan takes over: past
// them, the forward scan's skips may be cheaper than reading on.
constexpr std::size_t FROM_END_WINDOW = 4096;

// A search the automaton gave up, of a subject at least this long from
// where it starts, is made by the lock-step search: the backtracker's
// stack and memo grow with the subject, its lists do not.
constexpr std::size_t LONG_SEARCH = 16 << 10;

// The lock-step plan lists, for each consuming vertex, every one its
// threads reach next, which can grow with the square of the vertices: a
// program of more than this many has its groups and its whole ranges
// matched by the backtracker, unless the policy asks for the lock-step
// engine, so that the plan never stands between such a program and its
// answer.
constexpr std::size_t LOCKSTEP_MAX_VERTICES = 4096;

bool lockstep_fits(const program_graph& g) { return g.vertices.size() <= LOCKSTEP_MAX_VERTICES; }

// Between searches a thread keeps its backtracking stack, its memo table,
// and its programs' automaton caches and lock-step plans, literal automata
// and one-pass tables (counted by every thread that holds them), each of
// the three within this share of the memory limit; past it, the buffers
// go back to the heap, and the caches of the programs searched longest
// ago are cleared first (keep_within).
constexpr std::size_t KEPT_SHARE = 4;  // a quarter

matcher& this_thread_matcher();

// ---- The plan -------------------------------------------------------------

// Whether the policy leaves the engines to the table: the default, and
// the policy that only makes the one-pass engine's trials give way early.
bool chooses_freely(const search_policy& policy) {
    return policy.engine == engine_choice::automatic || policy.engine == engine_choice::onepass_trials;
}

}  // namespace

// The plan and its memo are the types of analysis_entry::planned, so
// outside the file's anonymous namespace.
enum class bounds_by {
    backtracker,        // rows 1, 3, 4, R and 6
    whole_by_lockstep,  // row 2
    literals,           // row L
    onepass,            // row 5
    automaton,          // row 7
    lockstep_search,    // the policy's lock-step search, where row 4 does not hold
};

enum class groups_by {
    match_length,  // the lock-step engine from LONG_MATCH bytes, else the backtracker
    backtracker,
    lockstep,
};

struct search_plan {
    bounds_by bounds;
    groups_by groups;                 // row 7
    bool onepass_groups;              // row 7: the one-pass engine fills the groups of a one-pass program
    bool onepass_every_match;         // row 7, for the tests: ... of every match, from its start alone
    bool by_trials;                   // row 7: a one-pass program is searched first by the one-pass engine's
                                      // trials where a match can begin (onepass_find)
    onepass_trials trials;            // ... where it tries, and whether the first failure gives way
    bool lockstep_after_backtracker;  // row 7: the lock-step engine answers a backtracker over its limit
    bool lockstep_after_automaton;    // rows 7 and 4: a long search the automaton gave up, in this search or
                                      // an earlier one, goes to the lock-step search
    std::size_t list_steps;           // the lock-step search's steps by lists before it goes on by sets
    bool from_end;                    // row 7: every match ends at the subject's end: the reverse scan alone
    bool run_jumped;                  // row R
    dfa_skip skip;                    // row 7: how the forward scan skips from its start state
    std::size_t cache_limit;          // row 7: the bound of each automaton cache
    std::size_t cache_ceiling;        // row 7: what that bound may grow to in the search
    backtrack_options backtrack;      // every backtracker of the search; its limit is the whole limit
    bool answers_unrequired;          // row 5, and row 7 by the literal filter of prefixes that all hold the
                                      // required byte: a subject without it is answered by the engine about
                                      // as fast as find_required would, so a kept plan does not look for it
                                      // first (search_from)
    bool keeps;                       // the next search of the program under the same policy, hints, limit
                                      // and kind of subject gets the same plan (plan_memo)
};

// What the last search of a program worked out before carrying it out
// that does not depend on the subject: the graph, whether the search reads
// from the end, and the plan, for the next search of the program under the
// same policy, hints and limit, as a find-all, a per-line loop or a round
// of patterns in turn makes them.  Kept in the thread's entry of the
// program, made at its first search, and let go of with it, or when the
// entry gets another analysis (analysis.cpp).  The key holds everything
// the plan was chosen by but the subject's range and the few values the
// searches change, which are compared again at each use: the candidate
// filter's trial and the automaton's cache bound; a plan whose automaton
// gave up, which may retire it, is let go of.  The policy is known by the
// thread's count of its changes (set_search_policy).  Aligned to 64, its
// 128 bytes take two cache lines, not three, in the entry itself.
struct alignas(64) plan_memo {
    std::uint64_t policy_epoch = 0;  // thread_searches::policy_epoch then; 0: nothing kept
    std::size_t limit = 0;
    bool anchored = false;           // the record's hints then
    char first_char = 0;
    bool ranged = false;
    bool from_end = false;                 // reads_from_end's
    const program_graph* graph = nullptr;  // search_graph's
    bool plan_kept = false;                // the plan is kept, for a search of jump_runs that is not whole
    bool filter_retired = false;           // the entry's filter_trial.retired then
    std::size_t cache_bound = 0;           // row 7: dfa_cache_bound then
    search_plan plan{};
};

namespace {

// How a forward scan may skip ahead from its start state: with the
// literal filter, else to the run before a literal, else with the start
// bytes.
dfa_skip skip_for(const analysis_entry& e, const program_dfa& d, bool ranged, bool filters) {
    const program_analysis& a = *e.analysis;
    if (!filters) return dfa_skip::none;
    if (a.candidates.count != 0 && !e.filter_trial.retired) return dfa_skip::candidates;
    if (dfa_skips_to_run_then_literal(d)) return dfa_skip::run_then_literal;
    if (start_bytes_hold(a, false, ranged) && a.start_ranges.count != 0) return dfa_skip::start_bytes;
    return dfa_skip::none;
}

// Row L: a choice of literals and nothing more, of more literals than the
// literal filter takes (of any number, when the policy asks for the
// literal automaton), whose automaton fits the share of the limit a
// thread keeps, and whose record's hints agree with it (a compiled record
// of two or more literals has none; a hand-made one may).
bool by_literal_automaton(const search_policy& policy, const regexp* record, program_analysis& a, std::size_t limit) {
    if (!a.literal_choice || record->anchored) return false;
    if (policy.engine != engine_choice::literals && !(chooses_freely(policy) && !a.only_literals))
        return false;
    const literal_automaton* m = prepare_literals(a, limit / KEPT_SHARE);
    return m != nullptr && (record->first_char == 0 || record->first_char == literals_first_byte(*m));
}

// Whether every literal prefix holds the byte (none to look for: 0): then
// the automaton, skipping by the literal filter, reads no further from a
// candidate of a subject without it than the prefix, so that it rules such
// a subject out about as fast as the look for the byte would.
bool in_every_prefix(const program_analysis& a, unsigned char byte) {
    if (byte == 0) return true;
    if (a.prefix_count == 0) return false;
    for (int i = 0; i < a.prefix_count; ++i)
        if (std::memchr(a.prefixes[i], byte, a.prefix_length[i]) == nullptr) return false;
    return true;
}

// The first row of the table that holds for this search.
search_plan choose_plan(const search_policy& policy, const regexp* record, analysis_entry& e, const subject_view& s,
                        bool whole, std::size_t limit, bool jump_runs = true) {
    program_analysis& a = *e.analysis;
    search_plan plan{};
    plan.bounds = bounds_by::backtracker;
    plan.backtrack = {policy.plain, policy.filters, policy.memo, limit, policy.plain_work_limit};
    plan.keeps = true;
    if (policy.plain || !a.well_formed) return plan;  // row 1
    // Read once: the calls below that make the tables on first use leave
    // the policy as it was, but the compiler cannot know it.
    const bool freely = chooses_freely(policy);
    const engine_choice engine = policy.engine;
    if (whole) {
        const bool long_range = static_cast<std::size_t>(s.end - s.start) >= LONG_MATCH;
        const program_graph* graph = prepare_graph(a);
        const bool by_lockstep =
            engine == engine_choice::lockstep ||
            (long_range && freely && graph != nullptr && lockstep_fits(*graph));
        if (by_lockstep && graph != nullptr) plan.bounds = bounds_by::whole_by_lockstep;  // row 2
        return plan;                                                                                 // row 3
    }
    if (engine == engine_choice::backtracker || at_subject_end(s, s.start)) return plan;
    // Row L reads a literal automaton that may be refused for the limit
    // now and published by another thread later: a plan made without it
    // is not kept.  Once made, it is the answer of every later search
    // (prepare_literals returns it whatever the bound), so that row L,
    // chosen by the policy and the hints alone, holds again.  A choice of
    // eight literals or fewer, under the table's choice, never asks for it.
    plan.keeps = !a.literal_choice || (a.only_literals && freely);
    if (by_literal_automaton(policy, record, a, limit)) {
        plan.bounds = bounds_by::literals;  // row L
        plan.keeps = true;
        return plan;
    }
    // Rows 5 and 6 never both hold: a choice of literals has no "^".  A
    // choice of literals needs no graph.
    if (a.only_literals && freely) return plan;  // row 6
    const program_graph* graph = prepare_graph(a);
    if (graph == nullptr) return plan;  // row 4
    if (engine == engine_choice::lockstep_search || engine == engine_choice::lockstep_sets) {
        plan.bounds = bounds_by::lockstep_search;
        plan.list_steps = engine == engine_choice::lockstep_sets ? 0 : LOCKSTEP_LIST_STEPS;
        return plan;
    }
    const bool onepass = freely || engine == engine_choice::onepass;
    // Row 5 settled: the one-pass table made, or not asked for.
    plan.keeps = plan.keeps && (!(onepass && record->anchored && record->first_char == 0) || a.onepass.get() != nullptr);
    // A hand-made record may have first_char too, which the backtracker checks.
    if (onepass && record->anchored && record->first_char == 0 && onepass_usable(a, limit)) {
        plan.bounds = bounds_by::onepass;  // row 5
        plan.answers_unrequired = true;
        return plan;
    }
    if (jump_runs && graph->any_run_then_literal && freely) {
        plan.run_jumped = true;
        return plan;  // row R
    }
    program_dfa* d = e.dfa != nullptr ? e.dfa.get() : prepare_dfa(a, e.dfa);
    if (d == nullptr) {
        plan.keeps = false;  // the heap may have room for it later
        return plan;  // row 4
    }
    // Each cache within its bound and half the limit; past DFA_CACHE_LIMIT,
    // started or grown, within a third of what a thread keeps, so that all
    // three of the program's caches stay kept from one search to the next.
    bool cache_cut = true;  // the limit holds the cache below its program's bound
    if (policy.dfa_cache_limit != 0) {
        plan.cache_limit = plan.cache_ceiling = std::min(policy.dfa_cache_limit, limit / 2);
    } else {
        plan.cache_ceiling = std::min(std::min(DFA_CACHE_CEILING, limit / 2), limit / KEPT_SHARE / 3);
        const std::size_t started = std::min(dfa_cache_bound(*d), std::max(plan.cache_ceiling, DFA_CACHE_LIMIT));
        plan.cache_limit = std::min(started, limit / 2);
        cache_cut = started > limit / 2;
    }
    if (dfa_retired(*d, plan.cache_ceiling)) {
        // Row 4, as after a give-up in this search: a long one goes to the
        // lock-step search first.
        plan.lockstep_after_automaton = freely;
        plan.list_steps = LOCKSTEP_LIST_STEPS;
        return plan;
    }
    plan.bounds = bounds_by::automaton;  // row 7
    plan.groups = engine == engine_choice::lockstep    ? groups_by::lockstep
                  : engine == engine_choice::automaton ? groups_by::backtracker
                                                       : groups_by::match_length;
    plan.onepass_groups = onepass;
    plan.onepass_every_match = engine == engine_choice::onepass;
    plan.lockstep_after_backtracker = freely;
    plan.lockstep_after_automaton = freely;
    plan.list_steps = LOCKSTEP_LIST_STEPS;
    plan.from_end = graph->ends_at_end && !record->anchored && freely;
    plan.skip = skip_for(e, *d, s.ranged(), policy.filters);
    // The trials take the place of the automaton's scans from the start
    // bytes (or, with the filters off, from every position); the literal
    // filter's candidates and the end-anchored scans stay the automaton's.
    // Under a limit that cuts the automaton's cache, the search stays the
    // automaton's, so that it answers (or runs out of room) as it did
    // before the trials.
    plan.by_trials = freely && !plan.from_end && record->first_char == 0 && !cache_cut &&
                     (policy.filters ? plan.skip == dfa_skip::start_bytes : true);
    plan.trials = {!policy.filters, engine == engine_choice::onepass_trials};
    plan.answers_unrequired = plan.skip == dfa_skip::candidates && !plan.from_end && !plan.by_trials &&
                              in_every_prefix(a, graph->required_byte);
    return plan;
}

// ---- What an entry keeps of its last plan ---------------------------------


// Whether the memo was kept under this policy, hints, limit and kind of
// subject.
bool memo_holds(const plan_memo& k, std::uint64_t policy_epoch, const regexp* record, std::size_t limit, bool ranged) {
    return k.policy_epoch == policy_epoch && k.limit == limit && k.anchored == (record->anchored != 0) &&
           k.first_char == record->first_char && k.ranged == ranged;
}

void keep_key(plan_memo& k, std::uint64_t policy_epoch, const regexp* record, std::size_t limit, bool ranged,
              const program_graph* graph, bool from_end) {
    k.policy_epoch = policy_epoch;
    k.limit = limit;
    k.anchored = record->anchored != 0;
    k.first_char = record->first_char;
    k.ranged = ranged;
    k.graph = graph;
    k.from_end = from_end;
    k.plan_kept = false;
}

// The kept plan, when it still holds for this search, else null.  A search
// from the subject's end is planned afresh (row 4).
const search_plan* kept_plan(const plan_memo& k, const analysis_entry& e, const subject_view& s) {
    if (!k.plan_kept || k.filter_retired != e.filter_trial.retired || at_subject_end(s, s.start)) return nullptr;
    if (k.plan.bounds == bounds_by::automaton && dfa_cache_bound(*e.dfa) != k.cache_bound) return nullptr;
    return &k.plan;
}

// Keeps the plan that choose_plan just wrote to k.plan for a search of
// jump_runs that is not whole, when the next searches of the program get
// the same one (search_plan::keeps).
void keep_plan(plan_memo& k, const analysis_entry& e) {
    if (!k.plan.keeps) return;
    k.filter_retired = e.filter_trial.retired;
    k.cache_bound = k.plan.bounds == bounds_by::automaton ? dfa_cache_bound(*e.dfa) : 0;
    k.plan_kept = true;
}

}  // namespace

// Made in its entry's plan_room (analysis.h), next to the lines that find it.
static_assert(sizeof(plan_memo) <= PLAN_MEMO_ROOM && alignof(plan_memo) <= 64, "a plan_memo fits its entry's room");
static_assert(std::is_trivially_destructible_v<plan_memo>, "the room is let go of with its entry");
void plan_memo_deleter::operator()(plan_memo* memo) const { memo->~plan_memo(); }

namespace {

// The thread's matcher, and the count of its policy's changes, which tells
// a plan kept under an earlier policy.
struct thread_searches {
    matcher m;
    std::uint64_t policy_epoch = 1;
};

thread_searches& this_thread() {
    thread_local thread_searches t;
    return t;
}

matcher& this_thread_matcher() { return this_thread().m; }

// ---- Carrying it out ------------------------------------------------------

// What one search works with: the thread's buffers and counters, the
// record, its analysis and where the slots go (search_from's, which
// outlive the search: a reference, so that the record is made with one
// store where three were copied).
struct search_work {
    matcher& m;
    const regexp* record;
    analysis_entry& entry;
    program_analysis& analysis;
    const match_slots& out;
    bool wanted_only = false;  // the match was written to the slots wanted alone, the others left null as the search began
    bool none_written = false;  // no match, and no slot written: all still null, as the search began
    bool automaton_gave_up = false;  // row 7's automaton gave up, which may retire it
    // search_graph's, where the required byte was not looked for before the
    // plan (search_plan::answers_unrequired), else null: looked for before
    // any engine but the plan's own answers.
    const program_graph* required_unchecked = nullptr;
};

// The thread's buffers lent to one backtracker, and its work counted.
__attribute__((noinline)) match_result run_backtracker(search_work& w, const search_plan& plan, const subject_view& s, std::size_t limit,
                             const char* must_end_at, const char* first_candidate, bool one_attempt,
                             give_up_reason& why) {
    backtrack_options options = plan.backtrack;
    options.memory_limit = limit;
    backtracker b = make_backtracker(w.analysis, w.record, s, w.out, w.m.stack, w.m.memo, options);
    b.must_end_at = must_end_at;
    b.filter_trial = &w.entry.filter_trial;
    const program_graph* graph = w.analysis.graph.get();
    if (!b.plain && graph != nullptr && graph->any_run != 0) {
        b.any_run = w.record->program + graph->any_run;
        b.any_run_after = graph->any_run_after;
    }
    match_result result = one_attempt ? backtrack_at(b, s.start) : backtrack_find(b, first_candidate);
    w.m.backtracker_work += b.steps;
    why = b.gave_up;
    return result;
}

void clear_slots(match_slots out) {
    // Null pointers are all zero bits on every target the library builds
    // for; a memset of a known small size becomes a few vector stores.
    std::memset(static_cast<void*>(out.starts), 0, MAX_GROUPS * sizeof(const char*));
    std::memset(static_cast<void*>(out.ends), 0, MAX_GROUPS * sizeof(const char*));
}

// The match [start, end) with its groups filled by the lock-step engine:
// slot 0 and the groups are set when it is MATCHED.
__attribute__((noinline)) match_result lockstep_match(search_work& w, const subject_view& s, const char* start, const char* end,
                            std::size_t limit, give_up_reason& why) {
    match_result result = lockstep_fill_groups(w.analysis, s, start, end, limit, w.out, why);
    if (result == MATCHED) {
        w.out.starts[0] = start;
        w.out.ends[0] = end;
    }
    return result;
}

// The groups of the match [start, end) that the automaton found, by the
// engine the plan and the match's length choose.  The engine gets the
// limit less what the caches hold; should it need that room, the caches
// go and it tries again with the whole limit, as it would have had
// without them.
__attribute__((noinline)) match_result fill_groups(search_work& w, const search_plan& plan, const subject_view& s, const char* start,
                         const char* end, std::size_t limit, give_up_reason& why) {
    program_dfa& d = *w.entry.dfa;
    const subject_view from_start{s.begin, s.end, start};
    const std::size_t cache_bytes = dfa_cache_bytes(d);
    if (plan.onepass_groups && onepass_usable(w.analysis, limit - std::min(limit, cache_bytes))) {
        clear_slots(w.out);
        return onepass_match(w.analysis, from_start, plan.onepass_every_match ? nullptr : end, w.out);
    }
    const bool long_match = static_cast<std::size_t>(end - start) >= LONG_MATCH;
    const bool by_lockstep =
        plan.groups == groups_by::lockstep ||
        (plan.groups == groups_by::match_length && long_match && lockstep_fits(*w.analysis.graph));
    auto attempt = [&](std::size_t share) {
        clear_slots(w.out);
        return by_lockstep ? lockstep_match(w, from_start, start, end, share, why)
                           : run_backtracker(w, plan, from_start, share, nullptr, nullptr, true, why);
    };
    match_result result = attempt(limit - std::min(limit, cache_bytes));
    if (result == GAVE_UP && why == give_up_reason::over_limit && cache_bytes != 0) {
        clear_dfa_caches(d);
        why = give_up_reason::none;
        result = attempt(limit);
    }
    // Past the limit the lock-step engine still answers.
    if (result == GAVE_UP && why == give_up_reason::over_limit && !by_lockstep && plan.lockstep_after_backtracker) {
        clear_slots(w.out);
        give_up_reason lockstep_why = give_up_reason::none;
        if (lockstep_match(w, from_start, start, end, limit, lockstep_why) == MATCHED) {
            why = give_up_reason::none;
            result = MATCHED;
        }
    }
    return result;
}

// Whether the anchor q is a candidate of the filter: the bytes at its two
// places, which must lie in the subject, are one of its pairs.
bool is_candidate(const literal_filter& f, const char* q) {
    const auto first = static_cast<unsigned char>(q[f.offset]);
    const auto second = static_cast<unsigned char>(q[f.offset + f.distance]);
    for (int i = 0; i < f.count; ++i)
        if (f.first[i] == first && f.second[i] == second) return true;
    return false;
}

// Whether no candidate of the filter but `first` has its anchor in
// (first, latest], whose pairs lie before `end`.  Of one pair, by memchr
// for its first byte.
bool lone_candidate(const literal_filter& f, const char* first, const char* latest, const char* end) {
    if (f.count != 1) return scan_to_candidate(f, first + 1, end) > latest;
    const char* p = first + 1 + f.offset;
    const char* const stop = latest + f.offset + 1;
    while (p < stop) {
        p = static_cast<const char*>(std::memchr(p, f.first[0], static_cast<std::size_t>(stop - p)));
        if (p == nullptr) return true;
        if (static_cast<unsigned char>(p[f.distance]) == f.second[0]) return false;
        ++p;
    }
    return true;
}

// Where the match that ends at `match_end` begins, when the literal filter
// tells it and the reverse scan need not run: the forward scan last stood
// in its start state at `restarted`, so the match begins there or later,
// at a candidate of the filter, and at least the shortest prefix before
// its end (a prefix holds both places of its pair).  When one candidate
// alone lies there, the match begins at it; null otherwise.
const char* start_by_candidates(const program_analysis& a, const char* restarted, const char* match_end) {
    if (a.prefix_count == 0 || a.candidates.count == 0) return nullptr;
    std::size_t shortest = a.prefix_length[0];
    for (int i = 1; i < a.prefix_count; ++i) shortest = std::min(shortest, a.prefix_length[i]);
    if (static_cast<std::size_t>(match_end - restarted) < shortest) return nullptr;
    const char* const latest = match_end - shortest;
    const literal_filter& f = a.candidates;
    const char* first = is_candidate(f, restarted) ? restarted : scan_to_candidate(f, restarted, match_end);
    return first <= latest && lone_candidate(f, first, latest, match_end) ? first : nullptr;
}

// Row 7.  False when the automaton could not answer and row 4 must make
// the search instead.
bool search_by_automaton(search_work& w, const search_plan& plan, const subject_view& s, std::size_t limit,
                         match_result& result, give_up_reason& why) {
    program_dfa& d = *w.entry.dfa;
    dfa_begin_search(d, plan.cache_limit, plan.cache_ceiling);
    const dfa_search scan{s, w.record->anchored != 0, plan.skip, &w.analysis};
    const char* match_start = s.start;
    const char* match_end = nullptr;
    automaton_counts& counts = w.m.automaton_work;
    ++counts.searches;
    dfa_outcome outcome = dfa_outcome::gave_up;
    const bool by_candidates = plan.skip == dfa_skip::candidates;
    const char* restarted = s.start;
    try {
        bool forward = !plan.from_end;
        if (plan.from_end) {
            // Every match ends at the subject's end: the leftmost is the one
            // that begins furthest back from there.  The reverse scan reads
            // at most FROM_END_WINDOW bytes; one still alive there, as that
            // of "x.*$" may be up to the subject's start, gives way to the
            // forward scan, which skips to where matches can begin.
            match_end = s.ranged() ? s.end : s.start + std::strlen(s.start);
            dfa_search back = scan;
            if (static_cast<std::size_t>(match_end - s.start) > FROM_END_WINDOW)
                back.subject.start = match_end - FROM_END_WINDOW;
            bool ran_to_start = false;
            outcome = dfa_find_start(d, back, match_end, match_start, &ran_to_start);
            forward = ran_to_start && back.subject.start != s.start;
        }
        if (forward) {
            match_start = s.start;
            outcome = dfa_find_end(d, scan, match_end, by_candidates ? &restarted : nullptr);
            // A match ends there, so it begins somewhere: a reverse scan that
            // finds no start is a fault of the automaton, which row 4 answers.
            // A program that matches the empty string has a match at
            // s.start, which is then where the leftmost one begins; the
            // forward scan (matched_at_restart) or the literal filter may
            // tell the start without the reverse scan.
            const bool start_unknown =
                (outcome == dfa_outcome::matched || outcome == dfa_outcome::matched_at_restart) && !scan.anchored &&
                match_end != s.start && !w.analysis.graph->matches_empty;
            const char* known_start = !start_unknown ? nullptr
                                      : outcome == dfa_outcome::matched_at_restart ? restarted
                                      : by_candidates ? start_by_candidates(w.analysis, restarted, match_end) : nullptr;
            if (known_start != nullptr) {
                match_start = known_start;
            } else if (start_unknown) {
                outcome = dfa_find_start(d, scan, match_end, match_start);
                if (outcome == dfa_outcome::no_match) outcome = dfa_outcome::gave_up;
            }
        }
    } catch (const std::bad_alloc&) {
        outcome = dfa_outcome::gave_up;
    }
    counts.clears += dfa_clears(d);
    if (outcome == dfa_outcome::no_match) {
        // Slots the trials set before were cleared again.
        w.none_written = true;
        result = NO_MATCH;
        return true;
    }
    if (outcome == dfa_outcome::gave_up) {
        ++counts.gave_up;
        w.automaton_gave_up = true;
        clear_dfa_caches(d);
        return false;
    }
    // The range's end holds no byte to compare.
    const char first_char = w.record->first_char;
    if (first_char != 0 && (match_start == s.end || *match_start != first_char)) return false;
    if ((!w.analysis.graph->has_groups || w.out.wanted == 1) && !plan.onepass_every_match) {
        w.out.starts[0] = match_start;
        w.out.ends[0] = match_end;
        w.wanted_only = true;
        result = MATCHED;
        return true;
    }
    result = fill_groups(w, plan, s, match_start, match_end, limit, why);
    return true;
}

// Whether the subject lacks the required byte, as find_required tells it:
// after an automaton that gave up, out of line.
__attribute__((noinline, cold)) bool lacks_required(const search_policy& policy, const program_graph* graph,
                                                    const subject_view& s);

// Whether the subject from s.start holds LONG_SEARCH bytes or more.
bool is_long_search(const subject_view& s) {
    if (s.ranged()) return static_cast<std::size_t>(s.end - s.start) >= LONG_SEARCH;
    return strnlen(s.start, LONG_SEARCH) == LONG_SEARCH;
}

// The search the plan describes.  `first_candidate`: the first byte of
// the subject from s.start that is the record's first_char, or s.start
// when it has none; null, in a search that is not whole, when it has one
// not looked for yet (search_from), which is looked for where an engine
// first reads it, and for row 7 only where the automaton does not answer.
// A subject without it has no match, which every engine would answer too,
// the slots null as they were.
match_result carry_out(search_work& w, const search_plan& plan, const subject_view& s, bool whole,
                       const char* first_candidate, give_up_reason& why) {
    const std::size_t limit = plan.backtrack.memory_limit;
    if (plan.bounds == bounds_by::whole_by_lockstep) return lockstep_match(w, s, s.start, s.end, limit, why);
    if (plan.bounds == bounds_by::onepass) {
        // It writes no slot past those wanted.
        const match_result found = onepass_match(w.analysis, s, nullptr, w.out);
        w.wanted_only = found == MATCHED;
        return found;
    }
    if (whole) return run_backtracker(w, plan, s, limit, s.end, nullptr, true, why);
    if (plan.bounds == bounds_by::literals) {
        // It writes slot 0 alone, and that only on a match.  Row L's
        // literals all begin with the record's first_char, when it has one,
        // so from s.start the automaton finds the leftmost of them as from
        // the byte's first place.
        const char* const from = first_candidate != nullptr ? first_candidate : s.start;
        const match_result found = literals_find(*w.analysis.literals, {s.begin, s.end, from}, w.out);
        w.wanted_only = found == MATCHED;
        w.none_written = found != MATCHED;
        return found;
    }
    match_result result = NO_MATCH;
    subject_view rest = s;  // from where no match has been ruled out
    // The table, once made, is read in place: most programs that get here
    // are not one-pass, and pass on at once.
    const onepass_table* table = plan.by_trials ? w.analysis.onepass.get() : nullptr;
    if (plan.by_trials && table == nullptr) table = prepare_onepass(w.analysis);
    if (table != nullptr && table->one_pass &&
        table->bytes() <= limit - std::min(limit, dfa_cache_bytes(*w.entry.dfa))) {
        result = onepass_find(w.analysis, s, plan.trials, w.out, rest.start);
        if (result != GAVE_UP) return result;
        result = NO_MATCH;
        // The trials may have set slots on their way.
        clear_slots(w.out);
    }
    if (plan.bounds == bounds_by::automaton && search_by_automaton(w, plan, rest, limit, result, why)) return result;
    // The automaton did not answer: a subject without the required byte
    // gets the answer find_required would have given before the plan.
    if (w.required_unchecked != nullptr && lacks_required(w.m.policy, w.required_unchecked, s)) {
        w.none_written = true;
        return NO_MATCH;
    }
    // The record's first byte, not looked for before the automaton (nor
    // before the other rows, which read it from here on): a subject
    // without it has no match, as every engine below would answer, since
    // none begins a match but at that byte.
    if (first_candidate == nullptr) {
        first_candidate = find_byte(s, s.start, w.record->first_char);
        if (first_candidate == nullptr) return NO_MATCH;
    }
    // Past LONG_SEARCH bytes the lock-step search, whose memory does not
    // grow with the subject; over its limit, the backtracker still tries.
    if (plan.bounds == bounds_by::lockstep_search ||
        (plan.lockstep_after_automaton && is_long_search(rest))) {
        clear_slots(w.out);
        give_up_reason lockstep_why = give_up_reason::none;
        result = lockstep_search(w.analysis, rest, w.record->anchored != 0, w.record->first_char, plan.list_steps,
                                 limit, w.out, lockstep_why);
        if (result != GAVE_UP) return result;
    }
    // Every match begins with one of more literal prefixes than the filter
    // takes: the backtracker's start loop skips with the literal automaton.
    program_analysis& a = w.analysis;
    if (a.prefix_choice && a.prefix_count == 0 && plan.backtrack.filters && !plan.backtrack.plain)
        prepare_literals(a, limit / KEPT_SHARE);
    clear_slots(w.out);
    return run_backtracker(w, plan, rest, limit, nullptr, rest.start != s.start ? rest.start : first_candidate, false,
                           why);
}

// ---- What a thread keeps ------------------------------------------------------

std::size_t engine_bytes(const analysis_entry& e) {
    const program_analysis& a = *e.analysis;
    return (e.dfa != nullptr ? dfa_cache_bytes(*e.dfa) : 0) + (a.plan != nullptr ? a.plan->bytes() : 0) +
           (a.literals != nullptr ? literal_automaton_bytes(*a.literals) : 0) +
           (a.onepass != nullptr ? a.onepass->bytes() : 0);
}

// Counts what the search left in `searched` and, past `bound`, frees the
// automaton caches of the programs searched longest ago, the one just
// searched last of all.  A program whose analysis holds a plan, a literal
// automaton or a one-pass table, which other threads may be reading, is
// forgotten instead: the thread lets go of the analysis, which goes with
// its tables when no other thread holds it.
void keep_within(analysis_cache& cache, analysis_entry& searched, std::size_t bound) {
    const std::size_t now = engine_bytes(searched);
    cache.kept_bytes += now - searched.kept_bytes;  // modulo arithmetic: a drop subtracts
    searched.kept_bytes = now;
    // The list runs from the entry searched longest ago to this one.
    for (analysis_entry* oldest = cache.oldest; oldest != nullptr && cache.kept_bytes > bound;) {
        analysis_entry* newer = oldest->newer;
        if (oldest->kept_bytes != 0) {
            const program_analysis& a = *oldest->analysis;
            if (a.plan != nullptr || a.literals != nullptr || a.onepass != nullptr) {
                forget_entry(cache, oldest);
            } else {
                if (oldest->dfa != nullptr) clear_dfa_caches(*oldest->dfa);
                cache.kept_bytes -= oldest->kept_bytes;
                oldest->kept_bytes = 0;
            }
        }
        oldest = newer;
    }
}

// ---- The searches ---------------------------------------------------------

// matched_wanted_only: matched, the match written to the slots wanted
// alone, so that the others are still null, as every search begins with
// them.
enum class search_outcome { no_match, matched, matched_wanted_only, failed };

// Whether the subject from `start` on holds the record's required text,
// compared over required_len bytes as strncmp compares them.  A compiled
// record's text is a whole literal operand, which strstr finds faster.  In
// a range (up to `end`), its bytes up to required_len or its NUL are looked
// for.
bool holds_required_text(const regexp* record, const char* start, const char* end) {
    const char* text = record->required_text;
    std::size_t length = record->required_len > 0 ? static_cast<std::size_t>(record->required_len) : 0;
    std::size_t text_length = 0;  // up to length + 1: never past the text's NUL
    while (text_length <= length && text[text_length] != '\0') ++text_length;
    if (end != nullptr) {
        std::size_t needle = text_length < length ? text_length : length;
        return needle == 0 || memmem(start, static_cast<std::size_t>(end - start), text, needle) != nullptr;
    }
    if (length != 0 && text_length == length) return std::strstr(start, text) != nullptr;
    for (const char* p = std::strchr(start, text[0]); p != nullptr; p = std::strchr(p + 1, text[0])) {
        if (std::strncmp(p, text, length) == 0) return true;
        if (*p == '\0') break;
    }
    return false;
}

// Whether the search will read the subject from its end back: row R, and
// row 7 from the end.  Such a search measures a NUL-terminated subject
// first, and searches it as the range up to its NUL, which holds no NUL and
// so gives every engine the same answer.
// `graph` is search_graph's.
bool reads_from_end(const search_policy& policy, const regexp* record, const program_graph* graph) {
    return graph != nullptr && chooses_freely(policy) &&
           (graph->any_run_then_literal || (graph->ends_at_end && !record->anchored));
}

// The graph that reads_from_end and find_required read: none for the plain
// backtracker, nor for a choice of literals and nothing more, of any
// number, which has neither a search from the end nor a required byte, and
// needs no graph.
const program_graph* search_graph(const search_policy& policy, program_analysis& a) {
    if (policy.plain || !a.well_formed || a.literal_choice) return nullptr;
    return prepare_graph(a);
}

// The shortest required text looked for beyond its last byte: a shorter
// one, as "ing", is most often found where the byte is, and its search
// would cost more than it saves.
constexpr std::size_t REQUIRED_TEXT_MIN = 4;

// Where the subject from s.start on holds what every match of the program
// contains, or null when it lacks it, so that no engine need look.  Up to
// the NUL: the text of REQUIRED_TEXT_MIN bytes or more that ends with the
// required byte (graph.h), by strchr and strstr, whose vector scans go
// about as fast, else the byte by strchr; the place found, from which the
// NUL is looked for next, or s.start when nothing is looked for.  In a
// range, the byte alone (memmem reads several times slower than memchr):
// by memchr, or by memrchr where the search reads the range from its end
// back (`from_end`: rows R and 7 from the end), since where the match lies
// near the end, so does the byte; s.start when it is there.  A choice of
// literals has its filter, or its automaton, instead, and no graph is made
// for it (of two literals or more, it has no such byte: no vertex lies on
// every alternative).
// `graph` is search_graph's.
// Inline in search_from, whose common case it is.
__attribute__((always_inline)) inline const char* find_required(const search_policy& policy,
                                                                const program_graph* graph, const subject_view& s,
                                                                bool from_end) {
    if (graph == nullptr || graph->required_byte == 0 || policy.engine == engine_choice::backtracker) return s.start;
    const char byte = static_cast<char>(graph->required_byte);
    if (!s.ranged()) {
        // The byte first, as cheap to set up as it is fast: where the text
        // ends at one of its first occurrences, as it often does, that
        // settles it; strstr, which costs more to set up, looks on from
        // there.
        const std::size_t before = graph->required_length >= REQUIRED_TEXT_MIN ? graph->required_length - 1 : 0;
        const char* p = std::strchr(s.start, byte);
        for (int tries = 0; p != nullptr; ++tries) {
            const std::size_t read = static_cast<std::size_t>(p - s.start);
            if (read >= before) {
                std::size_t same = 0;
                while (same < before && (p - before)[same] == graph->required_text[same]) ++same;
                if (same == before) return p;
            }
            // The text ends at a later occurrence, so begins past p - before.
            if (tries == 1) return std::strstr(p + 1 - std::min(read + 1, before), graph->required_text);
            p = std::strchr(p + 1, byte);
        }
        return nullptr;
    }
    const std::size_t length = static_cast<std::size_t>(s.end - s.start);
    const void* found = from_end ? memrchr(s.start, byte, length) : std::memchr(s.start, byte, length);
    return found != nullptr ? s.start : nullptr;
}

bool lacks_required(const search_policy& policy, const program_graph* graph, const subject_view& s) {
    return find_required(policy, graph, s, false) == nullptr;
}

// The searches' one check of their arguments.  `offset_given` is false
// when a find-all call was handed no offset.
bool check_search_arguments(const regexp* record, const char* subject, bool offset_given) {
    if (record == nullptr || subject == nullptr || !offset_given) {
        regfail(messages::NULL_PARAMETER);
        return false;
    }
    if (record->program[0] != PROGRAM_MAGIC) {
        regfail(messages::CORRUPTED_PROGRAM);
        return false;
    }
    return true;
}

// The thread's matcher for a search, or, for a search that a failure hook
// makes while another search of this thread is under way, one of its own,
// so that the search that called the hook goes on as if it had not.
class matcher_for_search {
  public:
    matcher_for_search() : thread_(this_thread()) {
        if (!thread_.m.searching) {
            in_use_ = &thread_.m;
        } else {
            own_.reset(new (std::nothrow) matcher);
            if (own_ != nullptr) own_->policy = thread_.m.policy;
            in_use_ = own_.get();
        }
        if (in_use_ != nullptr) in_use_->searching = true;
    }
    ~matcher_for_search() {
        if (in_use_ != nullptr) in_use_->searching = false;
    }
    matcher_for_search(const matcher_for_search&) = delete;
    matcher_for_search& operator=(const matcher_for_search&) = delete;

    matcher* get() const { return in_use_; }
    // A matcher of its own has the thread's policy, as it is now.
    std::uint64_t policy_epoch() const { return thread_.policy_epoch; }

  private:
    thread_searches& thread_;
    std::unique_ptr<matcher> own_;
    matcher* in_use_ = nullptr;
};

// The search of the subject [subject, end) (end null: up to its NUL) from
// `start`, its match written to `out`.  `whole`: one attempt, at `start`,
// for a match that ends at `end`.  `cleared`: the slots are all null
// already, as the _r calls leave them.
search_outcome search_from(const regexp* record, const char* subject, const char* start, const char* end,
                           const match_slots& out, bool whole = false, bool cleared = false) {
    clear_last_failure();
    if (!check_search_arguments(record, subject, true)) return search_outcome::failed;
    // A search that the record's hints rule out leaves the slots as they
    // were; every other one clears them first.
    if (record->required_text != nullptr && !holds_required_text(record, start, end)) return search_outcome::no_match;

    // The anchored hint allows one attempt, at the subject's first byte;
    // first_char restricts the attempts to where that byte occurs.  Where
    // the slots are null already, a subject without that byte gets from
    // the engines the answer the hint gives, no match and the slots null,
    // so that the byte is looked for only where an engine wants its place
    // (carry_out): not before row 7's automaton, whose scans skip to where
    // a match can begin and whose match is checked against the byte, nor
    // when it answers.  first_candidate is null until then.  A whole range
    // is matched by engines that do not read the hint: it is looked for
    // first.
    if (record->anchored && start != subject) return search_outcome::no_match;
    subject_view s{subject, end, start};
    const char* first_candidate = start;
    const bool by_first_char = !record->anchored && record->first_char != 0;
    if (by_first_char && (!cleared || whole)) {
        first_candidate = find_byte(s, start, record->first_char);
        if (first_candidate == nullptr) return search_outcome::no_match;
    } else if (by_first_char) {
        first_candidate = nullptr;
    }

    if (!cleared) clear_slots(out);
    matcher_for_search held;
    matcher* m = held.get();
    analysis_entry* entry = m != nullptr ? analyze(m->analyses, record) : nullptr;
    give_up_reason why = give_up_reason::out_of_space;
    match_result result = GAVE_UP;
    bool wanted_only = false;
    bool none_written = false;  // on no match, the slots need no clearing
    if (entry != nullptr) {
        why = give_up_reason::none;
        program_analysis& analysis = *entry->analysis;
        const std::size_t limit = memory_limit.load(std::memory_order_relaxed);
        if (entry->planned == nullptr) entry->planned.reset(new (entry->plan_room) plan_memo);
        plan_memo* memo = entry->planned.get();
        const std::uint64_t policy_epoch = held.policy_epoch();
        if (memo != nullptr && !memo_holds(*memo, policy_epoch, record, limit, s.ranged())) {
            const program_graph* made = search_graph(m->policy, analysis);
            keep_key(*memo, policy_epoch, record, limit, s.ranged(), made, reads_from_end(m->policy, record, made));
        }
        const program_graph* graph = memo != nullptr ? memo->graph : search_graph(m->policy, analysis);
        const bool from_end = memo != nullptr ? memo->from_end : reads_from_end(m->policy, record, graph);
        // A kept plan whose engine answers a subject without the required
        // byte as fast as the look for it does not look first; should the
        // automaton not answer, the byte is looked for then (carry_out).
        // Whether the plan still holds is asked after, as for any search,
        // so that its loads follow the look's in a round of programs in turn.
        const bool unchecked =
            memo != nullptr && !whole && memo->plan_kept && memo->plan.answers_unrequired && !from_end;
        const char* required = unchecked ? s.start : find_required(m->policy, graph, s, from_end);
        if (required == nullptr) {
            result = NO_MATCH;
            none_written = true;
        } else {
            // One pass to the NUL: the required byte was found on the way.
            if (from_end && !s.ranged()) s.end = required + std::strlen(required);
            search_work w{*m, record, *entry, analysis, out};
            if (unchecked) w.required_unchecked = graph;
            // Row R's backtracker past the limit: the search the table's
            // next rows make, within it as before.  (One call of each, which
            // the compiler keeps inline.)
            for (bool jump_runs = true;; jump_runs = false) {
                const bool memo_fits = memo != nullptr && jump_runs && !whole;
                // The kept plan is read in place: a search that a failure
                // hook makes meanwhile has a matcher, and entries, of its own.
                const search_plan* plan = memo_fits ? kept_plan(*memo, *entry, s) : nullptr;
                search_plan fresh;
                if (plan == nullptr && w.required_unchecked != nullptr) {
                    // The plan the look was left to no longer holds: the
                    // look first, as before any plan made afresh.
                    w.required_unchecked = nullptr;
                    if (lacks_required(m->policy, graph, s)) {
                        result = NO_MATCH;
                        none_written = true;
                        break;
                    }
                }
                if (plan == nullptr && memo_fits) {
                    memo->plan_kept = false;
                    memo->plan = choose_plan(m->policy, record, *entry, s, whole, limit, jump_runs);
                    if (!at_subject_end(s, s.start)) keep_plan(*memo, *entry);
                    plan = &memo->plan;
                } else if (plan == nullptr) {
                    fresh = choose_plan(m->policy, record, *entry, s, whole, limit, jump_runs);
                    plan = &fresh;
                }
                result = carry_out(w, *plan, s, whole, first_candidate, why);
                wanted_only = w.wanted_only;
                none_written = w.none_written;
                // Only a search that gives up retires the automaton.
                if (w.automaton_gave_up && memo != nullptr) memo->plan_kept = false;
                if (result != GAVE_UP || why != give_up_reason::over_limit || !plan->run_jumped) break;
                why = give_up_reason::none;
                // The next rows begin, as the search did, with every slot
                // null: the backtracker that gave up may have set some.
                clear_slots(out);
            }
        }
        // Most searches grow neither buffer: the call only when it has
        // something to give back or reset.
        const std::size_t kept = limit / KEPT_SHARE;
        if (m->stack.capacity * sizeof(backtrack_point) > kept ||
            m->memo.capacity_words * sizeof(std::uint64_t) > kept || m->memo.bytes != 0)
            release_large_buffers(m->stack, m->memo, kept);
        keep_within(m->analyses, *entry, kept);
    }
    if (result == GAVE_UP) {
        // No entry: the hint's answer, where the byte was not looked for.
        if (entry == nullptr && first_candidate == nullptr && find_byte(s, s.start, record->first_char) == nullptr)
            return search_outcome::no_match;
        clear_slots(out);
        if (why == give_up_reason::over_limit)
            regfail(messages::BACKTRACK_LIMIT_EXCEEDED);
        else
            report_out_of_space();
        return search_outcome::failed;
    }
    if (result != MATCHED) {
        if (!none_written) clear_slots(out);
        return search_outcome::no_match;
    }
    return wanted_only ? search_outcome::matched_wanted_only : search_outcome::matched;
}

// Slots `out.wanted` on null, by a store each, falling through from the
// first: a loop of variable length would become two calls of memset.  Out
// of line and marked cold (it is a jump and a few stores either way), so
// that the common case, slot 0 alone, is laid out as short as before.
__attribute__((noinline, cold)) void clear_unwanted_groups(match_slots out) {
    static_assert(MAX_GROUPS == 10, "a case per slot past the first");
    switch (out.wanted) {
    case 2: out.starts[2] = out.ends[2] = nullptr; [[fallthrough]];
    case 3: out.starts[3] = out.ends[3] = nullptr; [[fallthrough]];
    case 4: out.starts[4] = out.ends[4] = nullptr; [[fallthrough]];
    case 5: out.starts[5] = out.ends[5] = nullptr; [[fallthrough]];
    case 6: out.starts[6] = out.ends[6] = nullptr; [[fallthrough]];
    case 7: out.starts[7] = out.ends[7] = nullptr; [[fallthrough]];
    case 8: out.starts[8] = out.ends[8] = nullptr; [[fallthrough]];
    case 9: out.starts[9] = out.ends[9] = nullptr; break;
    default: break;
    }
}

// The slots wanted are set; the others stay null.  Slot 0 alone, as a
// find-all most often wants, is kept across a clear of known size, which
// takes a few vector stores.
void leave_unwanted_null(match_slots out) {
    if (out.wanted == 1) {
        const char* const start = out.starts[0];
        const char* const end = out.ends[0];
        clear_slots(out);
        out.starts[0] = start;
        out.ends[0] = end;
        return;
    }
    clear_unwanted_groups(out);
}

int extension_result(search_outcome outcome, match_slots out) {
    switch (outcome) {
    case search_outcome::matched: leave_unwanted_null(out); return 1;
    case search_outcome::matched_wanted_only: return 1;
    case search_outcome::no_match: return 0;
    default: return REGEXEC_FAILED;
    }
}

// A find-all call without an offset: reported as a null argument is.
int report_missing_offset(const regexp* record, const char* subject) {
    clear_last_failure();
    check_search_arguments(record, subject, false);
    return REGEXEC_FAILED;
}

// After a find-all search from *offset that returned `result`: on a match,
// moves *offset to where the next search begins, the match's end or one
// byte further after an empty match, so that every position is tried and
// the loop ends.
int advance_past_match(const char* subject, std::size_t* offset, match_slots out, int result) {
    if (result != 1) return result;
    std::size_t end = static_cast<std::size_t>(out.ends[0] - subject);
    *offset = out.starts[0] == out.ends[0] ? end + 1 : end;
    return 1;
}

}  // namespace

// ---- Every search kind, its match written to `out` (search.h) ------------------

int search_at(const regexp* record, const char* subject, std::size_t offset, match_slots out, bool cleared) {
    return extension_result(
        search_from(record, subject, subject == nullptr ? nullptr : subject + offset, nullptr, out, false, cleared),
        out);
}

int search_range(const regexp* record, const char* subject, std::size_t length, std::size_t offset,
                 match_slots out, bool cleared) {
    if (record == nullptr || subject == nullptr) return extension_result(search_from(record, subject, nullptr, nullptr, out), out);
    if (offset > length) {
        clear_last_failure();
        return 0;
    }
    return extension_result(search_from(record, subject, subject + offset, subject + length, out, false, cleared), out);
}

// Find-all, one match per call (advance_past_match).  After an empty match
// at the NUL the offset lies one past it; the subject holds no other NUL,
// so the byte just before the offset tells that case apart without
// measuring the subject.
int search_next(const regexp* record, const char* subject, std::size_t* offset, match_slots out, bool cleared) {
    if (offset == nullptr) return report_missing_offset(record, subject);
    if (record != nullptr && subject != nullptr && *offset > 0 && subject[*offset - 1] == '\0') {
        clear_last_failure();
        return 0;
    }
    return advance_past_match(subject, offset, out, search_at(record, subject, *offset, out, cleared));
}

// As search_next; past the range's end search_range finds nothing.
int search_range_next(const regexp* record, const char* subject, std::size_t length, std::size_t* offset,
                      match_slots out, bool cleared) {
    if (offset == nullptr) return report_missing_offset(record, subject);
    return advance_past_match(subject, offset, out, search_range(record, subject, length, *offset, out, cleared));
}

int search_whole(const regexp* record, const char* subject, std::size_t length, match_slots out, bool cleared) {
    if (subject == nullptr) return extension_result(search_from(record, nullptr, nullptr, nullptr, out), out);
    return extension_result(search_from(record, subject, subject, subject + length, out, true, cleared), out);
}

std::size_t search_memory_limit() { return memory_limit.load(std::memory_order_relaxed); }

}  // namespace regexp_internal

using namespace regexp_internal;

namespace {

// The caller's slots, `slots` of them wanted (1 to MAX_GROUPS), all null
// to begin with; false, after reporting a null argument, when there are
// none.  Inline in each _r call, whose whole work before the search it
// is.
__attribute__((always_inline)) inline bool caller_slots(regslots* out, int slots, match_slots& view) {
    if (out == nullptr) {
        clear_last_failure();
        regfail(messages::NULL_PARAMETER);
        return false;
    }
    view = {out->start, out->end, std::clamp(slots, 1, MAX_GROUPS)};
    clear_slots(view);
    return true;
}

}  // namespace

int regexec(regexp* record, const char* subject) {
    return search_at(record, subject, 0, record_slots(record)) == 1 ? 1 : 0;
}

int regexec_at(regexp* record, const char* subject, std::size_t offset) {
    return search_at(record, subject, offset, record_slots(record));
}

int regexec_range(regexp* record, const char* subject, std::size_t length, std::size_t offset) {
    return search_range(record, subject, length, offset, record_slots(record));
}

int regexec_next(regexp* record, const char* subject, std::size_t* offset) {
    return search_next(record, subject, offset, record_slots(record));
}

int regexec_range_next(regexp* record, const char* subject, std::size_t length, std::size_t* offset) {
    return search_range_next(record, subject, length, offset, record_slots(record));
}

int regexec_whole(regexp* record, const char* subject, std::size_t length) {
    return search_whole(record, subject, length, record_slots(record));
}

int regexec_r(const regexp* record, const char* subject, std::size_t offset, regslots* out, int slots) {
    match_slots view;
    return caller_slots(out, slots, view) ? search_at(record, subject, offset, view, true) : REGEXEC_FAILED;
}

int regexec_range_r(const regexp* record, const char* subject, std::size_t length, std::size_t offset,
                    regslots* out, int slots) {
    match_slots view;
    return caller_slots(out, slots, view) ? search_range(record, subject, length, offset, view, true) : REGEXEC_FAILED;
}

int regexec_next_r(const regexp* record, const char* subject, std::size_t* offset, regslots* out, int slots) {
    match_slots view;
    return caller_slots(out, slots, view) ? search_next(record, subject, offset, view, true) : REGEXEC_FAILED;
}

int regexec_range_next_r(const regexp* record, const char* subject, std::size_t length, std::size_t* offset,
                         regslots* out, int slots) {
    match_slots view;
    return caller_slots(out, slots, view) ? search_range_next(record, subject, length, offset, view, true) : REGEXEC_FAILED;
}

int regexec_whole_r(const regexp* record, const char* subject, std::size_t length, regslots* out, int slots) {
    match_slots view;
    return caller_slots(out, slots, view) ? search_whole(record, subject, length, view, true) : REGEXEC_FAILED;
}

std::size_t regset_memory_limit(std::size_t bytes) {
    return memory_limit.exchange(bytes != 0 ? bytes : REGEXEC_DEFAULT_MEMORY_LIMIT);
}

regexp_internal::one_program_loop::one_program_loop(const regexp* record) : previous_(nullptr), held_(false) {
    matcher& m = this_thread_matcher();
    if (m.searching) return;  // a replace-all from the failure hook: its searches get a matcher of their own
    held_ = true;
    previous_ = m.analyses.loop_record;
    m.analyses.loop_record = record;
    m.analyses.checked_in_loop = nullptr;
}

regexp_internal::one_program_loop::~one_program_loop() {
    if (!held_) return;
    matcher& m = this_thread_matcher();
    m.analyses.loop_record = previous_;
    m.analyses.checked_in_loop = nullptr;
}

// ---- Test switches and counters (test_switches.h) -------------------------

// A plan kept under the old policy no longer holds.
search_policy regexp_internal::set_search_policy(const search_policy& policy) {
    thread_searches& thread = this_thread();
    search_policy previous = thread.m.policy;
    thread.m.policy = policy;
    ++thread.policy_epoch;
    return previous;
}
search_policy regexp_internal::current_search_policy() { return this_thread_matcher().policy; }

namespace {

// The analysis of the record's program in this thread's cache, for the tests.
program_analysis* analysis_of(const regexp* record) {
    analysis_entry* e = analyze(this_thread_matcher().analyses, record);
    return e != nullptr ? e->analysis.get() : nullptr;
}

}  // namespace

std::vector<std::string> regexp_internal::literal_prefixes(const regexp* record) {
    std::vector<std::string> out;
    const program_analysis* a = analysis_of(record);
    if (a == nullptr || !a->well_formed) return out;
    for (int i = 0; i < a->prefix_count; ++i) out.emplace_back(reinterpret_cast<const char*>(a->prefixes[i]));
    return out;
}

std::vector<int> regexp_internal::byte_classes(const regexp* record) {
    std::vector<int> out;
    program_analysis* a = analysis_of(record);
    const program_graph* graph = a != nullptr ? prepare_graph(*a) : nullptr;
    if (graph == nullptr) return out;
    for (int b = 0; b < 256; ++b) out.push_back(graph->class_of[b]);
    return out;
}

automaton_counts regexp_internal::automaton_work() { return this_thread_matcher().automaton_work; }
void regexp_internal::reset_automaton_work() { this_thread_matcher().automaton_work = {}; }
std::size_t regexp_internal::kept_engine_bytes() { return this_thread_matcher().analyses.kept_bytes; }
std::uint64_t regexp_internal::analyses_made() { return this_thread_matcher().analyses.made; }

bool regexp_internal::is_one_pass(const regexp* record) {
    program_analysis* a = analysis_of(record);
    if (a == nullptr || !a->well_formed) return false;
    const onepass_table* table = prepare_onepass(*a);
    return table != nullptr && table->one_pass;
}

int regexp_internal::required_byte(const regexp* record) {
    program_analysis* a = analysis_of(record);
    const program_graph* graph = a != nullptr ? prepare_graph(*a) : nullptr;
    return graph != nullptr ? graph->required_byte : 0;
}

bool regexp_internal::ends_at_end(const regexp* record) {
    program_analysis* a = analysis_of(record);
    const program_graph* graph = a != nullptr ? prepare_graph(*a) : nullptr;
    return graph != nullptr && graph->ends_at_end;
}

std::string regexp_internal::required_text(const regexp* record) {
    program_analysis* a = analysis_of(record);
    const program_graph* graph = a != nullptr ? prepare_graph(*a) : nullptr;
    return graph != nullptr ? std::string(graph->required_text, graph->required_length) : std::string();
}

int regexp_internal::any_run_after(const regexp* record) {
    program_analysis* a = analysis_of(record);
    const program_graph* graph = a != nullptr ? prepare_graph(*a) : nullptr;
    return graph != nullptr && graph->any_run != 0 ? static_cast<int>(graph->any_run_after) : -1;
}

bool regexp_internal::is_well_formed(const regexp* record) {
    const program_analysis* a = analysis_of(record);
    return a != nullptr && a->well_formed;
}
std::uint64_t regexp_internal::backtracker_work() { return this_thread_matcher().backtracker_work; }
void regexp_internal::reset_backtracker_work() { this_thread_matcher().backtracker_work = 0; }
