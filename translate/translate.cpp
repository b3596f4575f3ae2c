// SPDX-License-Identifier: MIT
// translate.cpp: the pattern rewriting of translate.h.  The pattern is
// read once, construct by construct; a set is read into its members by
// read_set, the one place that knows the set rules, and every byte that
// must match itself goes through literal, the one escaping rule of each
// dialect.  Operators and parentheses carry over unchanged, so groups keep
// their numbers.
#include "translate.h"

#include <bitset>
#include <cstring>

namespace translate {
namespace {

using byte_set = std::bitset<256>;

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The bytes that regcomp gives a meaning outside a bracket expression.
constexpr const char* POSIX_SPECIALS = ".[\\()*+?{|^$";

// The byte `c` written so that it matches only itself.  For every dialect
// but POSIX the result holds both outside and inside a set: letters and
// digits stand as they are and every other byte is written \xhh, so no
// byte reaches an engine's own syntax ("\<" in Boost, "[:" or a "-" in a
// set).  All four read exactly the two digits written (PCRE2 reads at most
// two), so a following letter or digit never joins the escape; the braced
// form is not an option, as Boost refuses \x{80} and above for char.
// POSIX has no escapes inside a bracket (posix_set writes those bytes as
// they are); outside one, its specials take a backslash and every other
// byte stands as it is, the C locale making each byte its own character.
std::string literal(unsigned char c, dialect target) {
    static const char digits[] = "0123456789abcdef";
    if (is_alnum(c)) return std::string(1, static_cast<char>(c));
    if (target != dialect::posix_ere) return std::string{'\\', 'x', digits[c >> 4], digits[c & 15]};
    if (std::strchr(POSIX_SPECIALS, c) != nullptr) return std::string{'\\', static_cast<char>(c)};
    return std::string(1, static_cast<char>(c));
}

// Appends the runs of consecutive members as ranges ("a-e"; a run of two
// as both bytes), with `member` writing each end.  With `split_at_0x80` no
// range crosses from 0x7f to 0x80: libstdc++'s std::regex compares range
// ends as plain, signed, chars, so such a range would run backwards there.
template <typename Writer>
void append_runs(std::string& out, const byte_set& members, bool split_at_0x80, Writer member) {
    for (std::size_t low = 0; low < 256; ++low) {
        if (!members[low]) continue;
        std::size_t high = low;
        while (high + 1 < 256 && members[high + 1] && !(split_at_0x80 && high + 1 == 0x80)) ++high;
        out += member(static_cast<unsigned char>(low));
        if (high > low + 1) out += '-';
        if (high > low) out += member(static_cast<unsigned char>(high));
        low = high;
    }
}

// A bracket expression for regcomp, where a backslash is an ordinary
// member: "]" must come first, "-" last, "^" anywhere but first, and "["
// where no ".", "=" or ":" follows it.
std::string posix_set(const byte_set& members, bool negated) {
    byte_set plain = members;
    for (char c : {']', '-', '^', '['}) plain.reset(static_cast<unsigned char>(c));
    bool has_close = members[']'], has_dash = members['-'], has_caret = members['^'], has_open = members['['];
    if (!negated && members.count() == 1) {
        std::size_t only = 0;
        while (!members[only]) ++only;
        return literal(static_cast<unsigned char>(only), dialect::posix_ere);
    }
    // The one list that would open with "^": the dash and the caret alone.
    if (!negated && !has_close && plain.none() && !has_open) return "[-^]";
    std::string out = negated ? "[^" : "[";
    if (has_close) out += ']';
    append_runs(out, plain, false, [](unsigned char c) { return std::string(1, static_cast<char>(c)); });
    if (has_open) out += '[';
    // Only reached with another member before it (or after the negation),
    // so this "^" is never the first byte of the list.
    if (has_caret) out += '^';
    if (has_dash) out += '-';
    out += ']';
    return out;
}

std::string write_set(const byte_set& members, bool negated, dialect target) {
    if (target == dialect::posix_ere) return posix_set(members, negated);
    std::string out = negated ? "[^" : "[";
    append_runs(out, members, target == dialect::ecmascript, [target](unsigned char c) { return literal(c, target); });
    out += ']';
    return out;
}

// "." as any byte: each engine's own dot is that with the options its
// dialect names (regcomp's without REG_NEWLINE), except ECMAScript's,
// which never matches a newline.
const char* any_byte(dialect target) { return target == dialect::ecmascript ? "[\\s\\S]" : "."; }

// The anchors go in a non-capturing group, so that a "?" after one applies
// to an item every engine lets it repeat.  POSIX has no such group; there
// they stay bare, and mean the subject's start and end without REG_NEWLINE.
const char* subject_start(dialect target) {
    switch (target) {
    case dialect::ecmascript: return "(?:^)";
    case dialect::posix_ere: return "^";
    default: return "(?:\\A)";
    }
}

const char* subject_end(dialect target) {
    switch (target) {
    case dialect::ecmascript: return "(?:$)";
    case dialect::posix_ere: return "$";
    default: return "(?:\\z)";
    }
}

}  // namespace

std::optional<set> read_set(std::string_view pattern, std::size_t at) {
    set s;
    std::size_t i = at + 1;
    s.negated = i < pattern.size() && pattern[i] == '^';
    if (s.negated) ++i;
    if (i < pattern.size() && (pattern[i] == ']' || pattern[i] == '-')) s.members += pattern[i++];
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '-' && i + 1 < pattern.size() && pattern[i + 1] != ']') {
            // The byte before the "-" is already a member.
            auto low = static_cast<unsigned char>(pattern[i - 1]);
            auto high = static_cast<unsigned char>(pattern[i + 1]);
            if (low > high) return std::nullopt;
            for (unsigned c = low + 1u; c <= high; ++c) s.members += static_cast<char>(c);
            i += 2;
        } else {
            s.members += pattern[i++];
        }
    }
    if (i >= pattern.size()) return std::nullopt;
    s.end = i + 1;
    return s;
}

std::optional<std::string> translate(std::string_view pattern, dialect target) {
    pattern = pattern.substr(0, pattern.find('\0'));
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        auto c = static_cast<unsigned char>(pattern[i]);
        switch (c) {
        case '\\':
            if (i + 1 >= pattern.size()) return std::nullopt;
            out += literal(static_cast<unsigned char>(pattern[i + 1]), target);
            i += 2;
            break;
        case '.':
            out += any_byte(target);
            ++i;
            break;
        case '^':
            out += subject_start(target);
            ++i;
            break;
        case '$':
            out += subject_end(target);
            ++i;
            break;
        case '(': case ')': case '|': case '*': case '+': case '?':
            out += static_cast<char>(c);
            ++i;
            break;
        case '[': {
            std::optional<set> s = read_set(pattern, i);
            if (!s) return std::nullopt;
            byte_set members;
            for (char m : s->members) members.set(static_cast<unsigned char>(m));
            out += write_set(members, s->negated, target);
            i = s->end;
            break;
        }
        default:
            out += literal(c, target);
            ++i;
        }
    }
    return out;
}

}  // namespace translate
