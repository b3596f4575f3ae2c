// SPDX-License-Identifier: MIT
// analysis.cpp: what a search works out once about its program, shared by
// every thread that searches the same program, and each thread's entries
// of the programs it searched lately (analysis.h).
//
// First whether the program is well formed (check_program): only then may
// the search use the analysis's tables: the members of each set, the bytes
// a match can begin with, and the memo's rows.  Any other program, damaged
// or made by hand, is run by the plain backtracker, which needs none of
// them.  Reads the record's program; writes the table of shared analyses,
// under its mutex, and the thread's entries.  Tested by
// tests/damaged_program_test.cpp, tests/analysis_cache_test.cpp,
// tests/match_test.cpp and the fuzz target program_fuzz.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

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
// `copy`, which has room for 63 bytes more.  The program is read in
// order, and never past the block that holds the first byte that
// differs: while the bytes before a byte agree with the copy, that byte is
// one the walk of the program would read too (it lies in a node the walk
// reaches, before the three zero bytes of the final OP_END), so it lies
// inside the record's block.  The record's side is read in aligned blocks
// of 16 bytes up to the first 64-aligned byte, then of 64: an aligned block
// that begins inside the record's block lies on a page of it, so its bytes
// past the record's end are readable too, and they decide nothing, since
// a byte before them differs (or they are masked off past `length`).  The
// vector forms read a step of several blocks before they test it only
// where the step lies on one page (same_blocks_avx2, same_blocks_avx512).
// The sanitizers' instrumentation cannot tell such a block from a read
// past the end, so it is not applied here.
#if defined(__x86_64__)
// The bytes of the record's aligned block at `at` that differ from the
// copy's: nonzero lanes.
__attribute__((no_sanitize("address", "thread"), always_inline)) inline __m128i difference_at(
    const unsigned char* program, const unsigned char* copy, std::size_t at) {
    const __m128i theirs = _mm_load_si128(reinterpret_cast<const __m128i*>(program + at));
    const __m128i ours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + at));
    return _mm_xor_si128(theirs, ours);
}

// A bit per lane that differs.
inline unsigned differing_lanes(__m128i difference) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(difference, _mm_setzero_si128()))) & 0xFFFFu;
}

// The 64-aligned blocks of the record's program from `at` on, while 64
// bytes are left: false when one differs from the copy; `at` moves past
// those that agree.  A step reads several blocks before it tests them,
// all on one page: steps of 128 bytes begin at a 128-aligned byte (steps
// of 256, at a 256-aligned one), single blocks of 64 leading up to it.
// The step's first block holds the first byte that differs, or lies
// before it, so lies inside the record's block, and with it the page.
__attribute__((target("avx2"), no_sanitize("address", "thread"))) bool same_blocks_avx2(
    const unsigned char* program, const unsigned char* copy, std::size_t& at, std::size_t length) {
    auto difference = [&](std::size_t i) __attribute__((target("avx2"), no_sanitize("address", "thread"))) {
        const __m256i theirs = _mm256_load_si256(reinterpret_cast<const __m256i*>(program + i));
        const __m256i ours = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(copy + i));
        return _mm256_xor_si256(theirs, ours);
    };
    auto block_differs = [&](std::size_t i) __attribute__((target("avx2"), no_sanitize("address", "thread"))) {
        const __m256i x = _mm256_or_si256(difference(i), difference(i + 32));
        return !_mm256_testz_si256(x, x);
    };
    const auto address = reinterpret_cast<std::uintptr_t>(program);
    std::size_t i = at;
    if (i + 64 <= length && ((address + i) & 127) != 0) {
        if (block_differs(i)) return false;
        i += 64;
    }
    for (; i + 128 <= length; i += 128) {
        const __m256i x = _mm256_or_si256(_mm256_or_si256(difference(i), difference(i + 32)),
                                          _mm256_or_si256(difference(i + 64), difference(i + 96)));
        if (!_mm256_testz_si256(x, x)) return false;
    }
    if (i + 64 <= length) {
        if (block_differs(i)) return false;
        i += 64;
    }
    at = i;
    return true;
}

