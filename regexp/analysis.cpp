// SPDX-License-Identifier: MIT
// analysis.cpp: what a search works out once about its program, and keeps
// while the same program is searched again (analysis.h).
//
// First whether the program is well formed (check_program): only then may
// the search use the analysis's tables: the members of each set, the bytes
// a match can begin with, and the memo's rows.  Any other program, damaged
// or made by hand, is run by the plain backtracker, which needs none of
// them.  Reads the record's program; writes only the thread's analyses.  Tested by tests/damaged_program_test.cpp, tests/match_test.cpp and
// the fuzz target program_fuzz.
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis.h"

namespace regexp_internal {
namespace {

// ---- Which programs the analysis may trust -------------------------------
//
// A record does not store its size, so the program's own final OP_END is
// what bounds every read.  walk_program steps over the nodes in byte order
// and stops at the first OP_END, or at the first node it cannot step over:
// an opcode outside the table, or a string operand that is empty (past
// which the walk could step over an OP_END whose first byte ended the
// string).  While the block ends with its final OP_END, three zero bytes,
// every byte the walk reads lies inside the block: a node with a nonzero
// opcode starts before those three bytes, so its header ends within them;
// a non-empty string operand starts before them and ends at the latest on
// the first of them; and the node where the walk stops is only read at its
// opcode.

// Where the byte-order walk of a program stopped, and what it stepped over.
struct program_walk {
    std::size_t stop = 0;          // offset of the node where the walk stopped
    bool reached_end = false;      // that node is an OP_END
    std::size_t nodes = 0;         // nodes stepped over before it
    std::size_t sets = 0;          // of them, set nodes
    std::size_t alternatives = 0;  // of them, OP_ALT nodes
};

program_walk walk_program(const unsigned char* program) {
    program_walk w;
    std::size_t at = 1;
    for (;;) {
        unsigned char op = program[at];
        if (op == OP_END) {
            w.reached_end = true;
            break;
        }
        if (!is_known_opcode(op) || (has_string_operand(op) && program[at + NODE_HEADER_SIZE] == 0)) break;
        w.sets += op == OP_IN_SET || op == OP_NOT_IN_SET;
        w.alternatives += op == OP_ALT;
        ++w.nodes;
        at += node_length(program + at);
    }
    w.stop = at;
    return w;
}

// Marks that check_program keeps per program byte.
enum : unsigned char {
    NODE_STARTS = 1,  // a node of the byte-order walk begins here
    ON_PATH = 2,      // on the chain of silent nodes being followed
    NO_CYCLE = 4,     // no chain of silent nodes from here runs in a circle
};

// A node that neither consumes a byte nor leaves a backtracking point: the
// interpreter goes on from it to one fixed node, or fails.
bool is_silent(const unsigned char* node) {
    switch (opcode_of(node)) {
    case OP_EMPTY:
    case OP_LOOP_BACK:
    case OP_AT_START:
    case OP_AT_END:
        return true;
    case OP_ALT: {
        const unsigned char* next = next_node(node);
        return next == nullptr || opcode_of(next) != OP_ALT;
    }
    default:
        return false;
    }
}

const unsigned char* silent_successor(const unsigned char* node) {
    return opcode_of(node) == OP_ALT ? operand_of(node) : next_node(node);
}

// Whether the searches may take the fast paths (set tables, start bytes,
// memo) with the walked program, whose `walk.stop + 1` bytes are at
// `program`.  It must end on its OP_END, below PROGRAM_SIZE_LIMIT; every
// link must lead to a node of the walk that has a link itself or is the
// OP_END; only the operand of a simple repetition may have no link, and it
// must be one of the four single-byte nodes; and no chain of silent nodes
// may run in a circle, which would never end.  Such a program makes the
// interpreter meet none of its faults, and every table is indexed by the
// offset of a checked node.
bool check_program(const unsigned char* program, const program_walk& walk, unsigned char* marks) {
    if (!walk.reached_end || walk.stop >= static_cast<std::size_t>(PROGRAM_SIZE_LIMIT)) return false;
    const std::size_t stop = walk.stop;
    std::fill(marks, marks + stop + 1, 0);
    for (std::size_t at = 1; at < stop; at += node_length(program + at)) marks[at] = NODE_STARTS;
    marks[stop] = NODE_STARTS;

    bool repeat_operand = false;  // the node is the operand of the simple repetition before it
    for (std::size_t at = 1; at < stop; at += node_length(program + at)) {
        const unsigned char* node = program + at;
        unsigned char op = opcode_of(node);
        std::size_t offset = next_offset_of(node);
        if (offset == 0) {
            if (!repeat_operand) return false;
        } else {
            bool backwards = op == OP_LOOP_BACK;
            if (backwards ? offset >= at : offset > stop - at) return false;
            std::size_t target = backwards ? at - offset : at + offset;
            if (!(marks[target] & NODE_STARTS)) return false;
            if (target != stop && next_offset_of(program + target) == 0) return false;
        }
        repeat_operand = op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS;
        if (repeat_operand && (at + NODE_HEADER_SIZE == stop || !is_single_byte_node(program[at + NODE_HEADER_SIZE])))
            return false;
    }

    // Every node has one silent successor at most, so the silent nodes
    // form chains; each is followed once, until it leaves the silent nodes,
    // meets a chain already cleared, or comes back to itself.
    for (std::size_t at = 1; at < stop; at += node_length(program + at)) {
        const unsigned char* node = program + at;
        for (; node != program + stop && !(marks[node - program] & NO_CYCLE) && is_silent(node);
             node = silent_successor(node)) {
            if (marks[node - program] & ON_PATH) return false;
            marks[node - program] |= ON_PATH;
        }
        for (const unsigned char* on = program + at; marks[on - program] & ON_PATH; on = silent_successor(on))
            marks[on - program] = static_cast<unsigned char>((marks[on - program] & ~ON_PATH) | NO_CYCLE);
    }
    return true;
}

// Adds to `out` the bytes with which a match can begin at `start`; false
// when it could begin with anything (an empty match, ".", "^" or a node
// this walk does not know).  Each node is walked once, since what can begin
// at a node depends on the node alone; the alternatives of a choice wait on
// a work list instead of the process stack.  Runs on well-formed programs
// only, so every node it reaches is one that check_program checked.
bool collect_start_bytes(program_analysis& a, const unsigned char* start, byte_set& out) {
    const unsigned char* program = a.program.items;
    std::size_t pending = 0;
    a.pending[pending++] = start;
    while (pending != 0) {
        const unsigned char* node = a.pending[--pending];
        for (bool walking = true; walking;) {
            if (node == nullptr) return false;
            std::size_t offset = static_cast<std::size_t>(node - program);
            if (offset >= a.length) return false;
            if (a.visited[offset]) break;
            a.visited[offset] = true;
            // An OP_END means an empty match; its header is never read.
            if (opcode_of(node) == OP_END) return false;
            const unsigned char* next = next_node(node);
            walking = false;
            switch (opcode_of(node)) {
            case OP_LITERAL:
                out.add(*operand_of(node));
                break;
            case OP_IN_SET:
                out.add_all(members_of(a, offset));
                break;
            case OP_NOT_IN_SET:
                a.nul_may_begin = true;
                for (int b = 1; b < 256; ++b)
                    if (!members_of(a, offset).has(static_cast<char>(b))) out.add(static_cast<unsigned char>(b));
                break;
            case OP_AT_END:
                out.add(0);  // only an empty match at the end
                break;
            case OP_EMPTY:
            case OP_LOOP_BACK:
                node = next;
                walking = true;
                break;
            case OP_ALT:
                if (next != nullptr && opcode_of(next) == OP_ALT) {
                    // At most one entry per OP_ALT of the program: each chain is
                    // walked once.  A link out of the program gives up the walk.
                    for (const unsigned char* alt = node; alt != nullptr; alt = next_node(alt)) {
                        if (static_cast<std::size_t>(alt - program) >= a.length || pending == a.pending.capacity) return false;
                        if (opcode_of(alt) != OP_ALT) break;
                        a.pending[pending++] = operand_of(alt);
                    }
                } else {
                    node = operand_of(node);
                    walking = true;
                }
                break;
            case OP_SIMPLE_STAR:
            case OP_SIMPLE_PLUS: {
                const unsigned char* single = operand_of(node);
                if (opcode_of(single) == OP_LITERAL)
                    out.add(*operand_of(single));
                else if (opcode_of(single) == OP_IN_SET)
                    out.add_all(members_of(a, static_cast<std::size_t>(single - program)));
                else
                    return false;
                // Zero repetitions of a star lead on to what follows it.
                walking = opcode_of(node) == OP_SIMPLE_STAR;
                node = next;
                break;
            }
            default:
                if (!is_group_boundary(opcode_of(node))) return false;  // OP_AT_START, OP_ANY_CHAR
                node = next;
                walking = true;
                break;
            }
        }
    }
    return true;
}

// Gives the remembered nodes of a well-formed program their memo rows.
//
// The language has no backreferences and slots are written only once a
// match has succeeded, so whether the program matches from a node at a
// position depends on nothing else: once the branch from (node, position)
// has failed, every later branch from the same pair fails too and can be
// cut.  Only the nodes where paths branch or meet are remembered (the
// rows): the first alternative of every choice of two or more (which is
// where every loop leads back to, since a repeated group is such a choice),
// every simple repetition, and every group boundary.  Between them the
// program is straight chains, so each remembered pair is expanded at most
// once per search and the work stays within program size x subject length.
void assign_memo_rows(program_analysis& a) {
    const unsigned char* program = a.program.items;
    const unsigned char* end = program + a.length - 1;
    // A choice's later alternatives are reached only by backtracking; the
    // choice is remembered at its first one.  `visited` marks them here.
    std::fill(a.visited.items, a.visited.items + a.length, false);
    for (const unsigned char* node = program + 1; node < end; node += node_length(node)) {
        const unsigned char* next = next_node(node);
        if (opcode_of(node) == OP_ALT && next != nullptr && opcode_of(next) == OP_ALT)
            a.visited[static_cast<std::size_t>(next - program)] = true;
    }
    std::fill(a.row_of.items, a.row_of.items + a.length, std::int16_t{-1});
    std::int16_t rows = 0;
    for (const unsigned char* node = program + 1; node < end; node += node_length(node)) {
        unsigned char op = opcode_of(node);
        const unsigned char* next = next_node(node);
        bool choice = op == OP_ALT && next != nullptr && opcode_of(next) == OP_ALT &&
                      !a.visited[static_cast<std::size_t>(node - program)];
        if (choice || op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS || is_group_boundary(op))
            a.row_of[static_cast<std::size_t>(node - program)] = rows++;
    }
    a.rows = static_cast<std::size_t>(rows);
}

// The literals every match begins with: one per top-level alternative,
// when each alternative's first node is a literal and there are at most
// MAX_FILTER_LITERALS of them; and the candidate filter they allow, which
// even for a literal with a rare first byte stops far less often than
// strchr on that byte, as the first_char hint would.  A literal node that
// starts an alternative must match for the alternative to match, whatever
// follows it.  Whether every alternative begins with a literal, and
// whether the program is a choice of literals and nothing more, is told
// for any number of alternatives (prefix_choice, literal_choice); the
// prefixes and only_literals need MAX_FILTER_LITERALS of them at most.
constexpr std::size_t FILTER_CHOICE_SPAN = 64;

void find_literal_prefixes(program_analysis& a) {
    a.prefix_count = 0;
    a.only_literals = false;
    a.literal_choice = false;
    a.prefix_choice = false;
    a.candidates = literal_filter{};
    a.filter_trial = payoff_trial{};
    int count = 0;
    bool each_literal = true;
    for (const unsigned char* alt = a.program.items + 1; opcode_of(alt) == OP_ALT; alt = next_node(alt)) {
        const unsigned char* first = operand_of(alt);
        if (opcode_of(first) != OP_LITERAL) return;
        each_literal = each_literal && opcode_of(next_node(first)) == OP_END;
        if (count < MAX_FILTER_LITERALS) {
            a.prefix_length[count] = std::strlen(reinterpret_cast<const char*>(operand_of(first)));
            a.prefixes[count] = operand_of(first);
        }
        ++count;
    }
    a.literal_choice = each_literal && count != 0;
    a.prefix_choice = count != 0;
    if (count > MAX_FILTER_LITERALS) return;
    a.prefix_count = count;
    a.only_literals = a.literal_choice;
    // The pair of places is chosen among the first FILTER_CHOICE_SPAN
    // bytes of the literals: the choice weighs every pair of places it
    // may take, and a literal of thousands of bytes would make it cost
    // more than the search it serves; the rarest pair within the first
    // 64 bytes is rare enough.
    std::size_t span[MAX_FILTER_LITERALS] = {};
    for (int i = 0; i < count; ++i) span[i] = std::min(a.prefix_length[i], FILTER_CHOICE_SPAN);
    a.candidates = filter_for_literals(a.prefixes, span, count);
}

// The tables of a well-formed program.  False when the heap has no room.
bool build_tables(program_analysis& a, const program_walk& walk) {
    const std::size_t length = a.length;
    if (!a.set_of.reserve(length, 0) || !a.sets.reserve(walk.sets, 0) || !a.row_of.reserve(length, 0) ||
        !a.visited.reserve(length, 0) || !a.pending.reserve(walk.alternatives + 1, 0))
        return false;
    std::fill(a.set_of.items, a.set_of.items + length, std::int16_t{-1});
    std::int16_t set_count = 0;
    for (const unsigned char* node = a.program.items + 1; opcode_of(node) != OP_END; node += node_length(node)) {
        if (opcode_of(node) != OP_IN_SET && opcode_of(node) != OP_NOT_IN_SET) continue;
        byte_set& members = a.sets[static_cast<std::size_t>(set_count)];
        members = byte_set{};
        for (const unsigned char* member = operand_of(node); *member != 0; ++member) members.add(*member);
        a.set_of[static_cast<std::size_t>(node - a.program.items)] = set_count++;
    }

    std::fill(a.visited.items, a.visited.items + length, false);
    a.start_bytes = byte_set{};
    a.nul_may_begin = false;
    a.filter_starts = collect_start_bytes(a, a.program.items + 1, a.start_bytes);
    // A short list of start bytes is scanned for with strcspn, which the C
    // library does many bytes at a time; a long one with the table.
    std::size_t listed = 0;
    for (int b = 1; b < 256 && listed <= 16; ++b)
        if (a.start_bytes.has(static_cast<char>(b))) a.start_chars[listed++] = static_cast<char>(b);
    a.start_chars[listed <= 16 ? listed : 0] = '\0';
    if (!ranges_of(a.start_bytes.flags, a.start_ranges)) a.start_ranges.count = 0;
    const unsigned char* first = a.program.items + 1;
    if (opcode_of(first) == OP_ALT) {
        const unsigned char* after = next_node(first);
        unsigned char leading = opcode_of(operand_of(first));
        a.leads_with_repeat = opcode_of(after) == OP_END && (leading == OP_SIMPLE_STAR || leading == OP_SIMPLE_PLUS);
    }
    assign_memo_rows(a);
    find_literal_prefixes(a);
    return true;
}

}  // namespace

namespace {

// Whether the record's program is, byte for byte, the `length` bytes of
// `copy`, which has room for 15 bytes more.  The program is read in
// order, and never past the first byte that differs: while the bytes
// before a byte agree with the copy, that byte is one the walk of the
// program would read too (it lies in a node the walk reaches, before the
// three zero bytes of the final OP_END), so it lies inside the block.
// The record's side is read in aligned blocks of 16 bytes from the first
// aligned one on: a block that holds a byte inside the record's block
// lies on a page of it, so the bytes past that block, which only decide
// the answer when a byte before them differs, are readable too; they are
// masked off past `length`.  The memory checker's instrumentation cannot
// tell such a block from a read past the end, so it is not applied here.
#if defined(__x86_64__)
__attribute__((no_sanitize("address")))
#endif
bool same_program(const unsigned char* program, const unsigned char* copy, std::size_t length) {
    std::size_t i = 0;
#if defined(__x86_64__)
    for (; i < length && (reinterpret_cast<std::uintptr_t>(program + i) & 15) != 0; ++i)
        if (program[i] != copy[i]) return false;
    for (; i < length; i += 16) {
        const __m128i theirs = _mm_load_si128(reinterpret_cast<const __m128i*>(program + i));
        const __m128i ours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + i));
        unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(theirs, ours))) & 0xFFFFu;
        if (length - i < 16) differ &= (1u << (length - i)) - 1;
        if (differ != 0) return false;
    }
    return true;
