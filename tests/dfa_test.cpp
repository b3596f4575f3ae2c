// SPDX-License-Identifier: MIT
// Tests of the lazy automaton (dfa.cpp) as the search uses it: the byte
// classes it splits the bytes into, and that a search by the automaton,
// whose groups the backtracker fills at the match's start, leaves exactly
// the slots the backtracker alone leaves, with "^", "$", empty matches,
// the order of alternatives, greedy repetition, offsets and ranges with
// NUL bytes; a match whose start the literal filter's candidates tell
// without the reverse scan, and one where they cannot; a scan from a start
// state an earlier search made, up to where it hands over to the slow
// path, and a reverse scan over entries made before, up to where it hands
// over; the skip to the start bytes; with a cache so small that a search clears it and goes on,
// and one where the scan gives up and the backtracker takes over; with
// many programs in turn on one thread and with two threads at once; and
// matches of several MiB, which the automaton finds without backtracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace regexp_internal;
using namespace std::string_view_literals;

namespace {

// Chooses the engine and the cache bound for its lifetime, and restores
// the defaults after.
class Engine {
  public:
    explicit Engine(engine_choice engine, std::size_t cache_limit = 0)
        : policy_({.engine = engine, .dfa_cache_limit = cache_limit}) {}

  private:
    scoped_policy policy_;
};

// Every match of a find-all loop, as slots joined by blanks; a range
// search runs regexec_range_next over all of `subject`.
std::string find_all(regexp* r, std::string_view subject, bool ranged) {
    const std::string buffer(subject);
    std::string out;
    std::size_t offset = 0;
    for (;;) {
        int result = ranged ? regexec_range_next(r, buffer.data(), buffer.size(), &offset)
                            : regexec_next(r, buffer.c_str(), &offset);
        if (result != 1) {
            if (result != 0) out += " failed";
            return out;
        }
        if (!out.empty()) out += " ";
        out += slots_of(r, buffer.data());
    }
}

// A copy of a compiled record, program and hints alike, that searches
// write their own slots into.
RecordPtr copy_of(const regexp* r) {
    const std::size_t size = offsetof(regexp, program) + program_length(r);
    auto* copy = static_cast<regexp*>(std::malloc(size));
    std::memcpy(copy, r, size);
    if (r->required_text != nullptr)
        copy->required_text = reinterpret_cast<const char*>(copy->program) +
                              (r->required_text - reinterpret_cast<const char*>(r->program));
    return RecordPtr(copy);
}

// ---- Byte classes ------------------------------------------------------------

struct ClassCase {
    const char* pattern;
    int classes;                     // how many classes there are
    std::vector<std::string> same;   // the bytes of each string share one class
    std::string alone;               // each of these bytes is the only one of its class
};

const ClassCase class_cases[] = {
    // x is told apart from the other letters; every byte no node accepts
    // shares one class, whatever its value.
    {"[a-z]+x", 4, {"abcdefghijklmnopqrstuvwyz", "\x01" "AZ`{~\x7f\x80\xff"}, "x"},
    {"abc", 5, {"\x01" "dz\xff"}, "abc"},
    {"a", 3, {"\x01" "bA\xff"}, "a"},
    // "." and "[^a]" accept every byte but the end, the NUL of a range
    // included; the NUL keeps its class of its own all the same.
    {".", 2, {"\x01" "a\x7f\x80\xff"}, ""},
    {"a.b", 4, {"\x01" "c\xff"}, "ab"},
    {"[^a]", 3, {"\x01" "bz\xff"}, "a"},
    {"[^\x01-\x7f]", 3, {"\x01" "a\x7f", "\x80\xc0\xff"}, ""},
    {"[\x80-\xff]x", 4, {"\x80\x81\xfe\xff", "\x01" "a\x7f"}, "x"},
    {"[0-9]+|[a-f]+", 4, {"0123456789", "abcdef", "\x01" "g/:`\xff"}, ""},
    // Overlapping sets: a, b and c each belong to a different pair of sets.
    {"[ab][bc]", 5, {"\x01" "d\xff"}, "abc"},
    {"(a|A)b*", 5, {"\x01" "cB\xff"}, "aAb"},
    // No node consumes a byte: the NUL and all the others.
    {"^$", 2, {"\x01" "a\xff"}, ""},
    {"(x)(y)?z|x", 5, {"\x01" "a\xff"}, "xyz"},
};

TEST(ByteClasses, SplitTheBytesAsTheNodesTellThemApart) {
    for (const ClassCase& c : class_cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        std::vector<int> classes = byte_classes(r.get());
        ASSERT_EQ(classes.size(), 256u);
        // The NUL is class 0, and alone in it.
        EXPECT_EQ(classes[0], 0);
        for (int b = 1; b < 256; ++b) EXPECT_NE(classes[b], 0) << "byte " << b;
        int highest = 0;
        for (int cls : classes) highest = std::max(highest, cls);
        EXPECT_EQ(highest + 1, c.classes);
        for (const std::string& group : c.same)
            for (unsigned char b : group)
                EXPECT_EQ(classes[b], classes[static_cast<unsigned char>(group[0])]) << "byte " << int(b);
        for (unsigned char b : c.alone)
            for (int other = 0; other < 256; ++other)
                if (other != b) {
                    EXPECT_NE(classes[other], classes[b]) << "bytes " << int(b) << " and " << other;
                }
    }
}

TEST(ByteClasses, NoneForAProgramTheAutomatonCannotRun) {
    // A program of thousands of vertices, one per literal byte, has them.
    RecordPtr large = compile(std::string(5000, 'a') + "b");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(byte_classes(large.get()).size(), 256u);
    // A hand-made loop that consumes nothing.
    RecordPtr loop = handmade({node(OP_EMPTY, 3), node(OP_LOOP_BACK, 3), node(OP_END)});
    EXPECT_TRUE(byte_classes(loop.get()).empty());
    // A program the compiler makes again has its classes.
    RecordPtr usable = compile("a+");
    EXPECT_EQ(byte_classes(usable.get()).size(), 256u);
}

// Two bytes of one class can change places in a subject without changing
// any search's result: each subject is made of one byte per class, then
// every other occurrence of one of them is replaced by each other byte of
// its class in turn.  Range searches, so that every byte value can stand
// in the subject; both engines.
TEST(ByteClasses, BytesOfOneClassAreInterchangeable) {
    const char* patterns[] = {"[a-z]+x", "a.b|[^a]c", "(a|[b-d])*e", "[0-9]+|[a-f]+", "x[^y]*y$",
                              "^[\x80-\xff]+", "(ab|a)(c|bcd)"};
    std::mt19937 rng(7);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        std::vector<int> classes = byte_classes(r.get());
        ASSERT_EQ(classes.size(), 256u);
        std::vector<unsigned char> first_of_class(256, 0);
        for (int b = 255; b > 0; --b) first_of_class[classes[b]] = static_cast<unsigned char>(b);
        std::vector<unsigned char> representatives;
        for (int cls = 1; cls < 256; ++cls)
            if (first_of_class[cls] != 0) representatives.push_back(first_of_class[cls]);
        for (int n = 0; n < 6; ++n) {
            std::string subject;
            for (int i = 0; i < 12; ++i) subject += static_cast<char>(representatives[rng() % representatives.size()]);
            for (engine_choice engine : {engine_choice::backtracker, engine_choice::automaton}) {
                Engine choice(engine);
                const std::string expected = search(r.get(), subject, how::range);
                for (int b = 1; b < 256; ++b) {
                    const char stand_in = static_cast<char>(first_of_class[classes[b]]);
                    std::string swapped = subject;
                    bool odd = false;
                    for (char& c : swapped)
                        if (c == stand_in && (odd = !odd)) c = static_cast<char>(b);
                    ASSERT_EQ(search(r.get(), swapped, how::range), expected)
                        << "byte " << b << " in class " << classes[b] << ", engine " << int(engine);
                }
            }
        }
    }
}

