// regexec_fuzz.cpp: libFuzzer target for regcomp, then searches of a
// subject cut from the same input (see fuzz_support.h for the layout):
// regexec, regexec_at from an offset the control byte picks, and a find-all
// loop with regexec_next.  Every search must leave its slots inside the
// subject, each with its start not after its end, and agree with the hints;
// the memo of failed branches, used from the first step or only past the
// search's budget, and the vector scans for start bytes, on or off, must
// not change any slot.
#include <cstdlib>

#include "fuzz_support.h"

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
