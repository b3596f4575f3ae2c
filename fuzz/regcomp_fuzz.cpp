// SPDX-License-Identifier: MIT
// regcomp_fuzz.cpp: libFuzzer target for regcomp alone.  The input up to
// its first NUL is the pattern; fuzz_support.h checks the compile report,
// the program's layout and the record's hints after every call.
#include <cstdlib>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz_support::fields input = fuzz_support::split(data, size);
    regexp* record = regcomp(input.pattern.c_str());
    fuzz_support::check_compiled(record);
    std::free(record);
    return 0;
}