// ---- Agreement with the backtracker ------------------------------------

struct AgreementCase {
    const char* pattern;
    std::string_view subject;
    how mode;
    std::size_t offset;
    const char* expected;  // as search() gives it
};

const AgreementCase agreement_cases[] = {
    // "^" is the subject's first byte only, never the offset.
    {"^a", "aa", how::whole, 0, "1 (0,1)"},
    {"^a", "ba", how::whole, 0, "0"},
    {"^a", "aa", how::at, 1, "0"},
    {"b|^a", "ab", how::whole, 0, "1 (0,1)"},
    {"(^|b)c", "cbc", how::at, 1, "1 (1,3)(1,2)"},
    {"x*^", "ab", how::at, 1, "0"},
    // "$" is the end, whether a NUL or a range's end.
    {"a$", "aa", how::whole, 0, "1 (1,2)"},
    {"a$", "ab", how::whole, 0, "0"},
    {"a|$", "b", how::whole, 0, "1 (1,1)"},
    {"x*$", "ab", how::whole, 0, "1 (2,2)"},
    {"^$", "", how::whole, 0, "1 (0,0)"},
    {"^$", "a", how::whole, 0, "0"},
    {"(a$)|a", "aa", how::whole, 0, "1 (0,1)"},
    {"b*$", "abbb", how::whole, 0, "1 (1,4)"},
    // Empty matches, the first position where one is possible.
    {"x*", "ab", how::whole, 0, "1 (0,0)"},
    {"a*", "baaa", how::whole, 0, "1 (0,0)"},
    {"a*", "aab", how::whole, 0, "1 (0,2)"},
    {"(a*)(b*)", "c", how::whole, 0, "1 (0,0)(0,0)(0,0)"},
    {"()", "a", how::whole, 0, "1 (0,0)(0,0)"},
    {"a?", "b", how::whole, 0, "1 (0,0)"},
    {"(a|)b", "b", how::whole, 0, "1 (0,1)(0,0)"},
    // Alternatives in the pattern's order, not the longest.
    {"a|ab", "ab", how::whole, 0, "1 (0,1)"},
    {"ab|a", "ab", how::whole, 0, "1 (0,2)"},
    {"(a|ab)(c|bcd)", "abcd", how::whole, 0, "1 (0,4)(0,1)(1,4)"},
    {"(ab|a)(c|bcd)", "abcd", how::whole, 0, "1 (0,3)(0,2)(2,3)"},
    {"b(a|ab)|ba", "bab", how::whole, 0, "1 (0,2)(1,2)"},
    {"x|y|z", "--z-y", how::whole, 0, "1 (2,3)"},
    {"(a|b|ab)*c", "abc", how::whole, 0, "1 (0,3)(1,2)"},
    {"(a|ab)*c", "ababc", how::whole, 0, "1 (0,5)(2,4)"},
    {"abc|b", "abd", how::whole, 0, "1 (1,2)"},
    // Repetitions take the most first, and give back only what they must.
    {"a*ab", "aaab", how::whole, 0, "1 (0,4)"},
    {"(a+)(a*)", "aaa", how::whole, 0, "1 (0,3)(0,3)(3,3)"},
    {"(a?)(a?)a", "aa", how::whole, 0, "1 (0,2)(0,1)(1,1)"},
    {"(a|b)*b", "abab", how::whole, 0, "1 (0,4)(2,3)"},
    {"[ab]*c", "abxabc", how::whole, 0, "1 (3,6)"},
    {".*x", "axbxc", how::whole, 0, "1 (0,4)"},
    {"(.*)(x)(.*)", "axbxc", how::whole, 0, "1 (0,5)(0,3)(3,4)(4,5)"},
    {"(ab)+", "abababx", how::whole, 0, "1 (0,6)(4,6)"},
    {"(a+|b)+c", "abac", how::whole, 0, "1 (0,4)(2,3)"},
    {"a.*b|c", "acab", how::whole, 0, "1 (0,4)"},
    // Groups: on the matching path only.
    {"(a)|(b)", "b", how::whole, 0, "1 (0,1)?(0,1)"},
    {"((a)(b))", "ab", how::whole, 0, "1 (0,2)(0,2)(0,1)(1,2)"},
    {"(a)(b)?(c)", "ac", how::whole, 0, "1 (0,2)(0,1)?(1,2)"},
    {"x(a|(b))*y", "xaby", how::whole, 0, "1 (0,4)(2,3)(2,3)"},
    {"(((((((((a)))))))))", "za", how::whole, 0, "1 (1,2)(1,2)(1,2)(1,2)(1,2)(1,2)(1,2)(1,2)(1,2)(1,2)"},
    // From an offset.
    {"a", "abca", how::at, 1, "1 (3,4)"},
    {"b+", "abbcbb", how::at, 2, "1 (2,3)"},
    {"(b)(c)", "bcbc", how::at, 1, "1 (2,4)(2,3)(3,4)"},
    {"$", "ab", how::at, 2, "1 (2,2)"},
    {"a*", "baa", how::at, 1, "1 (1,3)"},
    {"[^a]", "aaab", how::at, 3, "1 (3,4)"},
    {"ab|b", "abab", how::at, 1, "1 (1,2)"},
    // Ranges: a NUL is a byte like the others, and the range's end is "$".
    {".", "\0"sv, how::range, 0, "1 (0,1)"},
    {"a.b", "a\0b"sv, how::range, 0, "1 (0,3)"},
    {"[^x]+", "x\0\0y"sv, how::range, 0, "1 (1,4)"},
    {"[a-c]+", "\0ab\0c"sv, how::range, 0, "1 (1,3)"},
    {"a$", "a\0a"sv, how::range, 0, "1 (2,3)"},
    {"[^a]*$", "a\0\0"sv, how::range, 0, "1 (1,3)"},
    {"x*", "\0"sv, how::range, 0, "1 (0,0)"},
    {"(.)(.)", "\0\0"sv, how::range, 0, "1 (0,2)(0,1)(1,2)"},
    {"b", "b\0b"sv, how::range, 1, "1 (2,3)"},
    {"^.", "\0b"sv, how::range, 1, "0"},
    // Bytes past the range's end are never read: the buffer's next byte is "c".
    {"ab*c|ab", "ab", how::range, 0, "1 (0,2)"},
    {"[^x]*", "a\0"sv, how::range, 0, "1 (0,2)"},
};

