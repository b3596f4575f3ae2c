// search.cpp: regexec, regexec_at and regexec_next, the searches for the
// leftmost match of a compiled program in a NUL-terminated subject; the
// same in a range of bytes (regexec_range, regexec_range_next) and the
// match of a whole range (regexec_whole); and the setting of the memory
// limit.
//
// search_from checks its arguments, uses the record's hints to rule out the
// subject or to skip start positions, and makes one attempt per remaining
// position with the interpreter (interpret.cpp), on this thread's matcher.
// The subject, and a range's end, travel from here to the interpreter
// inside that matcher, which every call takes by reference.  Tested by
// tests/match_test.cpp, tests/findall_test.cpp, tests/range_test.cpp and
// the differential test.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "matcher.h"
#include "messages.h"

namespace regexp_internal {

matcher& this_thread_matcher() {
    thread_local matcher m;
    return m;
}

namespace {

std::atomic<std::size_t> memory_limit{REGEXEC_DEFAULT_MEMORY_LIMIT};

enum class search_outcome { no_match, matched, failed };

// Bytes looked up in the start byte table before the vector scan takes over.
constexpr std::ptrdiff_t SCAN_AFTER = 8;

// The candidate filter is judged every FILTER_TRIAL candidates, and retires
// when they came less than FILTER_MIN_ADVANCE bytes apart on average.
constexpr std::uint64_t FILTER_TRIAL = 1024;
constexpr std::uint64_t FILTER_MIN_ADVANCE = 8;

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

// The first `c` from `from` on: up to `end` in a range, else up to the NUL.
const char* find_byte(const char* from, char c, const char* end) {
    if (end != nullptr) return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    return std::strchr(from, c);
}

// Null pointers are all zero bits on every target the library builds for.
// A memset of a known small size becomes a few vector stores, where the
// loop became a string instruction whose start-up cost every search paid.
void clear_slots(regexp* record) {
    std::memset(static_cast<void*>(record->match_start), 0, sizeof record->match_start);
    std::memset(static_cast<void*>(record->match_end), 0, sizeof record->match_end);
}

// Sets the matcher up for one search of `record` in `subject` from `start`,
// up to `end` in a range (null: up to the NUL).
void begin_search(matcher& m, regexp* record, const char* subject, const char* start, const char* end) {
    const program_analysis& a = *m.analysis;
    m.program = record->program;
    m.plain = !a.well_formed || m.plain_forced;
    m.subject_start = subject;
    m.search_start = start;
    m.subject_end = end;
    m.must_end_at = nullptr;
    m.capture_starts = record->match_start;
    m.capture_ends = record->match_end;
    m.stack_allowance = STACK_IN_PLACE;
    m.memory_limit = memory_limit.load(std::memory_order_relaxed);
    m.gave_up = give_up_reason::none;
    m.memoizing = false;
    m.reported = false;
    m.steps = 0;
    m.next_check = CHECK_INTERVAL;
    m.leading_repeat = a.leads_with_repeat && !m.plain ? record->program + 1 + NODE_HEADER_SIZE : nullptr;
    m.leading_run_end = nullptr;
}

// One attempt at `position`; the slots were cleared before the first attempt
// of the search, and a failed attempt writes none.  A program that is a
// choice of literals and nothing more matches with the first of them, in
// order, that stands at the position, which compares tell without the
// interpreter.
template <bool ranged>
match_result try_at(matcher& m, regexp* record, const char* position) {
    const program_analysis& a = *m.analysis;
    if (a.only_literals && !m.plain && !m.filters_off) {
        for (int i = 0; i < a.prefix_count; ++i) {
            const auto* prefix = reinterpret_cast<const char*>(a.prefixes[i]);
            if constexpr (ranged) {
                if (static_cast<std::size_t>(m.subject_end - position) < a.prefix_length[i] ||
                    std::memcmp(position, prefix, a.prefix_length[i]) != 0)
                    continue;
                if (m.must_end_at != nullptr && position + a.prefix_length[i] != m.must_end_at) continue;
            } else {
                if (std::strncmp(position, prefix, a.prefix_length[i]) != 0) continue;
            }
            record->match_start[0] = position;
            record->match_end[0] = position + a.prefix_length[i];
            return MATCHED;
        }
        return NO_MATCH;
    }
    const char* cursor = position;
    match_result result = match_nodes(m, record->program + 1, cursor);
    if (result == MATCHED) {
        record->match_start[0] = position;
        record->match_end[0] = cursor;
    }
    return result;
}

// Whether the candidate filter has found its candidates so densely, over
// enough of them, that a vector scan per candidate costs more than it
// saves; it then retires for this program.
bool filter_stops_paying(program_analysis& a, const char* from, const char* candidate) {
    a.filter_bytes += static_cast<std::uint64_t>(candidate - from) + 1;
    if (++a.filter_candidates < FILTER_TRIAL) return false;
    a.filter_retired = a.filter_bytes < a.filter_candidates * FILTER_MIN_ADVANCE;
    a.filter_candidates = a.filter_bytes = 0;
    return a.filter_retired;
}

// Whether every match begins with one of the analysis's start bytes.  In
// a range, a NUL byte is a start byte of its own where a match may begin
// with "[^...]"; the start bytes leave it out.
bool start_bytes_hold(const matcher& m, bool ranged) {
    const program_analysis& a = *m.analysis;
    return a.filter_starts && !m.plain && !(ranged && a.nul_may_begin);
}

// The attempts of one search, left to right; the first that does not fail
// ends it.  `ranged`: the subject ends at m.subject_end, and a NUL before
// it is an ordinary byte.
template <bool ranged>
match_result attempt_each_start(matcher& m, regexp* record, const char* start, const char* first_candidate) {
    program_analysis& a = *m.analysis;
    const char* const end = m.subject_end;
    auto at_end = [&](const char* p) {
        if constexpr (ranged)
            return p == end;
        else
            return *p == '\0';
    };
    if (record->anchored) return try_at<ranged>(m, record, start);
    match_result result = NO_MATCH;
    // Every match begins with one of the literal prefixes, so with two
    // bytes at the filter's places: the attempts are made at the candidates
    // only.  No such match is empty, so none begins at the NUL.  A filter
    // that stops paying hands the rest of the subject to the scans below.
    if (a.candidates.count != 0 && !a.filter_retired && !m.filters_off && !m.plain) {
        const char* from = start;
        const char* p = scan_to_candidate(a.candidates, from, end);
        for (; !at_end(p); p = scan_to_candidate(a.candidates, from, end)) {
            result = try_at<ranged>(m, record, p);
            if (result != NO_MATCH) return result;
            bool retire = filter_stops_paying(a, from, p);
            from = p + 1;
            if (retire) break;
        }
        if (at_end(p)) return result;
        start = from;
        if (record->first_char != 0) {
            first_candidate = find_byte(start, record->first_char, end);
            if (first_candidate == nullptr) return result;
        }
    }
    if (record->first_char != 0) {
        for (const char* p = first_candidate; p != nullptr; p = at_end(p + 1) ? nullptr : find_byte(p + 1, record->first_char, end)) {
            result = try_at<ranged>(m, record, p);
            if (result != NO_MATCH) break;
        }
        return result;
    }
    const bool filter_starts = start_bytes_hold(m, ranged);
    for (const char* p = start;; ++p) {
        // Positions whose byte no match can begin with would fail at once.
        if (filter_starts) {
            // The vector scan pays where candidates are sparse; where they
            // are dense, one is usually among the next few bytes, which the
            // table finds sooner than the scan is set up.
            if (a.start_ranges.count != 0 && !m.filters_off) {
                const char* near_end = p + SCAN_AFTER;
                while (p != near_end && !at_end(p) && !a.start_bytes.has(*p)) ++p;
                if (p == near_end) p = scan_to_start_byte(a.start_ranges, p, end);
            } else if (a.start_chars[0] != '\0' && !ranged)
                p += std::strcspn(p, a.start_chars);
            else
                while (!at_end(p) && !a.start_bytes.has(*p)) ++p;
            if (at_end(p) && !a.start_bytes.has('\0')) break;
        }
        result = try_at<ranged>(m, record, p);
        if (result != NO_MATCH || at_end(p)) break;
        // An attempt that begins with a simple repetition tried every
        // count of its run; from any later position up to the run's end,
        // the run ends at the same place and the counts are a subset of
        // those: they fail too.  (Not after a fault was reported, which
        // must be reported again wherever it is met.)
        if (m.leading_repeat != nullptr && !m.reported) {
            const char* run_end = m.leading_run_end;
            if (run_end == nullptr) {
                run_end = p;
                measure_run(m, operand_of(m.leading_repeat), run_end);
            }
            m.leading_run_end = nullptr;
            if (at_end(run_end)) break;
            p = run_end;
        }
    }
    return result;
}

// ---- Choosing the engine ------------------------------------------------
//
// The automaton (dfa.cpp) reads each subject byte once to find where the
// leftmost match ends, and once more backwards over the match to find where
// it begins; the backtracker then runs only at that start, to fill the
// groups.  A choice of literals and nothing more is faster with its filter
// and compares; a program the automaton cannot run (damaged, too large, or
// with an empty loop) stays with the backtracker, as does a search whose
// automaton gives up.

// Matches at least this long have their groups filled by the lock-step
// engine: past about 50 bytes it is the faster of the two, even for a
// program that backtracks little, as "(ab)*c".
constexpr std::size_t LONG_MATCH = 128;

// Whether this search may run on the automaton.
bool uses_automaton(matcher& m, const char* start, bool ranged) {
    if (m.plain || m.engine == engine_choice::backtracker) return false;
    // At the end there is one empty position to try; the automaton's end
    // transition could not also see the subject's first byte there.
    if (ranged ? start == m.subject_end : *start == '\0') return false;
    if (m.analysis->only_literals && m.engine == engine_choice::automatic) return false;
    return prepare_dfa(*m.analysis);
}

// How a forward scan may skip ahead from its start state: with the
// literal filter, else to the run before a literal, else with the start
// bytes.
dfa_skip skip_for(const matcher& m, bool ranged) {
    const program_analysis& a = *m.analysis;
    if (m.filters_off) return dfa_skip::none;
    if (a.candidates.count != 0 && !a.filter_retired) return dfa_skip::candidates;
    if (a.dfa.run_literal != nullptr) return dfa_skip::run_then_literal;
    if (start_bytes_hold(m, ranged) && a.start_ranges.count != 0) return dfa_skip::start_bytes;
    return dfa_skip::none;
}

// The match [start, end) with its groups filled by the lock-step engine:
// slot 0 and the groups are set when it is MATCHED.
match_result match_by_lockstep(matcher& m, regexp* record, const char* start, const char* end) {
    match_result result = lockstep_fill_groups(m, start, end);
    if (result == MATCHED) {
        record->match_start[0] = start;
        record->match_end[0] = end;
    }
    return result;
}

// The search by the automaton, then the backtracker at the match's start
// when the program has groups.  False when the automaton gave up, or the
// record's hints name a first byte that the match does not begin with:
// the backtracker then makes the search as it would have.
template <bool ranged>
bool search_by_automaton(matcher& m, regexp* record, const char* start, match_result& result) {
    program_dfa& d = m.analysis->dfa;
    const std::size_t cache_limit = m.dfa_cache_limit != 0 ? m.dfa_cache_limit : DFA_CACHE_LIMIT;
    d.cache_limit = std::min(cache_limit, m.memory_limit / 2);
    const dfa_search search{m.subject_start, m.subject_end, record->anchored != 0, skip_for(m, ranged), m.analysis};
    const char* match_start = start;
    const char* match_end = nullptr;
    automaton_counts& counts = m.automaton_for_tests;
    ++counts.searches;
    d.forward_nul.clears = d.forward_range.clears = d.reverse.clears = 0;
    dfa_outcome outcome = dfa_outcome::gave_up;
    try {
        outcome = dfa_find_end(d, search, start, match_end);
        if (outcome == dfa_outcome::matched && !search.anchored && match_end != start)
            outcome = dfa_find_start(d, search, start, match_end, match_start);
    } catch (const std::bad_alloc&) {
        outcome = dfa_outcome::gave_up;
    }
    counts.clears += d.forward_nul.clears + d.forward_range.clears + d.reverse.clears;
    if (outcome == dfa_outcome::no_match) {
        result = NO_MATCH;
        return true;
    }
    if (outcome == dfa_outcome::gave_up) {
        ++counts.gave_up;
        clear_dfa_caches(d);
        return false;
    }
    if (record->first_char != 0 && *match_start != record->first_char) return false;
    if (!d.has_groups) {
        record->match_start[0] = match_start;
        record->match_end[0] = match_end;
        result = MATCHED;
        return true;
    }
    // A long match has its groups filled by the lock-step engine, whose
    // memory does not grow with the match; a short one by the backtracker,
    // which is faster there.
    const bool long_match = static_cast<std::size_t>(match_end - match_start) >= LONG_MATCH;
    if (m.engine == engine_choice::lockstep || (long_match && m.engine != engine_choice::automaton)) {
        result = match_by_lockstep(m, record, match_start, match_end);
        return true;
    }
    // The caches count toward the memory limit.  Should the backtracker
    // need the room they take, they go, and it tries again with the whole
    // limit, as it would have had without them.
    const std::size_t limit = m.memory_limit;
    std::size_t cache_bytes = d.forward_nul.bytes() + d.forward_range.bytes() + d.reverse.bytes();
    m.memory_limit = limit - std::min(limit, cache_bytes);
    m.search_start = match_start;
    result = try_at<ranged>(m, record, match_start);
    m.memory_limit = limit;
    if (result == GAVE_UP && m.gave_up == give_up_reason::over_limit && cache_bytes != 0) {
        clear_dfa_caches(d);
        m.gave_up = give_up_reason::none;
        result = try_at<ranged>(m, record, match_start);
    }
    // Past the limit the lock-step engine still answers.
    if (result == GAVE_UP && m.gave_up == give_up_reason::over_limit && m.engine == engine_choice::automatic) {
        clear_slots(record);
        if (match_by_lockstep(m, record, match_start, match_end) == MATCHED) {
            m.gave_up = give_up_reason::none;
            result = MATCHED;
        }
    }
    return true;
}

// Whether [start, end) is one match, with the slots of the first path in
// the backtracker's order that ends at `end`: what the lock-step engine
// finds, in memory that does not grow with the range, so it takes the
// long ranges; one backtracker attempt takes the short ones.
match_result whole_range_match(matcher& m, regexp* record, const char* start, const char* end) {
    const bool long_range = static_cast<std::size_t>(end - start) >= LONG_MATCH;
    const bool by_lockstep = m.engine == engine_choice::lockstep || (long_range && m.engine == engine_choice::automatic);
    if (!m.plain && by_lockstep && prepare_dfa(*m.analysis)) {
        return match_by_lockstep(m, record, start, end);
    }
    return try_at<true>(m, record, start);
}

template <bool ranged>
match_result find_leftmost(matcher& m, regexp* record, const char* start, const char* first_candidate) {
    match_result result;
    if (uses_automaton(m, start, ranged) && search_by_automaton<ranged>(m, record, start, result)) return result;
    return attempt_each_start<ranged>(m, record, start, first_candidate);
}

// The searches' one check of their arguments.  `offset_given` is false
// when regexec_next was handed no offset.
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

// The search of `subject` from `start`: up to its NUL, or in a range up to
// `end` (nullptr: up to the NUL).  `whole`: one attempt, at `start`, for a
// match that ends at `end`.
search_outcome search_from(regexp* record, const char* subject, const char* start, const char* end,
                           bool whole = false) {
    clear_last_failure();
    if (!check_search_arguments(record, subject, true)) return search_outcome::failed;
    if (record->required_text != nullptr && !holds_required_text(record, start, end)) return search_outcome::no_match;

    // The anchored hint allows one attempt, at the subject's first byte;
    // first_char restricts the attempts to where that byte occurs.
    if (record->anchored && start != subject) return search_outcome::no_match;
    const char* first_candidate = start;
    if (!record->anchored && record->first_char != 0) {
        first_candidate = find_byte(start, record->first_char, end);
        if (first_candidate == nullptr) return search_outcome::no_match;
    }

    matcher& m = this_thread_matcher();
    match_result result = NO_MATCH;
    if (!analyze(m, record)) {
        m.gave_up = give_up_reason::out_of_space;
        result = GAVE_UP;
    } else {
        begin_search(m, record, subject, start, end);
        clear_slots(record);
        if (m.memo_setting == memo_mode::always && !m.plain && !start_memoizing(m))
            result = GAVE_UP;
        else if (whole) {
            m.must_end_at = end;
            result = whole_range_match(m, record, start, end);
        } else
            result = end != nullptr ? find_leftmost<true>(m, record, start, first_candidate)
                                    : find_leftmost<false>(m, record, start, first_candidate);
        m.work_for_tests += m.steps;
        release_large_buffers(m);
    }
    if (result == GAVE_UP) {
        if (m.gave_up == give_up_reason::out_of_space)
            report_out_of_space();
        else
            regfail(messages::BACKTRACK_LIMIT_EXCEEDED);
        return search_outcome::failed;
    }
    return result == MATCHED ? search_outcome::matched : search_outcome::no_match;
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
int advance_past_match(const regexp* record, const char* subject, std::size_t* offset, int result) {
    if (result != 1) return result;
    std::size_t end = static_cast<std::size_t>(record->match_end[0] - subject);
    *offset = record->match_start[0] == record->match_end[0] ? end + 1 : end;
    return 1;
}

int extension_result(search_outcome outcome) {
    switch (outcome) {
    case search_outcome::matched: return 1;
    case search_outcome::no_match: return 0;
    default: return REGEXEC_FAILED;
    }
}

}  // namespace
}  // namespace regexp_internal

using namespace regexp_internal;

int regexec(regexp* record, const char* subject) {
    return search_from(record, subject, subject, nullptr) == search_outcome::matched ? 1 : 0;
}

int regexec_at(regexp* record, const char* subject, std::size_t offset) {
    return extension_result(search_from(record, subject, subject == nullptr ? nullptr : subject + offset, nullptr));
}

int regexec_range(regexp* record, const char* subject, std::size_t length, std::size_t offset) {
    if (subject != nullptr && offset > length) {
        clear_last_failure();
        return 0;
    }
    if (subject == nullptr) return extension_result(search_from(record, nullptr, nullptr, nullptr));
    return extension_result(search_from(record, subject, subject + offset, subject + length));
}

// Find-all, one match per call (advance_past_match).  After an empty match
// at the NUL the offset lies one past it; the subject holds no other NUL,
// so the byte just before the offset tells that case apart without
// measuring the subject.
int regexec_next(regexp* record, const char* subject, std::size_t* offset) {
    if (offset == nullptr) return report_missing_offset(record, subject);
    if (subject != nullptr && *offset > 0 && subject[*offset - 1] == '\0') {
        clear_last_failure();
        return 0;
    }
    return advance_past_match(record, subject, offset, regexec_at(record, subject, *offset));
}

int regexec_whole(regexp* record, const char* subject, std::size_t length) {
    if (subject == nullptr) return extension_result(search_from(record, nullptr, nullptr, nullptr));
    return extension_result(search_from(record, subject, subject, subject + length, true));
}

// As regexec_next; past the range's end regexec_range finds nothing.
int regexec_range_next(regexp* record, const char* subject, std::size_t length, std::size_t* offset) {
    if (offset == nullptr) return report_missing_offset(record, subject);
    return advance_past_match(record, subject, offset, regexec_range(record, subject, length, *offset));
}

std::size_t regset_memory_limit(std::size_t bytes) {
    return memory_limit.exchange(bytes != 0 ? bytes : REGEXEC_DEFAULT_MEMORY_LIMIT);
}

// Test switches; see test_switches.h.
void regexp_internal::set_memo_mode(memo_mode mode) { this_thread_matcher().memo_setting = mode; }
void regexp_internal::set_plain_interpreter(bool forced) { this_thread_matcher().plain_forced = forced; }
void regexp_internal::set_filters(bool on) { this_thread_matcher().filters_off = !on; }
void regexp_internal::set_engine(engine_choice engine) { this_thread_matcher().engine = engine; }
void regexp_internal::set_dfa_cache_limit(std::size_t bytes) { this_thread_matcher().dfa_cache_limit = bytes; }
void regexp_internal::set_plain_work_limit(std::uint64_t work) {
    this_thread_matcher().plain_work_limit = work != 0 ? work : UINT64_MAX;
}
std::vector<std::string> regexp_internal::literal_prefixes(const regexp* record) {
    matcher& m = this_thread_matcher();
    std::vector<std::string> out;
    if (!analyze(m, record) || !m.analysis->well_formed) return out;
    for (int i = 0; i < m.analysis->prefix_count; ++i) out.emplace_back(reinterpret_cast<const char*>(m.analysis->prefixes[i]));
    return out;
}

std::vector<int> regexp_internal::byte_classes(const regexp* record) {
    matcher& m = this_thread_matcher();
    std::vector<int> out;
    if (!analyze(m, record) || !m.analysis->well_formed || !prepare_dfa(*m.analysis)) return out;
    for (int b = 0; b < 256; ++b) out.push_back(m.analysis->dfa.class_of[b]);
    return out;
}
automaton_counts regexp_internal::automaton_work() { return this_thread_matcher().automaton_for_tests; }
void regexp_internal::reset_automaton_work() { this_thread_matcher().automaton_for_tests = {}; }

bool regexp_internal::is_well_formed(const regexp* record) {
    matcher& m = this_thread_matcher();
    return analyze(m, record) && m.analysis->well_formed;
}
std::uint64_t regexp_internal::interpreter_work() { return this_thread_matcher().work_for_tests; }
void regexp_internal::reset_interpreter_work() { this_thread_matcher().work_for_tests = 0; }
