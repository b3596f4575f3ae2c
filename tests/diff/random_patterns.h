// SPDX-License-Identifier: MIT
// random_patterns.h: the generator of the differential test: random
// patterns over the whole pattern language, and subjects built from each
// pattern's own bytes so that most of them match somewhere.
//
// A pattern is drawn as a small tree (alternatives of pieces, a piece an
// atom with at most one operator) and rendered to text; the same tree then
// yields sample strings it matches, which the subjects are made of, mixed
// with noise.  The generator only writes patterns that regcomp must
// accept: "*" and "+" only after an atom that can never match the empty
// string, never two operators in a row, at most nine groups.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "translate.h"

namespace random_patterns {

using rng = std::mt19937_64;

inline bool is_special(unsigned char c) {
    return c == '^' || c == '$' || c == '.' || c == '[' || c == '(' || c == ')' || c == '|' || c == '?' || c == '+' ||
           c == '*' || c == '\\';
}

struct alternative;

// One atom of a piece.
struct atom {
    enum kind_t { LITERAL_RUN, ESCAPED, ANY, AT_START, AT_END, SET, GROUP } kind;
    std::string text;        // LITERAL_RUN: its bytes; ESCAPED: the one byte; SET: the members, expanded
    bool negated = false;    // SET only
    std::string set_source;  // SET only: how the set is written, brackets included
    std::vector<alternative> alternatives;  // GROUP only
};

struct piece {
    atom body;
    char op = 0;  // 0, '*', '+' or '?'
};

struct alternative {
    std::vector<piece> pieces;
};

class generator {
  public:
    explicit generator(std::uint64_t seed) : random_(seed) {}

    // A new random pattern; sample() and subject() then refer to it.
    std::string pattern() {
        choose_alphabet();
        groups_left_ = 9;
        top_.clear();
        // Now and then a chain of groups nested as deep as the limit allows.
        if (chance(40)) {
            alternative alt;
            piece p;
            p.body = nested_groups(1 + below(9));
            p.op = choose_operator(p.body);
            alt.pieces.push_back(std::move(p));
            if (chance(2)) alt.pieces.push_back(make_piece(1));
            top_.push_back(std::move(alt));
            if (chance(3)) top_.push_back(make_alternative(1));
        } else {
            int count = chance(3) ? 1 + below(3) : 1;
            for (int i = 0; i < count; ++i) top_.push_back(make_alternative(0));
        }
        std::string out;
        render_alternatives(top_, out);
        return out;
    }

