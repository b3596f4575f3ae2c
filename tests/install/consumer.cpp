// A tiny program built against the installed library: checks that the
// library linked has the header's version, compiles a pattern, searches,
// expands a template and prints the result, through the C functions and
// through the C++ layer.
#include <regexp/regexp.h>
#include <regexp/regexp.hpp>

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
    if (rx::replace_all(p, "abcd", "x\\1y&") != "axcybcd") return 1;
    std::printf("%s\n", out);
    return 0;
}
