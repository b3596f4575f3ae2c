// SPDX-License-Identifier: MIT
// regexec_fuzz.cpp: libFuzzer target for regcomp, then searches of a
// subject cut from the same input (see fuzz_support.h for the layout):
// regexec, regexec_at from an offset the control byte picks, and a find-all
// loop with regexec_next.  Every search must leave its slots inside the
// subject, each with its start not after its end, and agree with the hints;
// the memo of failed branches, used from the first step or only past the
// search's budget, and the vector scans for start bytes, on or off, must
// not change any slot; nor must the engine: the backtracker alone, the
// automaton wherever it can run, the automaton with a cache so small that
// it is cleared all the time, and the automaton with the lock-step engine
// filling the groups give the result and slots of the path the search
// chooses, for regexec, regexec_at and regexec_range, and the automaton's
// paths for find-all too, wherever neither search failed.  Then the same
// bytes, with those of one value the control byte picks made NUL, as a
// range in a heap block of exactly its size, so the sanitizer sees any read
// past it: regexec_range on every path, regexec_range_next, regexec_whole
// by the backtracker and by the lock-step engine, and regsub_all_range.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace rx = regexp_internal;

// Back on the path the search chooses.
void take_default_path() { rx::set_search_policy({}); }

// Whether a path's time is bounded on any input: without the memo (memo
// off, or the plain backtracker of damaged programs) a search may take
// exponential time, which the differential test's short subjects and
// program_fuzz's work cap keep in check, and a fuzzer's inputs do not.
bool bounded_in_time(const rx::engine_path& path) {
    return path.policy.memo != rx::memo_mode::off && !path.policy.plain;
}

// What a search answered: its result, whether it reported a failure, and
// its slots as offsets from the subject's first byte (-1: unset).
struct answer {
    int result = 0;
    bool failed = false;
    std::ptrdiff_t starts[MAX_GROUPS] = {};
    std::ptrdiff_t ends[MAX_GROUPS] = {};
};

answer answer_of(const regexp* record, const char* s, int result) {
    answer a;
    a.result = result;
    a.failed = reglast_failure() != nullptr;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        a.starts[i] = record->match_start[i] != nullptr ? record->match_start[i] - s : -1;
        a.ends[i] = record->match_end[i] != nullptr ? record->match_end[i] - s : -1;
    }
    return a;
}

// Two answers agree unless one of the searches failed: one engine may run
// past the backtracking limit where another does not.  The slots after no
// match are those an earlier search left and are not compared.
void check_same_answer(const answer& a, const answer& b) {
    if (a.failed || b.failed) return;
    FUZZ_CHECK(a.result == b.result);
    if (a.result != 1) return;
    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(a.starts[i] == b.starts[i] && a.ends[i] == b.ends[i]);
}

// Every match of a find-all loop over the subject, or over the range of
// `length` bytes when `ranged`, one answer per call up to and including
// the one that ended the loop.
std::vector<answer> find_all(regexp* record, const char* s, std::size_t length, bool ranged) {
    std::vector<answer> out;
    std::size_t next = 0;
    for (std::size_t calls = 0; calls <= length + 1; ++calls) {
        int result = ranged ? regexec_range_next(record, s, length, &next) : regexec_next(record, s, &next);
        out.push_back(answer_of(record, s, result));
        if (result != 1) break;
    }
    return out;
}

// Two find-all runs agree match by match, up to a call that failed.
void check_same_matches(const std::vector<answer>& a, const std::vector<answer>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        check_same_answer(a[i], b[i]);
        if (a[i].failed || b[i].failed) return;
    }
    FUZZ_CHECK(a.size() == b.size());
}

// Checks the slots after a search of the range [s, s + length).
void check_range_slots(const regexp* record, const char* s, std::size_t length, std::size_t offset, int result) {
    for (int i = 0; i < MAX_GROUPS; ++i) {
        const char* b = record->match_start[i];
        const char* e = record->match_end[i];
        if (b == nullptr && e == nullptr) continue;
        if (result != 1) return;  // slots of an earlier search, left untouched by a hint
        FUZZ_CHECK(b != nullptr && e != nullptr && b >= s && e <= s + length && b <= e);
    }
    if (result == 1) FUZZ_CHECK(record->match_start[0] >= s + offset);
}

