// SPDX-License-Identifier: MIT
// Tests of the checks a search makes before, or instead of, a scan of the
// whole subject: the text every match contains (graph.cpp), looked for
// first; a program whose every match ends at the subject's end,
// searched back from there (graph.cpp, search.cpp), and a run of "." that
// the backtracker jumps to the end and comes back from, remembering where
// it failed (backtrack.cpp).  Which programs get each shape; that every
// engine path gives the same match and groups, at the subject's end and
// not, with the needed byte and without it, NUL-terminated and as a range
// with a NUL inside; that a run of "." that failed ends the search; and
// that the automaton answers where the backtracker would pass the limit.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"

using namespace regexp_internal;

namespace {

TEST(CheapChecks, WhichProgramsGetEachShape) {
    struct Case {
        const char* pattern;
        bool ends_at_end;
        int any_run_after;  // -1: no run of "." after a piece of fixed width
        const char* reason;
    };
    const Case cases[] = {
        {"x*$", true, -1, "$ ends every match"},
        {"(a|bc)$", true, -1, "both alternatives reach the same $"},
        {"(a$|b$)", true, -1, "each alternative has a $ of its own"},
        {"a$b*", true, -1, "nothing is left to take after the $"},
        {"a$|b", false, -1, "the b may end anywhere"},
        {"(a$)?", false, -1, "the $ may be skipped"},
        {"x.*y", false, 1, "the run follows one byte"},
        {"<(.*)>", false, 1, "the group's boundary takes no byte"},
        {"^(.*),(.*),(.*),(.*)$", true, 0, "the first run follows ^ alone"},
        {"ab[cd].x.+y", false, 5, "a literal of two bytes, a set, a dot and a byte"},
        {".*y", false, 0, "the program begins with the run"},
        {"x?.*y", false, -1, "the piece before the run may be one byte or none"},
        {"(a|bc).*y", false, -1, "... one or two bytes"},
        {"xa*.*y", false, -1, "... or any number"},
        {"x[ab]*y", false, -1, "a run of a set is not a run of \".\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.reason);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ends_at_end(r.get()), c.ends_at_end);
        EXPECT_EQ(any_run_after(r.get()), c.any_run_after);
    }
}

TEST(CheapChecks, TheTextEveryMatchContains) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"Sherlock.*Holmes", "Holmes", "the literal nearest the match's end"},
        {"x.*yz", "yz", "the same"},
        {"abc", "abc", "the whole literal"},
        {"x(yz)", "yz", "the group's start lies between x and y"},
        {"ab*c", "c", "the b's may come between"},
        {"(ab|cb)d", "d", "either a or c comes before the b"},
        {"(a|b)*", "", "no byte at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.reason);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(required_text(r.get()), c.text);
    }
}

