// SPDX-License-Identifier: MIT
// Tests of searches with damaged or hand-made programs: the check that
// decides whether a program may use the set tables, start bytes and memo,
// and the plain interpreter that runs every other program, which reports
// each fault it meets, every time.  Each record is allocated with exactly
// the size of its program, so that the sanitizer build sees any read past it.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace regexp_internal;

namespace {

// "q" x 300 | x | y, with its literal's opcode (byte 4) made 12 and byte 10,
// inside the q's, made 0.
RecordPtr damaged_long_choice() {
    RecordPtr r = compile(std::string(300, 'q') + "|x|y");
    r->program[4] = 12;
    r->program[10] = 0;
    return r;
}

struct DamagedCase {
    const char* what;
    RecordPtr record;
    const char* subject;
    int result;
    const char* slots;
    std::vector<std::string> messages;
};

std::vector<DamagedCase> damaged_cases() {
    std::vector<DamagedCase> cases;
    auto add = [&](const char* what, RecordPtr record, const char* subject, int result, const char* slots,
                   std::vector<std::string> messages) {
        cases.push_back({what, std::move(record), subject, result, slots, std::move(messages)});
    };
    // Found by outside testing: the analysis before the search read or
    // wrote past the program on each of these.
    add("the pattern a with its OP_END made 12",  //
        handmade({node(OP_ALT, 8), node(OP_LITERAL, 5, "a"), node(12)}), "a", 0, "", {"memory corruption"});
    add("q|a[xy] with the literal q's opcode made 12",
        handmade({node(OP_ALT, 8), node(12, 19), bytes({'q', 0}), node(OP_ALT, 14), node(OP_LITERAL, 5, "a"),
                  node(OP_IN_SET, 6, "xy"), node(OP_END)}),
        "ax", 1, "(0,2)", {"memory corruption"});
    add("a link into an operand that reads as a set",  // the link 1 -> 7 lands on "06 00 08 04 00 05 FF 00"
        handmade({node(OP_ALT, 6), node(OP_IN_SET, 0x960B, "\x06"), node(OP_LITERAL, 0x0400, "\x05\xff"),
                  node(OP_END)}),
        "\xff", 1, "(0,1)", {});
    add("a*ba with the star's literal emptied",
        handmade({node(OP_ALT, 17), node(OP_SIMPLE_STAR, 8), node(OP_LITERAL, 0, ""), bytes({0}),
                  node(OP_LITERAL, 6, "ba"), node(OP_END)}),
        "bba", 1, "(1,3)", {});
    add("a long choice whose first literal has opcode 12", damaged_long_choice(), "x", 1, "(0,1)",
        {"memory corruption"});
    // One of each other kind of damage.
    add("opcode 20 in an alternative", handmade({node(OP_ALT, 6), node(20, 3), node(OP_END)}), "", 0, "",
        {"memory corruption"});
    add("opcode 30 in an alternative", handmade({node(OP_ALT, 6), node(30, 3), node(OP_END)}), "", 0, "",
        {"memory corruption"});
    add("opcode 200, met once per attempt", handmade({node(OP_ALT, 6), node(200, 3), node(OP_END)}), "x", 0, "",
        {"memory corruption", "memory corruption"});
    add("a literal with no successor", handmade({node(OP_ALT, 8), node(OP_LITERAL, 0, "a"), node(OP_END)}), "a", 0,
        "", {"corrupted pointers"});
    add("a link back before the program's start", handmade({node(OP_LOOP_BACK, 0xFFFF), node(OP_END)}), "", 0, "",
        {"corrupted pointers"});
    add("an OP_EMPTY and an OP_LOOP_BACK that lead to each other",
        handmade({node(OP_EMPTY, 3), node(OP_LOOP_BACK, 3), node(OP_END)}), "", 0, "", {"corrupted pointers"});
    add("a star over an OP_ALT: the run counts as empty and the rest matches",
        handmade({node(OP_ALT, 9), node(OP_SIMPLE_STAR, 6), node(OP_ALT), node(OP_END)}), "", 1, "(0,0)",
        {"internal foulup"});
    add("an empty literal, which matches where the subject ends",
        handmade({node(OP_ALT, 7), node(OP_LITERAL, 4, ""), node(OP_END)}), "ab", 1, "(2,2)", {});
    add("the magic byte is wrong", handmade({node(OP_ALT, 6), node(OP_EMPTY, 3), node(OP_END)}, 0x9B), "", 0, "",
        {"corrupted program"});
    return cases;
}

TEST(DamagedProgram, PlainInterpreterGivesTheSoundAnswer) {
    for (DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        if (c.record->program[0] == PROGRAM_MAGIC) {
            EXPECT_FALSE(is_well_formed(c.record.get()));
        }
        for (memo_mode mode : {memo_mode::budgeted, memo_mode::always}) {
            scoped_policy memo({.memo = mode});
            RecordingHook hook;
            const char* sentinel = "untouched";
            c.record->match_start[5] = sentinel;
            EXPECT_EQ(regexec(c.record.get(), c.subject), c.result);
            EXPECT_EQ(hook.messages(), c.messages);
            if (c.messages == std::vector<std::string>{"corrupted program"}) {
                EXPECT_EQ(c.record->match_start[5], sentinel);  // refused before any attempt
            } else {
                EXPECT_EQ(slots_of(c.record.get(), c.subject), c.slots);
            }
        }
    }
}

TEST(DamagedProgram, CompiledProgramsAreWellFormed) {
    for (const char* pattern : {"", "a", "a|b", "^ab$", "(a|b)*c", "x*(abc)d", "[^a-z]+q?", "((a)(b))+", "a.b*c+",
                                "(|a)", "()?", "(a*)?", "$|^"}) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(is_well_formed(r.get()));
    }
}

// Every fast path gives what the plain interpreter gives, slots included.
TEST(DamagedProgram, PlainInterpreterAgreesOnCompiledPrograms) {
    struct Case {
        const char* pattern;
        const char* subject;
    };
    for (Case c : {Case{"(a|ab)(c|bcd)(d*)", "abcd"}, Case{"[a-c]+x|b*", "abcabcx"}, Case{"x(a+b?)*y", "xaabay"},
                   Case{"(a|aa)*c", "aaaaaaaaaaaaaaaaaaaabc"}, Case{"^(b+|a)*$", "abba"}}) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        int fast = regexec(r.get(), c.subject);
        std::string fast_slots = slots_of(r.get(), c.subject);
        scoped_policy plain({.plain = true});
        EXPECT_EQ(regexec(r.get(), c.subject), fast);
        EXPECT_EQ(slots_of(r.get(), c.subject), fast_slots);
    }
}

TEST(DamagedProgram, RequiredTextIsComparedOverRequiredLen) {
    RecordPtr r = compile("a*bcd");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->required_len, 3);
    const char* sentinel = "untouched";
    r->match_start[0] = sentinel;
    EXPECT_EQ(regexec(r.get(), "xbcx"), 0);
    EXPECT_EQ(r->match_start[0], sentinel);  // "bcd" is not there: no attempt
    r->required_len = 2;
    EXPECT_EQ(regexec(r.get(), "xbcx"), 0);
    EXPECT_EQ(r->match_start[0], nullptr);  // "bc" is there: the attempts cleared the slots
}

}  // namespace
