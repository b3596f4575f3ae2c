// SPDX-License-Identifier: MIT
// Tests of the byte every match contains (graph.cpp), which a search looks
// for before any engine runs: which byte each program gets, with the
// reason; that a subject without it, before its NUL or inside its range,
// is answered as every engine answers it, slots cleared, and one with it
// only past the range's end or past the NUL is not mistaken for one that
// holds it; and that the answer comes without the engines, also for a kept
// plan whose literal prefix lacks the byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"

using namespace regexp_internal;

namespace {

TEST(RequiredByte, WhichByteEachProgramGets) {
    struct Case {
        const char* pattern;
        char byte;  // 0: none
        const char* reason;
    };
    const Case cases[] = {
        {".a*b", 'b', "the b ends every match"},
        {"x.*y", 'y', "of x and y, the one nearer the end"},
        {"<.*>", '>', "the same for < and >"},
        {"x[^y]*y", 'y', "a set of many bytes is not one byte"},
        {"(a*b|a)*c", 'c', "what the repetition holds may be skipped"},
        {"x?y", 'y', "the x may be skipped"},
        {"[ab]c", 'c', "[ab] is two bytes"},
        {"a(b|)", 'a', "the b may be skipped"},
        {"(ab|cb)", 0, "each alternative has a b of its own: neither is on every path"},
        {"a|b", 0, "no byte is in both alternatives"},
        {"a*", 0, "the empty match has no byte"},
        {"[a-c]", 0, "three bytes"},
        {"^$", 0, "no byte at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.reason);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(required_byte(r.get()), static_cast<unsigned char>(c.byte));
    }
}

TEST(RequiredByte, AProgramThatBeginsWithASetOfTwoBytes) {
    // A hand-made program with no choice first: the start consumes, and the
    // walk up to it once went round it for ever.
    RecordPtr r = handmade({node(OP_IN_SET, 6, "xy"), node(OP_END)});
    ASSERT_TRUE(is_well_formed(r.get()));
    EXPECT_EQ(required_byte(r.get()), 0);
    on_every_path([&] {
        EXPECT_EQ(regexec(r.get(), "ay"), 1);
        EXPECT_EQ(slots_of(r.get(), "ay"), "(1,2)");
    });
}

TEST(RequiredByte, SameAnswerOnEveryPath) {
    using namespace std::string_view_literals;
    struct Case {
        const char* pattern;
        std::string_view subject;
        bool ranged;  // a range of the subject's bytes, with a b just past its end
        std::size_t offset;
        const char* expected;
    };
    const Case cases[] = {
        {".a*b", "aaaa", false, 0, "0"},
        {".a*b", "aaab", false, 0, "1 (0,4)"},
        {".a*b", "baaa", false, 1, "0"},            // the b lies before the search's start
        {".a*b", "aa\0b"sv, false, 0, "0"},         // ... past the NUL
        {".a*b", "aaa", true, 0, "0"},              // ... past the range's end
        {".a*b", "a\0b"sv, true, 0, "1 (1,3)"},    // a NUL inside a range is a byte
        {"x(.*)y", "xxyx", false, 0, "1 (0,3)(1,2)"},
        {"x(.*)y", "xxxx", false, 0, "0"},
        {"<(.*)>", "<<\0>"sv, true, 0, "1 (0,4)(1,3)"},
        {"(a*b|a)*c", "aaaa", true, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(std::string(c.subject));
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        on_every_path([&] {
            std::string buffer(c.subject);
            int result;
            if (c.ranged) {
                buffer += 'b';
                result = regexec_range(r.get(), buffer.data(), c.subject.size(), c.offset);
            } else {
                result = regexec_at(r.get(), buffer.c_str(), c.offset);
            }
            std::string out = std::to_string(result);
            if (result == 1) out += " " + slots_of(r.get(), buffer.data());
            EXPECT_EQ(out, c.expected);
        });
    }
}

TEST(RequiredByte, RefusedWithoutTheEnginesSlotsCleared) {
    RecordPtr r = compile("<(.*)>");
    ASSERT_NE(r, nullptr);
    const std::string match = "a <b> c";
    ASSERT_EQ(regexec(r.get(), match.c_str()), 1);
    const std::string without = std::string(100000, '<');
    reset_automaton_work();
    reset_backtracker_work();
    EXPECT_EQ(regexec(r.get(), without.c_str()), 0);
    EXPECT_EQ(automaton_work().searches, 0u);
    EXPECT_EQ(backtracker_work(), 0u);
    EXPECT_EQ(slots_of(r.get(), without.c_str()), "");  // as any search without a match leaves them
    EXPECT_EQ(reglast_failure(), nullptr);
    // In a range, a '>' just past its end is not in it.
    const std::string ranged = without + ">";
    EXPECT_EQ(regexec_range(r.get(), ranged.data(), without.size(), 0), 0);
    EXPECT_EQ(automaton_work().searches, 0u);
    EXPECT_EQ(backtracker_work(), 0u);
}

}  // namespace

namespace {

// A plan kept from the last search, whose automaton skips by the literal
// filter, leaves a subject without the byte to the automaton only where
// every prefix holds the byte, so that the automaton reads no further than
// a prefix from each candidate.  Here the prefix lacks it: the automaton
// would run from every "ab" to the subject's end and, with a small cache,
// give up to an engine that reads the whole subject (and could run past
// the memory limit) for the answer the look gives at once.
TEST(RequiredByte, AKeptPlanWhosePrefixLacksTheByteStillLooksFirst) {
    RecordPtr r = compile("ab[ab]*a[ab][ab][ab][ab][ab][ab][ab][ab]c");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(required_byte(r.get()), 'c');
    scoped_policy small_cache({.engine = engine_choice::automaton, .dfa_cache_limit = 4096});
    ASSERT_EQ(regexec(r.get(), "xxabaaaaaaaaac"), 1);  // the plan kept
    const std::string without = "ab" + random_ab(100000, 5);
    reset_automaton_work();
    reset_backtracker_work();
    EXPECT_EQ(regexec(r.get(), without.c_str()), 0);
    EXPECT_EQ(automaton_work().searches, 0u);
    EXPECT_EQ(backtracker_work(), 0u);
    EXPECT_EQ(reglast_failure(), nullptr);
    EXPECT_EQ(slots_of(r.get(), without.c_str()), "");
    const std::string with = without + "abbbbbbbbc";
    EXPECT_EQ(regexec(r.get(), with.c_str()), 1);
    EXPECT_EQ(slots_of(r.get(), with.c_str()), "(0," + std::to_string(with.size()) + ")");
}

}  // namespace