// The same with loads of 64 bytes, four to a step of 256: twice the bytes
// per load, where a long program's compare would cost more than the
// search of a short subject.
__attribute__((target("avx512f"), no_sanitize("address", "thread"))) bool same_blocks_avx512(
    const unsigned char* program, const unsigned char* copy, std::size_t& at, std::size_t length) {
    auto difference = [&](std::size_t i) __attribute__((target("avx512f"), no_sanitize("address", "thread"))) {
        return _mm512_xor_si512(_mm512_load_si512(program + i), _mm512_loadu_si512(copy + i));
    };
    const auto address = reinterpret_cast<std::uintptr_t>(program);
    std::size_t i = at;
    for (; i + 64 <= length && ((address + i) & 511) != 0; i += 64) {
        const __m512i x = difference(i);
        if (_mm512_test_epi64_mask(x, x) != 0) return false;
    }
    for (; i + 512 <= length; i += 512) {
        const __m512i x = _mm512_or_si512(_mm512_or_si512(_mm512_or_si512(difference(i), difference(i + 64)),
                                                          _mm512_or_si512(difference(i + 128), difference(i + 192))),
                                          _mm512_or_si512(_mm512_or_si512(difference(i + 256), difference(i + 320)),
                                                          _mm512_or_si512(difference(i + 384), difference(i + 448))));
        if (_mm512_test_epi64_mask(x, x) != 0) return false;
    }
    for (; i + 64 <= length; i += 64) {
        const __m512i x = difference(i);
        if (_mm512_test_epi64_mask(x, x) != 0) return false;
    }
    at = i;
    return true;
}

// The 64-aligned blocks of the record's program from `at` on, while 64
// bytes are left before `length`, by the widest loads the scans use: false
// when one differs from the copy; `at` moves past those that agree.
__attribute__((no_sanitize("address", "thread"))) bool same_blocks(const unsigned char* program,
                                                                  const unsigned char* copy, std::size_t& at,
                                                                  std::size_t length) {
    if (scans_use_avx512()) return same_blocks_avx512(program, copy, at, length);
    if (scans_use_avx2()) return same_blocks_avx2(program, copy, at, length);
    std::size_t i = at;
    for (; i + 64 <= length; i += 64) {
        const __m128i x =
            _mm_or_si128(_mm_or_si128(difference_at(program, copy, i), difference_at(program, copy, i + 16)),
                         _mm_or_si128(difference_at(program, copy, i + 32), difference_at(program, copy, i + 48)));
        if (differing_lanes(x) != 0) return false;
    }
    at = i;
    return true;
}

__attribute__((no_sanitize("address", "thread"))) bool same_program(const unsigned char* program,
                                                                   const unsigned char* copy, std::size_t length) {
    std::size_t i = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(program);
    if (const std::size_t head = address & 15; head != 0 && length != 0) {
        // The aligned block that holds the program's first byte begins in
        // the record's slots and hints, which precede the program in its
        // block; the copy's bytes are staged at the same lanes.
        const std::size_t count = std::min(16 - head, length);
        alignas(16) unsigned char staged[16] = {};
        std::memcpy(staged + head, copy, count);
        const __m128i theirs = _mm_load_si128(reinterpret_cast<const __m128i*>(program - head));
        const __m128i ours = _mm_load_si128(reinterpret_cast<const __m128i*>(staged));
        if (((differing_lanes(_mm_xor_si128(theirs, ours)) >> head) & ((1u << count) - 1)) != 0) return false;
        i = count;
    }
    for (; i + 16 <= length && ((address + i) & 63) != 0; i += 16)
        if (differing_lanes(difference_at(program, copy, i)) != 0) return false;
    if (!same_blocks(program, copy, i, length)) return false;
    for (; i < length; i += 16) {
        unsigned differ = differing_lanes(difference_at(program, copy, i));
        if (length - i < 16) differ &= (1u << (length - i)) - 1;
        if (differ != 0) return false;
    }
    return true;
}
#else
bool same_program(const unsigned char* program, const unsigned char* copy, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (program[i] != copy[i]) return false;
    return true;
}
#endif

// Programs of at least this many bytes get a copy placed for the compare
// (aligned_copy): below it the loads split over two lines are few.
constexpr std::size_t ALIGNED_COPY_MIN = 1024;

