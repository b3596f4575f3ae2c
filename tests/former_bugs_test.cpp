// Former bugs: each row is the input a fixed fault was found on, with the
// answer it gives now, so that the fault cannot come back unseen.  The
// damaged programs that outside testing found are in the table of
// damaged_program_test.cpp; the searches whose work grew with the square of
// the subject are rows of memo_test.cpp's growth table.
#include <gtest/gtest.h>

#include <functional>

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

}  // namespace
