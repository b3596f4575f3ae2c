// SPDX-License-Identifier: MIT
// Tests of the memo of failed branches: results stay the same whether it
// is off, budgeted or on from the first step, and the work of patterns
// that make a plain backtracker take exponential time grows linearly.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

using namespace regexp_internal;

namespace {

// The memo belongs to the backtracker: these tests run it alone, without
// the automaton that would otherwise find most of their matches.
class Memo : public ::testing::Test {
  protected:
    scoped_policy backtracker_alone_{{.engine = engine_choice::backtracker}};
};

// The backtracker alone in one memo mode, while it lives.
class MemoMode {
  public:
    explicit MemoMode(memo_mode mode) : policy_({.engine = engine_choice::backtracker, .memo = mode}) {}

  private:
    scoped_policy policy_;
};

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

struct GrowthCase {
    const char* pattern;
    std::function<std::string(int)> subject;
    int matches;  // the expected result
};

// Each subject holds the required text, so the hints do not answer first.
const GrowthCase growth_cases[] = {
    {"(a|aa)*c", [](int n) { return std::string(n, 'a') + "bc"; }, 1},
    {"(a|a)*b", [](int n) { return std::string(n, 'a') + "xb"; }, 1},
    {"(ab|a)(bc|c)*d", [](int n) { return repeat("abc", n) + "xd"; }, 0},
    {"((a|b)(a|b))*c", [](int n) { return repeat("ab", n) + "axc"; }, 1},
    {"(a*)(b|a)*c", [](int n) { return std::string(n, 'a') + "xc"; }, 1},
    {"a*a*a*a*[bc]", [](int n) { return std::string(n, 'a') + "x"; }, 0},
    // The star is reached at every other position, from the right.
    {"(..)*a*c", [](int n) { return std::string(n, 'a') + "xc"; }, 1},
    // A run is measured again from every start position: the work is in the
    // bytes of the runs, not in the nodes entered.
    {".a*b", [](int n) { return std::string(n, 'a'); }, 0},
    {"x.*y", [](int n) { return std::string(n, 'x'); }, 0},
    {"<.*>", [](int n) { return std::string(n, '<'); }, 0},
    {"x[^y]*y", [](int n) { return std::string(n, 'x'); }, 0},
    {"(a*b|a)*c", [](int n) { return std::string(n, 'a') + "c"; }, 1},
};

// The backtracker's work, which counts the subject bytes that runs measure
// or give back as well as the nodes entered.
std::uint64_t work_for(regexp* r, const std::string& subject, int* result) {
    reset_backtracker_work();
    *result = regexec(r, subject.c_str());
    return backtracker_work();
}

TEST_F(Memo, WorkGrowsLinearly) {
    for (const GrowthCase& c : growth_cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        int result;
        std::uint64_t small = work_for(r.get(), c.subject(5000), &result);
        EXPECT_EQ(result, c.matches);
        std::uint64_t large = work_for(r.get(), c.subject(40000), &result);
        EXPECT_EQ(result, c.matches);
        // Eight times the subject: about eight times the work, far from the
        // square (64 times) or worse.
        EXPECT_LT(large, 12 * small) << small << " then " << large;
    }
}

TEST_F(Memo, SameAnswersEveryWay) {
    // Small enough that the search without the memo ends too.
    for (const GrowthCase& c : growth_cases) {
        RecordPtr r = compile(c.pattern);
        for (int n : {0, 1, 2, 7, 16}) {
            std::string subject = c.subject(n);
            SCOPED_TRACE(std::string(c.pattern) + " ~ " + subject);
            std::string expected;
            for (memo_mode mode : {memo_mode::off, memo_mode::budgeted, memo_mode::always}) {
                MemoMode use(mode);
                int result = regexec(r.get(), subject.c_str());
                std::string slots = std::to_string(result) + " " + slots_of(r.get(), subject.c_str());
                if (mode == memo_mode::off)
                    expected = slots;
                else
                    EXPECT_EQ(slots, expected);
            }
        }
    }
}

TEST_F(Memo, TableCountsTowardTheLimit) {
    RecordPtr r = compile("(a|aa)*c");
    std::string subject = std::string(200000, 'a') + "bc";
    MemoMode use(memo_mode::always);
    {
        MemoryLimit limit(16 << 10);
        RecordingHook hook;
        EXPECT_EQ(regexec(r.get(), subject.c_str()), 0);
        EXPECT_EQ(hook.messages(), std::vector<std::string>{"backtrack limit exceeded"});
    }
    EXPECT_EQ(regexec(r.get(), subject.c_str()), 1);
}

TEST_F(Memo, ALimitedSearchDoesNotDependOnEarlierOnes) {
    // The first search leaves this thread with a stack that fills the
    // limit; the second must still get the room a fresh thread gets.
    MemoryLimit limit(64 << 10);
    RecordPtr deep = compile("(ab)*c");
    std::string pairs = repeat("ab", 1300) + "c";
    RecordPtr memoized = compile("(a|aa)*c");
    std::string letters = std::string(200, 'a') + "bc";
    EXPECT_EQ(regexec(deep.get(), pairs.c_str()), 1);
    MemoMode use(memo_mode::always);
    RecordingHook hook;
    EXPECT_EQ(regexec(memoized.get(), letters.c_str()), 1);
    EXPECT_EQ(hook.messages(), std::vector<std::string>{});
}

TEST_F(Memo, FaultsAreReportedEveryTimeTheyAreMet) {
    // A choice of two empty alternatives, both leading to a star over an
    // OP_ALT, which reports each time it is reached: twice per attempt.
    RecordPtr record = handmade({
        node(OP_ALT, 26),         //  1: one alternative -> END
        node(OP_ALT, 6),          //  4: -> 10
        node(OP_EMPTY, 9),        //  7:   -> 16
        node(OP_ALT, 6),          // 10: -> 16
        node(OP_EMPTY, 3),        // 13:   -> 16
        node(OP_SIMPLE_STAR, 6),  // 16: -> 22
        node(OP_ALT),             // 19:   not a single-byte node
        node(OP_LITERAL, 5, "z"), // 22: -> END
        node(OP_END),             // 27
    });
    for (memo_mode mode : {memo_mode::off, memo_mode::always}) {
        MemoMode use(mode);
        RecordingHook hook;
        EXPECT_EQ(regexec(record.get(), "x"), 0);
        EXPECT_EQ(hook.messages(), std::vector<std::string>(4, "internal foulup"));
    }
}

}  // namespace
