// SPDX-License-Identifier: MIT
// Tests of searching from an offset (regexec_at), of find-all
// (regexec_next) and of replace-all (regsub_all): every match of a subject
// with its slots, empty matches and the step past them, "^" and "$" away
// from the first position, and bounded replacement results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Every match that regexec_next finds, as slots joined by blanks.
std::string all_matches(regexp* r, const char* subject) {
    std::string out;
    std::size_t offset = 0;
    while (regexec_next(r, subject, &offset)) {
        if (!out.empty()) out += " ";
        out += slots_of(r, subject);
    }
    return out;
}

// ---- Searching from an offset ------------------------------------------------

struct OffsetCase {
    const char* pattern;
    const char* subject;
    std::size_t offset;
    const char* slots;  // empty: no match
};

const OffsetCase offset_cases[] = {
    // first_char is looked for from the offset on.
    {"a", "abca", 1, "(3,4)"},
    {"a", "abca", 4, ""},
    // The required text too: an occurrence before the offset does not count.
    {"x*abc", "abcd", 1, ""},
    {"x*abc", "abcabc", 1, "(3,6)"},
    // "^" is the subject's first byte, never the offset.
    {"^a", "aa", 0, "(0,1)"},
    {"^a", "aa", 1, ""},
    {"^a|b", "ab", 1, "(1,2)"},
    {"(^|b)c", "cbc", 1, "(1,3)(1,2)"},
    {"x*^", "ab", 1, ""},
    // "$" and empty matches at the NUL, with the offset on the NUL.
    {"$", "ab", 2, "(2,2)"},
    {"x*", "ab", 2, "(2,2)"},
    {"b$", "abb", 1, "(2,3)"},
    // Groups are as after regexec.
    {"(a)|(b)", "ab", 1, "(1,2)?(1,2)"},
};

TEST(SearchAt, HintsAndAnchorsWorkFromTheOffset) {
    on_every_path([] {
        for (const OffsetCase& c : offset_cases) {
            SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " from " + std::to_string(c.offset));
            RecordPtr r = compile(c.pattern);
            ASSERT_NE(r, nullptr);
            int result = regexec_at(r.get(), c.subject, c.offset);
            EXPECT_EQ(result, *c.slots != '\0');
            if (result) {
                EXPECT_EQ(slots_of(r.get(), c.subject), c.slots);
            }
        }
    });
}

// Without "^", a search from an offset is a search of the subject's tail.
TEST(SearchAt, AgreesWithASearchOfTheTail) {
    const char* patterns[] = {"a", "ab*", "b*a", "(a|b)c", "[ab]+$", "x*", "(a*)(b)", "$", "a?b?c"};
    const char* subjects[] = {"", "a", "ba", "abcab", "bbbc", "cabacb"};
    for (const char* pattern : patterns) {
        RecordPtr at = compile(pattern);
        RecordPtr tail = compile(pattern);
        for (const char* subject : subjects) {
            for (std::size_t offset = 0; offset <= std::strlen(subject); ++offset) {
                SCOPED_TRACE(std::string(pattern) + " on " + subject + " from " + std::to_string(offset));
                int result = regexec_at(at.get(), subject, offset);
                ASSERT_EQ(result, regexec(tail.get(), subject + offset));
                if (result) {
                    EXPECT_EQ(slots_of(at.get(), subject + offset), slots_of(tail.get(), subject + offset));
                }
            }
        }
    }
}

// ---- Find-all ----------------------------------------------------------------

struct FindAllCase {
    const char* pattern;
    const char* subject;
    const char* matches;  // the slots of each match, joined by blanks
};

const FindAllCase find_all_cases[] = {
    // Non-empty matches follow each other; the text between is skipped.
    {"a", "abca", "(0,1) (3,4)"},
    {"ab", "ababxab", "(0,2) (2,4) (5,7)"},
    {"a", "", ""},
    {"x*abc", "abcabc", "(0,3) (3,6)"},

    // Empty matches: every position once, the NUL included.
    {"x*", "abc", "(0,0) (1,1) (2,2) (3,3)"},
    {"x*", "", "(0,0)"},
    {"", "ab", "(0,0) (1,1) (2,2)"},
    {"a*", "baaa", "(0,0) (1,4) (4,4)"},
    {"(a|b)*", "ab-", "(0,2)(1,2) (2,2) (3,3)"},
    // The byte after an empty match is not a start: |a on "a" gives no "a".
    {"|a", "a", "(0,0) (1,1)"},

    // Matches that end at the NUL.
    {"c", "abc", "(2,3)"},
    {".*", "ab", "(0,2) (2,2)"},
    {"a*$", "baa", "(1,3) (3,3)"},

    // "^" holds only at the subject's first byte, "$" only at its NUL.
    {"^a", "aaa", "(0,1)"},
    {"^", "abc", "(0,0)"},
    {"^a|b", "aab", "(0,1) (2,3)"},
    {"(^|b)c", "cbcc", "(0,1)(0,0) (1,3)(1,2)"},
    {"$", "abc", "(3,3)"},
    {"a$", "aaa", "(2,3)"},

    // Each match has its own groups: an unset group does not keep the last one's.
    {"(a)|b", "ab", "(0,1)(0,1) (1,2)"},
    {"(a)(x)?", "aax", "(0,1)(0,1) (1,3)(1,2)(2,3)"},
};

TEST(FindAll, EveryMatchWithItsSlots) {
    on_every_path([] {
        for (const FindAllCase& c : find_all_cases) {
            SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
            RecordPtr r = compile(c.pattern);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(all_matches(r.get(), c.subject), c.matches);
        }
    });
}

