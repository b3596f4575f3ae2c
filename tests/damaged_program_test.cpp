// Tests of searches with damaged or hand-made programs: the check that
// decides whether a program may use the set tables, start bytes and memo,
// and the plain interpreter that runs every other program.  Each record is
// allocated with exactly the size of its program, so that the sanitizer
// build sees any read past it.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace regexp_internal;

namespace {

// A record whose program is the bytes written in hex ("9C 06 00 08 ..."),
// in a block of exactly that size.
RecordPtr record_of(const std::string& program_hex_text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < program_hex_text.size(); i += 3)
        bytes.push_back(static_cast<unsigned char>(std::stoul(program_hex_text.substr(i, 2), nullptr, 16)));
    auto* r = static_cast<regexp*>(std::malloc(offsetof(regexp, program) + bytes.size()));
    std::memset(r, 0, offsetof(regexp, program));
    std::memcpy(r->program, bytes.data(), bytes.size());
    return RecordPtr(r);
}

// "q" x 300 | x | y, with its literal's opcode (byte 4) made 12 and byte 10,
// inside the q's, made 0.
std::string damaged_long_choice() {
    RecordPtr r = compile(std::string(300, 'q') + "|x|y");
    std::string program = program_hex(r.get());
    program.replace(4 * 3, 2, "0C");
    program.replace(10 * 3, 2, "00");
    return program;
}

struct DamagedCase {
    const char* what;
    std::string program;
    const char* subject;
    int result;
    const char* slots;
    std::vector<std::string> messages;
};

const DamagedCase damaged_cases[] = {
    {"the pattern a with its OP_END made 12", "9C 06 00 08 08 00 05 61 00 0C 00 00", "a", 0, "",
     {"memory corruption"}},
    {"q|a[xy] with the literal q's opcode made 12",
     "9C 06 00 08 0C 00 13 71 00 06 00 0E 08 00 05 61 00 04 00 06 78 79 00 00 00 00", "ax", 1, "(0,2)",
     {"memory corruption"}},
    {"a link into an operand that reads as a set", "9C 06 00 06 04 96 0B 06 00 08 04 00 05 FF 00 00 00 00", "\xff",
     1, "(0,1)", {}},
    {"a*ba with the star's literal emptied", "9C 06 00 11 0A 00 08 08 00 00 00 00 08 00 06 62 61 00 00 00 00", "bba", 1,
     "(1,3)", {}},
    {"a long choice whose first literal has opcode 12", damaged_long_choice(), "x", 1, "(0,1)",
     {"memory corruption"}},
    {"a literal with no successor", "9C 06 00 08 08 00 00 61 00 00 00 00", "a", 0, "", {"corrupted pointers"}},
    {"a link back before the program's start", "9C 07 FF FF 00 00 00", "", 0, "", {"corrupted pointers"}},
    {"an OP_EMPTY and an OP_LOOP_BACK that lead to each other", "9C 09 00 03 07 00 03 00 00 00", "", 0, "",
     {"corrupted pointers"}},
    {"a star over an OP_ALT", "9C 06 00 09 0A 00 06 06 00 00 00 00 00", "", 1, "(0,0)", {"internal foulup"}},
    {"an empty literal, which matches where the subject ends", "9C 06 00 07 08 00 04 00 00 00 00", "ab", 1, "(2,2)",
     {}},
    {"opcode 20 in an alternative", "9C 06 00 06 14 00 03 00 00 00", "x", 0, "",
     {"memory corruption", "memory corruption"}},
};

TEST(DamagedProgram, PlainInterpreterGivesTheSoundAnswer) {
    for (const DamagedCase& c : damaged_cases) {
        SCOPED_TRACE(c.what);
        RecordPtr record = record_of(c.program);
        EXPECT_FALSE(is_well_formed(record.get()));
        for (memo_mode mode : {memo_mode::budgeted, memo_mode::always}) {
            set_memo_mode(mode);
            RecordingHook hook;
            EXPECT_EQ(regexec(record.get(), c.subject), c.result);
            EXPECT_EQ(slots_of(record.get(), c.subject), c.slots);
            EXPECT_EQ(hook.messages(), c.messages);
        }
        set_memo_mode(memo_mode::budgeted);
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
        set_plain_interpreter(true);
        EXPECT_EQ(regexec(r.get(), c.subject), fast);
        EXPECT_EQ(slots_of(r.get(), c.subject), fast_slots);
        set_plain_interpreter(false);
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