#else
    for (; i < length; ++i)
        if (program[i] != copy[i]) return false;
    return true;
#endif
}

// Whether `a` describes the record's program as it is now: a new record at
// the same address, or a program changed in place, is analysed afresh.
bool describes(const program_analysis* a, const regexp* record) {
    return a != nullptr && a->record == record && same_program(record->program, a->program.items, a->read_length);
}

// ---- The thread's analyses ---------------------------------------------

std::size_t place_of(const regexp* record) {
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15u) >> 40) & (ANALYSIS_TABLE_SIZE - 1);
}

// The entry filed under `record`, or null.
program_analysis* find_entry(const analysis_cache& cache, const regexp* record) {
    for (std::size_t i = place_of(record);; i = (i + 1) & (ANALYSIS_TABLE_SIZE - 1)) {
        program_analysis* entry = cache.table[i];
        if (entry == nullptr || entry->filed_under == record) return entry;
    }
}

void file_entry(analysis_cache& cache, program_analysis* entry, const regexp* record) {
    entry->filed_under = record;
    std::size_t i = place_of(record);
    while (cache.table[i] != nullptr) i = (i + 1) & (ANALYSIS_TABLE_SIZE - 1);
    cache.table[i] = entry;
}

// Takes the entry out of the table; the entries after it in its run move
// back where they may, so that every lookup still meets its entry before
// a free place.
void unfile_entry(analysis_cache& cache, const program_analysis* entry) {
    std::size_t hole = place_of(entry->filed_under);
    while (cache.table[hole] != entry) hole = (hole + 1) & (ANALYSIS_TABLE_SIZE - 1);
    cache.table[hole] = nullptr;
    for (std::size_t j = (hole + 1) & (ANALYSIS_TABLE_SIZE - 1); cache.table[j] != nullptr;
         j = (j + 1) & (ANALYSIS_TABLE_SIZE - 1)) {
        // The entry at j stays when its home lies after the hole, up to j,
        // read cyclically: a lookup from there never passes the hole.
        const std::size_t home = place_of(cache.table[j]->filed_under);
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        cache.table[hole] = cache.table[j];
        cache.table[j] = nullptr;
        hole = j;
    }
}