// A block aligned to 64 that holds the `length` bytes at `bytes` at
// `place` (0 to 63) in its blocks of 64, and 63 zero bytes after them, as
// same_program reads a copy: the analysis's aligned_copy, or an entry's
// own_copy for a record that lies otherwise.  `size` is set to the
// block's bytes.  Null when the heap has no room.
unsigned char* placed_copy(const unsigned char* bytes, std::size_t length, std::size_t place, std::size_t& size) {
    size = place + length + 63;
    auto* block = static_cast<unsigned char*>(::operator new(size, std::align_val_t{64}, std::nothrow));
    if (block == nullptr) return nullptr;
    std::memcpy(block + place, bytes, length);
    std::memset(block + place + length, 0, 63);
    return block;
}

#if defined(__x86_64__)
// The image of the entry's program at the lanes of the record's aligned
// blocks of 32, when they take at most PROGRAM_IMAGE_BYTES, each read
// whole, the lanes outside the program masked off in the first and the
// last (same_image); for a longer program, the blocks of 16 that
// same_program reads before and after its whole blocks of 64
// (same_edges).  The bytes the entry's own copy takes, if it was given
// one.
std::size_t make_image(analysis_entry& e, const regexp* record) {
    const program_analysis& a = *e.analysis;
    const std::size_t head = reinterpret_cast<std::uintptr_t>(record->program) & 15;
    const std::size_t lanes_before = reinterpret_cast<std::uintptr_t>(record->program) & 31;
    const std::size_t span = lanes_before + a.read_length;
    e.image_blocks = 0;
    e.edges = false;
    e.own_copy.reset();
    if (a.read_length == 0) return 0;
    if (span > PROGRAM_IMAGE_BYTES) {
        // The blocks same_program reads before and after the whole
        // blocks of 64: the head up to the program's first 64-aligned
        // byte (none when it begins at one), the tail past the last.
        const auto address = reinterpret_cast<std::uintptr_t>(record->program);
        const std::size_t from = (64 - (address & 63)) & 63;
        const std::size_t to = from + (a.read_length - from) / 64 * 64;
        std::memset(e.image, 0, sizeof e.image);
        std::memcpy(e.image + head, a.program.items, from);
        std::memcpy(e.image + EDGE_BYTES, a.program.items + to, a.read_length - to);
        const std::size_t tail_blocks = (a.read_length - to + 15) / 16;
        const std::size_t last_lanes = a.read_length - to - 16 * (tail_blocks == 0 ? 0 : tail_blocks - 1);
        e.head_blocks = static_cast<std::uint8_t>((head + from) / 16);
        e.tail_blocks = static_cast<std::uint8_t>(tail_blocks);
        e.image_first = static_cast<std::uint16_t>(0xFFFFu << head);
        e.image_last = static_cast<std::uint16_t>(tail_blocks == 0 ? 0 : (1u << last_lanes) - 1);
        e.middle_from = static_cast<std::uint16_t>(from);
        e.middle_to = static_cast<std::uint16_t>(to);
        e.edges = true;
        // A long program's copy at the record's place in its blocks, so
        // that no load of it spans two lines, when the analysis's lies
        // otherwise (it was made for a record of the same program
        // elsewhere); without room for it, the analysis's serves.
        const std::size_t place = address & 63;
        if (a.read_length >= ALIGNED_COPY_MIN && (reinterpret_cast<std::uintptr_t>(a.compared) & 63) != place) {
            std::size_t bytes = 0;
            e.own_copy.reset(placed_copy(a.program.items, a.read_length, place, bytes));
            if (e.own_copy != nullptr) return bytes;
        }
        return 0;
    }
    const std::size_t blocks = (span + 31) / 32;
    std::memset(e.image, 0, sizeof e.image);
    std::memcpy(e.image + lanes_before, a.program.items, a.read_length);
    e.image_head = static_cast<std::uint8_t>(lanes_before);
    e.image_tail = static_cast<std::uint8_t>(span - 32 * (blocks - 1));
    e.image_wide = scans_use_avx2();
    e.image_blocks = static_cast<std::uint8_t>(blocks);
    return 0;
}

// A bit per lane of the aligned block `theirs` of a record that equals the
// lane of the image's block `ours`.
__attribute__((no_sanitize("address", "thread"))) inline unsigned equal_lanes(const unsigned char* theirs,
                                                                             const unsigned char* ours) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(theirs)),
                                                                  _mm_load_si128(reinterpret_cast<const __m128i*>(ours)))));
}

