// SPDX-License-Identifier: MIT
// graph.cpp: builds a well-formed program's graph and byte classes
// (graph.h), once per program, for the automaton and the lock-step engine.
//
// Reads the program's analysis (its copy of the program and its set
// tables) and writes the graph into it.  A program the graph cannot hold
// (a link that leads nowhere, a loop of vertices that consume nothing)
// gets none, and stays with the backtracker.  A program has at most as
// many vertices as bytes, so the graph grows with it and needs no cap of
// its own; its byte sets are told apart by a hash, not by comparing each
// new one with all before it.  It also finds a byte that every match
// contains, which a search looks for before it runs an engine, whether
// every match ends at the subject's end, which a search then looks for
// from there, and a run of "." every match takes after a piece of fixed
// width, which the backtracker tries from the subject's end back; and it
// makes for the automaton a copy of the graph with its choices factored by
// their first bytes (factored_graph).  Tested by tests/dfa_test.cpp,
// tests/onepass_test.cpp (the required byte), tests/cheap_checks_test.cpp
// and the differential test.
#include "graph.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "analysis.h"

namespace regexp_internal {
namespace {

// The byte sets made so far, found by their hash: open addressing, each
// slot the set's index + 1 or 0 when empty, kept at most half full.
struct byte_set_index {
    std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(64, 0);
};

std::size_t hash_of(const byte_bits& bits) {
    std::uint64_t h = 0;
    for (std::uint64_t w : bits.words) h = (h ^ w) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint32_t add_byte_set(program_graph& g, byte_set_index& index, const byte_bits& bits) {
    std::size_t mask = index.slots.size() - 1;
    std::size_t slot = hash_of(bits) & mask;
    for (; index.slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::uint32_t i = index.slots[slot] - 1;
        if (std::memcmp(g.byte_sets[i].words, bits.words, sizeof bits.words) == 0) return i;
    }
    const auto added = static_cast<std::uint32_t>(g.byte_sets.size());
    g.byte_sets.push_back(bits);
    if (g.byte_sets.size() * 2 <= index.slots.size()) {
        index.slots[slot] = added + 1;
        return added;
    }
    index.slots.assign(index.slots.size() * 2, 0);
    mask = index.slots.size() - 1;
    for (std::uint32_t i = 0; i < g.byte_sets.size(); ++i) {
        std::size_t at = hash_of(g.byte_sets[i]) & mask;
        while (index.slots[at] != 0) at = (at + 1) & mask;
        index.slots[at] = i + 1;
    }
    return added;
}

// Builds g.vertices from the analysed program.  Every node of the byte
// order walk gets the vertex at its offset; a literal gets one consuming
// vertex per byte, and a simple repetition one more: a star's operand, or
// the choice a plus loops through.  A link that leads nowhere known is
// NO_VERTEX: a repetition's operand node has none of its own, and is
// reached only through the repetition.  False for a node the automaton
// cannot run.
bool build_graph(program_graph& g, const program_analysis& a) {
    const unsigned char* program = a.program.items;
    byte_set_index sets;
    std::vector<std::uint32_t> vertex_at(a.length, NO_VERTEX);
    // First pass: the vertices, in byte order.
    std::size_t count = 0;
    for (std::size_t at = 1;; at += node_length(program + at)) {
        const unsigned char* node = program + at;
        vertex_at[at] = static_cast<std::uint32_t>(count);
        unsigned char op = opcode_of(node);
        if (op == OP_LITERAL)
            count += std::strlen(reinterpret_cast<const char*>(operand_of(node)));
        else if (op == OP_SIMPLE_STAR)
            count += 2;
        else if (op == OP_SIMPLE_PLUS)
            count += 2;  // the operand's vertex first (the entry), then the loop's choice
        else
            count += 1;
        if (op == OP_END) break;
    }
    g.vertices.assign(count, graph_vertex{});
    auto target = [&](const unsigned char* node) -> std::uint32_t {
        const unsigned char* next = next_node(node);
        if (next == nullptr) return NO_VERTEX;
        std::size_t offset = static_cast<std::size_t>(next - program);
        return offset < a.length ? vertex_at[offset] : NO_VERTEX;
    };
    // Second pass: kinds and links.
    g.has_groups = false;
    for (std::size_t at = 1;; at += node_length(program + at)) {
        const unsigned char* node = program + at;
        std::uint32_t v = vertex_at[at];
        graph_vertex& vertex = g.vertices[v];
        unsigned char op = opcode_of(node);
        std::uint32_t next = op == OP_END ? 0 : target(node);
        switch (op) {
        case OP_END:
            vertex.kind = vertex_kind::match;
            g.match_vertex = v;
            break;
        case OP_AT_START:
            vertex = {vertex_kind::at_start, {next, 0}, 0};
            break;
        case OP_AT_END:
            vertex = {vertex_kind::at_end, {next, 0}, 0};
            break;
        case OP_ANY_CHAR:
        case OP_IN_SET:
        case OP_NOT_IN_SET:
            vertex = {vertex_kind::consume, {next, 0}, add_byte_set(g, sets, bytes_of_node(a, node))};
            break;
        case OP_LITERAL: {
            const unsigned char* text = operand_of(node);
            std::size_t length = std::strlen(reinterpret_cast<const char*>(text));
            for (std::size_t i = 0; i < length; ++i) {
                byte_bits bits;
                bits.add(text[i]);
                g.vertices[v + i] = {vertex_kind::consume,
                                     {i + 1 < length ? static_cast<std::uint32_t>(v + i + 1) : next, 0},
                                     add_byte_set(g, sets, bits)};
            }
            break;
        }
        case OP_ALT: {
            std::size_t operand_offset = at + NODE_HEADER_SIZE;
            std::uint32_t first = vertex_at[operand_offset];
            const unsigned char* after = next_node(node);
            if (after != nullptr && next != NO_VERTEX && opcode_of(after) == OP_ALT)
                vertex = {vertex_kind::split, {first, next}, 0};
            else
                vertex = {vertex_kind::pass, {first, 0}, 0};
            break;
        }
        case OP_SIMPLE_STAR: {
            // The star's vertex chooses one more byte first, then what follows.
            std::uint32_t single = v + 1;
            vertex = {vertex_kind::split, {single, next}, 0};
            g.vertices[single] = {vertex_kind::consume, {v, 0}, add_byte_set(g, sets, bytes_of_node(a, operand_of(node)))};
            break;
        }
        case OP_SIMPLE_PLUS: {
            // The plus's vertex takes the first byte; its loop then chooses
            // one more first, then what follows.
            std::uint32_t loop = v + 1;
            vertex = {vertex_kind::consume, {loop, 0}, add_byte_set(g, sets, bytes_of_node(a, operand_of(node)))};
            g.vertices[loop] = {vertex_kind::split, {v, next}, 0};
            break;
        }
        default:
            if (op == OP_EMPTY || op == OP_LOOP_BACK || is_group_boundary(op)) {
                vertex = {vertex_kind::pass, {next, 0}, 0};
                if (is_group_boundary(op)) {
                    g.has_groups = true;
                    vertex.slot = static_cast<std::uint8_t>(op < OP_GROUP_CLOSE ? op - OP_GROUP_OPEN
                                                                                : MAX_GROUPS + (op - OP_GROUP_CLOSE));
                }
                break;
            }
            return false;
        }
        if (op == OP_END) break;
    }
    return true;
}

// Whether every vertex that the program's start leads to has its links.
bool links_complete(const program_graph& g) {
    std::vector<bool> reached(g.vertices.size(), false);
    std::vector<std::uint32_t> work{0};
    reached[0] = true;
    while (!work.empty()) {
        const graph_vertex& vertex = g.vertices[work.back()];
        work.pop_back();
        int edges = vertex.kind == vertex_kind::split ? 2 : vertex.kind == vertex_kind::match ? 0 : 1;
        for (int e = 0; e < edges; ++e) {
            std::uint32_t next = vertex.out[e];
            if (next == NO_VERTEX) return false;
            if (!reached[next]) {
                reached[next] = true;
                work.push_back(next);
            }
        }
    }
    return true;
}

// Whether some chain of vertices that consume nothing runs in a circle.
// The compiler refuses such programs ("*+ operand could be empty"); on a
// hand-made one the backtracker would go round until its limit, which the
// automaton must not hide.
bool has_empty_loop(const program_graph& g) {
    enum : std::uint8_t { WHITE, GREY, BLACK };
    std::vector<std::uint8_t> colour(g.vertices.size(), WHITE);
    std::vector<std::pair<std::uint32_t, int>> stack;
    for (std::uint32_t root = 0; root < g.vertices.size(); ++root) {
        if (colour[root] != WHITE) continue;
        stack.push_back({root, 0});
        colour[root] = GREY;
        while (!stack.empty()) {
            auto& [v, edge] = stack.back();
            const graph_vertex& vertex = g.vertices[v];
            int edges = vertex.kind == vertex_kind::split                                  ? 2
                        : vertex.kind == vertex_kind::consume || vertex.kind == vertex_kind::match ? 0
                                                                                            : 1;
            if (edge == edges) {
                colour[v] = BLACK;
                stack.pop_back();
                continue;
            }
            std::uint32_t next = vertex.out[edge++];
            if (next == NO_VERTEX) continue;
            if (colour[next] == GREY) return true;
            if (colour[next] == WHITE) {
                colour[next] = GREY;
                stack.push_back({next, 0});
            }
        }
    }
    return false;
}

}  // namespace

unsigned byte_classes(const std::vector<byte_bits>& sets, std::uint8_t class_of_byte[256],
                      std::uint8_t class_byte[256]) {
    // The classes as byte sets: each set splits every class into its bytes
    // inside and outside the set, four words at a time.
    byte_bits parts[256];
    unsigned count = 2;
    parts[0].add(0);
    for (unsigned b = 1; b < 256; ++b) parts[1].add(b);
    for (const byte_bits& set : sets) {
        const unsigned before = count;
        for (unsigned i = 0; i < before; ++i) {
            byte_bits inside, outside;
            bool in = false, out = false;
            for (unsigned w = 0; w < 4; ++w) {
                inside.words[w] = parts[i].words[w] & set.words[w];
                outside.words[w] = parts[i].words[w] & ~set.words[w];
                in = in || inside.words[w] != 0;
                out = out || outside.words[w] != 0;
            }
            if (in && out) {
                parts[i] = inside;
                parts[count++] = outside;
            }
        }
    }
    std::uint8_t class_of[256];
    for (unsigned i = 0; i < count; ++i)
        for (unsigned w = 0; w < 4; ++w)
            for (std::uint64_t bits = parts[i].words[w]; bits != 0; bits &= bits - 1)
                class_of[w * 64 + static_cast<unsigned>(__builtin_ctzll(bits))] = static_cast<std::uint8_t>(i);
    // Renumbered in byte order: the NUL's class is 0.
    int renumber[256];
    std::fill(renumber, renumber + 256, -1);
    unsigned next = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (renumber[class_of[b]] < 0) {
            renumber[class_of[b]] = static_cast<int>(next);
            class_byte[next++] = static_cast<std::uint8_t>(b);
        }
        class_of_byte[b] = static_cast<std::uint8_t>(renumber[class_of[b]]);
    }
    return next;
}

namespace {

// The byte a consuming vertex takes when it takes one alone (never the
// NUL); 0 otherwise.
std::uint8_t single_byte_of(const program_graph& g, std::uint32_t v) {
    const graph_vertex& vertex = g.vertices[v];
    if (vertex.kind != vertex_kind::consume) return 0;
    const byte_bits& takes = g.byte_sets[vertex.accepts];
    int bytes = 0;
    for (unsigned w = 0; w < 4; ++w) bytes += __builtin_popcountll(takes.words[w]);
    if (bytes != 1) return 0;
    unsigned only = 0;
    while (!takes.has(only)) ++only;
    return static_cast<std::uint8_t>(only);
}

// The text that ends with the required byte at vertex `last`: the vertices
// before it that every path to it takes just before it (its dominator, and
// its only predecessor), each of one byte, up to REQUIRED_TEXT_MAX bytes.
void find_required_text(program_graph& g, const std::vector<std::uint32_t>& idom, std::uint32_t last,
                        std::uint8_t byte) {
    std::uint8_t backwards[REQUIRED_TEXT_MAX];
    std::size_t length = 0;
    backwards[length++] = byte;
    for (std::uint32_t v = last; length < REQUIRED_TEXT_MAX && v != 0;) {
        const std::uint32_t before = idom[v];
        if (g.preds[v].size() != 1 || g.preds[v][0] != before) break;
        const std::uint8_t b = single_byte_of(g, before);
        if (b == 0) break;
        backwards[length++] = b;
        v = before;
    }
    for (std::size_t i = 0; i < length; ++i) g.required_text[i] = static_cast<char>(backwards[length - 1 - i]);
    g.required_text[length] = 0;
    g.required_length = static_cast<std::uint8_t>(length);
}

// The vertices every path from the start to the match goes through, as
// each vertex's nearest such vertex before it (its immediate dominator),
// by the iteration over the vertices in reverse postorder that refines
// each from its predecessors' until none changes.  "^" and "$" are taken
// as passable: a path they stop is one path fewer, so what every path
// goes through stays so.
std::uint8_t find_required_byte(program_graph& g) {
    const std::size_t count = g.vertices.size();
    constexpr std::uint32_t UNSEEN = NO_VERTEX;
    // Reverse postorder of the vertices the start reaches.
    std::vector<std::uint32_t> order;  // postorder
    std::vector<std::uint32_t> number(count, UNSEEN);  // per vertex: its place in reverse postorder
    {
        std::vector<std::uint8_t> seen(count, 0);
        std::vector<std::pair<std::uint32_t, int>> stack{{0, 0}};
        seen[0] = 1;
        while (!stack.empty()) {
            auto& [v, edge] = stack.back();
            const graph_vertex& vertex = g.vertices[v];
            const int edges = vertex.kind == vertex_kind::split ? 2 : vertex.kind == vertex_kind::match ? 0 : 1;
            if (edge == edges) {
                order.push_back(v);
                stack.pop_back();
                continue;
            }
            const std::uint32_t next = vertex.out[edge++];
            if (next != NO_VERTEX && !seen[next]) {
                seen[next] = 1;
                stack.push_back({next, 0});
            }
        }
    }
    std::reverse(order.begin(), order.end());
    for (std::uint32_t i = 0; i < order.size(); ++i) number[order[i]] = i;
    if (number[g.match_vertex] == UNSEEN) return 0;
    std::vector<std::uint32_t> idom(count, UNSEEN);
    idom[0] = 0;
    auto intersect = [&](std::uint32_t a, std::uint32_t b) {
        while (a != b) {
            while (number[a] > number[b]) a = idom[a];
            while (number[b] > number[a]) b = idom[b];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::uint32_t i = 1; i < order.size(); ++i) {
            const std::uint32_t v = order[i];
            std::uint32_t nearest = UNSEEN;
            for (std::uint32_t p : g.preds[v]) {
                if (number[p] == UNSEEN || idom[p] == UNSEEN) continue;
                nearest = nearest == UNSEEN ? p : intersect(p, nearest);
            }
            if (nearest != idom[v]) {
                idom[v] = nearest;
                changed = true;
            }
        }
    }
    // The consuming vertex of one byte nearest the match.
    // The walk up the dominators ends at the start, vertex 0, which may
    // itself consume (a hand-made program need not begin with a choice).
    for (std::uint32_t v = g.match_vertex;; v = idom[v]) {
        const graph_vertex& vertex = g.vertices[v];
        if (vertex.kind == vertex_kind::consume) {
            const byte_bits& takes = g.byte_sets[vertex.accepts];
            int bytes = 0;
            for (unsigned w = 0; w < 4; ++w) bytes += __builtin_popcountll(takes.words[w]);
            unsigned only = 0;
            if (bytes == 1)
                while (!takes.has(only)) ++only;
            if (only != 0) {
                find_required_text(g, idom, v, static_cast<std::uint8_t>(only));
                return static_cast<std::uint8_t>(only);
            }
        }
        if (v == 0) break;
    }
    return 0;
}

// Whether the program matches the empty string where neither "^" nor "$"
// holds, by a walk of at most 64 steps from its start through the
// vertices that consume nothing: false when the walk cannot tell.
bool walk_finds_empty_match(const program_graph& g) {
    constexpr int MAX_STEPS = 64;
    std::uint32_t pending[MAX_STEPS];
    int count = 0;
    pending[count++] = 0;
    for (int steps = 0; count > 0 && steps < MAX_STEPS; ++steps) {
        const std::uint32_t v = pending[--count];
        if (v == NO_VERTEX) continue;
        const graph_vertex& vertex = g.vertices[v];
        switch (vertex.kind) {
        case vertex_kind::match: return true;
        case vertex_kind::split:
            if (count + 2 > MAX_STEPS) return false;
            pending[count++] = vertex.out[1];
            pending[count++] = vertex.out[0];
            break;
        case vertex_kind::pass: pending[count++] = vertex.out[0]; break;
        default: break;  // a byte, "^" or "$"
        }
    }
    return false;
}

// Whether every path from the start to the match passes an at_end
// vertex: the match is out of reach once they are closed.  Past a "$"
// nothing is left to consume, so every match then ends at the subject's
// end.
bool every_path_ends_at_end(const program_graph& g) {
    std::vector<std::uint8_t> seen(g.vertices.size(), 0);
    std::vector<std::uint32_t> work{0};
    seen[0] = 1;
    while (!work.empty()) {
        const graph_vertex& vertex = g.vertices[work.back()];
        work.pop_back();
        if (vertex.kind == vertex_kind::match) return false;
        if (vertex.kind == vertex_kind::at_end) continue;
        const int edges = vertex.kind == vertex_kind::split ? 2 : 1;
        for (int e = 0; e < edges; ++e) {
            const std::uint32_t next = vertex.out[e];
            if (next != NO_VERTEX && !seen[next]) {
                seen[next] = 1;
                work.push_back(next);
            }
        }
    }
    return true;
}

// The run of "." (a star or a plus of OP_ANY_CHAR) that every match takes
// after a piece of fixed width: the program is one sequence that begins
// with nodes of one byte each, literals, "^" and the nodes past_empty_nodes
// passes, then the run.  A backtracker that tried the run from some
// position and failed with every count fails from any later position too,
// so its attempts after one that reached the run all fail (backtrack.cpp).
// Where the piece is made of literals alone (or is empty) and a literal
// follows the run, the first attempt that passes the piece decides the
// search, found by the scans for the literal; where the piece holds a set
// or a ".", attempts may fail in it at many positions, which the automaton
// passes faster.
void find_any_run(program_graph& g, const program_analysis& a) {
    const unsigned char* program = a.program.items;
    std::uint32_t width = 0;
    bool literals_only = true;
    const unsigned char* node = past_empty_nodes(program + 1);
    for (std::size_t nodes = 0; node != nullptr && nodes < a.node_count; ++nodes) {
        const unsigned char op = opcode_of(node);
        if (op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS) {
            if (opcode_of(operand_of(node)) != OP_ANY_CHAR) return;
            g.any_run = static_cast<std::uint32_t>(node - program);
            g.any_run_after = width;
            const unsigned char* after = past_empty_nodes(next_node(node));
            g.any_run_then_literal = literals_only && after != nullptr && opcode_of(after) == OP_LITERAL;
            return;
        }
        if (op == OP_LITERAL)
            width += static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(operand_of(node))));
        else if (op == OP_ANY_CHAR || op == OP_IN_SET || op == OP_NOT_IN_SET)
            ++width, literals_only = false;
        else if (op != OP_AT_START)
            return;
        node = past_empty_nodes(next_node(node));
    }
}