void search_ranges(regexp* record, const std::string& subject, unsigned char control, const char* template_text,
                   int nul_terminated_result, const std::ptrdiff_t* starts, const std::ptrdiff_t* ends) {
    const std::size_t length = subject.size();
    const char made_nul = static_cast<char>('a' + (control >> 3) % 26);
    std::unique_ptr<char[]> range(new char[length != 0 ? length : 1]);
    bool has_nul = false;
    for (std::size_t i = 0; i < length; ++i) {
        range[i] = subject[i] == made_nul ? '\0' : subject[i];
        has_nul = has_nul || range[i] == '\0';
    }
    const char* s = range.get();
    int result = regexec_range(record, s, length, 0);
    check_range_slots(record, s, length, 0, result);
    const answer chosen = answer_of(record, s, result);
    std::ptrdiff_t got_starts[MAX_GROUPS], got_ends[MAX_GROUPS];
    for (int i = 0; i < MAX_GROUPS; ++i) {
        got_starts[i] = record->match_start[i] != nullptr ? record->match_start[i] - s : -1;
        got_ends[i] = record->match_end[i] != nullptr ? record->match_end[i] - s : -1;
    }
    // Without a NUL, the range is the NUL-terminated subject's bytes.
    if (!has_nul && result == 1) {
        FUZZ_CHECK(nul_terminated_result == 1);
        for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(got_starts[i] == starts[i] && got_ends[i] == ends[i]);
    }
    if (!has_nul) FUZZ_CHECK((result == 1) == (nul_terminated_result == 1));

    // Every other path gives the same slots.
    auto same_again = [&] {
        FUZZ_CHECK(regexec_range(record, s, length, 0) == result);
        for (int i = 0; i < MAX_GROUPS; ++i) {
            FUZZ_CHECK((record->match_start[i] != nullptr ? record->match_start[i] - s : -1) == got_starts[i]);
            FUZZ_CHECK((record->match_end[i] != nullptr ? record->match_end[i] - s : -1) == got_ends[i]);
        }
    };
    rx::set_search_policy({.filters = false});
    same_again();
    rx::set_search_policy({.memo = rx::memo_mode::always});
    same_again();
    take_default_path();

    // Each engine path: the same answer where neither search failed, and
    // on the automaton's paths the same matches (see the find-all below).
    const std::vector<answer> chosen_matches = find_all(record, s, length, true);
    for (const rx::engine_path& path : rx::ENGINE_PATHS) {
        if (!bounded_in_time(path)) continue;
        rx::set_search_policy(path.policy);
        int again = regexec_range(record, s, length, 0);
        check_range_slots(record, s, length, 0, again);
        check_same_answer(answer_of(record, s, again), chosen);
        if (path.policy.engine == rx::engine_choice::automaton || path.policy.engine == rx::engine_choice::lockstep ||
            path.policy.engine == rx::engine_choice::literals || path.policy.engine == rx::engine_choice::onepass)
            check_same_matches(find_all(record, s, length, true), chosen_matches);
    }
    // Back on the chosen path, after the others filled its caches.
    take_default_path();
    check_same_answer(answer_of(record, s, regexec_range(record, s, length, 0)), chosen);

    std::size_t next = 0;
    for (std::size_t calls = 0; calls <= length + 1; ++calls) {
        std::size_t before = next;
        if (regexec_range_next(record, s, length, &next) != 1) {
            FUZZ_CHECK(next == before);
            break;
        }
        check_range_slots(record, s, length, before, 1);
        FUZZ_CHECK(next > before && next <= length + 1);
    }

    const int whole = regexec_whole(record, s, length);
    if (whole == 1) FUZZ_CHECK(record->match_start[0] == s && record->match_end[0] == s + length);
    // The whole-range match by the backtracker's one attempt and by the
    // lock-step engine: the same answer and slots.
    const answer whole_answer = answer_of(record, s, whole);
    for (rx::engine_choice engine : {rx::engine_choice::backtracker, rx::engine_choice::lockstep}) {
        rx::set_search_policy({.engine = engine});
        int again = regexec_whole(record, s, length);
        check_same_answer(answer_of(record, s, again), whole_answer);
    }
    take_default_path();

    char out[256];
    std::size_t written = regsub_all_range(record, s, length, template_text, out, sizeof out);
    if (written != REGSUB_FAILED) FUZZ_CHECK(out[written < sizeof out ? written : sizeof out - 1] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz_support::fields input = fuzz_support::split(data, size);
    regexp* record = regcomp(input.pattern.c_str());
    fuzz_support::check_compiled(record);
    if (record == nullptr) return 0;

    const std::string& subject = input.subject;
    // Bounds the memory of a search, so a pathological one fails with its
    // message instead of exhausting the fuzzer's memory limit.
    regset_memory_limit(std::size_t{64} << 20);
    if (input.control & 1) rx::set_search_policy({.memo = rx::memo_mode::always});

    int result = regexec(record, subject.c_str());
    fuzz_support::check_searched(record, subject, 0, result, true);
    const answer chosen = answer_of(record, subject.c_str(), result);
    const char* starts[MAX_GROUPS];
    const char* ends[MAX_GROUPS];
    for (int i = 0; i < MAX_GROUPS; ++i) {
        starts[i] = record->match_start[i];
        ends[i] = record->match_end[i];
    }

    // The same search again, in the other memo mode, gives the same match:
    // remembering failures only spares work.
    rx::set_search_policy({.memo = (input.control & 1) ? rx::memo_mode::budgeted : rx::memo_mode::always});
    FUZZ_CHECK(regexec(record, subject.c_str()) == result);
    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(record->match_start[i] == starts[i] && record->match_end[i] == ends[i]);

    // Without the vector scans for start bytes: the same match again.
    rx::set_search_policy({.filters = false});
    FUZZ_CHECK(regexec(record, subject.c_str()) == result);
    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(record->match_start[i] == starts[i] && record->match_end[i] == ends[i]);
    take_default_path();

    // Each engine path: the same answer where neither search failed.
    for (const rx::engine_path& path : rx::ENGINE_PATHS) {
        if (!bounded_in_time(path)) continue;
        rx::set_search_policy(path.policy);
        int again = regexec(record, subject.c_str());
        fuzz_support::check_searched(record, subject, 0, again, false);
        check_same_answer(answer_of(record, subject.c_str(), again), chosen);
    }
    // Back on the chosen path, after the others filled its caches.
    take_default_path();
    check_same_answer(answer_of(record, subject.c_str(), regexec(record, subject.c_str())), chosen);

    std::ptrdiff_t start_offsets[MAX_GROUPS], end_offsets[MAX_GROUPS];
    for (int i = 0; i < MAX_GROUPS; ++i) {
        start_offsets[i] = starts[i] != nullptr ? starts[i] - subject.c_str() : -1;
        end_offsets[i] = ends[i] != nullptr ? ends[i] - subject.c_str() : -1;
    }
    search_ranges(record, subject, input.control, input.source.c_str(), result, start_offsets, end_offsets);

    std::size_t offset = subject.empty() ? 0 : (input.control >> 1) % (subject.size() + 1);
    result = regexec_at(record, subject.c_str(), offset);
    fuzz_support::check_searched(record, subject, offset, result, false);
    const answer chosen_at = answer_of(record, subject.c_str(), result);
    for (const rx::engine_path& path : rx::ENGINE_PATHS) {
        if (!bounded_in_time(path)) continue;
        rx::set_search_policy(path.policy);
        int again = regexec_at(record, subject.c_str(), offset);
        fuzz_support::check_searched(record, subject, offset, again, false);
        check_same_answer(answer_of(record, subject.c_str(), again), chosen_at);
    }
    take_default_path();

    // Find-all: offsets only move forwards, one byte past an empty match.
    std::size_t next = 0;
    for (std::size_t calls = 0; calls <= subject.size() + 1; ++calls) {
        std::size_t before = next;
        if (regexec_next(record, subject.c_str(), &next) != 1) {
            FUZZ_CHECK(next == before);
            break;
        }
        fuzz_support::check_searched(record, subject, before, 1, false);
        FUZZ_CHECK(next > before);
        FUZZ_CHECK(next <= subject.size() + 1);
    }
    // Each automaton path, and the literal automaton's, finds the same matches.  The backtracker alone is
    // compared on single searches only: its find-all over a subject where
    // the automaton does most of the work would take most of the time.
    const std::vector<answer> chosen_matches = find_all(record, subject.c_str(), subject.size(), false);
    for (const rx::engine_path& path : rx::ENGINE_PATHS) {
        if (path.policy.engine != rx::engine_choice::automaton && path.policy.engine != rx::engine_choice::lockstep &&
            path.policy.engine != rx::engine_choice::literals && path.policy.engine != rx::engine_choice::onepass)
            continue;
        rx::set_search_policy(path.policy);
        check_same_matches(find_all(record, subject.c_str(), subject.size(), false), chosen_matches);
    }
    take_default_path();
    std::free(record);
    return 0;
}