// same_program by the entry's image, in the record's aligned blocks of 32:
// the first block and the last by a bit per lane, the middle ones whole by
// one load, one exclusive or and one test each.  The lanes of the first and
// last blocks outside the program may hold bytes never written (the
// padding of the record's header, what lies past its program), so only
// the program's lanes take part in the test there, and no branch depends
// on the others.  As in same_program, a block is read only once those
// before it agree, so that each lies on a page of the record's block.
__attribute__((target("avx2"), no_sanitize("address", "thread"))) inline bool same_image_avx2(
    const analysis_entry& e, const regexp* record) {
    const unsigned char* block = record->program - (reinterpret_cast<std::uintptr_t>(record->program) & 31);
    auto equal = [&](std::size_t k) __attribute__((target("avx2"), no_sanitize("address", "thread"))) {
        return static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32 * k)),
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(e.image + 32 * k)))));
    };
    const std::size_t last = e.image_blocks - 1u;
    const unsigned last_lanes = e.image_tail < 32 ? (1u << e.image_tail) - 1 : ~0u;
    unsigned lanes = ~0u << e.image_head;
    if (last == 0) lanes &= last_lanes;
    if ((~equal(0) & lanes) != 0) return false;
    if (last == 0) return true;
    // The middle blocks, 1 to last - 1, in order, by a jump into a row of
    // tests that each name their block from the last: no count to keep.
    const unsigned char* const theirs_last = block + 32 * last;
    const unsigned char* const ours_last = e.image + 32 * last;
    auto differs = [&](std::size_t before_last) __attribute__((target("avx2"), no_sanitize("address", "thread"))) {
        const __m256i x =
            _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(theirs_last - 32 * before_last)),
                             _mm256_load_si256(reinterpret_cast<const __m256i*>(ours_last - 32 * before_last)));
        return !_mm256_testz_si256(x, x);
    };
    static_assert(PROGRAM_IMAGE_BYTES / 32 == 10, "a test for each of the eight middle blocks");
    switch (last - 1) {
    case 8: if (differs(8)) return false; [[fallthrough]];
    case 7: if (differs(7)) return false; [[fallthrough]];
    case 6: if (differs(6)) return false; [[fallthrough]];
    case 5: if (differs(5)) return false; [[fallthrough]];
    case 4: if (differs(4)) return false; [[fallthrough]];
    case 3: if (differs(3)) return false; [[fallthrough]];
    case 2: if (differs(2)) return false; [[fallthrough]];
    case 1: if (differs(1)) return false; [[fallthrough]];
    default: break;
    }
    return (~equal(last) & last_lanes) == 0;
}

// The same by halves of 16, each read once the one before it agrees;
// the last block's second half not at all where the program ends before
// it.  For an image made while the scans take SSE2 alone.
__attribute__((no_sanitize("address", "thread"), always_inline)) inline bool same_image_sse2(const analysis_entry& e,
                                                                                         const regexp* record) {
    const unsigned char* block = record->program - (reinterpret_cast<std::uintptr_t>(record->program) & 31);
    const std::size_t last = e.image_blocks - 1u;
    for (std::size_t k = 0; k <= last; ++k) {
        std::uint32_t lanes = 0xFFFFFFFFu;
        if (k == 0) lanes <<= e.image_head;
        if (k == last && e.image_tail < 32) lanes &= (1u << e.image_tail) - 1;
        const auto low = static_cast<std::uint32_t>(lanes & 0xFFFFu);
        if ((equal_lanes(block + 32 * k, e.image + 32 * k) & low) != low) return false;
        const std::uint32_t high = lanes >> 16;
        if (high == 0) continue;
        if ((equal_lanes(block + 32 * k + 16, e.image + 32 * k + 16) & high) != high) return false;
    }
    return true;
}

// same_program by the entry's image, by the form the image was made for.
inline bool same_image(const analysis_entry& e, const regexp* record) {
    return e.image_wide ? same_image_avx2(e, record) : same_image_sse2(e, record);
}

