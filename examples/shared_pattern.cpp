// SPDX-License-Identifier: MIT
// shared_pattern: one pattern, compiled once, searched by several threads at
// once.  Each thread takes every n-th line of the file and counts the lines
// that match and the matches of group 1 by their text; the counts are then
// summed and printed, the same whatever the number of threads.
//
//   shared_pattern <pattern> <file> [threads]
//
// rx::pattern's searches take it as const and write nothing into it, so the
// threads share it with no lock; each match they find is their own.  Tested
// by examples/CMakeLists.txt, with 1 and with 8 threads giving one output.
#include <regexp/regexp.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct counts {
    long lines = 0;                     // lines with a match
    std::map<std::string, long> group;  // group 1's text in each first match, and how often
    std::string error;                  // a search that failed, if one did
};

// The lines of `text`, without their newlines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

void count_lines(const rx::pattern& p, const std::vector<std::string_view>& lines, std::size_t first,
                 std::size_t step, counts& out) {
    for (std::size_t i = first; i < lines.size(); i += step) {
        rx::search_result found = rx::search(p, lines[i]);
        if (found.failed()) {
            out.error = found.error();
            return;
        }
        if (!found) continue;
        ++out.lines;
        ++out.group[std::string((*found)[1].value_or("(none)"))];
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: shared_pattern <pattern> <file> [threads]\n");
        return 2;
    }
    rx::compiled compiled = rx::compile(argv[1]);
    if (!compiled) {
        std::fprintf(stderr, "shared_pattern: %s at offset %ld\n", compiled.error.c_str(), compiled.offset);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "shared_pattern: cannot read %s\n", argv[2]);
        return 2;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    const std::vector<std::string_view> lines = lines_of(text);
    const std::size_t threads = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 4;

    const rx::pattern& shared = compiled.value;
    std::vector<counts> each(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back(count_lines, std::cref(shared), std::cref(lines), t, threads, std::ref(each[t]));
    for (std::thread& worker : workers) worker.join();

    counts total;
    for (const counts& c : each) {
        if (!c.error.empty()) {
            std::fprintf(stderr, "shared_pattern: %s\n", c.error.c_str());
            return 1;
        }
        total.lines += c.lines;
        for (const auto& [group, n] : c.group) total.group[group] += n;
    }
    std::printf("%ld of %zu lines match\n", total.lines, lines.size());
    for (const auto& [group, n] : total.group) std::printf("%6ld  %s\n", n, group.c_str());
    return 0;
}
