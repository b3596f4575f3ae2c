// SPDX-License-Identifier: MIT
// Tests of regexec: leftmost-first results with their slots, the hint
// paths, hand-made corrupted programs, deep searches and the backtrack
// limit, and searching on several threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <thread>

#include "test_support.h"

using namespace regexp_internal;

namespace {

struct SearchCase {
    const char* pattern;
    const char* subject;
    const char* slots;  // empty: no match
};

const SearchCase search_cases[] = {
    // The leftmost position wins.
    {"a", "bab", "(1,2)"},
    {"abc", "xabcd", "(1,4)"},
    {"abc", "ab", ""},
    {"b(c)", "abcd", "(1,3)(2,3)"},

    // Alternatives in pattern order, not the longest.
    {"a|ab", "ab", "(0,1)"},
    {"ab|a", "ab", "(0,2)"},
    {"(a|ab)(c|bcd)(d*)", "abcd", "(0,4)(0,1)(1,4)(4,4)"},
    {"x*ab|cd", "xcd", "(1,3)"},

    // Simple repetitions, longest first, with and without the look-ahead.
    {"x*", "abc", "(0,0)"},
    {"a*", "baaa", "(0,0)"},
    {"a+", "baaa", "(1,4)"},
    {"a*ab", "aaab", "(0,4)"},
    {"a*a", "aaa", "(0,3)"},
    {".*abc", "xxabcabc", "(0,8)"},
    {".*c", "abcabc", "(0,6)"},
    {"[a-c]+", "xxabcabx", "(2,7)"},
    {"[a-c]+$", "abcx", ""},
    {"[^a]*$", "abc", "(1,3)"},
    {"a?b", "b", "(0,1)"},
    {"a?ab", "ab", "(0,2)"},
    {"(a)?a", "a", "(0,1)"},

    // Anchors anywhere.
    {"^a", "ba", ""},
    {"^a", "ab", "(0,1)"},
    {"a^b", "ab", ""},
    {"(^a)", "ab", "(0,1)(0,1)"},
    {"b|^a", "ab", "(0,1)"},
    {"$", "abc", "(3,3)"},
    {"c$", "cbc", "(2,3)"},
    {"a$b", "ab", ""},
    {"^$", "", "(0,0)"},

    // Sets and "." never match the subject's NUL.
    {"[^a]", "a", ""},
    {"a[^b]", "abac", "(2,4)"},
    {".", "", ""},
    {"a.c", "a\nc", "(0,3)"},
    {"[]]", "a]", "(1,2)"},
    {"[a\\]+", "x\\a\\", "(1,4)"},

    // High bytes and unsigned ranges.
    {"[\x80-\xFF]+", "ab\x90\xFF" "c", "(2,4)"},
    {"\xE9", "caf\xE9", "(3,4)"},
    {"[^\x80-\xFF]+", "\xF0\x9F" "ab", "(2,4)"},

    // Groups: the last pass of a repeated group, nothing on untaken paths.
    {"(a)*", "aaa", "(0,3)(2,3)"},
    {"(a|b)*c", "abac", "(0,4)(2,3)"},
    {"((a)b)+", "ababx", "(0,4)(2,4)(2,3)"},
    {"(a+)(b+)", "aabbb", "(0,5)(0,2)(2,5)"},
    {"(a)|b", "b", "(0,1)"},
    {"(a)|(b)", "b", "(0,1)?(0,1)"},
    {"a(x*)b", "ab", "(0,2)(1,1)"},
    {"(x)*y", "y", "(0,1)"},
    {"(a(b)?)+", "aba", "(0,3)(2,3)(1,2)"},
    {"(a|(b))+", "ba", "(0,2)(1,2)(0,1)"},

    // Positions where no match can begin are passed over, and so is the rest
    // of a leading run that failed; neither may hide a match.
    {"(a|b)?c", "xxbcac", "(2,4)(2,3)"},
    {"(x*)$", "axx", "(1,3)(1,3)"},
    {"[^a]b", "aabcb", "(3,5)"},
    {"a*b", "aaaxab", "(4,6)"},
    {"a+b", "aaa", ""},
    {"[ab]*c", "ababxc", "(5,6)"},
    {"[a-c]+d", "abcabcd", "(0,7)"},
    {"[a-c]+c", "abcab", "(0,3)"},
    {"a*$", "aab", "(3,3)"},

    // The empty subject and the empty pattern.
    {"", "", "(0,0)"},
    {"", "abc", "(0,0)"},
    {"a*", "", "(0,0)"},
    {"a", "", ""},
};

TEST(Search, LeftmostFirstWithSlots) {
    on_every_path([] {
        for (const SearchCase& c : search_cases) {
            SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
            RecordPtr r = compile(c.pattern);
            ASSERT_NE(r, nullptr);
            int result = regexec(r.get(), c.subject);
            EXPECT_EQ(result, *c.slots ? 1 : 0);
            EXPECT_EQ(slots_of(r.get(), c.subject), c.slots);
            // A second search gives the same answer.
            EXPECT_EQ(regexec(r.get(), c.subject), result);
            EXPECT_EQ(slots_of(r.get(), c.subject), c.slots);
        }
    });
}

TEST(Search, HintsThatRuleOutTheSubjectLeaveTheSlotsUntouched) {
    const char* first = "xbcdx";
    for (const char* pattern : {"a*bcd", "x"}) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_EQ(regexec(r.get(), first), 1);
        std::string before = slots_of(r.get(), first);
        // No "bcd", no "x": the search gives up before any attempt.
        EXPECT_EQ(regexec(r.get(), "yyy"), 0);
        EXPECT_EQ(slots_of(r.get(), first), before);
    }
}