// same_program for a long program by the entry's image of its edges: the
// head's blocks of 16, the first masked; the whole blocks of 64; the
// tail's blocks of 16, the last masked.  The blocks read, and their
// order, are same_program's.
__attribute__((no_sanitize("address", "thread"))) bool same_edges(const analysis_entry& e, const regexp* record) {
    const unsigned char* program = record->program;
    const unsigned char* block = program - (reinterpret_cast<std::uintptr_t>(program) & 15);
    for (std::size_t k = 0; k < e.head_blocks; ++k) {
        const unsigned lanes = k == 0 ? e.image_first : 0xFFFFu;
        if ((equal_lanes(block + 16 * k, e.image + 16 * k) & lanes) != lanes) return false;
    }
    std::size_t i = e.middle_from;
    const unsigned char* copy = e.own_copy != nullptr ? e.own_copy.get() + (reinterpret_cast<std::uintptr_t>(program) & 63)
                                                      : e.analysis->compared;
    if (!same_blocks(program, copy, i, e.middle_to)) return false;
    for (std::size_t k = 0; k < e.tail_blocks; ++k) {
        const unsigned lanes = k + 1 == e.tail_blocks ? e.image_last : 0xFFFFu;
        if ((equal_lanes(program + e.middle_to + 16 * k, e.image + EDGE_BYTES + 16 * k) & lanes) != lanes)
            return false;
    }
    return true;
}
#else
std::size_t make_image(analysis_entry& e, const regexp*) {
    e.image_blocks = 0;
    e.edges = false;
    return 0;
}
bool same_image(const analysis_entry&, const regexp*) { return false; }
bool same_image_sse2(const analysis_entry&, const regexp*) { return false; }
bool same_edges(const analysis_entry&, const regexp*) { return false; }
#endif

// Whether the entry describes the record's program as it is now: a new
// record at the same address, or a program changed in place, is analysed
// afresh.
bool describes(const analysis_entry* e, const regexp* record) {
    if (e == nullptr || e->record != record) return false;
    if (e->image_blocks != 0) return same_image(*e, record);
    if (e->edges) return same_edges(*e, record);
    return same_program(record->program, e->analysis->compared, e->analysis->read_length);
}

// ---- The analyses shared between threads --------------------------------
//
// Every live analysis is filed by its fingerprint in one table, which a
// mutex guards; a thread looks there only for a program it holds no entry
// of, so that the searches of a known program take no lock.  An analysis
// lives while some thread's entry holds it, and takes itself out of the
// table as it goes.  No shared_ptr is released with the mutex held: the
// release could be the last, whose deleter takes the mutex.

std::uint64_t fingerprint_of(const unsigned char* program, std::size_t length) {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, program + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    }
    for (; i < length; ++i) h = (h ^ program[i]) * 0x100000001B3u;
    return h ^ (h >> 29);
}

struct shared_analyses {
    std::mutex guard;
    std::unordered_multimap<std::uint64_t, std::pair<program_analysis*, std::weak_ptr<program_analysis>>> live;
    std::atomic<std::uint64_t> published{0};
};

// Made once and never freed: the analyses of threads that end after the
// static objects are destroyed still take themselves out of it.
shared_analyses& shared() {
    static shared_analyses* const table = new shared_analyses;
    return *table;
}

bool same_copy(const program_analysis& a, const unsigned char* program, std::size_t read_length) {
    return a.read_length == read_length && std::memcmp(a.program.items, program, read_length) == 0;
}

// The live analysis of the program whose `read_length` bytes the walk
// read, or null.
std::shared_ptr<program_analysis> find_shared(const unsigned char* program, std::size_t read_length,
                                              std::uint64_t fingerprint) {
    shared_analyses& table = shared();
    std::lock_guard<std::mutex> held(table.guard);
    auto [from, to] = table.live.equal_range(fingerprint);
    for (auto it = from; it != to; ++it)
        if (same_copy(*it->second.first, program, read_length))
            if (std::shared_ptr<program_analysis> found = it->second.second.lock()) return found;
    return nullptr;
}

void free_analysis(program_analysis* a) {
    shared_analyses& table = shared();
    {
        std::lock_guard<std::mutex> held(table.guard);
        auto [from, to] = table.live.equal_range(a->fingerprint);
        for (auto it = from; it != to; ++it)
            if (it->second.first == a) {
                table.live.erase(it);
                break;
            }
    }
    delete a;
}

