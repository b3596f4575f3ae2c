// translate.h: rewrites a pattern of this library's syntax into the syntax
// of another engine, so that the benchmark runs the same search everywhere.
//
// The rewriting keeps the meaning this library gives each construct: "."
// is any byte (the subjects hold no NUL, so "any byte but the NUL" is any
// byte, newline included), "^" and "$" are the subject's first position
// and its end only, every group captures, sets have no escapes and their
// ranges compare bytes unsigned, and every other byte is a literal.  The
// engine-side options that go with it (byte mode, dot matches newline) are
// set by each engine's adapter, in engines_*.cpp.
#pragma once

#include <string>

namespace bench {

enum class dialect {
    pcre2,       // PCRE2, compiled with PCRE2_DOTALL and without UTF
    re2,         // RE2 with Latin-1 encoding and dot_nl
    boost_perl,  // Boost.Regex, perl syntax with mod_s
    ecmascript,  // std::regex, ECMAScript grammar
    posix_ere,   // glibc regcomp with REG_EXTENDED, in the C locale
};

// The pattern in `target` syntax.  `pattern` must be one that this
// library's regcomp accepts; the result for any other pattern is unspecified.
std::string translate(const std::string& pattern, dialect target);

}  // namespace bench
