// SPDX-License-Identifier: MIT
// Tests of regsub and regsub_bounded: one table of templates and their
// expansions after a real search, the three refusals with what they leave
// in the destination, and the bounded form at every capacity around the
// expansion's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

struct ExpansionCase {
    const char* pattern;
    const char* subject;
    const char* source;
    const char* expansion;
};

const ExpansionCase expansion_cases[] = {
    // The whole match, and a group.
    {"b(c)", "abcd", "x\\1y&", "xcybc"},
    {"b(c)", "abcd", "&", "bc"},
    {"b(c)", "abcd", "\\0", "bc"},
    {"b(c)", "abcd", "", ""},
    {"b(c)", "abcd", "&&\\1\\1", "bcbccc"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "xabcdefghiy", "\\9\\8\\7\\6\\5\\4\\3\\2\\1:\\0", "ihgfedcba:abcdefghi"},

    // A reference takes exactly one digit.
    {"b(c)", "abcd", "\\10", "c0"},
    {"b(c)", "abcd", "\\01", "bc1"},

    // Escapes, and a backslash before anything else.
    {"b(c)", "abcd", "\\\\", "\\"},
    {"b(c)", "abcd", "\\&", "&"},
    {"b(c)", "abcd", "\\\\1", "\\1"},
    {"b(c)", "abcd", "\\\\&", "\\bc"},
    {"b(c)", "abcd", "\\\\\\1", "\\c"},
    {"b(c)", "abcd", "\\n\\x", "\\n\\x"},
    {"b(c)", "abcd", "end\\", "end\\"},
    {"b(c)", "abcd", "\\", "\\"},

    // Unset slots expand to nothing and their digit is consumed.
    {"(a)|b", "b", "[\\1]", "[]"},
    {"b(c)", "abcd", "[\\2\\9]", "[]"},
    {"b(c)", "xyz", "t&\\0\\1u", "tu"},

    // A set, empty slot writes nothing and is no failure.
    {"a(x*)b", "ab", "<\\1>", "<>"},
    {"x*", "abc", "<&>", "<>"},

    // Bytes of 128 and above are copied like any other.
    {"\xE9(\xFF+)", "a\xE9\xFF\xFF", "\xFE\\1&", "\xFE\xFF\xFF\xE9\xFF\xFF"},
};

TEST(Substitute, ExpandsTemplates) {
    RecordingHook hook;
    for (const ExpansionCase& c : expansion_cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + ", subject " + c.subject + ", template " + c.source);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        regexec(r.get(), c.subject);

        char dest[64];
        regsub(r.get(), c.source, dest);
        EXPECT_STREQ(dest, c.expansion);

        char bounded[64];
        EXPECT_EQ(regsub_bounded(r.get(), c.source, bounded, sizeof bounded), std::strlen(c.expansion));
        EXPECT_STREQ(bounded, c.expansion);
        EXPECT_EQ(reglast_failure(), nullptr);
    }
    EXPECT_TRUE(RecordingHook::messages().empty());
}

// A destination filled with this byte shows which bytes a call wrote.
constexpr char UNTOUCHED = '#';