// Files the analysis just made for sharing; the one another thread filed
// for the same program in the meantime is taken instead.  Unfiled, when
// the heap has no room: it serves this thread alone.
std::shared_ptr<program_analysis> file_shared(std::shared_ptr<program_analysis> made) {
    shared_analyses& table = shared();
    std::shared_ptr<program_analysis> earlier;
    {
        std::lock_guard<std::mutex> held(table.guard);
        auto [from, to] = table.live.equal_range(made->fingerprint);
        for (auto it = from; it != to && earlier == nullptr; ++it)
            if (same_copy(*it->second.first, made->program.items, made->read_length)) earlier = it->second.second.lock();
        if (earlier == nullptr) {
            try {
                table.live.emplace(made->fingerprint, std::make_pair(made.get(), std::weak_ptr<program_analysis>(made)));
                table.published.fetch_add(1, std::memory_order_relaxed);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return earlier != nullptr ? earlier : made;  // `made` goes, if it does, with the mutex released
}

template <typename T, std::size_t N>
std::size_t heap_bytes(const local_buffer<T, N>& buffer) {
    return buffer.items != buffer.in_place ? buffer.capacity * sizeof(T) : 0;
}

// What the analysis and its buffers take, its engines' tables apart.
std::size_t own_bytes_of(const program_analysis& a) {
    return sizeof(program_analysis) + heap_bytes(a.program) + heap_bytes(a.set_of) + heap_bytes(a.sets) +
           heap_bytes(a.row_of) + heap_bytes(a.visited) + heap_bytes(a.pending) + heap_bytes(a.marks) +
           (a.aligned_copy != nullptr ? a.aligned_copy_bytes : 0);
}

// The analysis of the program whose walk is `walk`, filed for sharing.
// Null when the heap has no room.
std::shared_ptr<program_analysis> make_analysis(const unsigned char* program, const program_walk& walk,
                                                std::size_t read_length, std::uint64_t fingerprint) {
    std::shared_ptr<program_analysis> made;
    try {
        made = std::shared_ptr<program_analysis>(new program_analysis, free_analysis);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the deleter has freed the analysis if it was made
    }
    program_analysis& a = *made;
    const std::size_t length = walk.stop + 1;
    a.fingerprint = fingerprint;
    if (!a.program.reserve(read_length + 63, 0) || !a.marks.reserve(length, 0)) return nullptr;
    a.length = length;
    a.read_length = read_length;
    a.node_count = walk.nodes + 1;
    std::memcpy(a.program.items, program, read_length);
    std::memset(a.program.items + read_length, 0, 63);
    a.compared = a.program.items;
    // The compare of a long program loads 64 bytes of the copy for each 64
    // of the program, aligned: a copy at the same place in its blocks
    // loads each from one cache line, not two.  (A record of the same
    // program elsewhere in its blocks, which shares the analysis, reads
    // this copy as any other, or the one its entry places for it.)
    const std::size_t place = reinterpret_cast<std::uintptr_t>(program) & 63;
    if (read_length >= ALIGNED_COPY_MIN && ((reinterpret_cast<std::uintptr_t>(a.program.items) & 63) != place)) {
        a.aligned_copy.reset(placed_copy(program, read_length, place, a.aligned_copy_bytes));
        if (a.aligned_copy != nullptr) a.compared = a.aligned_copy.get() + place;
    }
    a.well_formed = check_program(a.program.items, walk, a.marks.items);
    if (a.well_formed && !build_tables(a, walk)) return nullptr;
    a.own_bytes = own_bytes_of(a);
    return file_shared(std::move(made));
}

// ---- The thread's entries ------------------------------------------------

std::size_t place_of(const analysis_cache& cache, const regexp* record) {
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15u) >> 32) & (cache.table_size - 1);
}

std::size_t after(const analysis_cache& cache, std::size_t i) { return (i + 1) & (cache.table_size - 1); }

// The entry filed under `record`, or null.
analysis_entry* find_entry(const analysis_cache& cache, const regexp* record) {
    for (std::size_t i = place_of(cache, record);; i = after(cache, i)) {
        analysis_entry* entry = cache.table[i];
        if (entry == nullptr || entry->filed_under == record) return entry;
    }
}

void place_entry(analysis_cache& cache, analysis_entry* entry) {
    std::size_t i = place_of(cache, entry->filed_under);
    while (cache.table[i] != nullptr) i = after(cache, i);
    cache.table[i] = entry;
}

// A table of `size` places holding every entry.  False, the table as it
// was, when the heap has no room.
bool resize_table(analysis_cache& cache, std::size_t size) {
    analysis_entry** table = new (std::nothrow) analysis_entry*[size]();
    if (table == nullptr) return false;
    delete[] cache.table;
    cache.table = table;
    cache.table_size = size;
    for (analysis_entry* entry = cache.oldest; entry != nullptr; entry = entry->newer) place_entry(cache, entry);
    return true;
}

// Takes the entry out of the table; the entries after it in its run move
// back where they may, so that every lookup still meets its entry before
// a free place.
void unfile_entry(analysis_cache& cache, const analysis_entry* entry) {
    std::size_t hole = place_of(cache, entry->filed_under);
    while (cache.table[hole] != entry) hole = after(cache, hole);
    cache.table[hole] = nullptr;
    for (std::size_t j = after(cache, hole); cache.table[j] != nullptr; j = after(cache, j)) {
        // The entry at j stays when its home lies after the hole, up to j,
        // read cyclically: a lookup from there never passes the hole.
        const std::size_t home = place_of(cache, cache.table[j]->filed_under);
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        cache.table[hole] = cache.table[j];
        cache.table[j] = nullptr;
        hole = j;
    }
}

void unlink_entry(analysis_cache& cache, analysis_entry* entry) {
    (entry->older != nullptr ? entry->older->newer : cache.oldest) = entry->newer;
    (entry->newer != nullptr ? entry->newer->older : cache.newest) = entry->older;
    entry->older = entry->newer = nullptr;
}

void link_newest(analysis_cache& cache, analysis_entry* entry) {
    entry->older = cache.newest;
    entry->newer = nullptr;
    (cache.newest != nullptr ? cache.newest->newer : cache.oldest) = entry;
    cache.newest = entry;
}

// The entry becomes the one searched last.
void touch(analysis_cache& cache, analysis_entry* entry) {
    entry->last_used = cache.clock;
    cache.latest = entry;
    if (cache.newest == entry) return;
    unlink_entry(cache, entry);
    link_newest(cache, entry);
}

// A new entry filed under `record`, the table grown first if it would be
// more than half full.  Null when the heap has no room.
analysis_entry* new_entry(analysis_cache& cache, const regexp* record) {
    if (2 * (cache.count + 1) > cache.table_size && !resize_table(cache, 2 * cache.table_size)) return nullptr;
    analysis_entry* entry = new (std::nothrow) analysis_entry;
    if (entry == nullptr) return nullptr;
    entry->filed_under = record;
    ++cache.count;
    link_newest(cache, entry);
    place_entry(cache, entry);
    return entry;
}

}  // namespace

