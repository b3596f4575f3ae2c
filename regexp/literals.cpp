// SPDX-License-Identifier: MIT
// literals.cpp: the literal automaton (literals.h) for a program that is a
// choice of literals and nothing more, of any number of them.
//
// The literals make a trie, and the trie with its failure links a
// deterministic automaton whose state, after each subject byte, is the
// longest text ending there that begins some literal.  Each state knows
// its depth and the longest literal that ends its text (its output); a
// transition into a state with an output, or into the end of a subject
// that ends at its NUL, is marked, so the scan loop is one table load and
// one test per byte.  Rows are premultiplied by the row width, a power of
// two, so that a state's number is its row shifted; the entries take 16
// bits where every row number fits in 15, else 32.
//
// Leftmost-first: the literals found ending at the same byte begin
// earliest for the longest of them, so the output of a state is the only
// candidate there; the best candidate (the earliest start, then the first
// literal in the pattern's order) is kept while the text of the current
// state still begins at or before its start, since a literal that begins
// there and ends later may come first in the pattern.  Once the state's
// text begins after it, no later literal can begin that early.
//
// For a program whose alternatives only begin with literals, the same
// scan gives the leftmost position where one of them begins: the next
// candidate of the backtracker's start loop.
//
// Made by make_literals (for prepare_literals, literals.h) from the
// analysis's copy of the program, which it reads; writes only the
// automaton it makes and owns, and its size, counted once.  The planner
// (search.cpp) reaches it on the row of a choice of literals, the
// backtracker's start loop for its candidates.  Tested by
// tests/literals_test.cpp and the differential test on its path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "analysis.h"
#include "literals.h"
#include "program.h"

