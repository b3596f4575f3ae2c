// regexec_fuzz.cpp: libFuzzer target for regcomp, then searches of a
// subject cut from the same input (see fuzz_support.h for the layout):
// regexec, regexec_at from an offset the control byte picks, and a find-all
// loop with regexec_next.  Every search must leave its slots inside the
// subject, each with its start not after its end, and agree with the hints;
// the memo of failed branches, used from the first step or only past the
// search's budget, and the vector scans for start bytes, on or off, must
// not change any slot.  Then the same bytes, with those of one value the
// control byte picks made NUL, as a range in a heap block of exactly its
// size, so the sanitizer sees any read past it: regexec_range on every
// path, regexec_range_next, regexec_whole and regsub_all_range.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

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
    regexp_internal::set_filters(false);
    same_again();
    regexp_internal::set_filters(true);
    regexp_internal::set_memo_mode(regexp_internal::memo_mode::always);
    same_again();
    regexp_internal::set_memo_mode(regexp_internal::memo_mode::budgeted);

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

    if (regexec_whole(record, s, length) == 1) FUZZ_CHECK(record->match_start[0] == s && record->match_end[0] == s + length);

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
    if (input.control & 1) regexp_internal::set_memo_mode(regexp_internal::memo_mode::always);

    int result = regexec(record, subject.c_str());
    fuzz_support::check_searched(record, subject, 0, result, true);
    const char* starts[MAX_GROUPS];
    const char* ends[MAX_GROUPS];
    for (int i = 0; i < MAX_GROUPS; ++i) {
        starts[i] = record->match_start[i];
        ends[i] = record->match_end[i];
    }

    // The same search again, in the other memo mode, gives the same match:
    // remembering failures only spares work.
    regexp_internal::set_memo_mode((input.control & 1) ? regexp_internal::memo_mode::budgeted
                                                       : regexp_internal::memo_mode::always);
    FUZZ_CHECK(regexec(record, subject.c_str()) == result);
    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(record->match_start[i] == starts[i] && record->match_end[i] == ends[i]);

    // Without the vector scans for start bytes: the same match again.
    regexp_internal::set_filters(false);
    FUZZ_CHECK(regexec(record, subject.c_str()) == result);
    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(record->match_start[i] == starts[i] && record->match_end[i] == ends[i]);
    regexp_internal::set_filters(true);

    std::ptrdiff_t start_offsets[MAX_GROUPS], end_offsets[MAX_GROUPS];
    for (int i = 0; i < MAX_GROUPS; ++i) {
        start_offsets[i] = starts[i] != nullptr ? starts[i] - subject.c_str() : -1;
        end_offsets[i] = ends[i] != nullptr ? ends[i] - subject.c_str() : -1;
    }
    search_ranges(record, subject, input.control, input.source.c_str(), result, start_offsets, end_offsets);

    std::size_t offset = subject.empty() ? 0 : (input.control >> 1) % (subject.size() + 1);
    result = regexec_at(record, subject.c_str(), offset);
    fuzz_support::check_searched(record, subject, offset, result, false);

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

    regexp_internal::set_memo_mode(regexp_internal::memo_mode::budgeted);
    std::free(record);
    return 0;
}
