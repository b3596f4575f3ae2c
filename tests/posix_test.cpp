// SPDX-License-Identifier: MIT
// The library's regcomp, regexec and regsub have C++ linkage: a program
// that also uses the C library's POSIX functions of the same names gets
// both, each doing its own work.
#include <gtest/gtest.h>
#include <regex.h>

#include "test_support.h"

TEST(Linkage, PosixFunctionsOfTheSameNamesStillWork) {
    regex_t posix;
    ASSERT_EQ(regcomp(&posix, "b+", REG_EXTENDED), 0);
    regmatch_t found[1];
    ASSERT_EQ(regexec(&posix, "abbc", 1, found, 0), 0);
    EXPECT_EQ(found[0].rm_so, 1);
    EXPECT_EQ(found[0].rm_eo, 3);
    regfree(&posix);

    RecordPtr ours = compile("b+");
    ASSERT_EQ(regexec(ours.get(), "abbc"), 1);
    EXPECT_EQ(slots_of(ours.get(), "abbc"), "(1,3)");
}