// Each case by the backtracker alone and by the automaton, which must run
// wherever a match begins before the end; both give the expected slots.
TEST(Agreement, AutomatonLeavesTheBacktrackersSlots) {
    for (const AgreementCase& c : agreement_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + std::string(c.subject) + "\" from " +
                     std::to_string(c.offset));
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        std::string by_backtracker, by_automaton;
        {
            Engine choice(engine_choice::backtracker);
            by_backtracker = search(r.get(), c.subject, c.mode, c.offset);
        }
        {
            Engine choice(engine_choice::automaton);
            reset_automaton_work();
            by_automaton = search(r.get(), c.subject, c.mode, c.offset);
            // None of these needs more than a few states: the cache is
            // never full.
            automaton_counts work = automaton_work();
            EXPECT_EQ(work.clears, 0u);
            EXPECT_EQ(work.gave_up, 0u);
            if (by_automaton[0] == '1' && c.offset < c.subject.size()) {
                EXPECT_EQ(work.searches, 1u);
            }
        }
        EXPECT_EQ(by_backtracker, c.expected);
        EXPECT_EQ(by_automaton, c.expected);
    }
}

struct FindAllCase {
    const char* pattern;
    std::string_view subject;
    bool ranged;
    const char* expected;
};

const FindAllCase find_all_cases[] = {
    {"a*", "baaac", false, "(0,0) (1,4) (4,4) (5,5)"},
    {"[0-9]+", "a12b345c6", false, "(1,3) (4,7) (8,9)"},
    {"$", "ab", false, "(2,2)"},
    {"^a", "aaa", false, "(0,1)"},
    {"a|ab", "abab", false, "(0,1) (2,3)"},
    {"(a|ab)(c|bcd)", "abcd acd", false, "(0,4)(0,1)(1,4) (5,7)(5,6)(6,7)"},
    {"(x*)(y?)", "xxyz", false, "(0,3)(0,2)(2,3) (3,3)(3,3)(3,3) (4,4)(4,4)(4,4)"},
    {"b*$|a", "aab", false, "(0,1) (1,2) (2,3) (3,3)"},
    {"[^x]*", "a\0x\0"sv, true, "(0,2) (2,2) (3,4) (4,4)"},
    {".", "\0\0"sv, true, "(0,1) (1,2)"},
    {"(a)|b", "ab\0ab"sv, true, "(0,1)(0,1) (1,2) (3,4)(3,4) (4,5)"},
};

// The forward scan's run reads four bytes a turn, and the reverse scan's
// run one: whichever byte stops them (a match's end, a dead state, the
// NUL, a range's end with a "y" or an "a" right past it), the automaton gives the
// backtracker's answer, from the subject's first byte and from a later one.
// "(ab)*" changes state at every byte, so a run that stopped a byte off
// would go on in the wrong state; "(y|z)" leaves no byte that every match
// needs, which would answer a range without the "y" before the automaton.
TEST(Agreement, RunsStopAtEveryByteOfATurn) {
    RecordPtr r = compile("x(ab)*(y|z)");
    ASSERT_NE(r, nullptr);
    for (std::size_t n = 0; n < 10; ++n) {
        std::string run;
        for (std::size_t i = 0; i < n; ++i) run += "ab"[i % 2];
        for (const char* after : {"", "y", "c"}) {
            for (const std::string& subject : {"x" + run + after, "bbx" + run + after}) {
                for (const auto& [mode, past] : {std::pair{how::whole, 'c'}, {how::range, 'y'}, {how::range, 'a'}}) {
                    SCOPED_TRACE(subject + past);
                    std::string expected;
                    {
                        Engine choice(engine_choice::backtracker);
                        expected = search(r.get(), subject, mode, 0, past);
                    }
                    Engine choice(engine_choice::automaton);
                    EXPECT_EQ(search(r.get(), subject, mode, 0, past), expected);
                }
            }
        }
    }
}

