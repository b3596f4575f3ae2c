// SPDX-License-Identifier: MIT
// compile.cpp: regcomp, from a pattern to a `regexp` record.
//
// The pattern is parsed twice by the same recursive-descent parser
// (parse_alternation > parse_sequence > parse_piece > parse_atom).  In the
// sizing pass the emitter only counts bytes; then one block of exactly that
// size is allocated and the emitting pass writes the program into it.  Last,
// the search hints (first_char, anchored, required_text) are read off the
// program's top-level chain.  The emitter (emit_node, emit_byte,
// insert_prefix, link_tail, link_operand_tail) is the only code that writes
// program bytes.  Tested by tests/compile_test.cpp.
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "program.h"
#include "test_switches.h"

namespace regexp_internal {

unsigned char sizing_sentinel;

namespace {

// Compiler state.  Each pass sets every variable it reads before reading
// it; nothing carries over between calls.  Per thread, so two threads may
// compile at once; within a thread, calls do not overlap.
thread_local const char* parse_cursor;   // next unread pattern byte
thread_local int group_counter;          // number of the next group, from 1
thread_local unsigned char* emit_cursor; // emitting: next program byte; sizing: &sizing_sentinel
thread_local int program_size;           // sizing: bytes counted so far; kept through emitting
thread_local unsigned char* program_start;  // emitting: byte 0 of the program, for last_compile_report
thread_local int pattern_flags;             // the last pass's flags for the whole pattern, or -1

bool sizing() { return emit_cursor == &sizing_sentinel; }

// Counts bytes in the sizing pass.  The count stops growing once it has
// reached the size limit: the pattern is refused then anyway, and a huge
// pattern can thus never overflow the counter.
void count_bytes(int n) {
    if (program_size < PROGRAM_SIZE_LIMIT) program_size += n;
}

// ---- Emitter -------------------------------------------------------------

unsigned char* emit_node(unsigned char opcode) {
    if (sizing()) {
        count_bytes(3);
        return &sizing_sentinel;
    }
    unsigned char* node = emit_cursor;
    node[0] = opcode;
    node[1] = 0;
    node[2] = 0;
    emit_cursor += 3;
    return node;
}

void emit_byte(unsigned char b) {
    if (sizing()) {
        count_bytes(1);
        return;
    }
    *emit_cursor++ = b;
}

// The bytes from `low` to `high`, in order, as emit_byte would write them
// one by one; none when low > high.
void emit_byte_range(unsigned low, unsigned high) {
    if (low > high) return;
    if (sizing()) {
        count_bytes(static_cast<int>(high - low + 1));
        return;
    }
    unsigned char* out = emit_cursor;
    for (unsigned c = low; c <= high; ++c) *out++ = static_cast<unsigned char>(c);
    emit_cursor = out;
}

// Puts a new header in front of everything emitted from `operand` on: the
// new node takes over the address `operand`, the old bytes become its
// operand.  Only links inside the moved bytes stay right, which is enough
// because the parser only prefixes the piece it has just emitted.
void insert_prefix(unsigned char opcode, unsigned char* operand) {
    if (sizing()) {
        count_bytes(3);
        return;
    }
    unsigned char* old = emit_cursor;
    emit_cursor = old + 3;
    // From the top down, so the overlapping source is read before it is overwritten.
    for (unsigned char* p = old; p > operand; --p) p[2] = p[-1];
    operand[0] = opcode;
    operand[1] = 0;
    operand[2] = 0;
}

// Makes `target` the successor of the last node of the chain at `chain`.
// The parser links an OP_LOOP_BACK only backwards and every other node only
// forwards, and programs stay below PROGRAM_SIZE_LIMIT, so the distance is
// always positive and fits in 15 bits.
void link_tail(unsigned char* chain, unsigned char* target) {
    if (chain == &sizing_sentinel) return;
    unsigned char* last = chain;
    while (unsigned char* next = next_node(last)) last = next;
    long distance = opcode_of(last) == OP_LOOP_BACK ? last - target : target - last;
    last[1] = static_cast<unsigned char>((distance >> 8) & 0xFF);
    last[2] = static_cast<unsigned char>(distance & 0xFF);
}

// Makes `target` the successor of the last node of an OP_ALT's operand;
// does nothing for any other node.
void link_operand_tail(unsigned char* node, unsigned char* target) {
    if (node == nullptr || node == &sizing_sentinel || opcode_of(node) != OP_ALT) return;
    link_tail(operand_of(node), target);
}

// ---- Parser --------------------------------------------------------------
//
// Each operation returns the first node of what it emitted (a chain whose
// one unlinked node is its tail) and its parse flags, or null after
// reporting a failure.  In the sizing pass every node is &sizing_sentinel,
// which is never null, so success looks the same in both passes.

const char* const SPECIAL_CHARACTERS = "^$.[()|?+*\\";

bool is_repeat_operator(char c) { return c == '*' || c == '+' || c == '?'; }

unsigned char* parse_alternation(int group, int* flags);

// A bracketed set; parse_cursor is just past the "[".
unsigned char* parse_set() {
    unsigned char* node;
    if (*parse_cursor == '^') {
        ++parse_cursor;
        node = emit_node(OP_NOT_IN_SET);
    } else {
        node = emit_node(OP_IN_SET);
    }
    // "]" and "-" are members when they come first.
    if (*parse_cursor == ']' || *parse_cursor == '-') emit_byte(static_cast<unsigned char>(*parse_cursor++));
    while (*parse_cursor != '\0' && *parse_cursor != ']') {
        if (*parse_cursor != '-') {
            emit_byte(static_cast<unsigned char>(*parse_cursor++));
            continue;
        }
        ++parse_cursor;
        if (*parse_cursor == ']' || *parse_cursor == '\0') {
            emit_byte('-');
            continue;
        }
        // A range: its low end is the pattern byte before the "-", which is
        // already a member (and never NUL, so no range appends a NUL).
        unsigned low = static_cast<unsigned char>(parse_cursor[-2]);
        unsigned high = static_cast<unsigned char>(parse_cursor[0]);
        if (low > high) {
            regfail(messages::INVALID_RANGE);
            return nullptr;
        }
        emit_byte_range(low + 1, high);
        ++parse_cursor;
    }
    emit_byte('\0');
    if (*parse_cursor != ']') {
        regfail(messages::UNMATCHED_BRACKET);
        return nullptr;
    }
    ++parse_cursor;
    return node;
}

unsigned char* parse_atom(int* flags) {
    *flags = 0;
    char c = *parse_cursor++;
    unsigned char* node;
    switch (c) {
    case '^':
        return emit_node(OP_AT_START);
    case '$':
        return emit_node(OP_AT_END);
    case '.':
        *flags = FLAG_NONEMPTY | FLAG_SINGLE;
        return emit_node(OP_ANY_CHAR);
    case '[':
        *flags = FLAG_NONEMPTY | FLAG_SINGLE;
        return parse_set();
    case '(': {
        int group_flags;
        node = parse_alternation(1, &group_flags);
        if (node == nullptr) return nullptr;
        *flags = group_flags & (FLAG_NONEMPTY | FLAG_LEADING_OPTIONAL);
        return node;
    }
    case '\\':
        if (*parse_cursor == '\0') {
            regfail(messages::TRAILING_BACKSLASH);
            return nullptr;
        }
        *flags = FLAG_NONEMPTY | FLAG_SINGLE;
        node = emit_node(OP_LITERAL);
        emit_byte(static_cast<unsigned char>(*parse_cursor++));
        emit_byte('\0');
        return node;
    case '*':
    case '+':
    case '?':
        regfail(messages::REPETITION_FOLLOWS_NOTHING);
        return nullptr;
    case '\0':
    case '|':
    case ')':
        regfail(messages::INTERNAL_URP);  // a sequence never starts a piece here
        return nullptr;
    default:
        break;
    }
    // A literal run, starting with the byte just read.
    --parse_cursor;
    std::size_t length = std::strcspn(parse_cursor, SPECIAL_CHARACTERS);
    if (length == 0) {
        regfail(messages::INTERNAL_DISASTER);  // the switch sent every special byte elsewhere
        return nullptr;
    }
    // An operator repeats one character only: leave the last one over.
    if (length > 1 && is_repeat_operator(parse_cursor[length])) --length;
    *flags = FLAG_NONEMPTY | (length == 1 ? FLAG_SINGLE : 0);
    node = emit_node(OP_LITERAL);
    for (std::size_t i = 0; i < length; ++i) emit_byte(static_cast<unsigned char>(*parse_cursor++));
    emit_byte('\0');
    return node;
}

// An atom and at most one repetition operator, in one of five shapes.
unsigned char* parse_piece(int* flags) {
    int atom_flags;
    unsigned char* atom = parse_atom(&atom_flags);
    if (atom == nullptr) return nullptr;
    char op = *parse_cursor;
    if (!is_repeat_operator(op)) {
        *flags = atom_flags;
        return atom;
    }
    if (op != '?' && !(atom_flags & FLAG_NONEMPTY)) {
        regfail(messages::EMPTY_OPERAND);
        return nullptr;
    }
    *flags = op == '+' ? FLAG_NONEMPTY : FLAG_LEADING_OPTIONAL;

    if (op == '*' && (atom_flags & FLAG_SINGLE)) {
        insert_prefix(OP_SIMPLE_STAR, atom);
    } else if (op == '+' && (atom_flags & FLAG_SINGLE)) {
        insert_prefix(OP_SIMPLE_PLUS, atom);
    } else if (op == '*') {
        // ALT(atom -> LOOP_BACK -> this ALT), ALT(EMPTY)
        insert_prefix(OP_ALT, atom);
        link_operand_tail(atom, emit_node(OP_LOOP_BACK));
        link_operand_tail(atom, atom);
        link_tail(atom, emit_node(OP_ALT));
        link_tail(atom, emit_node(OP_EMPTY));
    } else if (op == '+') {
        // atom, then ALT(LOOP_BACK -> atom), ALT(EMPTY)
        unsigned char* again = emit_node(OP_ALT);
        link_tail(atom, again);
        link_tail(emit_node(OP_LOOP_BACK), atom);
        link_tail(again, emit_node(OP_ALT));
        link_tail(atom, emit_node(OP_EMPTY));
    } else {
        // ALT(atom), ALT(EMPTY), both leading to the EMPTY
        insert_prefix(OP_ALT, atom);
        link_tail(atom, emit_node(OP_ALT));
        unsigned char* empty = emit_node(OP_EMPTY);
        link_tail(atom, empty);
        link_operand_tail(atom, empty);
    }

    ++parse_cursor;
    if (is_repeat_operator(*parse_cursor)) {
        regfail(messages::NESTED_REPETITION);
        return nullptr;
    }
    return atom;
}

// One alternative: an OP_ALT whose operand is the chain of its pieces.
unsigned char* parse_sequence(int* flags) {
    *flags = 0;
    unsigned char* head = emit_node(OP_ALT);
    unsigned char* previous = nullptr;
    while (*parse_cursor != '\0' && *parse_cursor != '|' && *parse_cursor != ')') {
        int piece_flags;
        unsigned char* piece = parse_piece(&piece_flags);
        if (piece == nullptr) return nullptr;
        *flags |= piece_flags & FLAG_NONEMPTY;
        if (previous == nullptr)
            *flags |= piece_flags & FLAG_LEADING_OPTIONAL;
        else
            link_tail(previous, piece);
        previous = piece;
    }
    if (previous == nullptr) emit_node(OP_EMPTY);
    return head;
}

// The whole pattern (group 0) or the inside of a group (group 1), whose
// "(" has been consumed.
unsigned char* parse_alternation(int group, int* flags) {
    *flags = FLAG_NONEMPTY;
    int number = 0;
    unsigned char* result = nullptr;
    if (group) {
        if (group_counter >= MAX_GROUPS) {
            regfail(messages::TOO_MANY_GROUPS);
            return nullptr;
        }
        number = group_counter++;
        result = emit_node(static_cast<unsigned char>(OP_GROUP_OPEN + number));
    }

    int alternative_flags;
    unsigned char* alternative = parse_sequence(&alternative_flags);
    if (alternative == nullptr) return nullptr;
    if (result != nullptr)
        link_tail(result, alternative);
    else
        result = alternative;
    // Each alternative's OP_ALT is linked from the one before it, the
    // chain's tail so far: no walk of the chain, which would make a choice
    // of n alternatives compile in time n squared.
    for (unsigned char* last = alternative;; last = alternative) {
        if (!(alternative_flags & FLAG_NONEMPTY)) *flags &= ~FLAG_NONEMPTY;
        *flags |= alternative_flags & FLAG_LEADING_OPTIONAL;
        if (*parse_cursor != '|') break;
        ++parse_cursor;
        alternative = parse_sequence(&alternative_flags);
        if (alternative == nullptr) return nullptr;
        link_tail(last, alternative);
    }

    unsigned char* ender = emit_node(static_cast<unsigned char>(group ? OP_GROUP_CLOSE + number : OP_END));
    link_tail(result, ender);
    for (unsigned char* node = result; node != nullptr; node = next_node(node)) link_operand_tail(node, ender);

    // A group ends at its ")", the whole pattern at its NUL; anything else
    // is a parenthesis without its partner (or, as a guard, junk).
    if (group && *parse_cursor == ')') {
        ++parse_cursor;
        return result;
    }
    if (!group && *parse_cursor == '\0') return result;
    bool unmatched = group || *parse_cursor == ')';
    regfail(unmatched ? messages::UNMATCHED_PARENTHESIS : messages::JUNK_ON_END);
    return nullptr;
}

// One pass of the parser over `pattern`, with the emitter already set for
// the pass.  Returns the pattern's parse flags, or -1 after a failure.
int run_pass(const char* pattern) {
    parse_cursor = pattern;
    group_counter = 1;
    emit_byte(PROGRAM_MAGIC);
    int flags;
    pattern_flags = parse_alternation(0, &flags) == nullptr ? -1 : flags;
    return pattern_flags;
}

// Reads the hints off the single top-level alternative, if there is one.
void derive_hints(regexp* record, int flags) {
    const unsigned char* first = record->program + 1;
    if (opcode_of(next_node(first)) != OP_END) return;  // two or more alternatives
    const unsigned char* scan = operand_of(first);
    if (opcode_of(scan) == OP_LITERAL)
        record->first_char = static_cast<char>(*operand_of(scan));
    else if (opcode_of(scan) == OP_AT_START)
        record->anchored = 1;
    if (!(flags & FLAG_LEADING_OPTIONAL)) return;

    // The longest literal on the chain (the later one on a tie): a match
    // must contain it, and a subject without it need not be searched.  The
    // walk never enters operands, so only literals every match passes count.
    const char* best = nullptr;
    std::size_t best_len = 0;
    for (const unsigned char* node = scan; node != nullptr; node = next_node(node)) {
        if (opcode_of(node) != OP_LITERAL) continue;
        const char* text = reinterpret_cast<const char*>(operand_of(node));
        std::size_t len = std::strlen(text);
        if (len >= best_len) {
            best = text;
            best_len = len;
        }
    }
    record->required_text = best;
    record->required_len = static_cast<std::int32_t>(best_len);
}

}  // namespace

compile_report last_compile_report() {
    long emitted = program_start == nullptr ? -1 : static_cast<long>(emit_cursor - program_start);
    return {.sized_bytes = program_size, .emitted_bytes = emitted, .flags = pattern_flags};
}

}  // namespace regexp_internal

