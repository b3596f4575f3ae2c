// SPDX-License-Identifier: MIT
// rxdemo.cpp: the console tool around the library.
//
//     rxdemo <pattern> <string to search> [<output> [<count>]]
//
// Compiles the pattern once, searches the subject `count` times (at least
// once), and prints what the last search returned, the matched text and its
// offset, one line per set group, and the expansion of the output template.
// Every library failure reaches the hook installed here, which prints one
// line "regexp: <message>" on standard error and ends the process with
// status 1.  Texts of any length are printed whole: the work buffer grows to
// fit.  Tested by tests/rxdemo_test.cpp, which runs the built binary.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "regexp.h"

namespace {

// Writes the error line and ends the process; the normal exit flushes what
// standard output already holds.  The message is written as it stands (it
// is never used as a format), followed by the detail, which every caller
// leaves empty.
[[noreturn]] void die(const char* message, const char* detail) {
    std::fputs("regexp: ", stderr);
    std::fputs(message, stderr);
    std::fputs(detail, stderr);
    std::fputs("\n", stderr);
    std::exit(1);
}

void die_on_failure(const char* message) { die(message, ""); }

// The tool's state, set once per run.
std::vector<char> work_buffer(512);  // the match, each group, then the expansion, each printed
                                     // right after it is written; grown when a text needs more
regexp* compiled;                    // the pattern's record, kept until the process ends

// Copies the text of slot i into work_buffer as a string.
const char* slot_text(const regexp* prog, int i) {
    const std::size_t length = static_cast<std::size_t>(prog->match_end[i] - prog->match_start[i]);
    if (work_buffer.size() < length + 1) work_buffer.resize(length + 1);
    std::memcpy(work_buffer.data(), prog->match_start[i], length);
    work_buffer[length] = '\0';
    return work_buffer.data();
}

bool slot_is_set(const regexp* prog, int i) { return prog->match_start[i] != nullptr && prog->match_end[i] != nullptr; }

// Reads the count as atoi does (blanks, a sign, digits; no digits reads as
// 0), but with values beyond the range of int held at its ends.
long repeat_count(const char* text) {
    long n = std::strtol(text, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("rxdemo <pattern> <string to search> <output>\n");
        return 0;
    }
    regset_hook(die_on_failure);

    regexp* const prog = compiled = regcomp(argv[1]);
    if (prog == nullptr) die("regcomp failure", "");

    const char* subject = argv[2];
    if (argc > 4) {
        for (long n = repeat_count(argv[4]); n > 1; --n) regexec(prog, subject);
    }
    const int result = regexec(prog, subject);

    std::printf("regexec returned %d", result);
    if (slot_is_set(prog, 0)) {
        const char* text = slot_text(prog, 0);
        std::printf(": \"%s\" found at offset %td", text, prog->match_start[0] - subject);
    }
    std::printf("\n");
    for (int i = 1; i < MAX_GROUPS; ++i) {
        if (slot_is_set(prog, i)) {
            const char* text = slot_text(prog, i);
            std::printf("\\%d  = \"%s\"\n", i, text);
        }
    }

    if (argc > 3) {
        const std::size_t needed = regsub_bounded(prog, argv[3], work_buffer.data(), work_buffer.size());
        if (needed != REGSUB_FAILED && needed >= work_buffer.size()) {
            work_buffer.resize(needed + 1);
            regsub_bounded(prog, argv[3], work_buffer.data(), work_buffer.size());
        }
        std::printf("output: \"%s\"\n", work_buffer.data());
    }
    return 0;
}
