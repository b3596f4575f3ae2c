// SPDX-License-Identifier: MIT
// fuzz_support.h: what the fuzz targets share: cutting one input into a
// pattern, a subject and a template, and the invariants that must hold for
// any input, checked after every compile and every search.  A broken
// invariant prints what broke and aborts, which libFuzzer reports as a
// crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "program.h"
#include "test_switches.h"
#include "regexp.h"

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace fuzz_support {

// An input is up to four NUL-separated fields: pattern, subject, template,
// and a control field whose first byte picks options.  An input without a
// NUL searches the pattern in its own text.
struct fields {
    std::string pattern;
    std::string subject;
    std::string source;  // the substitution template
    unsigned char control = 0;
};

inline fields split(const unsigned char* data, std::size_t size) {
    fields f;
    std::string* parts[] = {&f.pattern, &f.subject, &f.source};
    std::size_t field = 0, i = 0;
    for (; i < size && field < 3; ++i) {
        if (data[i] == 0) {
            ++field;
            continue;
        }
        *parts[field] += static_cast<char>(data[i]);
    }
    if (i < size) f.control = data[i];
    if (field == 0) f.subject = f.pattern;
    return f;
}

// Checks a finished regcomp of `pattern`: the record and the compile report.
inline void check_compiled(const regexp* record) {
    regexp_internal::compile_report report = regexp_internal::last_compile_report();
    if (record == nullptr) {
        FUZZ_CHECK(reglast_failure() != nullptr);
        // Every refusal comes before anything is emitted.
        FUZZ_CHECK(report.emitted_bytes == -1);
        return;
    }
    FUZZ_CHECK(reglast_failure() == nullptr);
    FUZZ_CHECK(report.sized_bytes == report.emitted_bytes);
    FUZZ_CHECK(report.sized_bytes >= 10 && report.sized_bytes < regexp_internal::PROGRAM_SIZE_LIMIT);
    const unsigned char* program = record->program;
    const int size = report.sized_bytes;
    FUZZ_CHECK(program[0] == regexp_internal::PROGRAM_MAGIC);
    FUZZ_CHECK(program[1] == regexp_internal::OP_ALT);
    // The top-level OP_END, with no successor, is the last node.
    FUZZ_CHECK(program[size - 3] == regexp_internal::OP_END && program[size - 2] == 0 && program[size - 1] == 0);

    // The nodes lie end to end from byte 1 to the end, and every successor
    // is one of them.
    bool node_starts[regexp_internal::PROGRAM_SIZE_LIMIT] = {};
    int at = 1;
    while (at < size) {
        node_starts[at] = true;
        unsigned char op = program[at];
        int length = regexp_internal::NODE_HEADER_SIZE;
        if (op == regexp_internal::OP_LITERAL || op == regexp_internal::OP_IN_SET || op == regexp_internal::OP_NOT_IN_SET) {
            const unsigned char* operand = program + at + length;
            FUZZ_CHECK(operand[0] != 0);
            length += static_cast<int>(std::strlen(reinterpret_cast<const char*>(operand))) + 1;
        }
        at += length;
    }
    FUZZ_CHECK(at == size);
    for (int node = 1; node < size; ++node) {
        if (!node_starts[node]) continue;
        const unsigned char* next = regexp_internal::next_node(program + node);
        if (next == nullptr) continue;
        FUZZ_CHECK(next > program && next < program + size && node_starts[next - program]);
    }

    for (int i = 0; i < MAX_GROUPS; ++i) FUZZ_CHECK(record->match_start[i] == nullptr && record->match_end[i] == nullptr);
    if (record->required_text != nullptr) {
        auto text = reinterpret_cast<const unsigned char*>(record->required_text);
        FUZZ_CHECK(text > program && text < program + size);
        FUZZ_CHECK(std::strlen(record->required_text) == static_cast<std::size_t>(record->required_len));
    } else {
        FUZZ_CHECK(record->required_len == 0);
    }
}

// Checks the slots after a search of `subject` from `offset` that returned
// `result`.  `fresh`: the record's slots were all null before the search.
inline void check_searched(const regexp* record, const std::string& subject, std::size_t offset, int result,
                           bool fresh) {
    const char* s = subject.c_str();
    const char* end = s + std::strlen(s);
    bool any_set = false;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        const char* b = record->match_start[i];
        const char* e = record->match_end[i];
        if (b == nullptr && e == nullptr) continue;
        if (result != 1 && !fresh) return;  // slots of an earlier search, left untouched
        FUZZ_CHECK(b != nullptr && e != nullptr);
        FUZZ_CHECK(b >= s && e <= end && b <= e);
        any_set = true;
    }
    if (result != 1) {
        FUZZ_CHECK(!any_set);
        return;
    }
    FUZZ_CHECK(reglast_failure() == nullptr);
    const char* match = record->match_start[0];
    FUZZ_CHECK(match != nullptr && match >= s + offset);
    if (record->anchored) FUZZ_CHECK(match == s);
    if (record->first_char != 0) FUZZ_CHECK(*match == record->first_char);
    if (record->required_text != nullptr)
        FUZZ_CHECK(std::strstr(match, record->required_text) != nullptr &&
                   std::strstr(match, record->required_text) + record->required_len <= record->match_end[0]);
}

}  // namespace fuzz_support
