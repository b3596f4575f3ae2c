// pcre2_translation.h: rewrites a pattern of this library's language as a
// PCRE2 pattern (8-bit code units, no UTF) that matches exactly the same
// strings with the same groups, so PCRE2 can serve as an independent oracle
// in the differential test and as a peer in the benchmark.
//
// The rewrite is byte by byte and keeps the structure: every "(" stays a
// capturing group with the same number, "|" and the three operators stay as
// they are.  "^" and "$" become \A and \z (the subject's start and end,
// wherever they stand), "." becomes a dot that also matches a newline, each
// set is written as its expanded members, and every other byte is written
// as a literal (letters and digits as they are, anything else as \x{hh}).
// The pattern must be one that regcomp accepts; set_members documents the
// set rules it follows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pcre2_translation {

// Compile options the translations are written for: none beyond PCRE2's
// defaults (8-bit, not UTF, "$" and "." are never emitted bare).
constexpr unsigned COMPILE_OPTIONS = 0;

// One byte as a PCRE2 literal, outside or inside a class.
inline std::string literal_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x{%02x}", c);
    return buffer;
}

// Reads the set whose "[" is at pattern[at] and returns its members in
// pattern order, ranges expanded; `after` receives the index just past its
// "]".  The rules: an optional "^" negates (`negated`); a "]" or "-" right
// after the "[" or "[^" is a member; "-" between two bytes makes a range
// from the pattern byte before it to the byte after it, compared unsigned;
// a "-" before the closing "]" is a member; there are no escapes.
// Returns false when the set is not closed or a range runs backwards.
inline bool set_members(std::string_view pattern, std::size_t at, std::string& members, bool& negated,
                        std::size_t& after) {
    std::size_t i = at + 1;
    members.clear();
    negated = i < pattern.size() && pattern[i] == '^';
    if (negated) ++i;
    if (i < pattern.size() && (pattern[i] == ']' || pattern[i] == '-')) members += pattern[i++];
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '-' && i + 1 < pattern.size() && pattern[i + 1] != ']') {
            auto low = static_cast<unsigned char>(pattern[i - 1]);
            auto high = static_cast<unsigned char>(pattern[i + 1]);
            if (low > high) return false;
            for (unsigned c = low + 1u; c <= high; ++c) members += static_cast<char>(c);
            i += 2;
        } else {
            members += pattern[i++];
        }
    }
    if (i >= pattern.size()) return false;
    after = i + 1;
    return true;
}

// The PCRE2 form of `pattern`; empty with ok == false when the pattern ends
// inside a set or after a backslash, or has a backwards range.
inline std::string to_pcre2(std::string_view pattern, bool& ok) {
    std::string out;
    ok = false;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        switch (c) {
        case '^':
            // Wrapped, so that a following "?" applies to a group, which
            // PCRE2 accepts after any item.
            out += "(?:\\A)";
            ++i;
            break;
        case '$':
            out += "(?:\\z)";
            ++i;
            break;
        case '.':
            out += "(?s:.)";
            ++i;
            break;
        case '(':
        case ')':
        case '|':
        case '*':
        case '+':
        case '?':
            out += c;
            ++i;
            break;
        case '\\':
            if (i + 1 >= pattern.size()) return {};
            out += literal_byte(static_cast<unsigned char>(pattern[i + 1]));
            i += 2;
            break;
        case '[': {
            std::string members;
            bool negated;
            std::size_t after;
            if (!set_members(pattern, i, members, negated, after)) return {};
            out += negated ? "[^" : "[";
            for (char m : members) out += literal_byte(static_cast<unsigned char>(m));
            out += "]";
            i = after;
            break;
        }
        default:
            out += literal_byte(static_cast<unsigned char>(c));
            ++i;
            break;
        }
    }
    ok = true;
    return out;
}

}  // namespace pcre2_translation
