// SPDX-License-Identifier: MIT
// program.h: the node program inside a `regexp`, shared by the compiler,
// the matcher and the substitution; not part of the public interface.
// tests/compile_test.cpp pins the bytes the compiler writes.
//
// A program is PROGRAM_MAGIC followed by nodes.  Every node starts with a
// three-byte header; the operand, if any, follows it:
//
//     +--------+-----------+-----------+-----------------------+
//     | opcode | next high | next low  | operand (variable)    |
//     +--------+-----------+-----------+-----------------------+
//       byte 0    byte 1      byte 2      byte 3 ...
//
// "next" is an unsigned 16-bit big-endian distance to the successor node:
// forwards, except for OP_LOOP_BACK, where it points backwards.  0 means
// "no successor" (the end of a chain, or a link not made yet).
//
// Byte 1 of a program is always the OP_ALT heading the first top-level
// alternative, and the last node in byte order is the top-level OP_END.
// A choice is a chain of OP_ALT nodes, one per alternative, whose operand is
// the alternative's own chain; the last node of every alternative and the
// last OP_ALT both lead to the choice's ender (OP_END, or OP_GROUP_CLOSE+n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp.h"

namespace regexp_internal {

enum : unsigned char {
    OP_END = 0,           // end of the program: the match succeeds
    OP_AT_START = 1,      // empty, only at the subject's first position ("^")
    OP_AT_END = 2,        // empty, only at the subject's NUL ("$")
    OP_ANY_CHAR = 3,      // any one byte but the NUL (".")
    OP_IN_SET = 4,        // one byte of the NUL-terminated operand ("[...]")
    OP_NOT_IN_SET = 5,    // one byte, not the NUL, absent from the operand ("[^...]")
    OP_ALT = 6,           // one alternative of a choice; operand: its chain
    OP_LOOP_BACK = 7,     // empty; its successor lies before it
    OP_LITERAL = 8,       // exactly the NUL-terminated operand
    OP_EMPTY = 9,         // empty; a common link target
    OP_SIMPLE_STAR = 10,  // zero or more of the single-byte operand node
    OP_SIMPLE_PLUS = 11,  // one or more of the single-byte operand node
    OP_GROUP_OPEN = 20,   // OP_GROUP_OPEN+n (21..29): group n begins here
    OP_GROUP_CLOSE = 30,  // OP_GROUP_CLOSE+n (31..39): group n ends here
};

constexpr unsigned char PROGRAM_MAGIC = 0x9C;

// Programs of this size or more are refused, so every next offset fits in
// 15 bits and its top bit is never set.
constexpr int PROGRAM_SIZE_LIMIT = 32767;
static_assert(PROGRAM_SIZE_LIMIT < (1 << 15), "offsets must keep their top bit clear");

constexpr int NODE_HEADER_SIZE = 3;

// Parse flags, computed for every construct by the parser.
enum : int {
    FLAG_NONEMPTY = 1,          // never matches the empty string
    FLAG_SINGLE = 2,            // one node matching exactly one byte
    FLAG_LEADING_OPTIONAL = 4,  // begins (in some alternative) with a "*" or "?" piece
};

// Its address stands for every node during the compiler's sizing pass; the
// byte itself is never read or written.
extern unsigned char sizing_sentinel;

inline unsigned char opcode_of(const unsigned char* node) { return node[0]; }
inline const unsigned char* operand_of(const unsigned char* node) { return node + NODE_HEADER_SIZE; }
inline unsigned char* operand_of(unsigned char* node) { return node + NODE_HEADER_SIZE; }
inline unsigned next_offset_of(const unsigned char* node) { return unsigned{node[1]} << 8 | node[2]; }

// The one way from a node to its successor; null when there is none.
inline const unsigned char* next_node(const unsigned char* node) {
    if (node == &sizing_sentinel) return nullptr;
    unsigned offset = next_offset_of(node);
    if (offset == 0) return nullptr;
    return opcode_of(node) == OP_LOOP_BACK ? node - offset : node + offset;
}

inline unsigned char* next_node(unsigned char* node) {
    return const_cast<unsigned char*>(next_node(static_cast<const unsigned char*>(node)));
}

inline bool is_group_boundary(unsigned char op) {
    return (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) ||
           (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS);
}

// Every value of the opcode table; the others are corruption.
inline bool is_known_opcode(unsigned char op) { return op <= OP_SIMPLE_PLUS || is_group_boundary(op); }

// The nodes whose operand is a NUL-terminated string.
inline bool has_string_operand(unsigned char op) { return op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET; }

// The nodes that match exactly one subject byte, the operands of
// OP_SIMPLE_STAR and OP_SIMPLE_PLUS.
inline bool is_single_byte_node(unsigned char op) {
    return op == OP_ANY_CHAR || op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET;
}

// The bytes a node takes in the program: its header, and for the nodes
// whose operand is a string, that string and its NUL.
inline std::size_t node_length(const unsigned char* node) {
    if (!has_string_operand(opcode_of(node))) return NODE_HEADER_SIZE;
    return NODE_HEADER_SIZE + std::strlen(reinterpret_cast<const char*>(operand_of(node))) + 1;
}

// The length of a compiled record's program, PROGRAM_MAGIC and the final
// OP_END included: the nodes lie end to end from byte 1 up to that OP_END,
// the first in byte order.  Only for records that regcomp made, whose
// program is what it wrote.
inline std::size_t program_length(const regexp* record) {
    const unsigned char* node = record->program + 1;
    while (opcode_of(node) != OP_END) node += node_length(node);
    return static_cast<std::size_t>(node - record->program) + NODE_HEADER_SIZE;
}

// Failure reporting shared by every source: clears this thread's last
// message at the start of a public call.
void clear_last_failure();

// Reports "out of space", for regcomp and the searches alike.
void report_out_of_space();

// Records where in its pattern regcomp found the error it just reported,
// for reglast_failure_offset.
void set_failure_offset(long offset);

// Records which pattern of its set regcomp_set found refused, for
// reglast_failure_index.
void set_failure_index(long index);

}  // namespace regexp_internal