namespace regexp_internal {

struct literal_state {
    std::uint16_t depth = 0;     // bytes of the text the state stands for
    std::uint16_t output = 0;    // the length of the longest literal ending that text; 0: none
    std::uint32_t literal = 0;   // that literal's place among the alternatives (the first, for a repeated one)
};

struct literal_automaton {
    std::vector<std::uint32_t> table;         // per state row, per class: the next row, MARKED when it matters;
                                              // empty when `narrow` holds it
    std::vector<std::uint16_t> narrow;        // the same in 16 bits, NARROW_MARKED for MARKED, when every row fits
    std::vector<literal_state> states;        // per state number; the last one is the end of the subject
    unsigned char class_of_nul_ended[256] = {};  // byte classes in a NUL-terminated subject: the NUL ends it
    unsigned char class_of_ranged[256] = {};     // in a range: the NUL is a byte like those no literal holds
    unsigned shift = 0;                       // log2 of the row width
    std::uint32_t end_row = 0;                // the row of the state for the end of the subject
    char first_byte = 0;                      // the byte every literal begins with, or 0
    std::size_t bytes = 0;                    // what the tables and this take, counted once made
};

void literals_deleter::operator()(literal_automaton* m) const { delete m; }

namespace {

constexpr std::uint32_t MARKED = std::uint32_t{1} << 31;
constexpr std::uint16_t NARROW_MARKED = std::uint16_t{1} << 15;

template <typename Entry>
constexpr Entry marked_bit = sizeof(Entry) == 2 ? Entry{NARROW_MARKED} : Entry(MARKED);

// The literals of a choice of literals, in the pattern's order.
std::vector<const unsigned char*> literals_of(const program_analysis& a) {
    std::vector<const unsigned char*> out;
    for (const unsigned char* alt = a.program.items + 1; opcode_of(alt) == OP_ALT; alt = next_node(alt))
        out.push_back(operand_of(operand_of(alt)));
    return out;
}

// Builds the automaton, or leaves it unmade (false) when its table would
// take more than `bound` bytes; `needed` is then what it would take.
bool build(literal_automaton& m, const std::vector<const unsigned char*>& literals, std::size_t bound,
           std::size_t& needed) {
    // The classes: one per byte some literal holds, one for every other
    // byte, one for the NUL that ends a subject.
    unsigned classes = 1;
    for (const unsigned char* literal : literals)
        for (const unsigned char* b = literal; *b != 0; ++b)
            if (m.class_of_ranged[*b] == 0) m.class_of_ranged[*b] = static_cast<unsigned char>(classes++);
    std::memcpy(m.class_of_nul_ended, m.class_of_ranged, sizeof m.class_of_ranged);
    const unsigned end_class = classes++;
    m.class_of_nul_ended[0] = static_cast<unsigned char>(end_class);
    while ((1u << m.shift) < classes) ++m.shift;
    const std::size_t width = std::size_t{1} << m.shift;

    // The trie, each state's children in a list: no table is made before
    // the count of states says whether it fits the bound.
    struct trie_node {
        std::uint32_t first_child = 0;   // 0: none (no edge leads back to the root)
        std::uint32_t next_sibling = 0;
        unsigned char byte_class = 0;    // of the edge into this state
    };
    std::vector<trie_node> trie(1);
    std::vector<literal_state> states(1);
    for (std::size_t i = 0; i < literals.size(); ++i) {
        std::uint32_t state = 0;
        for (const unsigned char* b = literals[i]; *b != 0; ++b) {
            const unsigned char c = m.class_of_ranged[*b];
            std::uint32_t child = trie[state].first_child;
            while (child != 0 && trie[child].byte_class != c) child = trie[child].next_sibling;
            if (child == 0) {
                child = static_cast<std::uint32_t>(states.size());
                trie.push_back({0, trie[state].first_child, c});
                trie[state].first_child = child;
                states.push_back({static_cast<std::uint16_t>(states[state].depth + 1), 0, 0});
            }
            state = child;
        }
        if (states[state].output == 0) states[state] = {states[state].depth, states[state].depth, static_cast<std::uint32_t>(i)};
    }
    const std::size_t count = states.size() + 1;  // and the end of the subject
    needed = count * width * sizeof(std::uint32_t) + count * sizeof(literal_state);
    if (needed > bound) return false;

    // Breadth first, so that a state's failure, which is shallower, has its
    // row complete when the state's row starts as a copy of it; the
    // state's own edges replace their bytes' entries, each child's failure
    // read from the copied entry first.
    m.end_row = static_cast<std::uint32_t>(states.size() << m.shift);
    m.table.assign(count * width, 0);
    auto state_of = [&m](std::uint32_t entry) { return (entry & ~MARKED) >> m.shift; };
    std::vector<std::uint32_t> failure(states.size(), 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(states.size());
    queue.push_back(0);
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::uint32_t state = queue[next];
        std::uint32_t* row = &m.table[state * width];
        if (state != 0) std::memcpy(row, &m.table[failure[state] * width], width * sizeof(std::uint32_t));
        for (std::uint32_t child = trie[state].first_child; child != 0; child = trie[child].next_sibling) {
            const unsigned char c = trie[child].byte_class;
            failure[child] = state == 0 ? 0 : state_of(row[c]);
            if (states[child].output == 0) {
                states[child].output = states[failure[child]].output;
                states[child].literal = states[failure[child]].literal;
            }
            row[c] = static_cast<std::uint32_t>(child << m.shift) | (states[child].output != 0 ? MARKED : 0);
            queue.push_back(child);
        }
        row[end_class] = m.end_row | MARKED;
    }
    states.push_back({});
    m.states = std::move(states);
    // Rows of 16 bits where every row number fits below the mark: half the
    // bytes, so that more of the rows a scan visits stay in the cache.
    if (m.table.size() <= NARROW_MARKED) {
        m.narrow.resize(m.table.size());
        for (std::size_t i = 0; i < m.table.size(); ++i)
            m.narrow[i] = static_cast<std::uint16_t>((m.table[i] & ~MARKED) | ((m.table[i] & MARKED) != 0 ? NARROW_MARKED : 0));
        std::vector<std::uint32_t>().swap(m.table);
    }
    m.first_byte = static_cast<char>(literals.front()[0]);
    for (const unsigned char* literal : literals)
        if (static_cast<char>(literal[0]) != m.first_byte) m.first_byte = 0;
    m.bytes = m.table.capacity() * sizeof(std::uint32_t) + m.narrow.capacity() * sizeof(std::uint16_t) +
              m.states.capacity() * sizeof(literal_state) + sizeof m;
    return true;
}

// The scan of one search.  `ranged`: the subject ends at s.end, else at
// its NUL, whose class leads to the end row.
template <bool ranged, typename Entry>
match_result find(const literal_automaton& m, const Entry* table, const subject_view& s, match_slots out) {
    constexpr Entry MARK = marked_bit<Entry>;
    const unsigned char* classes = ranged ? m.class_of_ranged : m.class_of_nul_ended;
    const auto* p = reinterpret_cast<const unsigned char*>(s.start);
    const auto* end = reinterpret_cast<const unsigned char*>(s.end);
    std::uint32_t row = 0;
    // Up to the first byte where some literal ends.
    for (;;) {
        if constexpr (ranged)
            if (p == end) return NO_MATCH;
        const std::uint32_t next = table[row + classes[*p++]];
        if (next & MARK) {
            row = next & ~std::uint32_t{MARK};
            if (row == m.end_row) return NO_MATCH;
            break;
        }
        row = next;  // unmarked: the next row itself, with no mask on the way from one load to the next
    }
    // The best candidate so far, kept while a literal that begins at or
    // before its start may still end later.
    const literal_state* state = &m.states[row >> m.shift];
    const unsigned char* best_start = p - state->output;
    const unsigned char* best_end = p;
    std::uint32_t best_literal = state->literal;
    for (;;) {
        if constexpr (ranged)
            if (p == end) break;
        const std::uint32_t next = table[row + classes[*p++]];
        row = next & ~std::uint32_t{MARK};
        if (row == m.end_row) break;
        state = &m.states[row >> m.shift];
        if (p - state->depth > best_start) break;
        if (next & MARK) {
            const unsigned char* start = p - state->output;
            if (start < best_start || (start == best_start && state->literal < best_literal)) {
                best_start = start;
                best_end = p;
                best_literal = state->literal;
            }
        }
    }
    out.starts[0] = reinterpret_cast<const char*>(best_start);
    out.ends[0] = reinterpret_cast<const char*>(best_end);
    return MATCHED;
}

}  // namespace

const literal_automaton* make_literals(program_analysis& a, std::size_t bound) {
    if (!a.prefix_choice) return nullptr;
    if (a.literals != nullptr) return a.literals.get();
    const std::size_t refused = a.literals_refused.load(std::memory_order_relaxed);
    if (refused != 0 && refused > bound) return nullptr;
    try {
        std::unique_ptr<literal_automaton, literals_deleter> m(new literal_automaton);
        std::size_t needed = 0;
        if (!build(*m, literals_of(a), bound, needed)) {
            a.literals_refused.store(needed, std::memory_order_relaxed);
            return nullptr;
        }
        return a.literals.publish(std::move(m));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::size_t literal_automaton_bytes(const literal_automaton& m) { return m.bytes; }

char literals_first_byte(const literal_automaton& m) { return m.first_byte; }

match_result literals_find(const literal_automaton& m, const subject_view& s, match_slots out) {
    if (!m.narrow.empty()) return s.ranged() ? find<true>(m, m.narrow.data(), s, out) : find<false>(m, m.narrow.data(), s, out);
    return s.ranged() ? find<true>(m, m.table.data(), s, out) : find<false>(m, m.table.data(), s, out);
}

// The match that find reports begins at the leftmost position where any
// literal matches, whichever literal it is.
const char* literals_next_start(const literal_automaton& m, const subject_view& s) {
    const char* start = nullptr;
    const char* end = nullptr;
    const match_slots out{&start, &end, 1};
    return literals_find(m, s, out) == MATCHED ? start : nullptr;
}

}  // namespace regexp_internal
