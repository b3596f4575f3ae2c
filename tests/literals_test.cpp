// SPDX-License-Identifier: MIT
// Tests of the searches of a choice of literals and nothing more, the
// programs the literal automaton finds the match of: the leftmost-first
// order of literals that share bytes or are prefixes of each other, high
// bytes, NUL bytes inside a range, the ends of a subject before a page
// that is not mapped, hundreds of words against a plain reference, the
// start positions of alternatives that only begin with literals, a
// memory limit too small for the automaton, and a record whose hints
// restrict where a match may begin.  Each case runs on every engine path
// (ENGINE_PATHS); the cases of few literals also run with enough literals
// added that no subject holds to pass the literal filter's count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "regexp.h"
#include "test_support.h"
#include "test_switches.h"

using namespace regexp_internal;

namespace {

// Every match from `offset` on, "start-end" each, by regexec_next_r in a
// NUL-terminated subject or regexec_range_next_r in the first `length`
// bytes of `text`; "failed" ends the list when a search failed.
std::string all_matches(const regexp* r, const char* text, std::size_t length, bool ranged) {
    std::string found;
    std::size_t offset = 0;
    regslots m;
    int result;
    while ((result = ranged ? regexec_range_next_r(r, text, length, &offset, &m, MAX_GROUPS)
                            : regexec_next_r(r, text, &offset, &m, MAX_GROUPS)) == 1) {
        if (!found.empty()) found += ",";
        found += std::to_string(m.start[0] - text) + "-" + std::to_string(m.end[0] - text);
        for (int i = 1; i < MAX_GROUPS; ++i)
            if (m.start[i] != nullptr || m.end[i] != nullptr) found += "(group set)";
    }
    if (result != 0) found += ",failed";
    return found;
}

// Nine literals that none of the subjects below holds.
const char* const ABSENT = "|qz0|qz1|qz2|qz3|qz4|qz5|qz6|qz7|qz8";

TEST(Literals, LeftmostFirstOrder) {
    using namespace std::string_literals;
    struct Case {
        const char* pattern;
        std::string text;
        const char* matches;
    };
    const Case cases[] = {
        {"a|ab", "ab", "0-1"},                 // the first literal that matches, though shorter
        {"ab|a", "ab", "0-2"},
        {"abc|b", "abc", "0-3"},
        {"b|abc", "abc", "0-3"},               // the earlier position wins over the earlier literal
        {"b|abc", "xbc", "1-2"},
        {"bc|abcd", "abcd", "0-4"},            // found after a later literal ended
        {"abcx|bc", "abcd", "1-3"},            // a literal that fails halfway hands over to one inside it
        {"ab|abcd|abc", "abcd", "0-2"},
        {"abcd|ab|abc", "abcd", "0-4"},
        {"abc|abcd|ab", "abcd abc ab a", "0-3,5-8,9-11"},
        {"ab|ab|a", "aab", "0-1,1-3"},         // a literal repeated
        {"aa|a", "aaa", "0-2,2-3"},
        {"a|aa", "aaa", "0-1,1-2,2-3"},
        {"aab|ab|b", "aaab aab", "1-4,5-8"},
        {"he|she|his|hers", "ushers", "1-4"},
        {"\xc3\xa9t\xc3\xa9|\xff\xfe|\x80", "\xff\xc3\xa9t\xc3\xa9\x80\xff\xfe", "1-6,6-7,7-9"},  // high bytes
        {"word", "a word, words", "2-6,8-12"},
        {"xyz|abc", "ab", ""},
        {"a|b", "", ""},
    };
    for (const Case& c : cases) {
        for (const std::string& pattern : {std::string(c.pattern), std::string(c.pattern) + ABSENT}) {
            SCOPED_TRACE(pattern);
            RecordPtr r = compile(pattern);
            ASSERT_NE(r, nullptr);
            on_every_path([&] {
                EXPECT_EQ(all_matches(r.get(), c.text.c_str(), 0, false), c.matches);
                EXPECT_EQ(all_matches(r.get(), c.text.data(), c.text.size(), true), c.matches);
                // The last byte before a page that is not mapped.
                GuardedText terminated(c.text), unterminated(c.text, false);
                EXPECT_EQ(all_matches(r.get(), terminated.get(), 0, false), c.matches);
                EXPECT_EQ(all_matches(r.get(), unterminated.get(), c.text.size(), true), c.matches);
            });
        }
    }
}

// A NUL inside a range is a byte that no literal holds; a NUL-terminated
// subject ends at it.
TEST(Literals, NulBytes) {
    using namespace std::string_literals;
    struct Case {
        const char* pattern;
        std::string text;
        const char* in_range;
        const char* up_to_nul;
    };
    const Case cases[] = {
        {"abc|b", "ab\0abc\0b"s, "1-2,3-6,7-8", "1-2"},
        {"ab|b", "a\0b"s, "2-3", ""},
        {"abc|bc", "ab\0c abc"s, "5-8", ""},
        {"b|abc", "\0\0abc"s, "2-5", ""},
    };
    for (const Case& c : cases) {
        for (const std::string& pattern : {std::string(c.pattern), std::string(c.pattern) + ABSENT}) {
            SCOPED_TRACE(pattern);
            RecordPtr r = compile(pattern);
            on_every_path([&] {
                EXPECT_EQ(all_matches(r.get(), c.text.data(), c.text.size(), true), c.in_range);
                EXPECT_EQ(all_matches(r.get(), c.text.data(), 0, false), c.up_to_nul);
                GuardedText unterminated(c.text, false);
                EXPECT_EQ(all_matches(r.get(), unterminated.get(), c.text.size(), true), c.in_range);
            });
        }
    }
}

// Words made by a fixed generator, many sharing their first bytes, some
// prefixes of others.
std::vector<std::string> generated_words(std::size_t n, std::uint64_t seed) {
    const char* const syllables[] = {"a", "an", "ba", "ban", "ca", "ra", "ar", "na", "\xe9", "t\xe9"};
    std::vector<std::string> words;
    while (words.size() < n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string word;
        for (std::uint64_t left = 1 + (seed >> 60) % 4, bits = seed >> 20; left > 0; --left, bits /= 10)
            word += syllables[bits % 10];
        words.push_back(word);  // repeats too
    }
    return words;
}

// The matches by the definition itself: at each position from the last
// match's end, the first word in order that stands there.
std::string reference_matches(const std::vector<std::string>& words, const std::string& text) {
    std::string found;
    for (std::size_t at = 0; at < text.size();) {
        const std::string* hit = nullptr;
        for (const std::string& word : words)
            if (text.compare(at, word.size(), word) == 0) {
                hit = &word;
                break;
            }
        if (hit == nullptr) {
            ++at;
            continue;
        }
        if (!found.empty()) found += ",";
        found += std::to_string(at) + "-" + std::to_string(at + hit->size());
        at += hit->size();
    }
    return found;
}

// A word with one of 40 more bytes after it, the same for the same word:
// 250 such words make an automaton of more than 32768 transitions (about
// 42000), whose table takes rows of 32 bits where a smaller one takes
// rows of 16.
std::string with_tag(const std::string& word) {
    static const char tags[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#%&";
    std::size_t h = 0;
    for (unsigned char b : word) h = h * 31 + b;
    return word + tags[h % 40];
}

TEST(Literals, HundredsOfWords) {
    for (auto [n, tagged] : {std::pair{9, false}, {100, false}, {600, false}, {250, true}}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(tagged ? "tagged" : "");
        std::vector<std::string> words = generated_words(n, n);
        std::vector<std::string> text_words = generated_words(400, 7);
        if (tagged) {
            for (std::string& word : words) word = with_tag(word);
            for (std::string& word : text_words) word = with_tag(word);
        }
        std::string pattern;
        for (const std::string& word : words) pattern += (pattern.empty() ? "" : "|") + word;
        std::string text;
        for (const std::string& word : text_words) text += word + (word.size() % 3 == 0 ? " " : "");
        const std::string expected = reference_matches(words, text);
        ASSERT_FALSE(expected.empty());
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        on_every_path([&] {
            EXPECT_EQ(all_matches(r.get(), text.c_str(), 0, false), expected);
            EXPECT_EQ(all_matches(r.get(), text.data(), text.size(), true), expected);
        });
        // Too little memory for the table of the larger automata: another engine answers.
        MemoryLimit small(64 << 10);
        on_every_path([&] { EXPECT_EQ(all_matches(r.get(), text.c_str(), 0, false), expected); });
    }
}

// Alternatives that each begin with a literal, more of them than the
// literal filter takes: the backtracker's start loop tries the positions
// where the literal automaton finds one of them beginning.  The plain
// backtracker, which tries every position, gives the expected matches.
TEST(Literals, PrefixesOfManyAlternatives) {
    using namespace std::string_literals;
    const char* const patterns[] = {
        "ab+|a",
        "x[0-9]+|xy|y",
        "he(llo)?|h[a-z]*|hello",
        "abc.|bc|c$",
        "a(b|c)*d|b[^d]d",
        "\xe9+t|t\xe9",
    };
    const std::string subjects[] = {
        "abbb a ab", "x12 xy y x", "hello help hx h", "abcd bc c", "abcbd bxd ad", "t\xe9\xe9t \xe9t",
        "ab\0abb\0" "x1"s, "",
    };
    for (const char* base : patterns) {
        const std::string pattern = std::string(base) + ABSENT;
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        for (const std::string& subject : subjects) {
            std::string in_range, up_to_nul;
            {
                scoped_policy plain({.plain = true});
                in_range = all_matches(r.get(), subject.data(), subject.size(), true);
                up_to_nul = all_matches(r.get(), subject.c_str(), 0, false);
            }
            on_every_path([&] {
                EXPECT_EQ(all_matches(r.get(), subject.data(), subject.size(), true), in_range);
                EXPECT_EQ(all_matches(r.get(), subject.c_str(), 0, false), up_to_nul);
            });
        }
    }
}

// A hand-made record's first_char that the literals do not all begin with
// restricts the positions tried, as it does for every other program.
TEST(Literals, HintsOfTheRecord) {
    for (const std::string& pattern : {std::string("ab|cd"), std::string("ab|cd") + ABSENT}) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        r->first_char = 'c';
        on_every_path([&] { EXPECT_EQ(all_matches(r.get(), "abcdab", 0, false), "2-4"); });
        r->first_char = 'a';
        on_every_path([&] { EXPECT_EQ(all_matches(r.get(), "abcdab", 0, false), "0-2,4-6"); });
    }
}

}  // namespace
