// SPDX-License-Identifier: MIT
// replace.cpp: writes a file to standard output with every match of a
// pattern replaced by the expansion of a template.
//
//     replace <pattern> <template> <file>
//
// The template is that of regsub: "&" is the whole match, "\1" to "\9" the
// groups, "\&" and "\\" an ampersand and a backslash.  The file is read
// whole and searched as one range of bytes, so "^" and "$" match at the
// start and the end of the file, not of each line, and NUL bytes are
// ordinary bytes, copied as they are.  regsub_all_range runs twice: a first
// call with no room measures the result, a second writes it.  Exits with 0,
// or with 1 after an error (a pattern that does not compile, a file that
// cannot be read, a failed search), which it reports in one line on standard
// error.  Tested by examples/CMakeLists.txt (tests example_replace_*), which
// compares the output with expected files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <regexp/regexp.hpp>

namespace {

int report_failure() {
    std::fprintf(stderr, "replace: %s\n", reglast_failure());
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: replace <pattern> <template> <file>\n", stderr);
        return EXIT_FAILURE;
    }
    rx::compiled pattern = rx::compile(argv[1]);
    if (!pattern) {
        std::fprintf(stderr, "replace: %s\n", pattern.error.c_str());
        return EXIT_FAILURE;
    }
    const char* template_text = argv[2];

    std::ifstream file(argv[3], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "replace: cannot read %s\n", argv[3]);
        return EXIT_FAILURE;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    // The first call only measures: with no room it writes nothing.
    regexp* record = pattern.value.get();
    const std::size_t needed = regsub_all_range(record, text.data(), text.size(), template_text, nullptr, 0);
    if (needed == REGSUB_FAILED) return report_failure();
    std::vector<char> result(needed + 1);  // with room for the final NUL
    if (regsub_all_range(record, text.data(), text.size(), template_text, result.data(), result.size()) == REGSUB_FAILED)
        return report_failure();
    std::fwrite(result.data(), 1, needed, stdout);
    return EXIT_SUCCESS;
}
