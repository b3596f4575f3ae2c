// SPDX-License-Identifier: MIT
// Tests of the searches into results the caller owns (the _r forms of
// regexp.h and the C++ layer over them): what they write and leave, and
// one compiled record and one rx::pattern searched by many threads at
// once, each answer compared with the one a single thread gets, and one
// pattern set likewise.  The test script runs these under ThreadSanitizer
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "regexp.hpp"
#include "test_support.h"

namespace {

// The slots of a caller's result, formatted as slots_of formats a record's.
std::string slots_in(const regslots& m, const char* subject) {
    regexp copy{};
    for (int i = 0; i < MAX_GROUPS; ++i) {
        copy.match_start[i] = m.start[i];
        copy.match_end[i] = m.end[i];
    }
    return slots_of(&copy, subject);
}

// Each count of slots gets the slots up to it and no other, on every
// path, whichever engine fills them: an anchored one-pass program (whose
// run is told which slots to write), one that is not anchored, one that is
// not one-pass.
TEST(CallerOwned, EveryCountOfSlotsLeavesThoseAfterItNull) {
    const char* const patterns[] = {"^(a)(b)(c)(d)", "(a)(b)(c)(d)", "^(a|ab)(b*)(c)(d)"};
    const std::string all = "(1,5)(1,2)(2,3)(3,4)(4,5)";
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        RecordPtr r = compile(pattern);
        ASSERT_NE(r, nullptr);
        const char* subject = pattern[0] == '^' ? "abcd" : "xabcd";
        const std::string expected_all = pattern[0] == '^' ? "(0,4)(0,1)(1,2)(2,3)(3,4)" : all;
        on_every_path([&] {
            for (int slots = 1; slots <= MAX_GROUPS; ++slots) {
                SCOPED_TRACE(slots);
                regslots m;
                ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, slots), 1);
                const std::size_t shown = static_cast<std::size_t>(std::min(slots, 5)) * 5;
                EXPECT_EQ(slots_in(m, subject), expected_all.substr(0, shown));
            }
        });
    }
}

TEST(CallerOwned, WritesTheSlotsAskedForAndNeverTheRecord) {
    RecordPtr r = compile("(a)|b(c)");
    const char* subject = "xbc";
    regslots m;
    EXPECT_EQ(regexec_r(r.get(), subject, 0, &m, MAX_GROUPS), 1);
    EXPECT_EQ(slots_in(m, subject), "(1,3)?(2,3)");
    EXPECT_EQ(slots_of(r.get(), subject), "");  // the record's own slots stay null
    // Slot 0 alone; a count out of range is taken as the nearest one.
    EXPECT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
    EXPECT_EQ(slots_in(m, subject), "(1,3)");
    EXPECT_EQ(regexec_r(r.get(), subject, 0, &m, 0), 1);
    EXPECT_EQ(slots_in(m, subject), "(1,3)");
    EXPECT_EQ(regexec_r(r.get(), subject, 0, &m, 99), 1);
    EXPECT_EQ(slots_in(m, subject), "(1,3)?(2,3)");
    // No match, even one the hints rule out at once, leaves every slot null.
    EXPECT_EQ(regexec_r(r.get(), "zz", 0, &m, MAX_GROUPS), 0);
    EXPECT_EQ(slots_in(m, "zz"), "");

    std::size_t offset = 0;
    std::vector<std::string> found;
    while (regexec_next_r(r.get(), "abcab", &offset, &m, MAX_GROUPS) == 1) found.push_back(slots_in(m, "abcab"));
    EXPECT_EQ(found, (std::vector<std::string>{"(0,1)(0,1)", "(1,3)?(2,3)", "(3,4)(3,4)"}));
    found.clear();
    offset = 0;
    while (regexec_range_next_r(r.get(), "abcab", 4, &offset, &m, 1) == 1) found.push_back(slots_in(m, "abcab"));
    EXPECT_EQ(found, (std::vector<std::string>{"(0,1)", "(1,3)", "(3,4)"}));
    EXPECT_EQ(regexec_whole_r(r.get(), "bc", 2, &m, MAX_GROUPS), 1);
    EXPECT_EQ(slots_in(m, "bc"), "(0,2)?(1,2)");

    char out[32];
    EXPECT_EQ(regsub_r(&m, "[\\2|&]", out, sizeof out), 6u);
    EXPECT_STREQ(out, "[c|bc]");
    EXPECT_EQ(regsub_all_r(r.get(), "abcab", "<\\2>", out, sizeof out), 8u);
    EXPECT_STREQ(out, "<><c><>b");
    EXPECT_EQ(regsub_all_range_r(r.get(), "abcab", 4, "-", out, sizeof out), 3u);
    EXPECT_STREQ(out, "---");
}