TEST(Agreement, FindAllGivesEveryMatchOnBothEngines) {
    for (const FindAllCase& c : find_all_cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        for (engine_choice engine : {engine_choice::backtracker, engine_choice::automaton}) {
            SCOPED_TRACE(int(engine));
            Engine choice(engine);
            EXPECT_EQ(find_all(r.get(), c.subject, c.ranged), c.expected);
        }
    }
    // A longer subject, its every match compared between the engines.
    const std::string subject = "the cat sat on the mat; 12 cats, 345 mats, a bat" + random_ab(300, 3) + "cab";
    for (const char* pattern : {"[a-z]+", "(c|m|s)at(s?)", "[0-9]*", "a*b|b", "(ab|a)(b*)", "t?h?e?$|x"}) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        std::string by_backtracker;
        {
            Engine choice(engine_choice::backtracker);
            by_backtracker = find_all(r.get(), subject, false);
        }
        Engine choice(engine_choice::automaton);
        EXPECT_EQ(find_all(r.get(), subject, false), by_backtracker);
        EXPECT_EQ(find_all(r.get(), subject, true), by_backtracker);
    }
}

// ---- A small cache -------------------------------------------------------

// Twelve runs, each one short word of a and b repeated: every run needs a
// few states of its own, which the cache holds, but not those of all runs
// at once; it is cleared between runs and the scan goes on.
std::string runs_of_words(int repeats = 400) {
    const char* words[] = {"abaab", "bbaba",  "aabbab", "babbaa", "abbbaba", "baababb",
                           "aabababb", "bbabaaba", "abbab", "baaab", "ababbb", "aabbbbbb"};
    std::string subject;
    for (const char* word : words)
        for (int i = 0; i < repeats; ++i) subject += word;
    return subject + "c";
}

// A program whose every match begins with a literal: the forward scan
// stands in its start state at a candidate, and the match begins there
// when the thread that reached it began there (the scan counts those
// threads), or when no other candidate lies between there and the match's
// end (less the shortest literal); else the reverse scan says where.
TEST(Agreement, StartTheCandidatesTellIsTheBacktrackers) {
    const std::string filler(300, 'b');
    const search_case cases[] = {
        {"\"GET [^ ]+ 200", "x \"GET /a 200 1", how::at, 0, "1 (2,13)"},
        {"\"GET [^ ]+ 200", "\"GET \"GET /a 200", how::at, 0, "1 (5,16)"},
        // Another candidate inside the match: the first is the start.
        {"ab[a-z]*c", "xxababc", how::at, 0, "1 (2,7)"},
        {"aa[a-z]*b", "aaaab", how::at, 0, "1 (0,5)"},
        // The first candidate's thread dies once the second's has begun: the second is the start.
        {"abc*d", "ababcd", how::at, 0, "1 (2,6)"},
        {"ab[0-9]*x", "ab1ab12x", how::at, 0, "1 (3,8)"},
        // A thread of a later start reaches the match as the first one's die, at the same
        // byte, at the end, or before them: it, not the candidate, is the start.
        {"abd|bc", "abc", how::at, 0, "1 (1,3)"},
        {"abd|bc", "abc", how::range, 0, "1 (1,3)"},
        {"abd|b$", "ab", how::at, 0, "1 (1,2)"},
        {"abd|b$", "ab", how::range, 0, "1 (1,2)"},
        {"ab[a-z]*z|bc", "abcq", how::at, 0, "1 (1,3)"},
        // The literal inside a loop: a thread that went round it is back at the literal's first byte.
        {"(ab)+c", "xababc", how::at, 0, "1 (1,6)(3,5)"},
        {"(ab)+c", "abab abc", how::at, 0, "1 (5,8)(5,7)"},
        {"(ab)+$", "abxabab", how::range, 0, "1 (3,7)(5,7)"},
        // The thread of the first candidate dies; the scan starts again at the next.
        {"ab[0-9]*x", "ab ab1x", how::at, 0, "1 (3,7)"},
        {"ab([0-9]*)x", filler + "ab ab1x ab2x", how::at, 0, "1 (303,307)(305,306)"},
        // Several literals, of different lengths: the shortest bounds the starts.
        {"foo[0-9]+|bar[0-9]+", "xx bar12 foo3", how::at, 0, "1 (3,8)"},
        {"abc|abcdef", "xabcdef", how::at, 0, "1 (1,4)"},
        {"(abcd|ab)[0-9]", "ab abcd1 ab2", how::at, 0, "1 (3,8)(3,7)"},
        // Candidates that fail, many of them, before the match.
        {"abc[0-9]", std::string(600, 'a') + "abababc abc7", how::at, 0, "1 (608,612)"},
        {"ab[0-9]+", std::string("ab\0ab12", 7), how::range, 0, "1 (3,7)"},
        {"ab[0-9]+", "ab1 ab23", how::at, 1, "1 (4,8)"},
    };
    expect_on_every_path(cases);
}

// A program whose matches begin with any of many bytes skips, in its start
// state, to the next of them: by a mask of byte classes where each class is
// all start bytes or none, over the first eight bytes and then by the
// vector scan; by the analysis's table for a program of more than 32
// classes.  The start byte among the first eight, past them, after a NUL
// of a range, none at all; letters that are start bytes and classes of
// their own ("bay"), and a class of letters that are not ('a', 'z').
TEST(Agreement, TheSkipToTheStartBytesStopsAtTheFirst) {
    const search_case cases[] = {
        {"[a-z]+(ing)?", "I  X, went", how::at, 0, "1 (6,10)"},
        // A start byte skipped would find a later match, whose end the
        // reverse scan would take back to the wrong start.
        {"[a-z]+(ing)?", "I w, sing", how::at, 0, "1 (2,3)"},
        {"[a-z]+(ing)?", "A B C D E F G H s, sing", how::at, 0, "1 (16,17)"},
        {"[b-y]+(bay)?", "a za zb, boy", how::at, 0, "1 (6,7)"},
        {"[a-z0-9]+(abcdefghijklmnopqrstuvwxyz0123456789)?", "I: w, 7up", how::at, 0, "1 (3,4)"},
        {"[a-z]+(ing)?", "A B C D E F G H sing", how::at, 0, "1 (16,20)"},
        {"[a-z]+(ing)?", "A B C D E F G H sing", how::at, 17, "1 (17,20)"},
        {"[a-z]+(ing)?", std::string("AB\0CD\0xing", 11), how::range, 0, "1 (6,10)"},
        {"[a-z]+(ing)?", "ABC DEF, 123", how::at, 0, "0"},
        {"[b-y]+(bay)?", "a za zboy", how::at, 0, "1 (6,9)"},
        {"[b-y]+(bay)?", "aazzaazzaazz xbbay", how::at, 0, "1 (13,16)"},
        {"[a-z0-9]+(abcdefghijklmnopqrstuvwxyz0123456789)?", "I: went", how::at, 0, "1 (3,7)"},
        {"[a-z0-9]+(abcdefghijklmnopqrstuvwxyz0123456789)?", "A B C D E F G H 7up", how::at, 0, "1 (16,19)"},
        {"[a-z0-9]+(abcdefghijklmnopqrstuvwxyz0123456789)?", std::string("A\0B\0C\0D\0E\0go", 12), how::range, 0,
         "1 (10,12)"},
    };
    expect_on_every_path(cases);
}