TEST(CheapChecks, SameMatchAndGroupsOnEveryPath) {
    const std::string run(40, 'a');  // long enough for memrchr to look for the literal
    const search_case cases[] = {
        // A run of "." and the literal after it: the last occurrence wins,
        // at the subject's end or before it.
        {"x.*y", "axbyy", how::at, 0, "1 (1,5)"},
        {"x.*y", "axbyyc", how::at, 0, "1 (1,5)"},
        {"x(.*)y", "x" + run + "y" + run, how::at, 0, "1 (0,42)(1,41)"},
        {"x(.*)y", "x" + run + "y" + run, how::range, 0, "1 (0,42)(1,41)"},
        {"<(.*)>(.)", "<a>b>c", how::at, 0, "1 (0,6)(1,4)(5,6)"},
        {"<(.*)>(.)", "<a>b>", how::at, 0, "1 (0,4)(1,2)(3,4)"},  // the last > ends the subject: one back
        {"x.+y", "xy" + run, how::at, 0, "0"},                    // the plus needs a byte before the y
        {"x.+y", "xyy", how::range, 0, "1 (0,3)"},
        {"x.*y", "y" + run + "x", how::at, 0, "0"},               // the y lies before every x
        {"x.*y", "xay", how::at, 1, "0"},                         // ... before the search's start
        {"x.*yz", "xyz" + run + "y", how::at, 0, "1 (0,3)"},      // the last y is not followed by z
        {"x.*y", std::string("xay\0y", 5), how::range, 0, "1 (0,5)"},  // "." takes a NUL in a range
        {"x.*y", "xay", how::range, 0, "1 (0,3)"},                // the y just past the range is not read
        {"x.*y", "xa", how::range, 0, "0"},
        // The run gives back to a repetition before it: every count of the
        // run is tried again from the earlier position, and the ones ending
        // past where it failed are known to fail.
        {"xa*.*ab", "xaab", how::at, 0, "1 (0,4)"},
        {"xa*.+ab", "xaab", how::at, 0, "1 (0,4)"},
        {"xa*(.+)ab", "xaaab", how::range, 0, "1 (0,5)(2,3)"},
        {"(a.*b)*c", "ab" + run + "bc", how::at, 0, "1 (0,44)(0,43)"},
        {"a.*b.*c", "abxcbyb", how::at, 0, "1 (0,4)"},
        {"^(.*),(.*),(.*),(.*)$", "a,b,c,d", how::at, 0, "1 (0,7)(0,1)(2,3)(4,5)(6,7)"},
        {"^(.*),(.*),(.*),(.*)$", "a,b,c,d,e", how::range, 0, "1 (0,9)(0,3)(4,5)(6,7)(8,9)"},
        {"^(.*),(.*),(.*),(.*)$", "a,b,c", how::at, 0, "0"},
        // The text every match contains, looked for first: with its bytes
        // apart, split by the range's end or by the NUL.
        {"ab.*cdy", "abcdxcd y", how::at, 0, "0"},
        {"ab.*cdy", "abcdxcd", how::range, 0, "0"},
        {"ab.*cdy", std::string("abcd\0y", 6), how::at, 0, "0"},
        {"ab.*cdy", "abcdy cd", how::range, 0, "1 (0,5)"},
        {"[ab]cd", "bcd", how::range, 0, "1 (0,3)"},
        {"[ab]cd", "bc", how::range, 0, "0"},
        {"[ab]cd", "bcxcd", how::at, 0, "0"},
        {"[ab]cd", std::string("bc\0cd", 5), how::at, 0, "0"},
        {"[ab]eeee", "beeee", how::at, 0, "1 (0,5)"},  // the text overlaps the occurrences of its byte before it
        {"[ab]eeee", "bexeeee", how::at, 0, "0"},
        {"[A-Z][a-z]+ Holmes", "s s Mr Holmes", how::at, 0, "1 (4,13)"},
        {"[A-Z][a-z]+ Holmes", "Mr Holmez is Holmsss", how::at, 0, "0"},
        // Every match ends at the subject's end: the leftmost one.
        {"x*$", "axxbxx", how::at, 0, "1 (4,6)"},
        {"x*$", "axxbxx", how::range, 0, "1 (4,6)"},
        {"x*$", "axxbxxa", how::at, 0, "1 (7,7)"},
        {"x*$", "axx", how::at, 2, "1 (2,3)"},                    // the match begins at the search's start
        {"(a|b)(x*)$", "axbxx", how::at, 0, "1 (2,5)(2,3)(3,5)"},
        {"(a|b)(x*)$", "axbxxc", how::at, 0, "0"},
        {"(^a|b)x$", "ax", how::at, 0, "1 (0,2)(0,1)"},
        {"(^a|b)x$", "cax", how::range, 0, "0"},                  // ^ holds only at the subject's first byte
        {"[^b]*$", std::string("ab\0cd", 5), how::range, 0, "1 (2,5)"},  // a NUL in a range
        {"ab$", "abab", how::at, 1, "1 (2,4)"},
        {"ab$", "ababc", how::at, 0, "0"},
        {"$", "abc", how::at, 1, "1 (3,3)"},
        // A reverse scan still alive after some thousands of bytes gives way
        // to the forward scan: the x lies in those bytes, or before them.
        {"x.*$", std::string(5000, 'a') + "x" + run, how::at, 0, "1 (5000,5041)"},
        {"x.*$", "x" + std::string(5000, 'a'), how::range, 0, "1 (0,5001)"},
        {"x(a*)$", "x" + std::string(5000, 'a'), how::at, 0, "1 (0,5001)(1,5001)"},
        {"x(a*)$", "x" + std::string(5000, 'a') + "b", how::range, 0, "0"},
    };
    expect_on_every_path(cases, 'y');
}

