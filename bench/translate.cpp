// translate.cpp: the pattern rewriting of translate.h.  It reads the
// pattern with this library's own rules (a backslash quotes any byte, sets
// have no escapes, "]" or "-" first in a set are members, a range starts
// from the pattern byte before its "-") and writes each construct in the
// target's syntax; operators and parentheses carry over as they are.
#include "translate.h"

#include <bitset>
#include <cstring>

namespace bench {
namespace {

using byte_set = std::bitset<256>;

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

std::string hex_escape(unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    return std::string{'\\', 'x', digits[c >> 4], digits[c & 15]};
}

// The characters each syntax gives a meaning outside a set.
const char* specials_of(dialect target) {
    switch (target) {
    case dialect::posix_ere: return ".[\\()*+?{|^$";
    default: return "^$\\.|?*+()[]{}";
    }
}

std::string literal(unsigned char c, dialect target) {
    bool special = c != 0 && std::strchr(specials_of(target), c) != nullptr;
    if (special) return std::string{'\\', static_cast<char>(c)};
    // Outside ASCII the C locale makes every byte its own character in
    // regcomp; the other engines read \xhh as that byte.
    if (is_printable(c) || target == dialect::posix_ere) return std::string(1, static_cast<char>(c));
    return hex_escape(c);
}

std::string set_member(unsigned char c) { return is_alnum(c) ? std::string(1, static_cast<char>(c)) : hex_escape(c); }

// Appends the runs of consecutive members of `members` as ranges, with
// `member` writing each end.
template <typename Writer>
void append_runs(std::string& out, const byte_set& members, Writer member) {
    for (int low = 0; low < 256; ++low) {
        if (!members[low]) continue;
        int high = low;
        while (high + 1 < 256 && members[high + 1]) ++high;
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
    if (!negated && members.count() == 1) return literal(static_cast<unsigned char>(members._Find_first()), dialect::posix_ere);
    // The one list that would open with "^": the dash and the caret alone.
    if (!negated && !has_close && plain.none() && !has_open) return "[-^]";
    std::string out = negated ? "[^" : "[";
    if (has_close) out += ']';
    append_runs(out, plain, [](unsigned char c) { return std::string(1, static_cast<char>(c)); });
    if (has_open) out += '[';
    // Only reached with another member before it (or after the negation),
    // so this "^" is never the first byte of the list.
    if (has_caret) out += '^';
    if (has_dash) out += '-';
    out += ']';
    return out;
}

std::string set(const byte_set& members, bool negated, dialect target) {
    if (target == dialect::posix_ere) return posix_set(members, negated);
    std::string out = negated ? "[^" : "[";
    append_runs(out, members, set_member);
    out += ']';
    return out;
}

}  // namespace

std::string translate(const std::string& pattern, dialect target) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern.c_str());
    bool perl_like = target == dialect::pcre2 || target == dialect::re2 || target == dialect::boost_perl;
    std::string out;
    while (*p != 0) {
        unsigned char c = *p++;
        switch (c) {
        case '\\':
            if (*p != 0) out += literal(*p++, target);
            break;
        case '.':
            out += target == dialect::ecmascript ? "[\\s\\S]" : ".";
            break;
        // Anchors go in a non-capturing group, so that a "?" after one
        // applies to an item every engine lets it repeat.  POSIX has no
        // such group; there they stay bare.
        case '^':
            out += perl_like ? "(?:\\A)" : target == dialect::ecmascript ? "(?:^)" : "^";
            break;
        case '$':
            out += perl_like ? "(?:\\z)" : target == dialect::ecmascript ? "(?:$)" : "$";
            break;
        case '(': case ')': case '|': case '*': case '+': case '?':
            out += static_cast<char>(c);
            break;
        case '[': {
            bool negated = *p == '^';
            if (negated) ++p;
            byte_set members;
            if (*p == ']' || *p == '-') members.set(*p++);
            while (*p != 0 && *p != ']') {
                if (*p == '-') {
                    ++p;
                    if (*p == ']' || *p == 0) {
                        members.set('-');
                        continue;
                    }
                    for (int b = p[-2]; b <= *p; ++b) members.set(b);
                    ++p;
                } else {
                    members.set(*p++);
                }
            }
            if (*p == ']') ++p;
            out += set(members, negated, target);
            break;
        }
        default:
            out += literal(c, target);
        }
    }
    return out;
}

}  // namespace bench