void forget_entry(analysis_cache& cache, analysis_entry* entry) {
    unfile_entry(cache, entry);
    unlink_entry(cache, entry);
    if (cache.latest == entry) cache.latest = nullptr;
    if (cache.checked_in_loop == entry) cache.checked_in_loop = nullptr;
    cache.kept_bytes -= entry->kept_bytes;
    cache.analysis_bytes -= entry->own_bytes;
    --cache.count;
    delete entry;
}

std::uint64_t analyses_published() { return shared().published.load(std::memory_order_relaxed); }

analysis_cache::~analysis_cache() {
    for (analysis_entry* entry = oldest; entry != nullptr;) {
        analysis_entry* newer = entry->newer;
        delete entry;
        entry = newer;
    }
    delete[] table;
}

namespace {

// analyze past its common case: a record searched in a loop the library
// drives, a program that has no image, another program than the last, or
// one changed since.  `cache.clock` already counts the search.
__attribute__((noinline)) analysis_entry* analyze_further(analysis_cache& cache, const regexp* record) {
    const unsigned char* program = record->program;
    if (cache.checked_in_loop != nullptr && cache.checked_in_loop == cache.latest && cache.loop_record == record) {
        cache.latest->last_used = cache.clock;
        return cache.latest;
    }
    if (record == cache.loop_record) cache.checked_in_loop = nullptr;  // set again once checked below
    // The program searched last is the likeliest, as in a find-all loop.
    if (describes(cache.latest, record)) {
        cache.latest->last_used = cache.clock;
        if (record == cache.loop_record) cache.checked_in_loop = cache.latest;
        return cache.latest;
    }
    if (cache.table == nullptr && !resize_table(cache, ANALYSIS_TABLE_FIRST_SIZE)) return nullptr;
    // Programs searched in turn: each search's entry is the one searched
    // longest ago, which is taken without the table's line while the
    // searches go so.  (The entry filed under the record is the only one.)
    analysis_entry* entry = nullptr;
    if (cache.in_turn && cache.oldest != nullptr && cache.oldest->filed_under == record) {
        entry = cache.oldest;
    } else {
        entry = find_entry(cache, record);
        cache.in_turn = entry != nullptr && entry == cache.oldest;
    }
    if (describes(entry, record)) {
        touch(cache, entry);
        if (record == cache.loop_record) cache.checked_in_loop = entry;
        return entry;
    }
    const program_walk walk = walk_program(program);
    const std::size_t length = walk.stop + 1;
    // The walk read the operand's first byte of a string node it stopped at.
    const std::size_t read_length =
        walk.reached_end || !has_string_operand(program[walk.stop]) ? length : walk.stop + NODE_HEADER_SIZE + 1;
    const std::uint64_t fingerprint = fingerprint_of(program, read_length);
    std::shared_ptr<program_analysis> analysis = find_shared(program, read_length, fingerprint);
    if (analysis == nullptr) analysis = make_analysis(program, walk, read_length, fingerprint);
    if (analysis == nullptr) return nullptr;
    if (entry == nullptr) entry = new_entry(cache, record);
    if (entry == nullptr) return nullptr;

    // What this thread made for the program the entry held; the automaton
    // reads the old analysis's graph, so it goes first.
    entry->record = nullptr;
    entry->planned.reset();
    entry->dfa.reset();
    entry->filter_trial = payoff_trial{};
    cache.kept_bytes -= entry->kept_bytes;
    entry->kept_bytes = 0;
    entry->analysis = std::move(analysis);
    cache.analysis_bytes -= entry->own_bytes;
    entry->record = record;
    const std::size_t copy_bytes = make_image(*entry, record);
    entry->own_bytes = sizeof(analysis_entry) + entry->analysis->own_bytes + copy_bytes;
    cache.analysis_bytes += entry->own_bytes;
    touch(cache, entry);
    if (record == cache.loop_record) cache.checked_in_loop = entry;
    ++cache.made;
    // Past ANALYSIS_BYTES_KEPT the entries searched longest ago go, never
    // this one.
    while (cache.analysis_bytes > ANALYSIS_BYTES_KEPT && cache.oldest != entry) forget_entry(cache, cache.oldest);
    return entry;
}

}  // namespace