TEST(Substitute, RefusesNullArguments) {
    RecordingHook hook;
    RecordPtr r = compile("b(c)");
    regexec(r.get(), "abcd");
    char dest[8];
    std::memset(dest, UNTOUCHED, sizeof dest);

    regsub(nullptr, "&", dest);
    regsub(r.get(), nullptr, dest);
    regsub(r.get(), "&", nullptr);
    EXPECT_EQ(regsub_bounded(nullptr, "&", dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(regsub_bounded(r.get(), nullptr, dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(regsub_bounded(r.get(), "&", nullptr, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(RecordingHook::messages(), std::vector<std::string>(6, "NULL parm to regsub"));
    EXPECT_STREQ(reglast_failure(), "NULL parm to regsub");
    EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, UNTOUCHED));

    // A null destination of capacity 0 only asks for the length.
    RecordingHook::messages().clear();
    EXPECT_EQ(regsub_bounded(r.get(), "x\\1y&", nullptr, 0), 5u);
    EXPECT_TRUE(RecordingHook::messages().empty());
    EXPECT_EQ(reglast_failure(), nullptr);
}

TEST(Substitute, RefusesDamagedRecord) {
    RecordingHook hook;
    RecordPtr r = compile("b(c)");
    regexec(r.get(), "abcd");
    r->program[0] = 0x9D;
    char dest[8];
    std::memset(dest, UNTOUCHED, sizeof dest);

    regsub(r.get(), "&", dest);
    EXPECT_EQ(regsub_bounded(r.get(), "&", dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(RecordingHook::messages(), std::vector<std::string>(2, "damaged regexp fed to regsub"));
    EXPECT_STREQ(reglast_failure(), "damaged regexp fed to regsub");
    EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, UNTOUCHED));
}

TEST(Substitute, RefusesSubjectChangedAfterTheSearch) {
    RecordingHook hook;
    RecordPtr r = compile("b(cd)e");
    char subject[] = "abcdef";
    ASSERT_EQ(regexec(r.get(), subject), 1);
    subject[3] = '\0';  // inside group 1, which now reads "c"

    // The copy of group 1 is "c" and a NUL; "y" and the terminator are not
    // written, and the rest of the destination is left as it was.
    char dest[8];
    std::memset(dest, UNTOUCHED, sizeof dest);
    regsub(r.get(), "x\\1y", dest);
    EXPECT_EQ(std::string(dest, sizeof dest), std::string("xc\0#####", 8));
    EXPECT_EQ(RecordingHook::messages(), std::vector<std::string>{"damaged match string"});
    EXPECT_STREQ(reglast_failure(), "damaged match string");

    // References before the damaged one are written whole; the bounded form
    // stays terminated even where it cuts the copy.
    RecordingHook::messages().clear();
    std::memset(dest, UNTOUCHED, sizeof dest);
    EXPECT_EQ(regsub_bounded(r.get(), "ab\\1y", dest, sizeof dest), REGSUB_FAILED);
    EXPECT_STREQ(dest, "abc");
    std::memset(dest, UNTOUCHED, sizeof dest);
    EXPECT_EQ(regsub_bounded(r.get(), "ab\\1y", dest, 3), REGSUB_FAILED);
    EXPECT_EQ(std::string(dest, 4), std::string("ab\0#", 4));
    EXPECT_EQ(RecordingHook::messages(), std::vector<std::string>(2, "damaged match string"));

    // A template that names only undamaged slots still expands.
    RecordingHook::messages().clear();
    EXPECT_EQ(regsub_bounded(r.get(), "[\\2]", dest, sizeof dest), 2u);
    EXPECT_STREQ(dest, "[]");
    EXPECT_TRUE(RecordingHook::messages().empty());
    EXPECT_EQ(reglast_failure(), nullptr);
}

TEST(Substitute, BoundedFormAtEveryCapacity) {
    RecordingHook hook;
    RecordPtr r = compile("b(cd)");
    regexec(r.get(), "abcde");
    const std::string whole = "x-cd-y-bcd";  // 10 bytes, slot texts crossing most cut points
    for (std::size_t capacity = 0; capacity <= whole.size() + 2; ++capacity) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        char dest[16];
        std::memset(dest, UNTOUCHED, sizeof dest);
        EXPECT_EQ(regsub_bounded(r.get(), "x-\\1-y-&", dest, capacity), whole.size());
        if (capacity == 0) {
            EXPECT_EQ(dest[0], UNTOUCHED);
        } else {
            std::size_t kept = std::min(capacity - 1, whole.size());
            EXPECT_EQ(std::string(dest, kept + 1), whole.substr(0, kept) + '\0');
        }
        // Nothing past the capacity.
        for (std::size_t i = capacity; i < sizeof dest; ++i) EXPECT_EQ(dest[i], UNTOUCHED) << "byte " << i;
    }
    EXPECT_TRUE(RecordingHook::messages().empty());
}

}  // namespace