TEST(Search, FailedAttemptsLeaveAllSlotsNull) {
    RecordPtr r = compile("(a)b");
    ASSERT_EQ(regexec(r.get(), "ab"), 1);
    EXPECT_EQ(regexec(r.get(), "aa"), 0);
    EXPECT_EQ(slots_of(r.get(), "aa"), "");
    RecordPtr anchored = compile("^a");
    ASSERT_EQ(regexec(anchored.get(), "ab"), 1);
    EXPECT_EQ(regexec(anchored.get(), "ba"), 0);
    EXPECT_EQ(slots_of(anchored.get(), "ba"), "");
}

TEST(Search, StartingAtAnOffset) {
    RecordPtr r = compile("a");
    const char* subject = "abca";
    EXPECT_EQ(regexec_at(r.get(), subject, 1), 1);
    EXPECT_EQ(slots_of(r.get(), subject), "(3,4)");
    RecordPtr anchored = compile("^a");
    EXPECT_EQ(regexec_at(anchored.get(), subject, 3), 0);
    RecordPtr start = compile("(^|b)c");
    EXPECT_EQ(regexec_at(start.get(), "cbc", 1), 1);
    EXPECT_EQ(slots_of(start.get(), "cbc"), "(1,3)(1,2)");
}

TEST(Search, NullArguments) {
    RecordingHook hook;
    RecordPtr r = compile("a");
    EXPECT_EQ(regexec(nullptr, "a"), 0);
    EXPECT_EQ(regexec(r.get(), nullptr), 0);
    EXPECT_EQ(hook.messages(), (std::vector<std::string>{"NULL parameter", "NULL parameter"}));
}

// Depth: none of these may touch the process stack in proportion to the subject.
TEST(SearchDepth, RepeatedGroupOverFourMebibytes) {
    const std::size_t reps = std::size_t{1} << 21;
    std::string subject;
    subject.reserve(2 * reps + 1);
    for (std::size_t i = 0; i < reps; ++i) subject += "ab";
    subject += "c";
    RecordPtr r = compile("(ab)*c");
    ASSERT_EQ(regexec(r.get(), subject.c_str()), 1);
    EXPECT_EQ(r->match_end[0] - r->match_start[0], static_cast<std::ptrdiff_t>(2 * reps + 1));
    EXPECT_EQ(r->match_start[1] - subject.c_str(), static_cast<std::ptrdiff_t>(2 * reps - 2));
    EXPECT_EQ(r->match_end[1] - subject.c_str(), static_cast<std::ptrdiff_t>(2 * reps));
}

TEST(SearchDepth, SixtyFourMebibyteSubjects) {
    std::string subject(std::size_t{64} << 20, 'a');
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(subject.size());
    RecordPtr star = compile("a*");
    ASSERT_EQ(regexec(star.get(), subject.c_str()), 1);
    EXPECT_EQ(star->match_end[0] - star->match_start[0], size);

    // The automaton finds the match and the lock-step engine its group, in
    // memory that does not grow with the match.
    RecordPtr group = compile("(a|b)*");
    ASSERT_EQ(regexec(group.get(), subject.c_str()), 1);
    EXPECT_EQ(slots_of(group.get(), subject.c_str()), "(0," + std::to_string(size) + ")(" + std::to_string(size - 1) +
                                                          "," + std::to_string(size) + ")");

    // The backtracker alone needs four points per byte, 64 bytes of stack
    // per subject byte, far more than the default limit: it gives up cleanly.
    {
        scoped_policy backtracker_alone({.engine = engine_choice::backtracker});
        RecordingHook hook;
        EXPECT_EQ(regexec(group.get(), subject.c_str()), 0);
        EXPECT_EQ(hook.messages(), std::vector<std::string>{"backtrack limit exceeded"});
    }
    EXPECT_EQ(slots_of(group.get(), subject.c_str()), "");
}


