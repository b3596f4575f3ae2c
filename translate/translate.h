// SPDX-License-Identifier: MIT
// translate.h: rewrites a pattern of this library's language into the
// syntax of a peer engine, with the same meaning, so that the differential
// test can use PCRE2 as its oracle and the benchmark can run the same
// search on every engine.  It is the oracle's own reading of the language
// and shares no code with regexp/compile.cpp:
//
//   \c      the byte c itself, whatever it is
//   .       any byte (a subject holds no NUL, so the newline included)
//   ^ $     the subject's start and its end, wherever they stand
//   ( ) | * + ?   carried over as they are; every group captures
//   [set]   read by read_set below, written as its members
//   every other byte, 0x80-0xFF included, is literal
//
// A pattern ends at its first NUL, as regcomp reads it.  The result says
// the same thing only together with the engine options each dialect names
// below; for PCRE2 they are the constant PCRE2_OPTIONS at the end of this
// file, so that everyone who compiles a translation with PCRE2 compiles
// the same text with the same options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace translate {

enum class dialect {
    pcre2,       // PCRE2, 8-bit code units, compiled with PCRE2_OPTIONS
    re2,         // RE2 with Latin-1 encoding and dot_nl
    boost_perl,  // Boost.Regex, perl syntax with mod_s
    ecmascript,  // std::regex, ECMAScript grammar
    posix_ere,   // glibc regcomp with REG_EXTENDED, in the C locale
};

// One set of the pattern language, as read_set found it.
struct set {
    std::string members;  // in the order the pattern names them, ranges expanded; a byte may repeat
    bool negated = false;  // written "[^...]": one byte outside the members
    std::size_t end = 0;   // the index just past the closing "]"
};

// Reads the set whose "[" is pattern[at].  The rules: an optional "^"
// right after the "[" negates; a "]" or "-" right after the "[" or "[^" is
// a member; "-" between two bytes is a range from the pattern byte before
// it to the byte after it, compared unsigned (so "a-c-e" is a to e); a "-"
// before the closing "]" is a member; there are no escapes, so "\" is a
// member like any other byte.  Empty when the set is not closed or a range
// runs backwards, both of which regcomp refuses.
std::optional<set> read_set(std::string_view pattern, std::size_t at);

// The pattern in `target` syntax.  Empty when the pattern ends after a
// backslash or inside a set, or has a backwards range.  For any other
// pattern that regcomp refuses the result is unspecified.
std::optional<std::string> translate(std::string_view pattern, dialect target);

}  // namespace translate

// The compile options the pcre2 dialect is written for, defined wherever
// <pcre2.h> can be read (PCRE2 requires PCRE2_CODE_UNIT_WIDTH first), so
// that this header needs PCRE2 only where PCRE2 is used.  PCRE2_DOTALL makes
// the "." of a translation any byte, newline included; PCRE2_NEVER_UTF keeps
// PCRE2 in byte mode even if a pattern began with "(*UTF)", which no
// translation of an accepted pattern does.  "^" and "$" are written as \A
// and \z, so no option about lines or a final newline applies.
#ifdef PCRE2_CODE_UNIT_WIDTH
#include <pcre2.h>

namespace translate {

inline constexpr std::uint32_t PCRE2_OPTIONS = PCRE2_DOTALL | PCRE2_NEVER_UTF;

}  // namespace translate
#endif
