// SPDX-License-Identifier: MIT
// Tests of the searches of a range of bytes (regexec_range and
// regexec_range_next): NUL bytes inside the range, "^" and "$" at its
// ends, ranges that are prefixes of a longer text, ranges that end right
// before a page that is not mapped, and agreement with the searches of
// NUL-terminated subjects wherever the two must agree.  Each case runs on
// every engine path (ENGINE_PATHS).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regexp.h"
#include "test_support.h"
#include "test_switches.h"

using namespace regexp_internal;

namespace {

// Every match of `pattern` in the first `length` bytes of `text`, as slots.
std::vector<std::string> all_in_range(const std::string& pattern, const char* text, std::size_t length) {
    RecordPtr r = compile(pattern);
    std::vector<std::string> found;
    std::size_t offset = 0;
    int result;
    while ((result = regexec_range_next(r.get(), text, length, &offset)) == 1) found.push_back(slots_of(r.get(), text));
    if (result != 0) found.push_back("failed");
    return found;
}

TEST(Range, NulBytesAndTheEnds) {
    using namespace std::string_literals;
    struct Case {
        const char* pattern;
        std::string text;
        std::size_t length;
        std::vector<std::string> matches;
    };
    const Case cases[] = {
        {"a.b", "a\0b"s, 3, {"(0,3)"}},          // "." takes a NUL byte
        {"a[^x]b", "a\0b"s, 3, {"(0,3)"}},       // so does "[^...]"
        {"a[b-z]*b", "ab\0b"s, 4, {"(0,2)"}},     // a set never does
        {"b$", "ab\0cd"s, 2, {"(1,2)"}},          // "$" at the range's end
        {"b$", "ab\0cd"s, 5, {}},                 // and only there
        {"d$", "ab\0cd"s, 5, {"(4,5)"}},
        {"^a", "aba"s, 3, {"(0,1)"}},
        {"abc", "abcdef"s, 2, {}},                // a prefix of a longer text
        {"ab", "abcdef"s, 2, {"(0,2)"}},
        {"c.*", "abc\0de\0f"s, 8, {"(2,8)"}},      // a run over NUL bytes
        {"x*", "a\0b"s, 3, {"(0,0)", "(1,1)", "(2,2)", "(3,3)"}},
        {"Sherlock|Holmes", "Sher\0Sherlock\0Holmes"s, 20, {"(5,13)", "(14,20)"}},
        {"[0-9][0-9]", "1\0" "23\0" "4"s, 6, {"(2,4)"}},
        {"(a)(b)?", "ab\0a"s, 4, {"(0,2)(0,1)(1,2)", "(3,4)(3,4)"}},
        {"", ""s, 0, {"(0,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        on_every_path([&] { EXPECT_EQ(all_in_range(c.pattern, c.text.data(), c.length), c.matches); });
    }
}

TEST(Range, ArgumentsAndOffsets) {
    RecordPtr r = compile("b");
    EXPECT_EQ(regexec_range(r.get(), "abab", 4, 2), 1);
    EXPECT_EQ(slots_of(r.get(), "abab"), "(3,4)");
    EXPECT_EQ(regexec_range(r.get(), "abab", 4, 4), 0);
    EXPECT_EQ(regexec_range(r.get(), "abab", 4, 5), 0);  // past the end: nothing to find
    RecordingHook hook;
    EXPECT_EQ(regexec_range(nullptr, "abab", 4, 0), REGEXEC_FAILED);
    EXPECT_EQ(regexec_range(r.get(), nullptr, 0, 0), REGEXEC_FAILED);
    EXPECT_EQ(regexec_range_next(r.get(), "abab", 4, nullptr), REGEXEC_FAILED);
    EXPECT_EQ(hook.messages(), (std::vector<std::string>{"NULL parameter", "NULL parameter", "NULL parameter"}));
}

TEST(Range, LongWholeRangeMatchesHaveTheirGroups) {
    // Past a memory limit that the backtracker needs many times over, the
    // lock-step engine still tells whether the whole range is one match.
    std::string pairs;
    while (pairs.size() < (std::size_t{4} << 20)) pairs += "ab";
    const std::string n = std::to_string(pairs.size());
    RecordPtr r = compile("(ab)*");
    MemoryLimit limit(1 << 20);
    EXPECT_EQ(regexec_whole(r.get(), pairs.data(), pairs.size()), 1);
    EXPECT_EQ(slots_of(r.get(), pairs.data()), "(0," + n + ")(" + std::to_string(pairs.size() - 2) + "," + n + ")");
    EXPECT_EQ(regexec_whole(r.get(), pairs.data(), pairs.size() - 1), 0);
    scoped_policy backtracker_alone({.engine = engine_choice::backtracker});
    RecordingHook hook;
    EXPECT_EQ(regexec_whole(r.get(), pairs.data(), pairs.size()), REGEXEC_FAILED);
    EXPECT_EQ(hook.messages(), std::vector<std::string>{"backtrack limit exceeded"});
}

TEST(Range, WholeRangeMatches) {
    using namespace std::string_literals;
    struct Case {
        const char* pattern;
        std::string text;
        const char* slots;  // "" when the range is not one match
    };
    const Case cases[] = {
        {"a|ab", "ab", "(0,2)"},          // not the leftmost-first match "a"
        {"(a|ab)(c|bcd)", "abcd", "(0,4)(0,1)(1,4)"},
        {"a*", "aaa", "(0,3)"},
        {"a", "ab", ""},
        {"b", "ab", ""},                  // one attempt, at the first byte
        {"", "", "(0,0)"},
        {"x.y", "x\0y"s, "(0,3)"},
        {"abc|ab", "ab", "(0,2)"},        // a choice of literals too
        {"(a*)*b", "aab", ""},            // refused: an empty operand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        if (r == nullptr) continue;
        on_every_path([&] {
            int result = regexec_whole(r.get(), c.text.data(), c.text.size());
            EXPECT_EQ(result, c.slots[0] != '\0' ? 1 : 0);
            if (result == 1) {
                EXPECT_EQ(slots_of(r.get(), c.text.data()), c.slots);
            }
        });
    }
}

TEST(Range, ReplaceAllCopiesNulBytesAsTheyAre) {
    using namespace std::string_literals;
    RecordPtr r = compile("<(.)>");
    const std::string text = "a<\0>b<c>\0"s;
    char out[32];
    std::size_t length = regsub_all_range(r.get(), text.data(), text.size(), "[\\1]", out, sizeof out);
    EXPECT_EQ(std::string(out, length), "a[\0]b[c]\0"s);
    // Cut, it still learns the whole length and ends with a NUL.
    EXPECT_EQ(regsub_all_range(r.get(), text.data(), text.size(), "[\\1]", out, 4), length);
    EXPECT_EQ(std::string(out, 3), "a[\0"s);
    EXPECT_EQ(out[3], '\0');
    // Only the range is replaced: the bytes after it are no part of it.
    length = regsub_all_range(r.get(), text.data(), 3, "[\\1]", out, sizeof out);
    EXPECT_EQ(std::string(out, length), "a<\0"s);
}

TEST(Range, NeverReadsPastTheEnd) {
    // The range's last byte is the last of a mapped page; every shape of
    // pattern that reads ahead (literal filters, start byte scans, the
    // required text, runs, literals after a run) must stop at the end.
    const char* patterns[] = {"Sherlock Holmes", "zzzq|Walsall", "[0-9][0-9]x", "a*b", "x.*y", "[^y]*y", "(ab)*c",
                              "ab$", "b+c", "q[a-z]+ing", "(a|aa)*c", "xyz", "[a-c]+d|e"};
    std::mt19937 random(5);
    const char alphabet[] = "abcxyzSherlockHolmes09q\0";
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        for (std::size_t length : {0, 1, 2, 15, 16, 31, 32, 33, 64, 100}) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
            GuardedText guarded(text, false);
            on_every_path([&] {
                for (std::size_t offset = 0; offset <= length; ++offset) {
                    std::size_t at = offset;
                    while (at <= length && regexec_range_next(r.get(), guarded.get(), length, &at) == 1) {
                    }
                }
            });
        }
    }
}

TEST(Range, AgreesWithTheSearchOfTheSameTextEndedByItsNul) {
    // Without NUL bytes, a range and a NUL-terminated string of the same
    // bytes must give the same matches and slots, on every path.
    const char* patterns[] = {"a", "ab|b", "a*", "(a|b)*c", "[ab]+$", "^b", "x.*y", "(a)|(b)", "[^ab]", "a?b+",
                              "Sherlock", "c|ba", "(ab|a)(bc|c)?"};
    std::mt19937 random(9);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        for (int trial = 0; trial < 40; ++trial) {
            std::string text;
            for (auto i = random() % 20; i > 0; --i) text += "abcxy"[random() % 5];
            on_every_path([&] {
                std::vector<std::string> as_string, as_range;
                std::size_t offset = 0;
                while (regexec_next(r.get(), text.c_str(), &offset) == 1) as_string.push_back(slots_of(r.get(), text.c_str()));
                offset = 0;
                while (regexec_range_next(r.get(), text.c_str(), text.size(), &offset) == 1)
                    as_range.push_back(slots_of(r.get(), text.c_str()));
                EXPECT_EQ(as_range, as_string) << "text \"" << text << "\"";
            });
        }
    }
}

}  // namespace