// Makes the graph; false when the engines cannot run the program.
bool build(program_graph& g, const program_analysis& a) {
    if (!build_graph(g, a) || !links_complete(g) || has_empty_loop(g)) return false;
    g.classes = byte_classes(g.byte_sets, g.class_of, g.class_byte);
    g.preds.assign(g.vertices.size(), {});
    for (std::uint32_t v = 0; v < g.vertices.size(); ++v) {
        const graph_vertex& vertex = g.vertices[v];
        if (vertex.kind == vertex_kind::match) continue;
        if (vertex.out[0] != NO_VERTEX) g.preds[vertex.out[0]].push_back(v);
        if (vertex.kind == vertex_kind::split && vertex.out[1] != NO_VERTEX) g.preds[vertex.out[1]].push_back(v);
    }
    g.required_byte = find_required_byte(g);
    g.ends_at_end = every_path_ends_at_end(g);
    g.matches_empty = walk_finds_empty_match(g);
    find_any_run(g, a);
    return true;
}

}  // namespace

// The bytes a single-byte node accepts, as a range search sees them: "."
// and "[^...]" accept a NUL byte, "[...]" and literals never do.  A subject
// that ends at its NUL never offers it as a byte.
byte_bits bytes_of_node(const program_analysis& a, const unsigned char* node) {
    byte_bits bits;
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        for (auto& w : bits.words) w = ~std::uint64_t{0};
        break;
    case OP_LITERAL:
        bits.add(*operand_of(node));
        break;
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
        const byte_set& members = members_of(a, static_cast<std::size_t>(node - a.program.items));
        bool wanted = opcode_of(node) == OP_IN_SET;
        for (unsigned b = 0; b < 256; ++b)
            if (members.flags[b] == wanted && !(wanted && b == 0)) bits.add(b);
        break;
    }
    default:
        break;
    }
    return bits;
}