// A search made after one of another subject on the same record, so that
// the automaton's caches hold what the first one made.
struct warm_case {
    const char* warm;  // searched first
    search_case then;
};

template <std::size_t N>
void expect_after_warm_up(const warm_case (&cases)[N]) {
    for (const warm_case& c : cases) {
        SCOPED_TRACE(c.then.pattern);
        SCOPED_TRACE(c.then.subject);
        on_every_path([&] {
            RecordPtr r = compile(c.then.pattern);
            ASSERT_NE(r, nullptr);
            search(r.get(), c.warm, c.then.mode, 0);
            EXPECT_EQ(search(r.get(), c.then.subject, c.then.mode, c.then.offset), c.then.expected);
        });
    }
}

// A scan whose start state the cache knows from an earlier search skips to
// the candidates and runs from them in a path of its own, which hands the
// scan over where it cannot go on: a state the cache has not made yet, a
// match that later bytes may extend, a skip that stops paying within the
// search (hundreds of candidates, each a byte past where the last failed).  Each search comes after
// one of another subject, on the same record.
TEST(Agreement, AScanFromAKnownStartStateGoesOnWhereItHandsOver) {
    const std::string candidates = []{ std::string s; for (int i = 0; i < 400; ++i) s += "ab "; return s; }();
    const warm_case cases[] = {
        {"x \"GET /a 200 1", {"\"GET [^ ]+ 200", "y \"GET /b/c 404 \"GET /d 200", how::at, 0, "1 (16,27)"}},
        {"x \"GET /a 200 1", {"\"GET [^ ]+ 200", "y \"GET /b/c 404 \"GET /d 200", how::range, 0, "1 (16,27)"}},
        {"ab1", {"ab[0-9]*", "xx ab123 ab", how::at, 0, "1 (3,8)"}},
        {"ab1", {"ab[0-9]*", "x ab12", how::range, 0, "1 (2,6)"}},
        {"ab ab1x", {"ab([0-9]+)x", candidates + "ab12x", how::at, 0, "1 (1200,1205)(1202,1204)"}},
        // Another program: whether skipping pays is the analysis's, which
        // every record of a program shares.
        {"ab ab1y", {"ab([0-9]+)y", candidates + "ab12y", how::range, 0, "1 (1200,1205)(1202,1204)"}},
        {"ab1x", {"ab[0-9]+x", "ab ab", how::at, 0, "0"}},
    };
    expect_after_warm_up(cases);
}

// The reverse scan over a match whose entries an earlier search made: to
// a dead entry before the scan's start, or handing over where an entry is
// not yet made, where the run reaches the scan's start (an offset, the
// subject's first byte, a "^" there), and at the subject's end.
TEST(Agreement, AReverseScanOverKnownEntriesGoesOnWhereItHandsOver) {
    const warm_case cases[] = {
        {"I went.", {"[a-z]+", "A dog ran", how::at, 0, "1 (2,5)"}},
        {"I went.", {"[a-z]+", "A dog ran", how::range, 0, "1 (2,5)"}},
        {"I zz.", {"[a-m]*[n-z]+", "A bz.", how::at, 0, "1 (2,4)"}},
        {"I zz.", {"[a-m]*[n-z]+", "A bz.", how::range, 0, "1 (2,4)"}},
        {"I went.", {"[a-z]+", "dog ran", how::at, 0, "1 (0,3)"}},
        {"I went.", {"[a-z]+", "xdog ran", how::at, 1, "1 (1,4)"}},
        {"I went.", {"[a-z]+", "xdog ran", how::range, 1, "1 (1,4)"}},
        {"-ab.", {"(^|-)[a-z]+", "cd-e", how::at, 0, "1 (0,2)(0,0)"}},
        {"-ab.", {"(^|-)[a-z]+", "cd-e", how::range, 0, "1 (0,2)(0,0)"}},
        // A match found on the way, which the "^" at the first byte takes further.
        {"xab.", {"(^a|)b", "ab.", how::at, 0, "1 (0,2)(0,1)"}},
        {"xab.", {"(^a|)b", "ab.", how::range, 0, "1 (0,2)(0,1)"}},
        {"I went.", {"[a-z]+", "A dog", how::at, 0, "1 (2,5)"}},
        {"I went.", {"[a-z]+", "A dog", how::range, 0, "1 (2,5)"}},
    };
    expect_after_warm_up(cases);
}