TEST(CallerOwned, NullArgumentsAreReported) {
    RecordingHook hook;
    RecordPtr r = compile("a");
    regslots m;
    std::size_t offset = 0;
    EXPECT_EQ(regexec_r(r.get(), "a", 0, nullptr, 1), REGEXEC_FAILED);
    EXPECT_EQ(regexec_next_r(r.get(), "a", &offset, nullptr, 1), REGEXEC_FAILED);
    EXPECT_EQ(regexec_r(nullptr, "a", 0, &m, 1), REGEXEC_FAILED);
    EXPECT_EQ(regexec_range_r(r.get(), nullptr, 1, 0, &m, 1), REGEXEC_FAILED);
    EXPECT_EQ(regexec_whole_r(r.get(), "a", 1, nullptr, 1), REGEXEC_FAILED);
    EXPECT_EQ(hook.messages(), std::vector<std::string>(5, "NULL parameter"));
    hook.messages().clear();
    char out[8];
    EXPECT_EQ(regsub_r(nullptr, "&", out, sizeof out), REGSUB_FAILED);
    EXPECT_EQ(regsub_all_r(nullptr, "a", "&", out, sizeof out), REGSUB_FAILED);
    EXPECT_EQ(hook.messages(), std::vector<std::string>(2, "NULL parm to regsub"));
}

// Every kind of search of one record, as one text: the searches with
// groups and with slot 0 alone, as ranges, find-all, whole ranges and
// replace-all, and the same through the C++ layer.
std::string every_answer(const regexp* r, const rx::pattern& p, const std::string& subject) {
    const char* s = subject.c_str();
    std::string out;
    regslots m;
    // Each result first, then its slots: the two are read in that order.
    auto add = [&](int result) { out += std::to_string(result) + slots_in(m, s) + " "; };
    add(regexec_r(r, s, 0, &m, MAX_GROUPS));
    add(regexec_r(r, s, 0, &m, 1));
    add(regexec_range_r(r, s, subject.size() / 2, 1, &m, MAX_GROUPS));
    std::size_t offset = 0;
    while (regexec_next_r(r, s, &offset, &m, MAX_GROUPS) == 1) out += slots_in(m, s);
    add(regexec_whole_r(r, s, subject.size(), &m, MAX_GROUPS));
    char replaced[512];
    std::size_t needed = regsub_all_r(r, s, "<\\1&>", replaced, sizeof replaced);
    out += std::to_string(needed) + replaced + " |";
    for (const rx::match& each : rx::find_all(p, subject))
        out += std::to_string(each.position()) + std::string(each[1].value_or("?")) + ",";
    if (rx::search_result first = rx::search(p, subject)) out += std::string(first->str());
    out += rx::replace_all(p, subject, "[\\2]").text + (rx::full_match(p, subject) ? "!" : ".");
    return out;
}

TEST(SharedRecord, SixteenThreadsSearchOneRecordAndOnePattern) {
    // Short and long matches, so that every engine fills groups: the
    // backtracker, the lock-step engine, and the automaton finding bounds.
    const char* pattern = "([a-c]+)x|(b+)y|c*$";
    RecordPtr record = compile(pattern);
    rx::pattern shared = rx::compile(pattern).value;
    std::vector<std::string> subjects = {"abcx", "bby abcx cc", "zzz", "", std::string(300, 'b') + "y",
                                         std::string(200, 'a') + "x" + std::string(150, 'c')};
    std::vector<std::string> expected;
    for (const std::string& s : subjects) expected.push_back(every_answer(record.get(), shared, s));

    constexpr int THREADS = 16;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round)
                for (std::size_t i = 0; i < subjects.size(); ++i) {
                    const std::size_t which = (i + static_cast<std::size_t>(t)) % subjects.size();
                    wrong[static_cast<std::size_t>(t)] +=
                        every_answer(record.get(), shared, subjects[which]) != expected[which];
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

// One pattern set searched by many threads at once, each answer compared
// with the one a single thread gets: the threads take the set's kept
// caches and make their own when those are all in use.  Long subjects, so
// that the passes overlap.
TEST(SharedSet, SixteenThreadsSearchOneSet) {
    rx::compiled_set compiled =
        rx::compile_set({"([a-c]+)x", "b+y$", "^z", "[0-9][0-9]", "c*$", std::string(4200, 'q') + "|qz"});
    ASSERT_TRUE(compiled);
    const rx::pattern_set& set = compiled.value;
    std::vector<std::string> subjects = {"abcx", "zbby", std::string(3000, 'a') + "x", std::string(3000, 'b') + "7",
                                         "", std::string(2000, 'q') + "z12"};
    auto answer = [&](const std::string& s) {
        std::string out;
        for (std::size_t i : rx::matches(set, s).indices) out += std::to_string(i) + " ";
        return out + (rx::matches_any(set, s) ? "!" : ".");
    };
    std::vector<std::string> expected;
    for (const std::string& s : subjects) expected.push_back(answer(s));

    constexpr int THREADS = 16;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round)
                for (std::size_t i = 0; i < subjects.size(); ++i) {
                    const std::size_t which = (i + static_cast<std::size_t>(t)) % subjects.size();
                    wrong[static_cast<std::size_t>(t)] += answer(subjects[which]) != expected[which];
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

}  // namespace
