// SPDX-License-Identifier: MIT
// Former bugs: each row is the input a fixed fault was found on, with the
// answer it gives now, so that the fault cannot come back unseen.  The
// damaged programs that outside testing found are in the table of
// damaged_program_test.cpp; the searches whose work grew with the square of
// the subject are rows of memo_test.cpp's growth table.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "test_support.h"

using namespace regexp_internal;

namespace {

struct FormerBug {
    const char* fault;  // what went wrong, and where it was fixed
    std::function<RecordPtr()> record;
    std::string subject;
    int result;
    const char* slots;
    std::vector<std::string> messages;
};

const FormerBug former_bugs[] = {
    {"the walk for the start bytes followed a choice chain out of the program (b24ce87)",
     [] {
         // The second OP_ALT links 256 bytes ahead, past the program's end.
         return handmade({node(OP_ALT, 6), node(OP_EMPTY, 9), node(OP_ALT, 0x0100), node(OP_EMPTY, 3), node(OP_END)});
     },
     "", 1, "(0,0)", {}},
    {"the required text was compared by strstr over its whole operand, not over required_len bytes",
     [] {
         RecordPtr r = compile("a*bcd");
         r->required_len = 2;  // "bc": the subject holds it, so the attempts run and clear the slots
         return r;
     },
     "xbcx", 0, "", {}},
    {"a search after one that grew the stack to the memory limit could not start its memo",
     [] { return compile("(a|aa)*c"); }, std::string(200, 'a') + "bc", 1, "(201,202)", {}},
    {"the literal filter tried its candidates without the record's first_char, which rules this one out",
     [] {
         RecordPtr r = handmade({bytes({0x06, 0x00, 0x09, 0x08, 0x00, 0x06, 0x2D, 0x61, 0x00, 0x00, 0x00, 0x00})});
         r->first_char = 'a';  // "-a" with a hint no compiled record has
         return r;
     },
     "\x7f-a", 0, "", {}},
    {"the plain backtracker read the opcode at an alternative's link before trying the alternative",
     [] {
         // "x|ab" whose last OP_ALT links one byte past the block.
         return handmade({bytes({0x06, 0x00, 0x08, 0x08, 0x00, 0x0E, 0x78, 0x00, 0x06, 0x00, 0x0C, 0x08, 0x00, 0x06,
                                 0x61, 0x62, 0x00, 0x00, 0x00, 0x00})});
     },
     "ab", 1, "(0,2)", {}},
    {"a simple repetition read its operand's first byte before its opcode",
     [] {
         // A plus over the final OP_END: the operand's operand lies past the block.
         return handmade({bytes({0x06, 0x00, 0x06, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x00})});
     },
     "aa", 0, "", {"internal foulup", "internal foulup", "internal foulup"}},
};

TEST(FormerBugs, EachInputGivesItsAnswer) {
    // The third row needs a limit that a deep search fills first.
    MemoryLimit limit(64 << 10);
    RecordPtr deep = compile("(ab)*c");
    std::string pairs;
    for (int i = 0; i < 1300; ++i) pairs += "ab";
    pairs += "c";
    for (const FormerBug& bug : former_bugs) {
        SCOPED_TRACE(bug.fault);
        ASSERT_EQ(regexec(deep.get(), pairs.c_str()), 1);
        scoped_policy memo_from_the_start({.memo = memo_mode::always});
        RecordPtr record = bug.record();
        RecordingHook hook;
        EXPECT_EQ(regexec(record.get(), bug.subject.c_str()), bug.result);
        EXPECT_EQ(slots_of(record.get(), bug.subject.c_str()), bug.slots);
        EXPECT_EQ(hook.messages(), bug.messages);
    }
}

// A search and what it reported, as one text.
std::string answer(regexp* r, const std::string& subject) {
    int result = regexec(r, subject.c_str());
    const char* failure = reglast_failure();
    return std::to_string(result) + " " + slots_of(r, subject.c_str()) + " " + (failure ? failure : "none");
}

TEST(FormerBugs, ASearchDoesNotDependOnWhatTheThreadSearchedBefore) {
    // The automaton's caches, filled under the default limit, were kept
    // under a lower one and answered where a fresh thread runs out of room.
    RecordPtr r = compile("(a|b)*c");
    std::string s;
    for (int i = 0; i < 32768; ++i) s += "ab";
    s += "c";
    for (std::size_t bytes : {std::size_t{512}, std::size_t{4} << 10, std::size_t{64} << 10, std::size_t{1} << 20}) {
        SCOPED_TRACE(bytes);
        std::string fresh;
        {
            MemoryLimit limit(bytes);
            std::thread([&] { fresh = answer(r.get(), s); }).join();
        }
        EXPECT_EQ(answer(r.get(), s), "1 (0,65537)(65535,65536) none");  // fills the caches
        MemoryLimit limit(bytes);
        EXPECT_EQ(answer(r.get(), s), fresh);
    }
    // The sequence first seen: 512 bytes, the default, 512 bytes again.
    MemoryLimit limit(512);
    const std::string first = answer(r.get(), s);
    EXPECT_EQ(first, "0  backtrack limit exceeded");
    regset_memory_limit(0);
    EXPECT_EQ(answer(r.get(), s), "1 (0,65537)(65535,65536) none");
    regset_memory_limit(512);
    EXPECT_EQ(answer(r.get(), s), first);
}

TEST(FormerBugs, ARangeSearchReadsNothingAtItsEnd) {
    // The automaton's empty match at the range's end was compared with the
    // record's first_char: the byte after the range was read.  "$" with a
    // hint no compiled record has, on "ab" that ends a page.
    RecordPtr r = handmade({bytes({0x06, 0x00, 0x06, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00})});
    r->first_char = 'a';
    GuardedText text("ab", false);
    on_every_path([&] { EXPECT_EQ(regexec_range(r.get(), text.get(), 2, 0), 0); });
}

TEST(FormerBugs, ANullRecordIsReportedWhateverTheOffset) {
    RecordingHook hook;
    std::size_t offset = 4;
    EXPECT_EQ(regexec_range(nullptr, "abc", 3, 5), REGEXEC_FAILED);
    EXPECT_EQ(regexec_next(nullptr, "abc", &offset), REGEXEC_FAILED);
    EXPECT_EQ(regexec_range_next(nullptr, "abc", 3, &offset), REGEXEC_FAILED);
    EXPECT_EQ(hook.messages(), std::vector<std::string>(3, "NULL parameter"));
    EXPECT_EQ(offset, 4u);
}

// A hook that searches again, on another record, while a search of a
// damaged program is reporting its faults.
regexp* searched_in_the_hook = nullptr;
std::vector<std::string> reported_to_the_hook;
void search_in_the_hook(const char* message) {
    reported_to_the_hook.push_back(message);
    EXPECT_EQ(regexec(searched_in_the_hook, "xxab"), 1);
}

TEST(FormerBugs, AHookThatSearchesLeavesTheCallingSearchAsItWas) {
    // "(a|b)*c" with its "c" made opcode 99: 16 reports of "memory
    // corruption" and no match, with or without a hook that searches.
    RecordPtr damaged = compile("(a|b)*c");
    unsigned char* c = damaged->program + program_length(damaged.get()) - 8;
    ASSERT_EQ(*c, OP_LITERAL);
    *c = 99;
    RecordPtr inner = compile("(a)b");
    searched_in_the_hook = inner.get();
    std::vector<std::string> alone, with_hook;
    {
        RecordingHook hook;
        EXPECT_EQ(regexec(damaged.get(), "ababc"), 0);
        alone = hook.messages();
    }
    EXPECT_EQ(alone, std::vector<std::string>(16, "memory corruption"));
    regfail_hook previous = regset_hook(search_in_the_hook);
    int result = regexec(damaged.get(), "ababc");
    const char* failure = reglast_failure();
    regset_hook(previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reported_to_the_hook, alone);
    EXPECT_STREQ(failure, "memory corruption");
    EXPECT_EQ(slots_of(inner.get(), "xxab"), "(2,4)(2,3)");
}

}  // namespace