TEST(SmallCache, AClearedCacheIsRebuiltAndTheSearchGoesOn) {
    const std::string subject = runs_of_words();
    const std::size_t n = subject.size();
    auto at = [&](std::size_t back) { return std::to_string(n - back); };
    // The subject ends "...aabbbbbbc": the first two match all of it, the
    // last one only its last eight bytes, so that its scan goes on looking
    // for a start after every clear.
    const std::pair<const char*, std::string> cases[] = {
        {"[ab]*a[ab][ab][ab][ab][ab][ab]c", "1 (0," + at(0) + ")"},
        {"([ab]*)a([ab][ab][ab])[ab][ab][ab]c", "1 (0," + at(0) + ")(0," + at(8) + ")(" + at(7) + "," + at(4) + ")"},
        {"a[ab][ab][ab][ab][ab][ab]c", "1 (" + at(8) + "," + at(0) + ")"},
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        for (how mode : {how::whole, how::range}) {
            {
                Engine choice(engine_choice::backtracker);
                ASSERT_EQ(search(r.get(), subject, mode), expected);
            }
            Engine choice(engine_choice::automaton, 2048);
            reset_automaton_work();
            EXPECT_EQ(search(r.get(), subject, mode), expected);
            automaton_counts work = automaton_work();
            EXPECT_EQ(work.searches, 1u);
            EXPECT_GT(work.clears, 0u);
            EXPECT_EQ(work.gave_up, 0u);
        }
    }
}

// Find-all over the same runs: thousands of short searches, each from
// where the last match ended, share one cache that fills and is cleared
// wherever a search happens to stand, with threads of several starts alive.
// Where one run gives way to the next, the cache may thrash until the
// program gives up; the backtracker then makes the rest of the searches.
TEST(SmallCache, FindAllClearsBetweenAndWithinSearches) {
    const std::string subject = runs_of_words(100);
    for (const char* pattern :
         {"a[ab][ab][ab][ab][ab][ab][ab]b", "(a|b)[ab][ab]a(b|a)[ab]b|bbb", "a[ab][ab][ab][ab][ab][ab]a|bbbb"}) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        std::string expected;
        {
            Engine choice(engine_choice::backtracker);
            expected = find_all(r.get(), subject, false);
        }
        Engine choice(engine_choice::automaton, 1024);
        reset_automaton_work();
        EXPECT_EQ(find_all(r.get(), subject, false), expected);
        EXPECT_EQ(find_all(r.get(), subject, true), expected);
        automaton_counts work = automaton_work();
        EXPECT_GT(work.clears, 0u);
        EXPECT_LE(work.gave_up, 1u);
    }
}

// A scan that makes a new state at almost every byte of a random subject
// gives up once it has cleared its cache a few times; the backtracker then
// makes the search.  With the default cache the automaton answers alone.
TEST(SmallCache, AScanThatKeepsClearingGivesUpToTheBacktracker) {
    const std::string subject = random_ab(100000, 5) + "abbbbbbbbc";
    const std::string expected = "1 (0," + std::to_string(subject.size()) + ")";
    RecordPtr r = compile("[ab]*a[ab][ab][ab][ab][ab][ab][ab][ab]c");
    ASSERT_NE(r, nullptr);
    {
        Engine choice(engine_choice::automaton, 4096);
        reset_automaton_work();
        EXPECT_EQ(search(r.get(), subject, how::whole), expected);
        automaton_counts work = automaton_work();
        EXPECT_EQ(work.searches, 1u);
        EXPECT_EQ(work.gave_up, 1u);
        EXPECT_GT(work.clears, 0u);
        // A later search under the same bound goes to the backtracker at once.
        reset_automaton_work();
        EXPECT_EQ(search(r.get(), "xabbbbbbbbc", how::whole), "1 (1,11)");
        EXPECT_EQ(automaton_work().searches, 0u);
    }
    {
        Engine choice(engine_choice::automaton);
        reset_automaton_work();
        EXPECT_EQ(search(r.get(), subject, how::whole), expected);
        EXPECT_EQ(automaton_work().gave_up, 0u);
    }
    Engine choice(engine_choice::backtracker);
    EXPECT_EQ(search(r.get(), subject, how::whole), expected);
}

// A find-all of thousands of short searches, each too short to clear
// the cache often: the program's clears are judged over the bytes of all
// of them, so it gives up once, and the backtracker makes the searches
// after it.  Under a larger ceiling the automaton tries the program again.
TEST(SmallCache, AFindAllThatKeepsClearingGivesUpOnce) {
    const std::string subject = random_ab(20000, 11);
    RecordPtr r = compile("a[ab][ab][ab][ab][ab][ab][ab][ab]");
    ASSERT_NE(r, nullptr);
    std::string expected;
    {
        Engine choice(engine_choice::backtracker);
        expected = find_all(r.get(), subject, false);
    }
    const auto matches = static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), ' ') + 1);
    {
        Engine choice(engine_choice::automaton, 4096);
        reset_automaton_work();
        EXPECT_EQ(find_all(r.get(), subject, false), expected);
        const automaton_counts work = automaton_work();
        EXPECT_EQ(work.gave_up, 1u);
        EXPECT_LT(work.searches, matches / 2);
    }
    Engine choice(engine_choice::automaton);
    reset_automaton_work();
    EXPECT_EQ(find_all(r.get(), subject, true), expected);
    EXPECT_EQ(automaton_work().searches, matches + 1);  // and the last, which finds none
    EXPECT_EQ(automaton_work().gave_up, 0u);
}

// A program whose scans need more states than a small program's first
// bound holds: the caches grow instead of thrashing, and the automaton
// answers every search of the find-all.
TEST(SmallCache, CachesGrowForAProgramThatNeedsManyStates) {
    const std::string subject = random_ab(160000, 13);
    std::string pattern = "a";
    for (int i = 0; i < 15; ++i) pattern += "[ab]";
    RecordPtr r = compile(pattern);
    ASSERT_NE(r, nullptr);
    std::string expected;
    {
        Engine choice(engine_choice::backtracker);
        expected = find_all(r.get(), subject, true);
    }
    Engine choice(engine_choice::automaton);
    reset_automaton_work();
    EXPECT_EQ(find_all(r.get(), subject, true), expected);
    const automaton_counts work = automaton_work();
    EXPECT_EQ(work.gave_up, 0u);
    EXPECT_EQ(work.clears, 0u);
    EXPECT_GT(kept_engine_bytes(), std::size_t{1} << 20);  // past the two first bounds of 512 KiB
}

// ---- Big programs ------------------------------------------------------------