// Every match of find-all, as regexec_next and regexec_range_next give them.
std::string every_match(regexp* r, const std::string& subject, bool ranged) {
    std::string out;
    std::size_t offset = 0;
    while (ranged ? regexec_range_next(r, subject.data(), subject.size(), &offset) == 1
                  : regexec_next(r, subject.c_str(), &offset) == 1)
        out += slots_of(r, subject.data()) + " ";
    return out;
}

TEST(CheapChecks, FindAllAtTheEnd) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* expected;
    };
    const Case cases[] = {
        {"x*$", "axxbxx", "(4,6) (6,6) "},
        {"x*$", "ab", "(2,2) "},
        {"(x+)$", "xx", "(0,2)(0,2) "},
        {"x.*y", "xyxy", "(0,4) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        on_every_path([&] {
            EXPECT_EQ(every_match(r.get(), c.subject, false), c.expected);
            EXPECT_EQ(every_match(r.get(), c.subject, true), c.expected);
        });
    }
}

TEST(CheapChecks, ARunOfDotThatFailedEndsTheSearch) {
    // Every x begins an attempt that reaches the run; the first one that
    // fails shows that all later ones fail, so the work stays about one
    // pass over the subject, not one per x.
    const std::string subject = "y" + std::string(100000, 'x');
    RecordPtr r = compile("x(.*)y");
    ASSERT_NE(r, nullptr);
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "range" : "NUL-terminated");
        reset_backtracker_work();
        reset_automaton_work();
        const int result = ranged ? regexec_range(r.get(), subject.data(), subject.size(), 0)
                                  : regexec(r.get(), subject.c_str());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(automaton_work().searches, 0u);
        EXPECT_LT(backtracker_work(), 3 * subject.size());
    }
    // With the y at the end, one attempt matches.
    const std::string ending = std::string(100000, 'x') + "y";
    reset_backtracker_work();
    ASSERT_EQ(regexec_range(r.get(), ending.data(), ending.size(), 0), 1);
    EXPECT_EQ(slots_of(r.get(), ending.data()), "(0,100001)(1,100000)");
    EXPECT_LT(backtracker_work(), 3 * ending.size());
}

TEST(CheapChecks, PastTheLimitTheAutomatonAnswers) {
    // The backtracker keeps points for every "ab" of a long repetition
    // after the run, more than the limit holds; the search is made as if
    // the run were not jumped, and finds the match as before.
    RecordPtr r = compile("x(.*)y(ab)*c");
    ASSERT_NE(r, nullptr);
    std::string subject = "xay";
    for (int i = 0; i < 20000; ++i) subject += "ab";
    subject += "c";
    MemoryLimit limit(64 * 1024);
    RecordingHook hook;
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "range" : "NUL-terminated");
        const int result = ranged ? regexec_range(r.get(), subject.data(), subject.size(), 0)
                                  : regexec(r.get(), subject.c_str());
        EXPECT_EQ(result, 1);
        EXPECT_EQ(slots_of(r.get(), subject.data()), "(0,40004)(1,2)(40001,40003)");
    }
    EXPECT_TRUE(RecordingHook::messages().empty());
}

}  // namespace