TEST(FindAll, OffsetAfterEachMatch) {
    RecordPtr r = compile("a*");
    const char* subject = "baaa";
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    while (regexec_next(r.get(), subject, &offset)) offsets.push_back(offset);
    EXPECT_EQ(offsets, (std::vector<std::size_t>{1, 4, 5}));
    EXPECT_EQ(regexec_next(r.get(), subject, &offset), 0);  // stays done
    EXPECT_EQ(offset, 5u);
}

TEST(FindAll, FailuresReturnTheFailureValueAndKeepTheOffset) {
    RecordingHook hook;
    RecordPtr r = compile("a");
    std::size_t offset = 1;
    EXPECT_EQ(regexec_next(r.get(), "aa", nullptr), REGEXEC_FAILED);
    EXPECT_EQ(regexec_next(nullptr, "aa", &offset), REGEXEC_FAILED);
    EXPECT_EQ(regexec_next(r.get(), nullptr, &offset), REGEXEC_FAILED);
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(hook.messages(), (std::vector<std::string>{"NULL parameter", "NULL parameter", "NULL parameter"}));

    // A search that runs out of backtracking memory ends the loop as a failure.
    RecordPtr deep = compile("(a)*b");
    std::string subject = "b" + std::string(400, 'a') + "b";
    {
        MemoryLimit limit(1);
        offset = 0;
        EXPECT_EQ(regexec_next(deep.get(), subject.c_str(), &offset), 1);
        EXPECT_EQ(regexec_next(deep.get(), subject.c_str(), &offset), REGEXEC_FAILED);
    }
    EXPECT_EQ(offset, 1u);
    EXPECT_STREQ(reglast_failure(), "backtrack limit exceeded");
}

// ---- Replace-all -------------------------------------------------------------

struct ReplaceCase {
    const char* pattern;
    const char* subject;
    const char* source;
    const char* result;
};

const ReplaceCase replace_cases[] = {
    // Every match replaced, the text between copied.
    {"a", "abca", "X", "XbcX"},
    {"b", "abcb", "[&]", "a[b]c[b]"},
    {"(a)(b)", "abxab", "\\2\\1", "baxba"},
    {"(a)|b", "ab", "<\\1>", "<a><>"},
    {"x", "abc", "-", "abc"},
    {"a", "", "-", ""},
    {"a", "aaa", "", ""},

    // Empty matches insert at every position they are found.
    {"x*", "abc", "-", "-a-b-c-"},
    {"a*", "baaa", "-", "-b--"},
    {"x*", "", "&-", "-"},
    {"$", "ab", "!", "ab!"},
    {"^", "ab", "!", "!ab"},

    // The template syntax of regsub, per match.
    {"[0-9]+", "a1b22", "\\\\&\\&", "a\\1&b\\22&"},
    {"(.)(.)", "abcd", "\\2\\10", "ba0dc0"},
};

TEST(ReplaceAll, ExpandsTheTemplateForEveryMatch) {
    for (const ReplaceCase& c : replace_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " with " + c.source);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        char dest[64];
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(regsub_all(r.get(), c.subject, c.source, dest, sizeof dest), std::strlen(c.result));
        EXPECT_STREQ(dest, c.result);
    }
}

// Every capacity from 0 to one past the exact size: the result is the
// prefix that fits, terminated, nothing is written past the capacity, and
// the full length is always returned.
TEST(ReplaceAll, CapacityBoundsTheDestination) {
    const ReplaceCase cases[] = {
        {"b", "abcb", "[&]", "a[b]c[b]"},
        {"x*", "abc", "--", "--a--b--c--"},
        {"(a)", "aa", "\\1\\1", "aaaa"},
    };
    for (const ReplaceCase& c : cases) {
        const std::size_t length = std::strlen(c.result);
        for (std::size_t capacity = 0; capacity <= length + 2; ++capacity) {
            SCOPED_TRACE(std::string(c.pattern) + " with capacity " + std::to_string(capacity));
            RecordPtr r = compile(c.pattern);
            std::vector<char> dest(capacity + 4, '#');
            EXPECT_EQ(regsub_all(r.get(), c.subject, c.source, dest.data(), capacity), length);
            if (capacity > 0) {
                std::size_t kept = capacity - 1 < length ? capacity - 1 : length;
                EXPECT_EQ(std::string(dest.data()), std::string(c.result, kept));
            }
            for (std::size_t i = capacity; i < dest.size(); ++i) EXPECT_EQ(dest[i], '#') << "byte " << i;
        }
    }
    // With capacity 0 the destination may be null: a sizing call.
    RecordPtr r = compile("a");
    EXPECT_EQ(regsub_all(r.get(), "abca", "xyz", nullptr, 0), 8u);
}

TEST(ReplaceAll, FailuresLeaveAnEmptyResult) {
    RecordingHook hook;
    RecordPtr r = compile("a");
    char dest[16] = "unchanged";
    EXPECT_EQ(regsub_all(nullptr, "a", "x", dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(regsub_all(r.get(), nullptr, "x", dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(regsub_all(r.get(), "a", nullptr, dest, sizeof dest), REGSUB_FAILED);
    EXPECT_EQ(regsub_all(r.get(), "a", "x", nullptr, sizeof dest), REGSUB_FAILED);
    EXPECT_STREQ(dest, "unchanged");
    EXPECT_EQ(hook.messages(), std::vector<std::string>(4, "NULL parm to regsub"));
    hook.messages().clear();

    // A search failing after some matches were replaced leaves nothing of them.
    RecordPtr deep = compile("(a)*b");
    std::string subject = "b" + std::string(400, 'a') + "b";
    {
        MemoryLimit limit(1);
        EXPECT_EQ(regsub_all(deep.get(), subject.c_str(), "x", dest, sizeof dest), REGSUB_FAILED);
    }
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(hook.messages(), std::vector<std::string>{"backtrack limit exceeded"});
}

}  // namespace
