// SPDX-License-Identifier: MIT
// program_fuzz.cpp: libFuzzer target for searches with arbitrary program
// bytes, as a damaged or hand-made record would hold them.
//
// Input: a control byte, a subject length byte, that many subject bytes
// (cut short by the input's end), then the program bytes.  The program is
// given its terminating OP_END (three zero bytes), which is what bounds
// every read of a program whose size the record does not store, and byte 0
// is made PROGRAM_MAGIC unless the control byte says otherwise.
//
// The record is allocated with exactly the size of its program, so the
// sanitizer sees any read past it: the check of the program reads inside
// it, and a well-formed program is searched there.  Any other program may
// hold a link past its block, which no search can tell from a link inside
// it; it is searched in a copy followed by as many zero bytes as a 16-bit
// link reaches, which reads as OP_END nodes.  Every search must end and
// leave its slots inside the subject; a well-formed program must give the
// same result, slots and messages in every memo mode and by the plain
// interpreter.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::string>& messages() {
    static std::vector<std::string> recorded;
    return recorded;
}

void record_message(const char* message) { messages().push_back(message); }

struct search_outcome {
    int result;
    const char* start[MAX_GROUPS];
    const char* end[MAX_GROUPS];
    std::vector<std::string> messages;

    bool operator==(const search_outcome& o) const {
        return result == o.result && std::memcmp(start, o.start, sizeof start) == 0 &&
               std::memcmp(end, o.end, sizeof end) == 0 && messages == o.messages;
    }
};

search_outcome search(regexp* record, const char* subject, std::size_t length) {
    messages().clear();
    search_outcome o;
    o.result = regexec(record, subject);
    // A hand-made program need not pair its group boundaries, so a group
    // may be half set or end before it starts; but every position set lies
    // in the subject, and the whole match is a span of it.
    auto inside = [&](const char* p) { return p == nullptr || (p >= subject && p <= subject + length); };
    for (int i = 0; i < MAX_GROUPS; ++i) {
        o.start[i] = record->match_start[i];
        o.end[i] = record->match_end[i];
        if (o.result == 1) FUZZ_CHECK(inside(o.start[i]) && inside(o.end[i]));
    }
    if (o.result == 1) FUZZ_CHECK(o.start[0] != nullptr && o.end[0] != nullptr && o.start[0] <= o.end[0]);
    o.messages = messages();
    return o;
}

regexp* new_record(const std::vector<unsigned char>& program, std::size_t size) {
    auto* record = static_cast<regexp*>(std::calloc(1, offsetof(regexp, program) + size));
    std::memcpy(record->program, program.data(), program.size());
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 2) return 0;
    unsigned char control = data[0];
    std::size_t taken = std::min<std::size_t>(data[1] % 17, size - 2);
    // The subject in a block of its own, NUL included, so reads past it show.
    char* subject = static_cast<char*>(std::malloc(taken + 1));
    std::memcpy(subject, data + 2, taken);
    subject[taken] = '\0';
    std::size_t subject_length = std::strlen(subject);
    std::vector<unsigned char> program(data + 2 + taken, data + size);
    if (program.empty() || !(control & 4)) program.insert(program.begin(), regexp_internal::PROGRAM_MAGIC);
    program.insert(program.end(), {0, 0, 0});

    regset_hook(record_message);
    regset_memory_limit(std::size_t{1} << 20);
    namespace rx = regexp_internal;
    const std::uint64_t work = 1 << 20;

    regexp* exact = new_record(program, program.size());
    bool well_formed = regexp_internal::is_well_formed(exact);
    if (well_formed) {
        rx::set_search_policy({.plain_work_limit = work});
        search_outcome budgeted = search(exact, subject, subject_length);
        rx::set_search_policy({.memo = rx::memo_mode::always, .plain_work_limit = work});
        search_outcome always = search(exact, subject, subject_length);
        rx::set_search_policy({.plain = true, .plain_work_limit = work});
        search_outcome plain = search(exact, subject, subject_length);
        // A well-formed program meets no fault; only a limit can stop it,
        // or the magic byte refuse it.
        if (program[0] != regexp_internal::PROGRAM_MAGIC)
            FUZZ_CHECK(budgeted.result == 0 && budgeted.messages == std::vector<std::string>{"corrupted program"});
        else
            FUZZ_CHECK(budgeted.messages.empty() ||
                       budgeted.messages == std::vector<std::string>{"backtrack limit exceeded"});
        FUZZ_CHECK(always == budgeted);
        if (plain.messages.empty() && budgeted.messages.empty()) FUZZ_CHECK(plain == budgeted);
    } else {
        regexp* padded = new_record(program, program.size() + (std::size_t{1} << 16));
        rx::set_search_policy(
            {.memo = (control & 1) ? rx::memo_mode::always : rx::memo_mode::budgeted, .plain_work_limit = work});
        search_outcome first = search(padded, subject, subject_length);
        rx::set_search_policy({.plain_work_limit = work});
        FUZZ_CHECK(search(padded, subject, subject_length) == first);
        std::free(padded);
    }

    std::free(exact);
    std::free(subject);
    rx::set_search_policy({});
    regset_hook(nullptr);
    return 0;
}
