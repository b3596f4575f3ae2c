// SPDX-License-Identifier: MIT
// line_classes: which of several patterns each line of a file matches, all
// of them found in one pass over the line by a pattern set.  Prints each
// line that some pattern matches as its number, the indices of the
// patterns (counted from 0 in the order given) and the line itself.
//
//   line_classes <file> <pattern>...
//
// A refused pattern is named by its index.  Exits with 0 when some line
// matched, 1 when none did, 2 on a refused pattern or an unreadable file.
// Tested by examples/CMakeLists.txt.
#include <regexp/regexp.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: line_classes <file> <pattern>...\n");
        return 2;
    }
    rx::compiled_set set = rx::compile_set(std::vector<std::string>(argv + 2, argv + argc));
    if (!set) {
        std::fprintf(stderr, "line_classes: pattern %ld: %s\n", set.index, set.error.c_str());
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "line_classes: cannot read %s\n", argv[1]);
        return 2;
    }
    bool any = false;
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        rx::set_matches found = rx::matches(set.value, line);
        if (found.failed()) {
            std::fprintf(stderr, "line_classes: line %ld: %s\n", number, found.error.c_str());
            return 2;
        }
        if (found.empty()) continue;
        any = true;
        std::printf("%ld:", number);
        for (std::size_t i : found.indices) std::printf(" %zu", i);
        std::printf(": %s\n", line.c_str());
    }
    return any ? 0 : 1;
}
