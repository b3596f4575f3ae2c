// A tiny program built against the installed library: compiles a pattern,
// searches, expands a template and prints the result.
#include <regexp.h>

#include <cstdio>
#include <cstdlib>

int main() {
    regexp* r = regcomp("b(c)");
    if (r == nullptr || regexec(r, "abcd") != 1) return 1;
    char out[16];
    regsub(r, "x\\1y&", out);
    std::printf("%s\n", out);
    std::free(r);
    return 0;
}
