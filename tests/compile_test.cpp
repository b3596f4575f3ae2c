// SPDX-License-Identifier: MIT
// Tests of regcomp: exact programs and hints, every refusal, the size
// limit, the two passes agreeing, and compiling on several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "test_support.h"

using namespace regexp_internal;

namespace {

// Compiles patterns with regcomp and checks the result against expected bytes, hints and messages
// kept in tables. Each row of a table is compiled on its own; an accepted pattern is judged by its
// record and by the report of the latest compile, a refused one by the message that reaches the
// error hook. That report describes only the last compile, so a test reads it before it compiles
// anything else. Further tests press on the size limit, compare the byte counts of the two passes
// over random patterns, compile on two threads at once, and follow the links of a small program
// written by hand.
struct CompileCase {
    const char* pattern;
    const char* program;  // hex; empty: not checked
    int flags;            // the whole pattern's parse flags
    // Zero where no single byte is known to begin every match: a|b and x* expect 0, while ab+
    // expects 'a'.
    char first_char;
    // Set where a bare ^ comes first, as in ^abc; the ^ in (^a), ^? and a^b does not count.
    char anchored;
    // In this table a text is expected only in rows with the L flag: [a-]] has the literal ] on
    // its top-level chain, yet expects null.
    const char* required;  // null: no required text
};

// N marks a pattern that cannot match the empty string, L one that begins with an optional part.
// They combine: a*bcd has both, because a* may match nothing but bcd must still be there.
const int N = FLAG_NONEMPTY, L = FLAG_LEADING_OPTIONAL;

// After the magic byte 9C, a node is an opcode, a two-byte offset with the high byte first, and
// then its operand. In the program of "a", the 06 at byte 1 has offset 8 and leads to byte 9, the
// closing 00 00 00; the literal 08 at byte 4 has offset 5 and leads there too, with 61 00 as its
// text. Opcode 07 counts backwards: in (a)* it stands at byte 21 with offset 17 and returns to
// byte 4.
const CompileCase compile_cases[] = {
    // Plain sequences and choices.
    {"", "9C 06 00 06 09 00 03 00 00 00", 0, 0, 0, nullptr},
    {"a", "9C 06 00 08 08 00 05 61 00 00 00 00", N, 'a', 0, nullptr},
    {"ab", "9C 06 00 09 08 00 06 61 62 00 00 00 00", N, 'a', 0, nullptr},
    {"a|b", "9C 06 00 08 08 00 0D 61 00 06 00 08 08 00 05 62 00 00 00 00", N, 0, 0, nullptr},
    {"|", "9C 06 00 06 09 00 09 06 00 06 09 00 03 00 00 00", 0, 0, 0, nullptr},
    {"a\\.b", "9C 06 00 12 08 00 05 61 00 08 00 05 2E 00 08 00 05 62 00 00 00 00", N, 'a', 0, nullptr},
    {"a{2}", "9C 06 00 0B 08 00 08 61 7B 32 7D 00 00 00 00", N, 'a', 0, nullptr},
    {"a]b", "9C 06 00 0A 08 00 07 61 5D 62 00 00 00 00", N, 'a', 0, nullptr},

    // The five repetition shapes; a run before an operator gives up its last byte.
    {"x*", "9C 06 00 0B 0A 00 08 08 00 00 78 00 00 00 00", L, 0, 0, nullptr},
    {"abc*", "9C 06 00 11 08 00 06 61 62 00 0A 00 08 08 00 00 63 00 00 00 00", N, 'a', 0, nullptr},
    {"ab+", "9C 06 00 10 08 00 05 61 00 0B 00 08 08 00 00 62 00 00 00 00", N, 'a', 0, nullptr},
    {"a?", "9C 06 00 11 06 00 08 08 00 08 61 00 06 00 03 09 00 03 00 00 00", L, 0, 0, nullptr},
    {"(a)*",
     "9C 06 00 1D 06 00 14 15 00 03 06 00 08 08 00 05 61 00 1F 00 03 07 00 11 06 00 03 09 00 03 00 00 00", L, 0,
     0, nullptr},
    {"(a)+",
     "9C 06 00 1D 15 00 03 06 00 08 08 00 05 61 00 1F 00 03 06 00 06 07 00 11 06 00 03 09 00 03 00 00 00", N, 0,
     0, nullptr},

    // Groups.
    {"()", "9C 06 00 0F 15 00 03 06 00 06 09 00 03 1F 00 03 00 00 00", 0, 0, 0, nullptr},
    {"b(c)", "9C 06 00 16 08 00 05 62 00 15 00 03 06 00 08 08 00 05 63 00 1F 00 03 00 00 00", N, 'b', 0, nullptr},
    {"(|a)", "", 0, 0, 0, nullptr},
    {"()?", "", L, 0, 0, nullptr},
    {"(a*)?", "", L, 0, 0, nullptr},
    {"(a*b)+", "", N, 0, 0, nullptr},

    // Anchors, anywhere.
    {"^abc", "9C 06 00 0D 01 00 03 08 00 07 61 62 63 00 00 00 00", N, 0, 1, nullptr},
    {"^", "9C 06 00 06 01 00 03 00 00 00", 0, 0, 1, nullptr},
    {"^?", "", L, 0, 0, nullptr},
    {"(^a)", "", N, 0, 0, nullptr},
    {"a^b", "9C 06 00 10 08 00 05 61 00 01 00 03 08 00 05 62 00 00 00 00", N, 'a', 0, nullptr},

    // The required text: the longest literal on the top-level chain, the later on a tie.
    {"a*bcd", "9C 06 00 12 0A 00 08 08 00 00 61 00 08 00 07 62 63 64 00 00 00 00", N | L, 0, 0, "bcd"},
    {".*abc", "9C 06 00 10 0A 00 06 03 00 00 08 00 07 61 62 63 00 00 00 00", N | L, 0, 0, "abc"},
    {"x*ab.cd", "", N | L, 0, 0, "cd"},
    {"x*(abc)d", "", N | L, 0, 0, "d"},
    {"x*ab|cd", "", N | L, 0, 0, nullptr},
    {"(x*)ab", "", N | L, 0, 0, "ab"},

    // Sets.
    {"[a-]]", "9C 06 00 0E 04 00 06 61 2D 00 08 00 05 5D 00 00 00 00", N, 0, 0, nullptr},
};

TEST(Compile, ProgramsFlagsAndHints) {
    for (const CompileCase& c : compile_cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        // A fatal assertion leaves the whole test, so the rows after a pattern that fails to
        // compile are not tried.
        ASSERT_NE(r, nullptr);
        if (*c.program) {
            EXPECT_EQ(program_hex(r.get()), c.program);
        }
        EXPECT_EQ(last_compile_report().flags, c.flags);
        EXPECT_EQ(r->first_char, c.first_char);
        EXPECT_EQ(r->anchored, c.anchored);
        if (c.required == nullptr) {
            EXPECT_EQ(r->required_text, nullptr);
            EXPECT_EQ(r->required_len, 0);
        } else {
            // Fatal, because the string comparison that follows would read through a null pointer.
            ASSERT_NE(r->required_text, nullptr);
            EXPECT_STREQ(r->required_text, c.required);
            EXPECT_EQ(r->required_len, static_cast<int>(std::strlen(c.required)));
            // It points into the record's own program.
            EXPECT_GT(reinterpret_cast<const unsigned char*>(r->required_text), r->program);
            // The sizing pass's byte count serves as the program's end.
            EXPECT_LT(reinterpret_cast<const unsigned char*>(r->required_text),
                      r->program + last_compile_report().sized_bytes);
        }
        // A new record must show no match before its first search, in any group slot.
        for (int i = 0; i < MAX_GROUPS; ++i) {
            EXPECT_EQ(r->match_start[i], nullptr);
            EXPECT_EQ(r->match_end[i], nullptr);
        }
    }
}

TEST(Compile, RequiredTextPointsAtTheLiteralOperand) {
    RecordPtr r = compile("a*bcd");
    // Bytes 0 to 3 are the magic byte and the top alternative, 4 to 11 the star with its literal
    // a, and 12 to 14 the header of the second literal, so its text bcd starts at byte 15.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(r->required_text), r->program + 15);
}

struct SetCase {
    const char* pattern;
    unsigned char opcode;
    const char* members;  // hex
};

// A ] right after [ or [^ is a member, and so is a - at either end. A range's last byte can start
// another range: in [a-c-e] the first range gives a to c, and -e goes on from c, adding d and e
// without repeating c.
const SetCase set_cases[] = {
    {"[]a]", OP_IN_SET, "5D 61"},
    {"[^]a]", OP_NOT_IN_SET, "5D 61"},
    {"[a-]", OP_IN_SET, "61 2D"},
    {"[-a]", OP_IN_SET, "2D 61"},
    {"[^-a]", OP_NOT_IN_SET, "2D 61"},
    {"[a-a]", OP_IN_SET, "61"},
    {"[a-c-e]", OP_IN_SET, "61 62 63 64 65"},
    {"[]-a]", OP_IN_SET, "5D 5E 5F 60 61"},
    {"[aa]", OP_IN_SET, "61 61"},
    {"[a\\]", OP_IN_SET, "61 5C"},  // no escapes in sets
    {"[^^[]", OP_NOT_IN_SET, "5E 5B"},
    {"[\x80-\x82]", OP_IN_SET, "80 81 82"},  // ranges compare unsigned
    {"[\x7E-\x81]", OP_IN_SET, "7E 7F 80 81"},
};

TEST(Compile, SetMembers) {
    for (const SetCase& c : set_cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        // Byte 0 is the magic byte, so the top alternative starts at byte 1; its operand is the
        // set node, whose own operand is the member list.
        const unsigned char* set = operand_of(r->program + 1);
        EXPECT_EQ(opcode_of(set), c.opcode);
        const unsigned char* members = operand_of(set);
        // The members end with a NUL, which a pattern passed as a C string cannot contain, so
        // strlen finds their number. Order and repeats count too: [aa] must give 61 61.
        EXPECT_EQ(hex(members, std::strlen(reinterpret_cast<const char*>(members))), c.members);
    }
}

TEST(Compile, RangeUpToByteFF) {
    RecordPtr r = compile("[a-\xFF]");
    ASSERT_NE(r, nullptr);
    const char* members = reinterpret_cast<const char*>(operand_of(operand_of(r->program + 1)));
    // From 0x61 to 0xFF inclusive is 255 - 97 + 1 = 159 members. The range ends at the highest
    // byte value, where a loop counter of one byte would wrap round to 0.
    ASSERT_EQ(std::strlen(members), 159u);
    EXPECT_EQ(static_cast<unsigned char>(members[0]), 0x61);
    EXPECT_EQ(static_cast<unsigned char>(members[158]), 0xFF);
}

TEST(Compile, NineGroupsNumberedByOpeningParenthesis) {
    RecordPtr r = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    ASSERT_NE(r, nullptr);
    std::string program = program_hex(r.get());
    for (int n = 1; n <= 9; ++n) {
        char open[4], close[4];
        // The group number is added to a base opcode: group 1 opens with 15 and closes with 1F in
        // hex, group 9 with 1D and 27. Two digits and the NUL fit the four-byte buffers.
        std::snprintf(open, sizeof open, "%02X", OP_GROUP_OPEN + n);
        std::snprintf(close, sizeof close, "%02X", OP_GROUP_CLOSE + n);
        // The leading blank keeps the search on whole bytes. The offset is 3 because an opening
        // node has no operand and leads to the node right after it.
        EXPECT_NE(program.find(std::string(" ") + open + " 00 03"), std::string::npos) << n;
        EXPECT_NE(program.find(std::string(" ") + close + " 00"), std::string::npos) << n;
    }
    // The enclosing group comes first: ((a)b) opens 21, then 22.
    RecordPtr nested = compile("((a)b)");
    EXPECT_EQ(opcode_of(operand_of(nested->program + 1)), OP_GROUP_OPEN + 1);
    EXPECT_EQ(opcode_of(operand_of(operand_of(nested->program + 1))), OP_ALT);
    EXPECT_EQ(opcode_of(operand_of(operand_of(operand_of(nested->program + 1)))), OP_GROUP_OPEN + 2);
}

struct RefusalCase {
    const char* pattern;
    const char* message;
};

// The tenth group is refused whether the groups stand side by side or nest. An operand that could
// be empty is refused under * and + only: ()? and ^? compile in the table further up. In [] and
// [^] the ] is taken as a member, so the set is never closed.
const RefusalCase refusal_cases[] = {
    {"x**", "nested *?+"},
    {"x*?", "nested *?+"},
    {"x+*", "nested *?+"},
    {"(a)?+", "nested *?+"},
    {"*a", "?+* follows nothing"},
    {"a|*", "?+* follows nothing"},
    {"(*a)", "?+* follows nothing"},
    {"(+)", "?+* follows nothing"},
    {"?", "?+* follows nothing"},
    {")", "unmatched ()"},
    {"a)", "unmatched ()"},
    {"(a))", "unmatched ()"},
    {"(a", "unmatched ()"},
    {"((a)", "unmatched ()"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
    {"((((((((((a))))))))))", "too many ()"},
    {"\\", "trailing \\"},
    {"ab\\", "trailing \\"},
    {"[]", "unmatched []"},
    {"[^]", "unmatched []"},
    {"[", "unmatched []"},
    {"[ab", "unmatched []"},
    {"[a-", "unmatched []"},
    {"[z-a]", "invalid [] range"},
    {"[\xFF-\x01]", "invalid [] range"},
    {"()*", "*+ operand could be empty"},
    {"()+", "*+ operand could be empty"},
    {"(|a)*", "*+ operand could be empty"},
    {"(a*)*", "*+ operand could be empty"},
    {"(a|b*)+", "*+ operand could be empty"},
    {"^*", "*+ operand could be empty"},
    {"$+", "*+ operand could be empty"},
};

TEST(Compile, RefusalsReportOneFixedMessage) {
    for (const RefusalCase& c : refusal_cases) {
        SCOPED_TRACE(c.pattern);
        // Made anew for each row, so that the count of one message covers this pattern alone.
        RecordingHook hook;
        EXPECT_EQ(regcomp(c.pattern), nullptr);
        ASSERT_EQ(hook.messages().size(), 1u);
        EXPECT_EQ(hook.messages()[0], c.message);
        EXPECT_STREQ(reglast_failure(), c.message);
    }
}

TEST(Compile, NullPattern) {
    RecordingHook hook;
    EXPECT_EQ(regcomp(nullptr), nullptr);
    ASSERT_EQ(hook.messages().size(), 1u);
    EXPECT_EQ(hook.messages()[0], "NULL argument");
}

TEST(Compile, SizeLimitAtItsEdge) {
    // A pattern of n plain letters takes n + 11 bytes: the magic byte, 3 for the alternative, 3
    // for the literal's header, n letters and their NUL, and 3 for the end node. With the limit
    // less 12 letters the program is one byte short of the limit.
    std::string letters(PROGRAM_SIZE_LIMIT - 12, 'a');
    RecordPtr r = compile(letters);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(last_compile_report().sized_bytes, PROGRAM_SIZE_LIMIT - 1);
    EXPECT_EQ(last_compile_report().emitted_bytes, PROGRAM_SIZE_LIMIT - 1);

    RecordingHook hook;
    // One more letter brings the program to exactly PROGRAM_SIZE_LIMIT bytes, which is already
    // refused.
    EXPECT_EQ(compile(letters + "a"), nullptr);
    ASSERT_EQ(hook.messages().size(), 1u);
    EXPECT_EQ(hook.messages()[0], "regexp too big");
}

TEST(Compile, SyntaxErrorWinsOverSize) {
    RecordingHook hook;
    // The fault is the pattern's last byte, so the compiler must parse to the end before it may
    // complain about size.
    EXPECT_EQ(compile(std::string(40000, 'a') + "("), nullptr);
    ASSERT_EQ(hook.messages().size(), 1u);
    EXPECT_EQ(hook.messages()[0], "unmatched ()");
}

TEST(Compile, HugePatternIsRefusedWithoutOverflow) {
    // Each set expands to 255 members: the count would pass 2^31 bytes.
    std::string set = "[\x01-\xFF]";
    std::string pattern;
    // 9,000,000 sets of 255 members make 2,295,000,000 bytes, more than the 2,147,483,647 a signed
    // 32-bit count can hold; a count that wrapped could look small enough to accept.
    for (int i = 0; i < 9000000; ++i) pattern += set;
    RecordingHook hook;
    EXPECT_EQ(compile(pattern), nullptr);
    ASSERT_EQ(hook.messages().size(), 1u);
    EXPECT_EQ(hook.messages()[0], "regexp too big");
}

TEST(Compile, RefusalLeavesNoTraceInTheNextRecord) {
    RecordPtr fresh = compile("b(c)");
    std::string expected = program_hex(fresh.get());
    RecordingHook hook;
    // The refusals come at different points: in an open group, in an open set, at a repeated
    // operator and at the tenth group. A group count left over from the last one would give the
    // group in b(c) another opcode than 15.
    for (const char* bad : {"(a", "[ab", "x**", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)"}) {
        EXPECT_EQ(compile(bad), nullptr);
        RecordPtr r = compile("b(c)");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(program_hex(r.get()), expected) << bad;
        EXPECT_EQ(r->first_char, 'b');
        EXPECT_EQ(r->required_text, nullptr);
    }
}

// A pattern in a heap block of exactly its length and NUL: the sanitizer
// build catches any read past the NUL.
TEST(Compile, NeverReadsPastThePattern) {
    // Each pattern ends on the last byte of a page whose successor is not
    // mapped, so a read past its NUL ends the test in every build.
    struct Case {
        const char* pattern;
        const char* refusal;  // null: accepted
    };
    for (Case c : {Case{"(a", "unmatched ()"}, Case{"((a)", "unmatched ()"}, Case{"[ab", "unmatched []"},
                   Case{"[a-", "unmatched []"}, Case{"[", "unmatched []"}, Case{"[^", "unmatched []"},
                   Case{"a\\", "trailing \\"}, Case{"\\", "trailing \\"}, Case{"(a|", "unmatched ()"},
                   Case{"a|", nullptr}, Case{"x*", nullptr}, Case{"[]", "unmatched []"}}) {
        SCOPED_TRACE(c.pattern);
        GuardedText pattern(c.pattern);
        RecordingHook hook;
        // Calls regcomp on the guarded text itself, since a copy of the pattern would lose its
        // place at the end of the page.
        RecordPtr r(regcomp(pattern.get()));
        EXPECT_EQ(r == nullptr, c.refusal != nullptr);
        // An accepted pattern must also leave the hook without any message.
        EXPECT_EQ(hook.messages(), c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
    }
}

// Random patterns over the whole language: the sizing pass counts exactly
// what the emitting pass writes, and the program ends with the top-level OP_END.
TEST(Compile, SizingPassMatchesEmittingPass) {
    const char alphabet[] = "ab^$.[]()|*+?\\-\x80\xFF";
    // The seed is fixed and the standard defines this generator's output, so a failing pattern
    // comes up again on every run.
    std::mt19937 random(12345);
    RecordingHook hook;
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern;
        int length = static_cast<int>(random() % 16);
        // The array's size includes the closing NUL; taking 1 off keeps it from being drawn, which
        // would cut the pattern short.
        for (int j = 0; j < length; ++j) pattern += alphabet[random() % (sizeof alphabet - 1)];
        RecordPtr r = compile(pattern);
        // Many random patterns are malformed; a refusal is no failure here.
        if (r == nullptr) continue;
        ++accepted;
        compile_report report = last_compile_report();
        ASSERT_EQ(report.emitted_bytes, report.sized_bytes) << pattern;
        // The end node is three bytes, a zero opcode and a zero offset, so it starts 3 bytes
        // before the counted end.
        const unsigned char* end = r->program + report.sized_bytes - 3;
        EXPECT_EQ(hex(end, 3), "00 00 00") << pattern;
        EXPECT_EQ(r->program[0], PROGRAM_MAGIC);
    }
    // Guards against a test that passes because nearly every pattern was refused and nothing was
    // compared.
    EXPECT_GT(accepted, 2000);
}

TEST(Compile, ThreadsCompileAtTheSameTime) {
    // Each thread writes only to its own flag, and the flags are read after both joins, so they
    // need no lock.
    auto worker = [](const char* pattern, const char* expected, bool* ok) {
        for (int i = 0; i < 2000; ++i) {
            RecordPtr r = compile(pattern);
            if (r == nullptr || program_hex(r.get()) != expected) {
                *ok = false;
                return;
            }
        }
    };
    bool ok_a = true, ok_b = true;
    std::thread a(worker, "b(c)", "9C 06 00 16 08 00 05 62 00 15 00 03 06 00 08 08 00 05 63 00 1F 00 03 00 00 00", &ok_a);
    std::thread b(worker, "a*bcd", "9C 06 00 12 0A 00 08 08 00 00 61 00 08 00 07 62 63 64 00 00 00 00", &ok_b);
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

TEST(NextNode, FollowsOffsetsAndStopsAtZeroAndTheSentinel) {
    // The node at 0 leads 5 bytes forward, the loop at 5 leads 5 bytes back to 0, and the end node
    // at 8 has offset 0, which means no successor. Bytes 3 and 4 are only filler.
    unsigned char program[] = {OP_EMPTY, 0, 5, 0, 0, OP_LOOP_BACK, 0, 5, OP_END, 0, 0};
    EXPECT_EQ(next_node(program), program + 5);
    EXPECT_EQ(next_node(program + 5), program);
    EXPECT_EQ(next_node(program + 8), nullptr);
    EXPECT_EQ(next_node(&sizing_sentinel), nullptr);
}

}  // namespace
