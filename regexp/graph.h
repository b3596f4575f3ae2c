// SPDX-License-Identifier: MIT
// graph.h: a well-formed program as a graph of vertices, with the byte
// classes of its sets: what the automaton (dfa.cpp) and the lock-step
// engine (lockstep.cpp) both run on.
//
// Each vertex consumes one byte, chooses between two others in order, or
// passes on to one, perhaps on a condition ("^", "$").  A literal has one
// vertex per byte, and a simple repetition one more.  Bytes that no set of
// the program tells apart share a class, so the engines' tables have a
// column per class, not per byte.  graph.cpp builds it once per program,
// on the first search that needs it, into the program's analysis.  Private
// to the library; tested by tests/dfa_test.cpp (the byte classes) and by
// every case of the differential test on the automaton's paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace regexp_internal {

// One vertex of the program's graph.  Vertices that consume a byte keep
// the bytes they accept in `accepts`; the others leave it empty.
enum class vertex_kind : std::uint8_t {
    consume,   // one byte of `accepts`, then out[0]
    split,     // out[0] first, then out[1]
    pass,      // out[0]
    at_start,  // out[0], only at the subject's first byte
    at_end,    // out[0], only at the subject's end
    match,     // the program's OP_END
};

// A link to no vertex.
constexpr std::uint32_t NO_VERTEX = 0xFFFFFFFFu;

// A pass vertex of a group boundary records the position in its slot:
// slot n < MAX_GROUPS is group n's start, MAX_GROUPS + n its end.
constexpr std::uint8_t NO_SLOT = 0xFF;

struct graph_vertex {
    vertex_kind kind = vertex_kind::pass;
    std::uint32_t out[2] = {0, 0};
    std::uint32_t accepts = 0;    // consume: index of its byte set in program_graph::byte_sets
    std::uint8_t slot = NO_SLOT;  // pass: the slot a group boundary sets
};

// A byte set as four 64-bit words.
struct byte_bits {
    std::uint64_t words[4] = {};
    bool has(unsigned b) const { return words[b >> 6] >> (b & 63) & 1; }
    void add(unsigned b) { words[b >> 6] |= std::uint64_t{1} << (b & 63); }
};

// The longest text every match contains that the graph tells.
constexpr std::size_t REQUIRED_TEXT_MAX = 16;

struct program_graph {
    std::vector<graph_vertex> vertices;    // vertex 0 is the start of the program
    std::vector<byte_bits> byte_sets;      // the bytes each consuming vertex accepts
    std::vector<std::vector<std::uint32_t>> preds;  // per vertex: the vertices whose out leads to it
    std::uint32_t match_vertex = 0;        // the OP_END vertex
    bool has_groups = false;               // the program has group boundaries
    std::uint8_t class_of[256] = {};       // the byte class of each byte; the NUL has a class of its own
    std::uint8_t class_byte[256] = {};     // one byte of each class
    unsigned classes = 0;                  // byte classes; the end is class `classes`
    std::uint8_t required_byte = 0;        // a byte every match contains; 0: none known (see graph.cpp)
    std::uint8_t required_length = 0;      // the text every match contains that ends with it: its length,
    char required_text[REQUIRED_TEXT_MAX + 1] = {};  // and its bytes and a NUL
    bool ends_at_end = false;              // every path to the match passes a "$": each match ends at the end
    bool matches_empty = false;            // the program matches the empty string where neither "^" nor "$"
                                           // holds (false where a short walk cannot tell: graph.cpp)
    std::uint32_t any_run = 0;             // the offset of the run of "." that every match takes after a
                                           // piece of fixed width, when there is one; 0: none (graph.cpp)
    std::uint32_t any_run_after = 0;       // the width of that piece, in bytes
    bool any_run_then_literal = false;     // and that piece is made of literals, and what follows the run
                                           // begins with a literal
};

// A walk of the graph from a root in the backtracker's order of
// preference: a split's out[0] first, a pass vertex adding its slot bit to
// the slots set on the way, "^" and "$" passed only where the caller says
// they hold, and each vertex visited once per walk (a thread that reaches
// a vertex another reached before it would do the same from there, and is
// tried later).  The lock-step engine's plan and the one-pass table are
// made by such walks; the record keeps the marks and the work list from
// one walk to the next.
struct graph_walk {
    const program_graph& g;
    std::vector<std::uint32_t> mark;  // per vertex: the walk that last visited it
    std::vector<std::pair<std::uint32_t, std::uint32_t>> work;  // vertex, slots set on the way
    std::uint32_t walks = 0;

    explicit graph_walk(const program_graph& graph) : g(graph), mark(graph.vertices.size(), 0) {}

    // Calls consume(vertex, slots) for each consuming vertex reached, except
    // at the subject's end (`at_end`), where nothing can be consumed, and
    // matched(slots) at each path to the program's end, which says whether
    // the walk stops there (the later threads are never tried) or goes on.
    // False when `consume` refused.
    template <class Consume, class Matched>
    bool run(std::uint32_t root, bool at_begin, bool at_end, Consume consume, Matched matched) {
        ++walks;
        work.assign(1, {root, 0});
        while (!work.empty()) {
            auto [v, slots] = work.back();
            work.pop_back();
            // A vertex no thread reaches, such as a repetition's own operand
            // node, may have no link.
            if (v == NO_VERTEX || mark[v] == walks) continue;
            mark[v] = walks;
            const graph_vertex& vertex = g.vertices[v];
            switch (vertex.kind) {
            case vertex_kind::consume:
                if (!at_end && !consume(v, slots)) return false;
                break;
            case vertex_kind::split:
                work.push_back({vertex.out[1], slots});
                work.push_back({vertex.out[0], slots});
                break;
            case vertex_kind::pass:
                work.push_back({vertex.out[0], vertex.slot == NO_SLOT ? slots : slots | 1u << vertex.slot});
                break;
            case vertex_kind::at_start:
                if (at_begin) work.push_back({vertex.out[0], slots});
                break;
            case vertex_kind::at_end:
                if (at_end) work.push_back({vertex.out[0], slots});
                break;
            case vertex_kind::match:
                if (matched(slots)) return true;
                break;
            }
        }
        return true;
    }
};

// Splits the bytes into classes that no set of `sets` tells apart, the NUL
// always a class of its own, class 0, and the others numbered in the order
// of their first bytes: writes each byte's class and the first byte of
// each class, and returns how many there are.
unsigned byte_classes(const std::vector<byte_bits>& sets, std::uint8_t class_of[256], std::uint8_t class_byte[256]);

// The graph with every choice whose alternatives begin with single bytes
// factored by those bytes, as "the|then|that|of" becomes "th(e|en|at)|of",
// for the automaton: its states then hold one thread where the graph had
// one per alternative.  Every path keeps its order of preference among
// those that can take the same bytes, so every search finds the same
// match; the slots' vertices are never moved, but the automaton alone
// uses this graph.  Null when there is nothing to factor, or no room.
std::unique_ptr<program_graph> factored_graph(const program_graph& g);

struct program_analysis;

// The bytes a single-byte node of the analysed program accepts, as a range
// search sees them: "." and "[^...]" accept a NUL byte, "[...]" and
// literals never do.  A subject that ends at its NUL never offers it.
byte_bits bytes_of_node(const program_analysis& a, const unsigned char* node);

}  // namespace regexp_internal
