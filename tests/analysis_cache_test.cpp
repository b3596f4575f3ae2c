// SPDX-License-Identifier: MIT
// Tests of what a thread keeps of the programs it searched (analysis.h):
// many more patterns than it keeps, searched in turn and in a scrambled
// order, records freed and others compiled in their place (often at the
// same address), each search answered as its own program alone decides.
// A wrong entry found for a record, or one lost from the table when
// another is taken out, shows as a wrong match or, in the sanitizer
// build, as a use after free.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "regexp.h"
#include "test_support.h"
#include "test_switches.h"

namespace {

// Pattern i matches "k<i>" followed by a letter; its subject begins with
// the match of pattern i + 1, which only a search that took another
// program's analysis would report.
std::string pattern_of(std::size_t i) { return "k" + std::to_string(i) + "[a-z]"; }
std::string subject_of(std::size_t i) { return "k" + std::to_string(i + 1) + "q k" + std::to_string(i) + "q"; }

// Searches the patterns in turn, then replaces one in four of them in a
// scrambled order, searching each replaced one and a few often searched
// ones; the analyses made besides the replaced patterns' count the
// programs the thread failed to keep.
// Every pattern is new to the thread: no program is searched twice under
// two records.
std::uint64_t search_in_turn_and_replace(std::size_t n, int rounds) {
    static std::size_t first_unused = 0;
    const std::uint64_t made_before = regexp_internal::analyses_made();
    std::uint64_t replaced = 0;
    std::vector<RecordPtr> records(n);
    std::vector<std::size_t> pattern(n);
    for (std::size_t i = 0; i < n; ++i) {
        pattern[i] = first_unused++;
        records[i] = compile(pattern_of(pattern[i]));
    }
    auto check = [&](std::size_t slot) {
        const std::string subject = subject_of(pattern[slot]);
        regslots m;
        ASSERT_EQ(regexec_r(records[slot].get(), subject.c_str(), 0, &m, 1), 1) << pattern[slot];
        EXPECT_EQ(m.start[0] - subject.c_str(), static_cast<std::ptrdiff_t>(subject.find(' ') + 1)) << pattern[slot];
    };
    std::uint64_t state = 12345;
    auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < n; ++i) check(i);
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t slot = next(n);
            if (next(4) == 0) {
                ++replaced;
                // Freed, and another pattern compiled, likely where it was.
                records[slot].reset();
                pattern[slot] = first_unused++;
                records[slot] = compile(pattern_of(pattern[slot]));
            }
            check(slot);
            check(next(64));  // a few searched often
        }
    }
    return regexp_internal::analyses_made() - made_before - replaced;
}

// Every program the thread keeps is analysed once, however many there are.
TEST(AnalysisCache, KeepsEveryProgramUpToItsCount) {
    for (std::size_t n : {65, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(search_in_turn_and_replace(n, 3), n);
    }
}

// Past the count the least recently searched go, and every answer stays;
// the entries taken out leave a table where every one that stays is found.
TEST(AnalysisCache, ManyMorePatternsThanItKeeps) {
    EXPECT_GT(search_in_turn_and_replace(regexp_internal::ANALYSES_KEPT + 300, 2), regexp_internal::ANALYSES_KEPT);
    EXPECT_EQ(search_in_turn_and_replace(1000, 2), 1000u);
}

}  // namespace