// ---- Choices with shared first bytes, factored --------------------------

namespace {

// Factoring goes no deeper than this many bytes of a shared prefix, so
// that the recursion stays shallow whatever the literals.
constexpr int MAX_FACTOR_DEPTH = 256;

// `v`, past the pass vertices that set no slot: where a thread that
// reaches v goes on without consuming or recording anything.
std::uint32_t past_passes(const program_graph& g, std::uint32_t v) {
    for (std::size_t steps = 0; steps < g.vertices.size(); ++steps) {
        const graph_vertex& vertex = g.vertices[v];
        if (vertex.kind != vertex_kind::pass || vertex.slot != NO_SLOT) break;
        v = vertex.out[0];
    }
    return v;
}

// The byte a consuming vertex takes when it takes one alone; -1 otherwise.
int single_byte(const program_graph& g, std::uint32_t v) {
    const graph_vertex& vertex = g.vertices[v];
    if (vertex.kind != vertex_kind::consume) return -1;
    const byte_bits& takes = g.byte_sets[vertex.accepts];
    int found = -1;
    for (unsigned w = 0; w < 4; ++w) {
        if (takes.words[w] == 0) continue;
        if (found >= 0 || (takes.words[w] & (takes.words[w] - 1)) != 0) return -1;
        found = static_cast<int>(w * 64 + static_cast<unsigned>(__builtin_ctzll(takes.words[w])));
    }
    return found;
}

std::uint32_t add_vertex(program_graph& g, const graph_vertex& vertex) {
    g.vertices.push_back(vertex);
    return static_cast<std::uint32_t>(g.vertices.size() - 1);
}

// A vertex that chooses among `entries` in their order, with the entries
// of a run of consecutive ones that each take a single byte grouped by
// that byte: each group of two or more becomes one vertex for the byte,
// then the choice among what follows it in each.  Two entries of one run
// that take different bytes never both go on, so their order does not
// matter; the entries of a group keep theirs, and so does every entry
// outside the runs.
std::uint32_t factor_choice(program_graph& g, const std::vector<std::uint32_t>& entries, int depth) {
    std::vector<std::uint32_t> items;
    for (std::size_t i = 0; i < entries.size();) {
        if (depth >= MAX_FACTOR_DEPTH || single_byte(g, entries[i]) < 0) {
            items.push_back(entries[i++]);
            continue;
        }
        // The run's entries by byte, each byte's in order; the groups in
        // the order of their first entries.
        std::vector<std::vector<std::uint32_t>> by_byte(256);
        std::vector<int> bytes;
        std::size_t end = i;
        for (int byte; end < entries.size() && (byte = single_byte(g, entries[end])) >= 0; ++end) {
            if (by_byte[static_cast<unsigned>(byte)].empty()) bytes.push_back(byte);
            by_byte[static_cast<unsigned>(byte)].push_back(entries[end]);
        }
        for (int byte : bytes) {
            const std::vector<std::uint32_t>& members = by_byte[static_cast<unsigned>(byte)];
            if (members.size() == 1) {
                items.push_back(members.front());
                continue;
            }
            std::vector<std::uint32_t> group;
            for (std::uint32_t member : members) group.push_back(past_passes(g, g.vertices[member].out[0]));
            const std::uint32_t accepts = g.vertices[members.front()].accepts;
            const std::uint32_t rest = factor_choice(g, group, depth + 1);
            items.push_back(add_vertex(g, {vertex_kind::consume, {rest, 0}, accepts}));
        }
        i = end;
    }
    std::uint32_t choice = items.back();
    for (std::size_t i = items.size() - 1; i-- > 0;) choice = add_vertex(g, {vertex_kind::split, {items[i], choice}, 0});
    return choice;
}

// Whether two entries of one run of single bytes take the same byte.
bool shares_a_first_byte(const program_graph& g, const std::vector<std::uint32_t>& entries) {
    bool in_run[256] = {};
    for (std::uint32_t entry : entries) {
        const int byte = single_byte(g, entry);
        if (byte < 0) {
            std::fill(in_run, in_run + 256, false);
            continue;
        }
        if (in_run[byte]) return true;
        in_run[byte] = true;
    }
    return false;
}

}  // namespace