void unlink_entry(analysis_cache& cache, program_analysis* entry) {
    (entry->older != nullptr ? entry->older->newer : cache.oldest) = entry->newer;
    (entry->newer != nullptr ? entry->newer->older : cache.newest) = entry->older;
    entry->older = entry->newer = nullptr;
}

void link_newest(analysis_cache& cache, program_analysis* entry) {
    entry->older = cache.newest;
    entry->newer = nullptr;
    (cache.newest != nullptr ? cache.newest->newer : cache.oldest) = entry;
    cache.newest = entry;
}

// The entry becomes the one searched last.
void touch(analysis_cache& cache, program_analysis* entry) {
    entry->last_used = cache.clock;
    cache.latest = entry;
    if (cache.newest == entry) return;
    unlink_entry(cache, entry);
    link_newest(cache, entry);
}

template <typename T, std::size_t N>
std::size_t heap_bytes(const local_buffer<T, N>& buffer) {
    return buffer.items != buffer.in_place ? buffer.capacity * sizeof(T) : 0;
}

// What the analysis and its buffers take, its engines' tables apart.
std::size_t own_bytes_of(const program_analysis& a) {
    return sizeof(program_analysis) + heap_bytes(a.program) + heap_bytes(a.set_of) + heap_bytes(a.sets) +
           heap_bytes(a.row_of) + heap_bytes(a.visited) + heap_bytes(a.pending) + heap_bytes(a.marks);
}

