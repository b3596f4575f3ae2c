// SPDX-License-Identifier: MIT
// A tiny program built against the installed library: checks that the
// library linked has the header's version, compiles a pattern, searches,
// expands a template and prints the result, through the C++ functions of
// regexp.h and through the C++ layer regexp.hpp.  Built with
// CONSUMER_CXX17 it checks that it was compiled as C++17.  Built by
// tests/install_test.sh and tests/install/CMakeLists.txt.
#include <regexp/regexp.h>
#include <regexp/regexp.hpp>
#ifdef CONSUMER_CXX17
static_assert(__cplusplus == 201703L, "built as C++17");
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    if (regversion() != REGEXP_VERSION) return 1;
    regexp* r = regcomp("b(c)");
    if (r == nullptr || regexec(r, "abcd") != 1) return 1;
    char out[16];
    regsub(r, "x\\1y&", out);
    std::free(r);
    rx::pattern p = rx::compile("b(c)").value;
    if (rx::replace_all(p, "abcd", "x\\1y&").text != "axcybcd") return 1;
    rx::search_result found = rx::search(p, "abcd");
    if (!found || found->position() != 1 || (*found)[1] != "c") return 1;
    for (const rx::match& m : rx::find_all(p, "bcbc"))
        if (m.str() != "bc") return 1;
    std::printf("%s\n", out);
    return 0;
}
