// SPDX-License-Identifier: MIT
// regsub_fuzz.cpp: libFuzzer target for the substitution: regcomp, one
// search of the subject, then the template (all cut from one input, see
// fuzz_support.h) expanded by regsub into a destination of exactly the
// size regsub_bounded asks for, by regsub_bounded into a smaller one, and by
// regsub_all.  Then the subject is damaged inside the match and the
// expansion must fail cleanly.  AddressSanitizer catches a write past any
// of these buffers.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

std::unique_ptr<char[]> buffer(std::size_t size) { return std::unique_ptr<char[]>(new char[size]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz_support::fields input = fuzz_support::split(data, size);
    regexp* record = regcomp(input.pattern.c_str());
    fuzz_support::check_compiled(record);
    if (record == nullptr) return 0;
    regset_memory_limit(std::size_t{64} << 20);

    std::string subject = input.subject;
    const char* source = input.source.c_str();
    int result = regexec(record, subject.c_str());
    fuzz_support::check_searched(record, subject, 0, result, true);

    // Sizing, then the unbounded form into exactly that room.
    std::size_t needed = regsub_bounded(record, source, nullptr, 0);
    FUZZ_CHECK(reglast_failure() == nullptr);
    FUZZ_CHECK(needed <= input.source.size() * (subject.size() + 1));
    auto full = buffer(needed + 1);
    regsub(record, source, full.get());
    FUZZ_CHECK(reglast_failure() == nullptr);
    FUZZ_CHECK(std::strlen(full.get()) == needed);

    // The bounded form into a smaller room: the same text, cut and terminated.
    std::size_t capacity = input.control % (needed + 2);
    auto cut = buffer(capacity == 0 ? 1 : capacity);
    FUZZ_CHECK(regsub_bounded(record, source, capacity == 0 ? nullptr : cut.get(), capacity) == needed);
    if (capacity != 0) {
        std::size_t kept = needed < capacity ? needed : capacity - 1;
        FUZZ_CHECK(std::strlen(cut.get()) == kept && std::memcmp(cut.get(), full.get(), kept) == 0);
    }

    // Replace-all, sized first.
    std::size_t all = regsub_all(record, subject.c_str(), source, nullptr, 0);
    FUZZ_CHECK((all == REGSUB_FAILED) == (reglast_failure() != nullptr));
    if (all != REGSUB_FAILED) {
        auto replaced = buffer(all + 1);
        FUZZ_CHECK(regsub_all(record, subject.c_str(), source, replaced.get(), all + 1) == all);
        FUZZ_CHECK(std::strlen(replaced.get()) == all);
    }

    // A NUL written into the matched text after the search: an expansion
    // that copies it fails with its message and stays inside its room.
    if (regexec(record, subject.c_str()) == 1 && record->match_end[0] > record->match_start[0]) {
        std::size_t at = static_cast<std::size_t>(record->match_start[0] - subject.c_str());
        subject[at] = '\0';
        auto damaged = buffer(needed + 1);
        std::size_t written = regsub_bounded(record, source, damaged.get(), needed + 1);
        const char* message = reglast_failure();
        if (message != nullptr) {
            FUZZ_CHECK(std::strcmp(message, "damaged match string") == 0 && written == REGSUB_FAILED);
        } else {
            FUZZ_CHECK(written <= needed);
        }
        FUZZ_CHECK(std::memchr(damaged.get(), '\0', needed + 1) != nullptr);
    }

    std::free(record);
    return 0;
}