namespace {

// The search of the record searched last, once its image's form is known:
// the entry when the image agrees, else analyze_further's, each a tail
// call, so that analyze keeps no frame of its own.
#if defined(__x86_64__)
__attribute__((target("avx2"), noinline)) analysis_entry* latest_by_wide_image(analysis_cache& cache,
                                                                               analysis_entry* latest,
                                                                               const regexp* record) {
    if (same_image_avx2(*latest, record)) [[likely]] {
        latest->last_used = cache.clock;
        return latest;
    }
    return analyze_further(cache, record);
}
#else
analysis_entry* latest_by_wide_image(analysis_cache& cache, analysis_entry*, const regexp* record) {
    return analyze_further(cache, record);  // no image is made
}
#endif

__attribute__((noinline)) analysis_entry* latest_by_image(analysis_cache& cache, analysis_entry* latest,
                                                          const regexp* record) {
    if (same_image_sse2(*latest, record)) [[likely]] {
        latest->last_used = cache.clock;
        return latest;
    }
    return analyze_further(cache, record);
}

}  // namespace

// The common case first, as a find-all or a per-line loop makes it: the
// record searched last, outside a loop the library drives, whose program
// still matches the entry's image.  It keeps no frame: each way out is a
// jump to the function that answers, so that only what the compare reads
// is paid for.
analysis_entry* analyze(analysis_cache& cache, const regexp* record) {
    ++cache.clock;
    analysis_entry* const latest = cache.latest;
    if (latest != nullptr && latest->record == record && latest->image_blocks != 0 && record != cache.loop_record)
        [[likely]] {
        return latest->image_wide ? latest_by_wide_image(cache, latest, record) : latest_by_image(cache, latest, record);
    }
    return analyze_further(cache, record);
}

}  // namespace regexp_internal
