// SPDX-License-Identifier: MIT
// Tests of the one-pass engine (onepass.cpp): which programs it takes,
// each with the reason; that its matches and slots are those of every
// other path, where a thread that dies falls back to the match it passed
// (and the slots as they were there), with "^" and "$" (a trial's match
// at the NUL that ends every thread among them), ranges with NUL
// bytes and offsets; that a state's run, skipped by a vector scan, ends
// where a byte at a time would end it (at a range's end, at a NUL that
// leaves or stays, at the NUL of a long subject, each run by its own bytes
// where one enters another, a match kept along it,
// and at each byte that leaves it when its bytes are tested 16 at once);
// that its trials, which take two bytes a step once past the first few,
// end where a byte at a time ends them, and find the start bytes of a
// block of 16 at once where a scan finds them; and that the planner gives it
// anchored records, the unanchored searches of one-pass programs by its
// trials (and the rest to the automaton once they spent their budget) and
// the groups of the automaton's matches, with its table counted among
// what a thread keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

using namespace regexp_internal;

namespace {

TEST(OnePass, WhichProgramsAreOnePass) {
    struct Case {
        const char* pattern;
        bool one_pass;
        const char* reason;
    };
    const Case cases[] = {
        {"^([0-9.]+) [^ ]+ \\[([^]]+)\\]", true, "each set ends where a byte outside it follows"},
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", true, "the blank and the capital end each run of lower-case letters"},
        {"(ab)*c", true, "after each b, an a goes round again, a c leaves"},
        {"a*", true, "the match after the a's is taken only where no a follows"},
        {"x*$", true, "\"$\" holds only at the end, where no byte is taken"},
        {"([a-z]*)(-[0-9]+)?", true, "the dash leaves the letters"},
        {"(|a)b", true, "the empty alternative leads to b, the other to a"},
        {"^a|^b", true, "the two alternatives begin with different bytes"},
        {"x(a|b)*y", true, "a, b and y all differ"},
        {"(a|)", true, "the match after the empty alternative comes after the a"},
        {"(|a)", true, "the empty alternative matches first: the a is never tried"},
        {"(a|ab)c", false, "both alternatives take the a"},
        {"a*a", false, "the repetition and what follows it both take an a"},
        {"(a|)a", false, "after the empty alternative the last a takes the byte the first one takes"},
        {"ab|ac", false, "both alternatives begin with a"},
        {".*x", false, "the dot takes the x too"},
        {"(a|b)*ab", false, "the repetition and the tail both take an a"},
        {"a$|ab", false, "both alternatives take the a, whatever follows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.reason);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(is_one_pass(r.get()), c.one_pass);
    }
}

TEST(OnePass, SameMatchAndSlotsOnEveryPath) {
    using namespace std::string_view_literals;
    const search_case cases[] = {
        // The thread dies after the dash: the match before it, group 2 unset.
        {"^([a-z]*)(-[0-9]+)?", "abc-x", how::at, 0, "1 (0,3)(0,3)"},
        {"^([a-z]*)(-[0-9]+)?", "abc-12x", how::at, 0, "1 (0,6)(0,3)(3,6)"},
        {"([a-z]*)(-[0-9]+)?", "9abc-", how::at, 0, "1 (0,0)(0,0)"},
        // The first match is kept past the start; the steps right after it
        // set a group whole, and the thread dies, or the subject ends: the
        // group is the kept match's, unset.
        {"^(ab)(-(4)-[0-9])?", "ab-4-x", how::at, 0, "1 (0,2)(0,2)"},
        {"^(ab)(-(4)-[0-9])?", "ab-4-", how::range, 0, "1 (0,2)(0,2)"},
        {"^(ab)(-(4)-[0-9])?", "ab-4-2", how::range, 0, "1 (0,6)(0,2)(2,6)(3,4)"},
        // A group set again in a loop keeps its last round; one that dies midway leaves it as it was.
        {"^((a)|(b))*c", "abac", how::at, 0, "1 (0,4)(2,3)(2,3)(1,2)"},
        {"^(a(b)?)*", "aabab", how::at, 0, "1 (0,5)(3,5)(4,5)"},
        {"(ab)*c", "xababc", how::at, 0, "1 (1,6)(3,5)"},
        {"(ab)*c", "ababa", how::at, 0, "0"},
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", "see Sherlock Holmes.", how::at, 0, "1 (4,19)(4,12)(13,19)"},
        // A trial that reaches the end of a subject whose NUL no state takes
        // finds the match there, at a "$" or kept from before.
        {"([A-Z][a-z]+)( |$)", "see Ab", how::at, 0, "1 (4,6)(4,6)(6,6)"},
        {"([A-Z][a-z]+)( |$)", "see Ab", how::range, 0, "1 (4,6)(4,6)(6,6)"},
        {"([A-Z][a-z]*)(-[0-9]+)?", "see Ab-", how::at, 0, "1 (4,6)(4,6)"},
        {"^([0-9.]+) [^ ]+ \\[([^]]+)\\]", "10.0.0.1 - [24/Dec/2026] GET", how::at, 0, "1 (0,24)(0,8)(12,23)"},
        {"^([0-9.]+) [^ ]+ \\[([^]]+)\\]", "10.0.0.1 - [24/Dec", how::at, 0, "0"},
        // "^" holds at the subject's first byte only, "$" at its end only.
        {"^a|^b", "ba", how::at, 0, "1 (0,1)"},
        {"^a|^b", "ba", how::at, 1, "0"},
        {"^(a*)$", "aaa", how::at, 0, "1 (0,3)(0,3)"},
        {"^(a*)$", "aab", how::at, 0, "0"},
        {"(a*)$", "aab", how::at, 0, "1 (3,3)(3,3)"},
        {"^(x*)(y?)$", "", how::at, 0, "1 (0,0)(0,0)(0,0)"},
        {"(a|)", "b", how::at, 0, "1 (0,0)(0,0)"},
        {"(|a)b", "ab", how::at, 0, "1 (0,2)(0,1)"},
        // Ranges: a NUL is a byte like any other, and the range's end is "$".
        {"^([^x]*)(x?)$", std::string("a\0b"sv), how::range, 0, "1 (0,3)(0,3)(3,3)"},
        {"^([^x]*)x", std::string("a\0bx"sv), how::range, 0, "1 (0,4)(0,3)"},
        {"^(a+)$", "aaa", how::range, 0, "1 (0,3)(0,3)"},
        {"(b+)$", "abb", how::range, 1, "1 (1,3)(1,3)"},
    };
    expect_on_every_path(cases, 'b');
}

TEST(OnePass, RunsEndWhereAByteAtATimeEndsThem) {
    using namespace std::string_view_literals;
    const std::string many(3000, 'a');  // longer than the scans' blocks, many times over
    struct Case {
        const char* pattern;
        std::string subject;
        how mode;
        const char* expected;
    };
    const Case cases[] = {
        // Runs about as long as those stepped through before a scan, and longer.
        {"^([^ ]+) ([0-9]+)", many.substr(0, 9) + " 1", how::at, "1 (0,11)(0,9)(10,11)"},
        {"^([^ ]+) ([0-9]+)", many.substr(0, 10) + " 1", how::range, "1 (0,12)(0,10)(11,12)"},
        {"^([^ ]+) ([0-9]+)", many.substr(0, 100) + " 123", how::at, "1 (0,104)(0,100)(101,104)"},
        {"^([^ ]*)$", many, how::at, "1 (0,3000)(0,3000)"},
        {"^([^ ]*)x", many, how::at, "0"},
        // Every byte of the run is a match kept; then a step sets a slot and the thread dies.
        {"^(b[a-z]*)(-[0-9]+)?", "b" + many + "-x", how::at, "1 (0,3001)(0,3001)"},
        {"^(b[a-z]*)(-[0-9]+)?", "b" + many + "-42", how::at, "1 (0,3004)(0,3001)(3001,3004)"},
        // Runs of their own bytes each, one entered from another's end, and one the range ends right
        // after the byte that entered it.
        {"^([^ ]+) ([0-9]+)([a-z]*)", "ab 12x3 ", how::at, "1 (0,6)(0,2)(3,5)(5,6)"},
        {"^([a-z]+)([0-9]+)", "ab1", how::range, "1 (0,3)(0,2)(2,3)"},
        // A range's end stops the run though the byte after it would not.
        {"^([a-z]+)", many.substr(0, 50), how::range, "1 (0,50)(0,50)"},
        {"^([a-z]+)$", many.substr(0, 70), how::range, "1 (0,70)(0,70)"},
        // In a range a NUL may stay in the run, or leave it.
        {"^([^ ]+) ", many.substr(0, 40) + std::string("\0", 1) + many.substr(0, 40) + " ", how::range,
         "1 (0,82)(0,81)"},
        {"^([a-z]+)", many.substr(0, 40) + std::string("\0", 1) + many.substr(0, 40), how::range, "1 (0,40)(0,40)"},
        // A trial's match within its dry run, stepped again for its groups over a run longer than the
        // bytes tested one at a time (in a range, past a NUL the run takes), up to the match's end.
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", "see Ab C" + many.substr(0, 40) + ".", how::at, "1 (4,48)(4,6)(7,48)"},
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", "see Ab C" + many.substr(0, 40), how::range, "1 (4,48)(4,6)(7,48)"},
        {"([A-Z][^ ]+) ([A-Z][^ ]+)", "x Ab C" + many.substr(0, 20) + std::string("\0", 1) + many.substr(0, 20) + " ",
         how::range, "1 (2,47)(2,4)(5,47)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.subject.size());
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        on_every_path([&] { EXPECT_EQ(search(r.get(), c.subject, c.mode, 0), c.expected); });
    }
    // No byte past the NUL is read, however far the run's scan looks ahead.
    RecordPtr r = compile("^([^ ]*)");
    ASSERT_NE(r, nullptr);
    for (std::size_t length : {std::size_t{5}, std::size_t{1023}, std::size_t{1500}}) {
        GuardedText text(many.substr(0, length));
        on_every_path([&] {
            ASSERT_EQ(regexec(r.get(), text.get()), 1);
            EXPECT_EQ(r->match_end[1] - text.get(), static_cast<std::ptrdiff_t>(length));
        });
    }
}

// The outcome of regexec_r, or of regexec_range_r over the subject's bytes,
// asking for `slots` slots; the subject (with its NUL, or without one as a
// range) ends a page, so that a read past it faults.
std::string search_r(const regexp* r, const std::string& subject, bool ranged, int slots) {
    GuardedText text(subject, !ranged);
    regslots out;
    const int result = ranged ? regexec_range_r(r, text.get(), subject.size(), 0, &out, slots)
                              : regexec_r(r, text.get(), 0, &out, slots);
    std::string outcome = std::to_string(result);
    for (int i = 0; result == 1 && i < slots; ++i)
        outcome += out.start[i] == nullptr ? std::string(" ?")
                                           : " " + std::to_string(out.start[i] - text.get()) + "," +
                                                 std::to_string(out.end[i] - text.get());
    return outcome;
}

TEST(OnePass, RunsTestedSixteenBytesAtOnceEndAtEveryByteThatLeavesThem) {
    // Up to a NUL, a run longer than those stepped through is tested by
    // blocks: by the ranges of the bytes that end it with the NUL (one to
    // four), by those of the bytes that stay, or by the scan where both
    // take more.  Each byte that leaves, and the NUL, ends it at every
    // length around the blocks and wherever the subject lies in them.
    struct Case {
        const char* pattern;
        char stays;
        const char* leaving;
    };
    const Case cases[] = {
        {"^([^ ]*)", 'a', " "},
        {"^([^ \"]*)", '~', " \""},
        {"^([^ \"<]*)", '\x7f', " \"<"},
        {"^([^ \"<>]*)", '\x01', " \"<>"},  // five ranges either way: the scan
        {"^([a-z]*)", 'q', "`{A"},
        {"^([0-9.]*)", '.', "/-:"},
        {"^([^a-c\x80-\xff]*)", '!', "ab\x80\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        const std::string ends = std::string(c.leaving) + '\0';
        for (std::size_t length = 0; length <= 64; ++length) {
            for (char end : ends) {
                for (std::size_t pad = 0; pad != 16; ++pad) {
                    // After the NUL, bytes that would stay in the run.
                    alignas(16) char text[128];
                    std::fill(std::begin(text), std::end(text), c.stays);
                    char* subject = text + pad;
                    std::fill(subject, subject + length, c.stays);
                    subject[length] = end;
                    subject[length + (end != '\0' ? 2 : 0)] = '\0';
                    on_every_path([&] {
                        ASSERT_EQ(regexec(r.get(), subject), 1) << length << ' ' << int{end} << ' ' << pad;
                        EXPECT_EQ(r->match_end[1] - subject, static_cast<std::ptrdiff_t>(length))
                            << length << ' ' << int{end} << ' ' << pad;
                    });
                }
            }
        }
    }
}

TEST(OnePass, TrialsTakingTwoBytesAStepEndWhereOneAtATimeEnds) {
    // A trial steps single bytes, then pairs up to one that dies, enters a
    // match or a state's run (which, with slot 0 alone wanted, its scan
    // skips); the subject's end may fall on either byte of a pair.  Each
    // subject, of every length around the switch to pairs, with the match
    // at the end, cut short, or after a first candidate that fails, ends a
    // page.
    // The NUL of a NUL-terminated subject ends "[^y]", which takes it in a range.
    const char* const patterns[] = {"(ab)*c", "a(bc)*", "([a-z]+)[!?]", "x(ab)*(c|d)", "([^y]+)y"};
    std::vector<std::string> subjects;
    for (int pairs = 0; pairs <= 12; ++pairs) {
        std::string ab;
        for (int i = 0; i < pairs; ++i) ab += "ab";
        for (const char* tail : {"c", "", "a", "ad", "ac", " ab!", "?"}) {
            subjects.push_back(ab + tail);
            subjects.push_back("x" + ab + tail);
            subjects.push_back("ab " + ab + tail);
            subjects.push_back("y" + ab + tail);
        }
    }
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(is_one_pass(r.get()));
        for (const std::string& subject : subjects) {
            SCOPED_TRACE(subject);
            for (bool ranged : {false, true}) {
                for (int slots : {1, MAX_GROUPS}) {
                    std::string expected;
                    {
                        scoped_policy backtracker({.engine = engine_choice::backtracker});
                        expected = search_r(r.get(), subject, ranged, slots);
                    }
                    on_every_path([&] { EXPECT_EQ(search_r(r.get(), subject, ranged, slots), expected); });
                }
            }
        }
    }
}

TEST(OnePass, TrialsFindTheStartBytesOfABlockWhereAScanFindsThem) {
    // Up to a NUL, the trials take the start bytes of an aligned block at
    // once (of 32 with AVX2, which also passes over those that their next
    // byte kills, of 16 with SSE2), by one to four ranges (the scan where
    // they are more): candidates that fail, then the match,
    // at every lane and length around the blocks, from the subject's first
    // byte or one later (or no match, the bytes it needs present).  The
    // buffer holds the match before the subject and past its NUL, where no
    // trial may start.
    struct Case {
        const char* pattern;
        const char* fails;  // candidates that fail: the first at its second byte, the next later
        const char* match;
    };
    const Case cases[] = {
        {"([A-Z][a-z]+) ([A-Z][a-z]+)", "AB.", "Ab Cd"},
        {"([A-Za-z])([0-9]+)!", "xy1?", "q12!"},
        {"[0-9A-F_a-f]x(y)", "_axz", "exy"},
        {"[0-9A-F_a-f~]x(y)", "~~x.", "9xy"},
        // The planner searches the two rows above without the trials; with
        // a group first, the trials take these: three ranges, four, and
        // five (the scan).
        {"([0-9_a-f])x([0-9]+)", "_ax.", "ex12"},
        {"([0-9A-F_a-f])x([0-9]+)", "_ax.", "ex12"},
        {"([0-9A-F_a-f~])x([0-9]+)", "~~x.", "~x1"},
    };
    for (bool sse2_only : {false, true}) {
        use_sse2_scans_only(sse2_only);
        SCOPED_TRACE(sse2_only ? "SSE2" : "the best vector forms");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pattern);
            RecordPtr r = compile(c.pattern);
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(is_one_pass(r.get()));
            std::string around;
            while (around.size() < 224) around += std::string(c.match) + " ";
            for (std::size_t gap = 0; gap <= 40; ++gap) {
                for (bool matches : {false, true}) {
                    // Without the match, its bytes backwards: every byte a match
                    // needs is there, and the search is made.
                    const std::string match = c.match;
                    const std::string subject = std::string(gap % 5, '.') + c.fails + std::string(gap, '.') +
                                                (matches ? match : std::string(match.rbegin(), match.rend()));
                    for (std::size_t pad = 0; pad != 32; ++pad) {
                        alignas(32) char text[224];
                        std::copy_n(around.data(), sizeof text, text);
                        char* at = text + 32 + pad;
                        std::copy(subject.begin(), subject.end(), at);
                        at[subject.size()] = '\0';
                        for (std::size_t from : {std::size_t{0}, std::size_t{1}}) {
                            for (int slots : {1, 3}) {
                                auto outcome = [&] {
                                    regslots out;
                                    const int result = regexec_r(r.get(), at, from, &out, slots);
                                    std::string found = std::to_string(result);
                                    for (int i = 0; result == 1 && i < slots; ++i)
                                        found += out.start[i] == nullptr
                                                     ? std::string(" ?")
                                                     : " " + std::to_string(out.start[i] - at) + "," +
                                                           std::to_string(out.end[i] - at);
                                    return found;
                                };
                                std::string expected;
                                {
                                    scoped_policy backtracker({.engine = engine_choice::backtracker});
                                    expected = outcome();
                                }
                                EXPECT_EQ(expected.substr(0, 1), matches ? "1" : "0");
                                on_every_path([&] {
                                    EXPECT_EQ(outcome(), expected)
                                        << subject << ' ' << pad << ' ' << from << ' ' << slots;
                                });
                            }
                        }
                    }
                }
            }
        }
    }
    use_sse2_scans_only(false);
}

TEST(OnePass, PlannerGivesItAnchoredRecordsAndTheGroups) {
    MemoryLimit limit(REGEXEC_DEFAULT_MEMORY_LIMIT);
    const std::string line = "10.0.0.1 - [24/Dec/2026] GET " + std::string(4000, 'x') + " ab?";
    struct Case {
        const char* pattern;
        std::uint64_t automaton_searches;  // 0: the one-pass engine alone made the search
        const char* expected;
    };
    const Case cases[] = {
        {"^([0-9.]+) [^ ]+ \\[([^]]+)\\]", 0, "1 (0,24)(0,8)(12,23)"},
        // Its trials at the start bytes find the match.
        {"(-) \\[([0-9]+)/([A-Z][a-z]+)", 0, "1 (9,18)(9,10)(12,14)(15,18)"},
        // The trial over the run of x's fails after reading it all, which
        // spends the trials' budget: the automaton searches the rest.
        {"([a-z]+)[!?]", 1, "1 (4030,4033)(4030,4032)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        reset_automaton_work();
        reset_backtracker_work();
        EXPECT_EQ(search(r.get(), line, how::at, 0), c.expected);
        EXPECT_EQ(automaton_work().searches, c.automaton_searches);
        EXPECT_EQ(backtracker_work(), 0u);
        EXPECT_GT(kept_engine_bytes(), 0u);  // the table, at least, is kept and counted
    }
}

}  // namespace
