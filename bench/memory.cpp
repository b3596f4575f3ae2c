// SPDX-License-Identifier: MIT
// memory.cpp: regexp_bench_memory, the peak memory of one search.
//
//   regexp_bench_memory ENGINE PATTERN MIB
//
// builds MIB MiB of random a/b text (haystack.h), compiles PATTERN with the
// engine named ENGINE (one of the benchmark's, engines.h), searches the
// text once from its start, and prints the outcome, the search's time and
// how far the process's peak resident set grew past what it was with the
// text and the compiled pattern in memory.  One search per process, so
// that no other search's peak hides this one's.  Run by hand, beside the
// timings of regexp_bench; it has no tests of its own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engines.h"
#include "haystack.h"

namespace {

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ENGINE PATTERN MIB\n", argv[0]);
        return 2;
    }
    const bench::engine_entry* chosen = nullptr;
    for (const bench::engine_entry& entry : bench::available_engines())
        if (entry.name == argv[1]) chosen = &entry;
    if (chosen == nullptr) {
        std::fprintf(stderr, "no engine %s in this build\n", argv[1]);
        return 2;
    }
    const std::size_t mib = std::strtoul(argv[3], nullptr, 10);
    const std::string text = bench::random_ab(mib << 20);
    std::unique_ptr<bench::engine> e = chosen->make();
    std::string error = e->compile(argv[2]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s refused the pattern: %s\n", argv[1], error.c_str());
        return 1;
    }
    const double before = peak_mib();
    bench::span spans[10];
    const auto start = std::chrono::steady_clock::now();
    bench::outcome found = e->search(text.c_str(), text.size(), 0, 0, spans, error);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double grown = peak_mib() - before;
    const char* what = found == bench::outcome::matched ? "match" : found == bench::outcome::no_match ? "no match" : "failed";
    std::printf("%s %zu MiB: %s%s%s in %.2f ms, peak resident set %.1f MiB past its %.1f MiB before the search\n", argv[1], mib,
                what, error.empty() ? "" : ": ", error.c_str(), ms, grown, before);
    return 0;
}