    // A subject for the current pattern: samples of what it matches, their
    // mutations, noise around them, or plain noise.  Never holds a NUL.
    std::string subject() {
        std::string out;
        int shape = below(10);
        if (shape < 2) {
            int n = below(12);
            for (int i = 0; i < n; ++i) out += noise_byte();
            return out;
        }
        if (chance(2)) append_noise(out, below(4));
        // Mostly one or two samples; now and then many, for subjects long
        // enough that a search backtracks past the matcher's memo budget.
        int samples = shape < 8 ? 1 : shape == 8 ? 2 : 3 + below(6);
        for (int i = 0; i < samples; ++i) {
            std::string s;
            sample_alternatives(top_, s);
            out += s;
            if (i + 1 < samples) append_noise(out, below(3));
        }
        if (chance(2)) append_noise(out, below(4));
        // Mutations: drop, change or duplicate a byte.
        int mutations = chance(2) ? 0 : 1 + below(2);
        for (int i = 0; i < mutations && !out.empty(); ++i) {
            std::size_t at = below(static_cast<int>(out.size()));
            switch (below(3)) {
            case 0: out.erase(at, 1); break;
            case 1: out[at] = noise_byte(); break;
            default: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), out[at]); break;
            }
        }
        if (out.size() > 160) out.resize(160);
        return out;
    }

    int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
    bool chance(int one_in) { return below(one_in) == 0; }

  private:
    // The bytes this pattern is built from: a few letters, and now and then
    // special characters (escaped or in sets), high bytes, a newline, braces.
    void choose_alphabet() {
        static const std::string extras = std::string("^$.[]()|?*+\\-{}\n0") + "\x80\xe9\xff";
        alphabet_ = "ab";
        if (chance(2)) alphabet_ += 'c';
        int n = below(4);
        for (int i = 0; i < n; ++i) alphabet_ += extras[static_cast<std::size_t>(below(static_cast<int>(extras.size())))];
        plain_.clear();
        for (char c : alphabet_)
            if (!is_special(static_cast<unsigned char>(c))) plain_ += c;
    }

    char alphabet_byte() { return alphabet_[static_cast<std::size_t>(below(static_cast<int>(alphabet_.size())))]; }
    char plain_byte() { return plain_[static_cast<std::size_t>(below(static_cast<int>(plain_.size())))]; }
    char noise_byte() {
        if (!chance(8)) return alphabet_byte();
        return static_cast<char>(1 + below(255));
    }
    void append_noise(std::string& out, int n) {
        for (int i = 0; i < n; ++i) out += noise_byte();
    }

    atom nested_groups(int depth) {
        atom a;
        a.kind = atom::GROUP;
        --groups_left_;
        alternative inner;
        if (depth > 1 && groups_left_ > 0) {
            piece p;
            p.body = nested_groups(depth - 1);
            p.op = choose_operator(p.body);
            if (chance(2)) inner.pieces.push_back(make_piece(2));
            inner.pieces.push_back(std::move(p));
            if (chance(2)) inner.pieces.push_back(make_piece(2));
        } else {
            inner = make_alternative(2);
        }
        a.alternatives.push_back(std::move(inner));
        if (chance(3)) a.alternatives.push_back(make_alternative(2));
        return a;
    }

    alternative make_alternative(int depth) {
        alternative alt;
        // Empty alternatives now and then; short ones mostly.
        int n = chance(8) ? 0 : 1 + below(depth == 0 ? 5 : 3);
        for (int i = 0; i < n; ++i) alt.pieces.push_back(make_piece(depth));
        return alt;
    }

    piece make_piece(int depth) {
        piece p;
        p.body = make_atom(depth);
        p.op = choose_operator(p.body);
        return p;
    }

    // "*" and "+" only after an atom that never matches the empty string.
    char choose_operator(const atom& a) {
        int r = below(10);
        if (r < 5) return 0;
        if (r == 9) return '?';
        if (!never_empty(a)) return chance(2) ? '?' : 0;
        return r < 7 ? '*' : '+';
    }

    atom make_atom(int depth) {
        atom a;
        int r = below(100);
        if (r < 12 && depth < 4 && groups_left_ > 0) {
            a.kind = atom::GROUP;
            --groups_left_;
            int n = chance(3) ? 2 + below(2) : 1;
            for (int i = 0; i < n; ++i) a.alternatives.push_back(make_alternative(depth + 1));
        } else if (r < 45 && !plain_.empty()) {
            a.kind = atom::LITERAL_RUN;
            int n = 1 + (chance(2) ? below(3) : 0);
            for (int i = 0; i < n; ++i) a.text += plain_byte();
        } else if (r < 55) {
            a.kind = atom::ESCAPED;
            // Any byte may be escaped, letters and digits included.
            a.text = std::string(1, chance(4) ? static_cast<char>(1 + below(255)) : alphabet_byte());
        } else if (r < 63) {
            a.kind = atom::ANY;
        } else if (r < 68) {
            a.kind = atom::AT_START;
        } else if (r < 73) {
            a.kind = atom::AT_END;
        } else {
            make_set(a);
        }
        return a;
    }

    // A set whose members are mostly from the alphabet: "^" negation, "]"
    // or "-" first, ranges (chained too, and over high bytes), a "-" last,
    // and bytes that are special elsewhere ("[", "\", "^" not first).
    void make_set(atom& a) {
        a.kind = atom::SET;
        std::string s = "[";
        if (chance(3)) s += '^';
        char last = 0;
        if (chance(5)) {
            last = chance(2) ? ']' : '-';
            s += last;
        }
        int items = (last != 0 && chance(2)) ? 0 : 1 + below(3);
        for (int i = 0; i < items; ++i) {
            char c = alphabet_byte();
            if (c == ']' || c == '-') c = 'a';
            if (chance(4)) c = "[\\^"[below(3)];
            // A "^" right after "[" would negate instead.
            if (c == '^' && s.size() == 1) c = 'a';
            s += c;
            last = c;
        }
        // A range from the last byte written, maybe chained from it again.
        int ranges = chance(3) ? 1 + below(2) : 0;
        if (last == 0 && ranges > 0) {
            last = chance(3) ? '\x80' : 'a';
            s += last;
        }
        for (int i = 0; i < ranges; ++i) {
            auto low = static_cast<unsigned char>(last);
            int span = chance(3) ? below(256 - low) : below(std::min(4, 256 - low));
            char high = static_cast<char>(low + span);
            if (high == ']') high = '\\';
            if (static_cast<unsigned char>(high) < low) break;
            s += '-';
            s += high;
            last = high;
        }
        if (chance(6)) s += '-';
        s += ']';
        std::optional<translate::set> read = translate::read_set(s, 0);
        if (!read || read->end != s.size()) {
            // Cannot happen by construction; fall back to a plain set.
            s = "[ab]";
            read = translate::read_set(s, 0);
        }
        a.text = read->members;
        a.negated = read->negated;
        a.set_source = s;
    }

    static bool never_empty(const atom& a) {
        switch (a.kind) {
        case atom::AT_START:
        case atom::AT_END:
            return false;
        case atom::GROUP:
            for (const alternative& alt : a.alternatives)
                if (!never_empty(alt)) return false;
            return true;
        default:
            return true;
        }
    }

    static bool never_empty(const alternative& alt) {
        for (const piece& p : alt.pieces) {
            if ((p.op == 0 || p.op == '+') && never_empty(p.body)) return true;
            // "abc*" is the run "ab" and then "c*".
            if (p.op != 0 && p.op != '+' && p.body.kind == atom::LITERAL_RUN && p.body.text.size() > 1) return true;
        }
        return false;
    }

    static void render_alternatives(const std::vector<alternative>& alternatives, std::string& out) {
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            if (i > 0) out += '|';
            for (const piece& p : alternatives[i].pieces) {
                render_atom(p.body, out);
                if (p.op != 0) out += p.op;
            }
        }
    }

    static void render_atom(const atom& a, std::string& out) {
        switch (a.kind) {
        case atom::LITERAL_RUN: out += a.text; break;
        case atom::ESCAPED: out += '\\'; out += a.text; break;
        case atom::ANY: out += '.'; break;
        case atom::AT_START: out += '^'; break;
        case atom::AT_END: out += '$'; break;
        case atom::SET: out += a.set_source; break;
        case atom::GROUP:
            out += '(';
            render_alternatives(a.alternatives, out);
            out += ')';
            break;
        }
    }

    int repeat_count(char op) {
        switch (op) {
        case '*': return below(4);
        case '+': return 1 + below(3);
        case '?': return below(2);
        default: return 1;
        }
    }

    void sample_alternatives(const std::vector<alternative>& alternatives, std::string& out) {
        const alternative& alt = alternatives[static_cast<std::size_t>(below(static_cast<int>(alternatives.size())))];
        for (const piece& p : alt.pieces) {
            if (p.body.kind == atom::LITERAL_RUN && p.op != 0) {
                // The operator applies to the run's last byte only.
                out.append(p.body.text, 0, p.body.text.size() - 1);
                int n = repeat_count(p.op);
                for (int i = 0; i < n; ++i) out += p.body.text.back();
                continue;
            }
            int n = repeat_count(p.op);
            for (int i = 0; i < n && out.size() < 160; ++i) sample_atom(p.body, out);
        }
    }

    void sample_atom(const atom& a, std::string& out) {
        switch (a.kind) {
        case atom::LITERAL_RUN:
        case atom::ESCAPED: out += a.text; break;
        case atom::ANY: out += noise_byte(); break;
        case atom::AT_START:
        case atom::AT_END: break;
        case atom::SET:
            if (!a.negated) {
                out += a.text[static_cast<std::size_t>(below(static_cast<int>(a.text.size())))];
            } else {
                for (int tries = 0; tries < 8; ++tries) {
                    char c = noise_byte();
                    if (a.text.find(c) == std::string::npos) {
                        out += c;
                        break;
                    }
                }
            }
            break;
        case atom::GROUP: sample_alternatives(a.alternatives, out); break;
        }
    }

    rng random_;
    std::string alphabet_;  // the bytes of the current pattern
    std::string plain_;     // those of them that may stand unescaped in a literal run
    int groups_left_ = 9;
    std::vector<alternative> top_;
};

}  // namespace random_patterns
