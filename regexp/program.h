// program.h: the node program inside a `regexp`, shared by the compiler,
// the matcher and the substitution; not part of the public interface.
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

#include <cstdint>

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

// What this thread's last regcomp saw, for tests and fuzz targets: the
// byte count of the sizing pass, the bytes the emitting pass wrote (-1 when
// it did not run) and the whole pattern's parse flags (-1 when unknown).
struct compile_report {
    int sized_bytes;
    long emitted_bytes;
    int flags;
};
compile_report last_compile_report();

// Test switches of the matcher, per thread: memoization of failed
// branches can be turned off, or on from a search's first step, and the
// plain interpreter that runs damaged programs can be forced on every
// program, to compare results all ways; the interpreter's work since the
// last reset can be read: nodes entered, backtracking points popped, and
// subject bytes that simple repetitions measure or give back.
enum class memo_mode {
    off,       // never remember failures
    budgeted,  // once a search has backtracked beyond its budget (the default)
    always,    // from the first step of every search
};
void set_memo_mode(memo_mode mode);
void set_memoization(bool enabled);  // budgeted or off
void set_plain_interpreter(bool forced);
// The plain interpreter has no memo, so a damaged program can make it
// backtrack for exponential time; a fuzz target caps its work per search
// with this (0: no cap) and sees "backtrack limit exceeded" past it.
void set_plain_work_limit(std::uint64_t work);
std::uint64_t interpreter_work();
void reset_interpreter_work();
// Whether the record's program passes the check that lets a search use its
// tables, start bytes and memo (the others run the plain interpreter).
bool is_well_formed(const regexp* record);

// Failure reporting shared by every source: clears this thread's last
// message at the start of a public call.
void clear_last_failure();

}  // namespace regexp_internal