void count_own_bytes(analysis_cache& cache, program_analysis& a) {
    cache.analysis_bytes -= a.own_bytes;
    a.own_bytes = own_bytes_of(a);
    cache.analysis_bytes += a.own_bytes;
}

// Frees the least recently searched entry.
void drop_oldest(analysis_cache& cache) {
    program_analysis* entry = cache.oldest;
    unfile_entry(cache, entry);
    unlink_entry(cache, entry);
    if (cache.latest == entry) cache.latest = nullptr;
    cache.kept_bytes -= entry->kept_bytes;
    cache.analysis_bytes -= entry->own_bytes;
    --cache.count;
    delete entry;
}

// The entry a new analysis of `record` goes into: the one filed under the
// same record, else a new one, else, with ANALYSES_KEPT entries, the least
// recently searched, filed anew.  Null when the heap has no room.
program_analysis* entry_for(analysis_cache& cache, const regexp* record) {
    if (program_analysis* entry = find_entry(cache, record)) return entry;
    program_analysis* entry = nullptr;
    if (cache.count == ANALYSES_KEPT) {
        entry = cache.oldest;
        unfile_entry(cache, entry);
        unlink_entry(cache, entry);
    } else {
        entry = new (std::nothrow) program_analysis;
        if (entry == nullptr) return nullptr;
        count_own_bytes(cache, *entry);
        ++cache.count;
    }
    link_newest(cache, entry);
    file_entry(cache, entry, record);
    return entry;
}

}  // namespace