std::unique_ptr<program_graph> factored_graph(const program_graph& original) {
    const std::size_t count = original.vertices.size();
    // Most programs have no two alternatives that begin with a single byte:
    // nothing to look for.
    std::size_t single_byte_entries = 0;
    for (const graph_vertex& vertex : original.vertices) {
        if (vertex.kind != vertex_kind::split) continue;
        for (std::uint32_t next : vertex.out)
            if (next < count && single_byte(original, past_passes(original, next)) >= 0) ++single_byte_entries;
    }
    if (single_byte_entries < 2) return nullptr;
    // The choices to factor, each as its first split and its entries.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> choices;
    // How many links lead to each vertex: a split that one link alone
    // reaches, from the split before it, continues that split's choice.
    std::vector<std::uint32_t> links(count, 0);
    for (std::uint32_t v = 0; v < count; ++v) {
        const graph_vertex& vertex = original.vertices[v];
        if (vertex.kind == vertex_kind::match) continue;
        if (vertex.out[0] < count) ++links[vertex.out[0]];
        if (vertex.kind == vertex_kind::split && vertex.out[1] < count) ++links[vertex.out[1]];
    }
    // Each choice once, from its first split, in the order the start reaches them.
    std::vector<std::uint8_t> seen(count, 0), inside(count, 0);
    std::vector<std::uint32_t> work{0};
    seen[0] = 1;
    while (!work.empty()) {
        const std::uint32_t v = work.back();
        work.pop_back();
        const graph_vertex vertex = original.vertices[v];
        const int edges = vertex.kind == vertex_kind::split ? 2 : vertex.kind == vertex_kind::match ? 0 : 1;
        for (int e = 0; e < edges; ++e) {
            const std::uint32_t next = vertex.out[e];
            if (next < count && !seen[next]) {
                seen[next] = 1;
                work.push_back(next);
            }
        }
        if (vertex.kind != vertex_kind::split || inside[v]) continue;
        std::vector<std::uint32_t> entries;
        std::uint32_t at = v;
        for (;;) {
            entries.push_back(past_passes(original, original.vertices[at].out[0]));
            const std::uint32_t next = original.vertices[at].out[1];
            if (original.vertices[next].kind != vertex_kind::split || links[next] != 1 || next == v || inside[next]) {
                entries.push_back(past_passes(original, next));
                break;
            }
            inside[next] = 1;
            at = next;
        }
        if (shares_a_first_byte(original, entries)) choices.emplace_back(v, std::move(entries));
    }
    if (choices.empty()) return nullptr;
    auto copy = std::make_unique<program_graph>(original);
    program_graph& g = *copy;
    for (const auto& [head, entries] : choices) {
        const std::uint32_t choice = factor_choice(g, entries, 0);
        g.vertices[head] = {vertex_kind::pass, {choice, 0}, 0};
    }
    // The links of the vertices the start still reaches.
    std::fill(seen.begin(), seen.end(), 0);
    seen.resize(g.vertices.size(), 0);
    g.preds.assign(g.vertices.size(), {});
    work.assign(1, 0);
    seen[0] = 1;
    while (!work.empty()) {
        const std::uint32_t v = work.back();
        work.pop_back();
        const graph_vertex& vertex = g.vertices[v];
        const int edges = vertex.kind == vertex_kind::split ? 2 : vertex.kind == vertex_kind::match ? 0 : 1;
        for (int e = 0; e < edges; ++e) {
            const std::uint32_t next = vertex.out[e];
            g.preds[next].push_back(v);
            if (!seen[next]) {
                seen[next] = 1;
                work.push_back(next);
            }
        }
    }
    return copy;
}

void graph_deleter::operator()(program_graph* graph) const { delete graph; }

const program_graph* make_graph(program_analysis& a) {
    try {
        std::unique_ptr<program_graph, graph_deleter> graph(new program_graph);
        if (build(*graph, a)) a.graph.publish(std::move(graph));
        a.graph_tried.store(true, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // a later search may find the room
    }
    return a.graph.get();
}

}  // namespace regexp_internal
