// SPDX-License-Identifier: MIT
// Tests of the lock-step search (lockstep.cpp) as the planner's answer to a
// long search the automaton gives up: a program whose automaton has
// thousands of states, over random a/b text far longer than the memory
// limit would let the backtracker's stack and memo grow, with and without
// a match, long matches and short ones after a long stretch without.  The
// differential test runs the lock-step search, by lists and by sets, on
// every case of its own as an engine path; this file covers what those
// short cases cannot: the planner's choice past LONG_SEARCH bytes, the
// lists handing a long match over to the sets, and the memory kept flat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "test_support.h"

using namespace regexp_internal;

namespace {

// Under valgrind or the sanitizers a subject of 64 MiB takes seconds; a
// smaller one, still far past what the memory limit lets the backtracker
// search, exercises the same path.
bool instrumented() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
#endif
}

// Thirteen positions from its end an "a", twelve more of a or b, then c or d:
// an automaton for it needs a state for each of the 2^13 ways the last
// thirteen bytes can go, and gives up on random a/b text.
const char* const AB_SHAPE = "(a|b)*a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][cd]";

TEST(LockstepSearch, ALongSearchTheAutomatonGivesUpStaysWithinTheLimit) {
    const std::size_t length = instrumented() ? std::size_t{256} << 10 : std::size_t{64} << 20;
    RecordPtr r = compile(AB_SHAPE);
    std::string text = random_ab(length, 1);
    // Where the match ends, when there is one, and a byte that no thread
    // gets past, so that the match begins after it.
    struct Case {
        const char* name;
        std::size_t c_from_end;      // 0: no c
        std::size_t x_from_end;      // 0: no x
        std::size_t match_start;
    };
    const Case cases[] = {
        {"no match", 0, 0, 0},
        {"a short match after a long stretch without", 2, 1000, length - 1000 + 1},
        {"a match of the whole subject", 2, 0, 0},
    };
    MemoryLimit limit(std::size_t{4} << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole-subject match fills its groups over every byte: a shorter
        // subject, still past LONG_SEARCH, shows that as well as 64 MiB would.
        const std::size_t whole_length = instrumented() ? std::size_t{64} << 10 : std::size_t{1} << 20;
        std::string subject = c.x_from_end == 0 && c.c_from_end != 0 ? text.substr(0, whole_length) : text;
        const std::size_t n = subject.size();
        if (c.c_from_end != 0) {
            subject[n - c.c_from_end] = 'c';
            subject[n - c.c_from_end - 13] = 'a';
        }
        if (c.x_from_end != 0) subject[n - c.x_from_end] = 'x';
        reset_backtracker_work();
        RecordingHook hook;
        const int found = regexec(r.get(), subject.c_str());
        EXPECT_EQ(hook.messages(), std::vector<std::string>{});
        EXPECT_EQ(backtracker_work(), 0u);
        if (c.c_from_end == 0) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(regexec_range(r.get(), subject.data(), n, 0), 0);
            continue;
        }
        const std::size_t end = n - c.c_from_end + 1;
        const std::size_t start = c.x_from_end != 0 ? n - c.x_from_end + 1 : 0;
        const std::string expected = "(" + std::to_string(start) + "," + std::to_string(end) + ")(" +
                                     std::to_string(end - 15) + "," + std::to_string(end - 14) + ")";
        EXPECT_EQ(found, 1);
        EXPECT_EQ(slots_of(r.get(), subject.c_str()), expected);
        regslots whole{};
        EXPECT_EQ(regexec_r(r.get(), subject.c_str(), 0, &whole, 1), 1);
        EXPECT_EQ(whole.start[0] - subject.c_str(), static_cast<std::ptrdiff_t>(start));
        EXPECT_EQ(whole.end[0] - subject.c_str(), static_cast<std::ptrdiff_t>(end));
        EXPECT_EQ(whole.start[1], nullptr);
    }
}

}  // namespace
