// SPDX-License-Identifier: MIT
// messages.h: every text the library reports through regfail, one named
// constant each.  Each constant is raised in exactly one place; regexp.h
// lists which call reports which.  Private to the library; the tests that
// provoke each message check its text (tests/compile_test.cpp,
// tests/damaged_program_test.cpp, tests/substitute_test.cpp, ...).
#pragma once

namespace regexp_internal::messages {

// regcomp
inline constexpr char NULL_ARGUMENT[] = "NULL argument";
inline constexpr char TOO_BIG[] = "regexp too big";
inline constexpr char OUT_OF_SPACE[] = "out of space";  // also a search whose heap ran out
inline constexpr char TOO_MANY_GROUPS[] = "too many ()";
inline constexpr char UNMATCHED_PARENTHESIS[] = "unmatched ()";
inline constexpr char JUNK_ON_END[] = "junk on end";
inline constexpr char EMPTY_OPERAND[] = "*+ operand could be empty";
inline constexpr char NESTED_REPETITION[] = "nested *?+";
inline constexpr char INVALID_RANGE[] = "invalid [] range";
inline constexpr char UNMATCHED_BRACKET[] = "unmatched []";
inline constexpr char INTERNAL_URP[] = "internal urp";
inline constexpr char REPETITION_FOLLOWS_NOTHING[] = "?+* follows nothing";
inline constexpr char TRAILING_BACKSLASH[] = "trailing \\";
inline constexpr char INTERNAL_DISASTER[] = "internal disaster";

// regexec and the other searches
inline constexpr char NULL_PARAMETER[] = "NULL parameter";
inline constexpr char CORRUPTED_PROGRAM[] = "corrupted program";
inline constexpr char MEMORY_CORRUPTION[] = "memory corruption";
inline constexpr char CORRUPTED_POINTERS[] = "corrupted pointers";
inline constexpr char INTERNAL_FOULUP[] = "internal foulup";
inline constexpr char BACKTRACK_LIMIT_EXCEEDED[] = "backtrack limit exceeded";

// regsub and the other substitutions
inline constexpr char NULL_SUBSTITUTION_ARGUMENT[] = "NULL parm to regsub";
inline constexpr char DAMAGED_RECORD[] = "damaged regexp fed to regsub";
inline constexpr char DAMAGED_MATCH[] = "damaged match string";

}  // namespace regexp_internal::messages