// `n` distinct made-up words of four to seven lower-case letters, the same
// at every run, many sharing their first letters.
std::vector<std::string> made_up_words(std::size_t n) {
    std::mt19937 rng(17);
    std::vector<std::string> words;
    while (words.size() < n) {
        std::string word;
        for (std::size_t length = 4 + rng() % 4; word.size() < length;) word += static_cast<char>('a' + rng() % 12);
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

// Choices of more than a thousand positions, on every engine path: a
// choice of words alone, a starred group of them before a "!", a prefix
// choice before digits, with groups; each as the backtracker alone finds
// it, and by the automaton on the default path, which runs programs of
// any size.  A run of 40 words ends the subject: a long match, and a long
// whole range, whose groups the lock-step engine leaves to the backtracker
// on a program this large.
TEST(BigPrograms, EveryPathFindsWhatTheBacktrackerFinds) {
    const std::vector<std::string> words = made_up_words(700);
    std::string choice;
    for (const std::string& word : words) choice += (choice.empty() ? "" : "|") + word;
    // Words from the list, alone and run together, among digits, "!"s and noise.
    std::mt19937 rng(19);
    std::string subject;
    while (subject.size() < 250) {
        switch (rng() % 6) {
        case 0: subject += words[rng() % words.size()] + words[rng() % words.size()] + "!"; break;
        case 1: subject += words[rng() % words.size()] + std::to_string(rng() % 1000); break;
        case 2: subject += words[rng() % words.size()].substr(0, 3) + "! "; break;
        case 3: subject += "xy "; break;
        default: subject += words[rng() % words.size()] + " "; break;
        }
    }
    std::string run;
    for (int i = 0; i < 40; ++i) run += words[rng() % words.size()];
    run += "!";
    subject += run;
    const std::string patterns[] = {choice, "(" + choice + ")*!", "(" + choice + ")[0-9]+",
                                    "(" + choice + ")([0-9]+)|(x)y"};
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern.substr(pattern.size() - 12));
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        ASSERT_FALSE(byte_classes(r.get()).empty());
        auto whole_run = [&] {
            const int result = regexec_whole(r.get(), run.data(), run.size());
            return std::to_string(result) + (result == 1 ? " " + slots_of(r.get(), run.data()) : "");
        };
        std::string expected, expected_run;
        {
            Engine choice_of(engine_choice::backtracker);
            expected = search(r.get(), subject, how::whole) + " | " + find_all(r.get(), subject, true);
            expected_run = whole_run();
            ASSERT_NE(expected.find('('), std::string::npos);
            if (pattern == patterns[1]) {
                ASSERT_EQ(expected_run[0], '1');  // the run is all one match
            }
        }
        on_every_path([&] {
            EXPECT_EQ(search(r.get(), subject, how::whole) + " | " + find_all(r.get(), subject, true), expected);
            EXPECT_EQ(whole_run(), expected_run);
        });
        if (pattern == choice) continue;  // the literal automaton's
        reset_automaton_work();
        EXPECT_EQ(find_all(r.get(), subject, false), expected.substr(expected.find(" | ") + 3));
        EXPECT_GT(automaton_work().searches, 0u);
        EXPECT_EQ(automaton_work().gave_up, 0u);
    }
}

// Choices whose alternatives share first bytes, which the automaton runs
// factored by them: the order of preference, the groups and the empty and
// repeated alternatives stay the backtracker's on every path.
TEST(BigPrograms, ChoicesOfSharedFirstBytes) {
    const char* const patterns[] = {"the|then|that|th|t", "(th)(e|en)|th(at)|t(h)", "x*(ab|ac|b)c",
                                    "(ab|ac|a)*d",        "ab|[ab]c|ac|abc",        "a(b)|a(c)|(a)d|a",
                                    "(ab|ab|a)(bc|c)",    "(a|ab|abc)*$",           "q(ab|)ac|qa"};
    const std::string subject = "then that th t thx abc acd aabd xxacc abacd ac aabcabc qac qabac ababc";
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        std::string expected;
        {
            Engine choice(engine_choice::backtracker);
            expected = find_all(r.get(), subject, false) + " | " + find_all(r.get(), subject, true);
        }
        on_every_path([&] {
            EXPECT_EQ(find_all(r.get(), subject, false) + " | " + find_all(r.get(), subject, true), expected);
        });
    }
}

// ---- Many programs, many threads -------------------------------------------

// 80 patterns: 16 stems, each alone, in a group, before a set, as the
// second choice after a "^", and as the first before a "q"; the first 64
// are the first four forms.
std::vector<std::string> many_patterns() {
    const char* stems[] = {"a",        "[a-z]+",   "(a|ab)(c|bcd)", "x*",     "o[^o]*o", "[0-9]+$", "(b|c|a)*t",
                           "qu?i?ck", "e.*e",     "(.)(.)(.)",     "[aeiou]+", "th(e|is)", "z+|y+",   "[ab]*c",
                           "(o)|(u)", "d?o?g?$"};
    std::vector<std::string> out;
    for (int form = 0; form < 5; ++form)
        for (const char* stem : stems) {
            const std::string s = stem;
            const std::string forms[] = {s, "(" + s + ")", s + "[sy ]", "^x|" + s, s + "|q"};
            out.push_back(forms[form]);
        }
    return out;
}

const char* const many_subject = "the quick brown fox jumps over the lazy dog; 0123 aabcd abcd ccat xyzzy bbbc 42";

// The search of every pattern, and its find-all, as one text.
std::string everything(regexp* r) {
    return search(r, many_subject, how::whole) + " | " + find_all(r, many_subject, false);
}

// Compiles each pattern and records what the backtracker alone finds with it.
void compile_with_answers(const std::vector<std::string>& patterns, std::vector<RecordPtr>& records,
                          std::vector<std::string>& expected) {
    Engine choice(engine_choice::backtracker);
    for (const std::string& p : patterns) {
        records.push_back(compile(p));
        ASSERT_NE(records.back(), nullptr) << p;
        expected.push_back(everything(records.back().get()));
    }
}