TEST(SearchDepth, LongMatchesHaveTheirGroups) {
    // (ab)*c over 64 MiB: the group is the last pair.
    std::string pairs;
    pairs.reserve((std::size_t{64} << 20) + 1);
    while (pairs.size() < (std::size_t{64} << 20)) pairs += "ab";
    pairs += 'c';
    const std::string n = std::to_string(pairs.size());
    RecordPtr deep = compile("(ab)*c");
    ASSERT_EQ(regexec(deep.get(), pairs.c_str()), 1);
    EXPECT_EQ(slots_of(deep.get(), pairs.c_str()),
              "(0," + n + ")(" + std::to_string(pairs.size() - 3) + "," + std::to_string(pairs.size() - 1) + ")");

    // (a|aa)*c on a^n bc, n = 10^7: the match is the "c" alone.
    std::string letters = std::string(10000000, 'a') + "bc";
    RecordPtr choice = compile("(a|aa)*c");
    ASSERT_EQ(regexec(choice.get(), letters.c_str()), 1);
    EXPECT_EQ(slots_of(choice.get(), letters.c_str()), "(10000001,10000002)");
}

TEST(SearchDepth, PastTheLimitReportsAndReturnsZero) {
    std::string subject;
    for (int i = 0; i < 100000; ++i) subject += "ab";
    subject += "c";
    RecordPtr r = compile("(ab)*c");
    {
        MemoryLimit limit(64 << 10);
        {
            scoped_policy backtracker_alone({.engine = engine_choice::backtracker});
            RecordingHook hook;
            EXPECT_EQ(regexec(r.get(), subject.c_str()), 0);
            EXPECT_EQ(hook.messages(), std::vector<std::string>{"backtrack limit exceeded"});
        }
        // Within the same limit, the lock-step engine fills the group.
        EXPECT_EQ(regexec(r.get(), subject.c_str()), 1);
        EXPECT_EQ(slots_of(r.get(), subject.c_str()), "(0,200001)(199998,200000)");
        EXPECT_EQ(regset_memory_limit(64 << 10), std::size_t{64} << 10);
    }
    scoped_policy backtracker_alone({.engine = engine_choice::backtracker});
    EXPECT_EQ(regexec(r.get(), subject.c_str()), 1);
}

// In a process whose address space is capped: with no memory limit of its
// own, the backtracker grows its stack until the heap refuses.  Exits 0 when the
// search reports that as "out of space".
[[noreturn]] void search_until_the_heap_refuses() {
    std::string subject(std::size_t{16} << 20, 'a');  // 64 bytes of stack per byte: 1 GiB
    RecordPtr group = compile("(a|b)*");
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = std::size_t{768} << 20;
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::exit(2);
    regset_memory_limit(SIZE_MAX);
    set_search_policy({.engine = engine_choice::backtracker});
    RecordingHook hook;
    bool refused = regexec(group.get(), subject.c_str()) == 0 &&
                   hook.messages() == std::vector<std::string>{"out of space"};
    std::exit(refused ? 0 : 1);
}

TEST(SearchDepth, AHeapThatRunsOutIsOutOfSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
    EXPECT_EXIT(search_until_the_heap_refuses(), ::testing::ExitedWithCode(0), "");
}

TEST(Search, ThreadsSearchAtTheSameTime) {
    auto worker = [](const char* pattern, const char* subject, const char* expected, bool* ok) {
        RecordPtr r = compile(pattern);
        for (int i = 0; i < 20000; ++i) {
            if (regexec(r.get(), subject) != 1 || slots_of(r.get(), subject) != expected) {
                *ok = false;
                return;
            }
        }
    };
    bool ok_a = true, ok_b = true;
    std::thread a(worker, "((a)b)+", "xababx", "(1,5)(3,5)(3,4)", &ok_a);
    std::thread b(worker, "(a|ab)(c|bcd)(d*)", "abcd", "(0,4)(0,1)(1,4)(4,4)", &ok_b);
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

}  // namespace