analysis_cache::~analysis_cache() {
    for (program_analysis* entry = oldest; entry != nullptr;) {
        program_analysis* newer = entry->newer;
        delete entry;
        entry = newer;
    }
    delete[] table;
}

program_analysis* analyze(analysis_cache& cache, const regexp* record) {
    const unsigned char* program = record->program;
    ++cache.clock;
    // The program searched last is the likeliest, as in a find-all loop.
    if (describes(cache.latest, record)) {
        cache.latest->last_used = cache.clock;
        return cache.latest;
    }
    if (cache.table == nullptr) {
        cache.table = new (std::nothrow) program_analysis*[ANALYSIS_TABLE_SIZE]();
        if (cache.table == nullptr) return nullptr;
    }
    program_analysis* found = find_entry(cache, record);
    if (describes(found, record)) {
        touch(cache, found);
        return found;
    }
    const program_walk walk = walk_program(program);
    const std::size_t length = walk.stop + 1;
    // The walk read the operand's first byte of a string node it stopped at.
    const std::size_t read_length =
        walk.reached_end || !has_string_operand(program[walk.stop]) ? length : walk.stop + NODE_HEADER_SIZE + 1;
    program_analysis* entry = entry_for(cache, record);
    if (entry == nullptr) return nullptr;
    touch(cache, entry);
    ++cache.made;
    program_analysis& a = *entry;

    a.record = nullptr;  // until the analysis is complete
    // What the engines made for the program this entry held; the automaton
    // refers to the graph, so it goes first.
    a.dfa.reset();
    a.plan.reset();
    a.onepass.reset();
    a.graph.reset();
    a.literals.reset();
    a.literals_refused = 0;
    cache.kept_bytes -= a.kept_bytes;
    a.kept_bytes = 0;
    a.graph_tried = false;
    if (!a.program.reserve(read_length + 15, 0) || !a.marks.reserve(length, 0)) {
        count_own_bytes(cache, a);
        return nullptr;
    }
    a.length = length;
    a.node_count = walk.nodes + 1;
    a.read_length = read_length;
    std::memcpy(a.program.items, program, read_length);
    std::memset(a.program.items + read_length, 0, 15);
    a.well_formed = check_program(a.program.items, walk, a.marks.items);
    a.filter_starts = false;
    a.leads_with_repeat = false;
    a.rows = 0;
    a.prefix_count = 0;
    a.only_literals = false;
    a.literal_choice = false;
    a.prefix_choice = false;
    a.candidates = literal_filter{};
    const bool complete = !a.well_formed || build_tables(a, walk);
    // The buffers may have grown; past ANALYSIS_BYTES_KEPT the analyses
    // searched longest ago go, never this one.
    count_own_bytes(cache, a);
    while (cache.analysis_bytes > ANALYSIS_BYTES_KEPT && cache.oldest != &a) drop_oldest(cache);
    if (!complete) return nullptr;
    a.record = record;
    return &a;
}

}  // namespace regexp_internal