// A thread keeps the analyses, automaton included, of the last 64 programs
// it searched.  64 patterns in turn all stay, each automaton's states kept
// from one turn to its next; with 80 in turn, the least recently used one,
// the next to come, always makes room, and every turn starts afresh.
// Round after round, with the default cache and with a small one, whose
// bound a cache filled in the round before must then keep.
TEST(ManyPrograms, InTurnOnOneThread) {
    const std::vector<std::string> all_patterns = many_patterns();
    for (std::size_t count : {std::size_t{64}, all_patterns.size()}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> patterns(all_patterns.begin(),
                                                all_patterns.begin() + static_cast<std::ptrdiff_t>(count));
        std::vector<RecordPtr> records;
        std::vector<std::string> expected;
        ASSERT_NO_FATAL_FAILURE(compile_with_answers(patterns, records, expected));
        reset_automaton_work();
        for (int round = 0; round < 6; ++round) {
            Engine choice(engine_choice::automaton, round % 2 == 0 ? 0 : 2048);
            for (std::size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(everything(records[i].get()), expected[i]) << patterns[i] << " in round " << round;
        }
        EXPECT_GT(automaton_work().searches, 0u);
        EXPECT_EQ(automaton_work().gave_up, 0u);
    }
}

// Each thread has its own matcher and so its own automaton.  The slots
// live in the record, so each thread searches copies of the same compiled
// records, made before it starts; both run the whole list many times.
// What a thread keeps between searches stays within a quarter of the
// limit: the caches of the programs searched longest ago make room, and
// every answer stays what it was.
TEST(ManyPrograms, WhatAThreadKeepsStaysWithinItsShare) {
    const std::vector<std::string> patterns = many_patterns();
    std::vector<RecordPtr> records;
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(compile_with_answers(patterns, records, expected));
    Engine choice(engine_choice::automaton);
    for (std::size_t limit : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        SCOPED_TRACE(limit);
        MemoryLimit bound(limit);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(everything(records[i].get()), expected[i]) << patterns[i];
                EXPECT_LE(kept_engine_bytes(), limit / 4);
            }
        }
    }
}

TEST(ManyPrograms, TwoThreadsAtOnce) {
    std::vector<std::string> patterns = many_patterns();
    patterns.resize(64);
    std::vector<RecordPtr> records;
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(compile_with_answers(patterns, records, expected));
    struct Worker {
        std::vector<RecordPtr> copies;
        std::size_t cache_limit;
        std::vector<std::string> wrong;
        automaton_counts work;
    };
    Worker workers[2];
    workers[0].cache_limit = 0;
    workers[1].cache_limit = 2048;
    for (Worker& w : workers)
        for (const RecordPtr& r : records) w.copies.push_back(copy_of(r.get()));
    auto run = [&](Worker& w) {
        Engine choice(engine_choice::automaton, w.cache_limit);
        reset_automaton_work();
        for (int round = 0; round < 40; ++round)
            for (std::size_t i = 0; i < w.copies.size(); ++i) {
                std::string got = everything(w.copies[i].get());
                if (got != expected[i]) w.wrong.push_back(patterns[i] + ": " + got);
            }
        w.work = automaton_work();
    };
    std::thread first(run, std::ref(workers[0]));
    std::thread second(run, std::ref(workers[1]));
    first.join();
    second.join();
    for (const Worker& w : workers) {
        EXPECT_EQ(w.wrong, std::vector<std::string>{});
        EXPECT_GT(w.work.searches, 0u);
        EXPECT_EQ(w.work.gave_up, 0u);
    }
}

// ---- Long matches ----------------------------------------------------------

// Matches of several MiB: without groups the automaton finds both ends and
// the interpreter never runs; with groups the backtracker runs once, from
// the start the automaton found.
TEST(LongMatches, FoundWholeWithTheRightSlots) {
    const std::size_t n = std::size_t{3} << 20;
    // Random a and b, a block of a prime length over and over.
    const std::string block = random_ab(4099, 9);
    std::string run;
    while (run.size() < n) run += block;
    run.resize(n);
    const std::string ends_in_c = run + "c";
    const std::string after_junk = "zz" + run + "cz";
    const std::string after_x = "yyx" + run + "z";
    const std::string x_then_c = "x" + ends_in_c;
    std::string with_nuls = "qa" + run + "zx";
    for (std::size_t i = 2; i < with_nuls.size() - 2; i += 3) with_nuls[i] = '\0';
    auto at = [&](std::size_t past_run) { return std::to_string(n + past_run); };
    struct LongCase {
        const char* pattern;
        const std::string& subject;
        how mode;
        std::string expected;
        bool groups;
    };
    const LongCase cases[] = {
        {"[ab]*c", ends_in_c, how::whole, "1 (0," + at(1) + ")", false},
        {"[ab]*c", after_junk, how::whole, "1 (2," + at(3) + ")", false},
        {"x[ab]*", after_x, how::whole, "1 (2," + at(3) + ")", false},
        {"^[ab]*c", ends_in_c, how::whole, "1 (0," + at(1) + ")", false},
        {"[ab]+$", run, how::whole, "1 (0," + at(0) + ")", false},
        {"a[^x]*z", with_nuls, how::range, "1 (1," + at(3) + ")", false},
        {"x([ab]*)(c)", x_then_c, how::whole,
         "1 (0," + at(2) + ")(1," + at(1) + ")(" + at(1) + "," + at(2) + ")", true},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        // The default engine; for the groups, the engine switch that keeps
        // them with the backtracker (by default the one-pass engine fills
        // those of a one-pass program), and for an anchored pattern, which
        // the one-pass engine matches by default, the one that keeps the
        // automaton.
        const bool anchored = c.pattern[0] == '^';
        Engine choice(c.groups || anchored ? engine_choice::automaton : engine_choice::automatic);
        reset_automaton_work();
        reset_backtracker_work();
        EXPECT_EQ(search(r.get(), c.subject, c.mode), c.expected);
        if (!c.groups) {
            EXPECT_EQ(backtracker_work(), 0u);
        }
        automaton_counts work = automaton_work();
        EXPECT_EQ(work.searches, 1u);
        EXPECT_EQ(work.clears, 0u);
        EXPECT_EQ(work.gave_up, 0u);
    }
}

}  // namespace