using namespace regexp_internal;

regexp* regcomp(const char* pattern) {
    clear_last_failure();
    if (pattern == nullptr) {
        regfail(messages::NULL_ARGUMENT);
        return nullptr;
    }

    program_start = nullptr;
    program_size = 0;
    emit_cursor = &sizing_sentinel;
    if (run_pass(pattern) < 0) {
        // The parser stops at the byte where it found the error.
        set_failure_offset(static_cast<long>(parse_cursor - pattern));
        return nullptr;
    }
    if (program_size >= PROGRAM_SIZE_LIMIT) {
        regfail(messages::TOO_BIG);
        set_failure_offset(static_cast<long>(parse_cursor - pattern));
        return nullptr;
    }

    auto* record = static_cast<regexp*>(std::malloc(offsetof(regexp, program) + static_cast<std::size_t>(program_size)));
    if (record == nullptr) {
        report_out_of_space();
        return nullptr;
    }
    program_start = record->program;
    emit_cursor = record->program;
    int flags = run_pass(pattern);
    if (flags < 0) {  // cannot happen: the sizing pass made the same decisions
        std::free(record);
        return nullptr;
    }

    for (int i = 0; i < MAX_GROUPS; ++i) {
        record->match_start[i] = nullptr;
        record->match_end[i] = nullptr;
    }
    record->first_char = 0;
    record->anchored = 0;
    record->required_text = nullptr;
    record->required_len = 0;
    derive_hints(record, flags);
    return record;
}
