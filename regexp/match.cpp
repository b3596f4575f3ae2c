// match.cpp: regexec, the search for the leftmost match of a compiled
// program in a NUL-terminated subject.
//
// search_from uses the record's hints to rule out the subject or to skip
// start positions, and calls try_at for each remaining position; try_at
// runs the backtracking interpreter match_nodes from the program's first
// node.  The interpreter keeps its backtracking points on an explicit
// per-thread stack instead of recursing, so no subject can exhaust the
// process stack; count_repeats measures the run of a simple repetition.
// A search that backtracks a lot starts remembering the (node, position)
// pairs that failed, which keeps its work linear in the subject.
// Tested by tests/match_test.cpp and tests/memo_test.cpp.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program.h"

using namespace regexp_internal;

namespace {

// One pending backtracking point, or one group boundary passed on the
// current path.  Which one it is follows from the opcode of `node`:
//   OP_ALT                 the alternatives after `node` are still to try,
//                          each from `position`; `count` is the offset of
//                          the choice's first alternative;
//   OP_SIMPLE_STAR/PLUS    the run at `position` is being tried with `count`
//                          repetitions; shorter counts are still to try;
//   OP_GROUP_OPEN/CLOSE+n  the boundary was passed at `position`; it sets
//                          its slot if the match succeeds.
// `node` is an offset into the program: below 1 << 15 in a compiled
// program, below MAX_NODE_OFFSET in any program the interpreter runs.  The
// two share one word, written whole: a store of part of it followed by a
// load of all of it would stall the processor on every push.
constexpr std::size_t MAX_NODE_OFFSET = std::size_t{1} << 24;
struct backtrack_point {
    const char* position;
    std::uint64_t node_and_count;  // node in the low 24 bits, count above them

    std::size_t node() const { return static_cast<std::size_t>(node_and_count & (MAX_NODE_OFFSET - 1)); }
    std::uint64_t count() const { return node_and_count >> 24; }
};
static_assert(sizeof(backtrack_point) == 16, "backtracking points must stay compact");

constexpr std::size_t RETAINED_BYTES = std::size_t{1} << 20;  // larger buffers go back to the heap after a search

// A thread's reusable array of trivially copyable elements: up to N of them
// in place, so that searches of small programs that stay shallow allocate
// nothing, and on the heap beyond that.
template <typename T, std::size_t N>
struct local_buffer {
    T in_place[N];
    T* items = in_place;
    std::size_t capacity = N;

    local_buffer() = default;
    local_buffer(const local_buffer&) = delete;
    local_buffer& operator=(const local_buffer&) = delete;
    ~local_buffer() { release(); }

    T& operator[](std::size_t i) { return items[i]; }
    const T& operator[](std::size_t i) const { return items[i]; }

    // Room for n elements, the first `kept` of them preserved.  False when
    // the heap has no room.
    bool reserve(std::size_t n, std::size_t kept) {
        if (n <= capacity) return true;
        // realloc can move a large block by remapping it instead of copying.
        T* grown = static_cast<T*>(items != in_place && kept != 0 ? std::realloc(items, n * sizeof(T))
                                                                  : std::malloc(n * sizeof(T)));
        if (grown == nullptr) return false;
        if (items == in_place) {
            std::memcpy(grown, in_place, kept * sizeof(T));
        } else if (kept == 0) {
            std::free(items);
        }
        items = grown;
        capacity = n;
        return true;
    }
    // Gives a heap block larger than `bytes` back.
    void release_above(std::size_t bytes) {
        if (capacity * sizeof(T) > bytes) release();
    }
    void release() {
        if (items != in_place) std::free(items);
        items = in_place;
        capacity = N;
    }
};

// The backtracking stack of one thread, reused from search to search.
constexpr std::size_t STACK_IN_PLACE = 256;
using backtrack_stack = local_buffer<backtrack_point, STACK_IN_PLACE>;

// Failed (node, position) pairs of the current search.
//
// The language has no backreferences and slots are written only once a
// match has succeeded, so whether the program matches from a node at a
// position depends on nothing else: once the branch from (node, position)
// has failed, every later branch from the same pair fails too and can be
// cut.  Only the nodes where paths branch or meet are remembered (the
// "rows"): the first alternative of every choice of two or more (which is
// where every loop leads back to, since a repeated group is such a choice),
// every simple repetition, and every group boundary.  Between them the
// program is straight chains, so each remembered pair is expanded at most
// once per search and the work stays within program size x subject length.
struct failure_memo {
    memo_mode mode = memo_mode::budgeted;  // see program.h
    std::vector<std::int16_t> row_of;   // per program byte: the node's row, or -1
    std::uint64_t* bits = nullptr;      // rows x positions bits
    std::size_t capacity_words = 0;
    std::size_t positions = 0;          // subject bytes from the search's start, its NUL included
    std::size_t bytes = 0;              // in use by this search, counted toward the backtrack limit

    ~failure_memo() { std::free(bits); }
};

std::atomic<std::size_t> backtrack_limit{REGEXEC_DEFAULT_BACKTRACK_LIMIT};

// Checks of the backtracking budget happen every CHECK_INTERVAL steps; the
// memo starts once a search has spent more than BUDGET_FACTOR steps per
// node and subject byte reached, which searches that backtrack little never do.
constexpr std::uint64_t CHECK_INTERVAL = 1024;
constexpr std::uint64_t BUDGET_FACTOR = 4;

// Matcher state.  Set at the start of every search; nothing carries over
// between calls except the reusable buffers of `stack` and `memo`.  Per
// thread, so two threads may search at once; within a thread, calls do not
// overlap.
struct search_state {
    const unsigned char* program;  // the program being run
    const char* subject_start;     // the subject's first byte, for OP_AT_START
    const char* search_start;      // where this search began; memo positions count from here
    const char** capture_starts;   // match_start of the record being searched
    const char** capture_ends;     // match_end of the record being searched
    bool memoizing;                // the memo is in use in this search
    bool reported;                 // a failure was reported: memoizing could hide a repeat of it
    std::uint64_t steps;           // work of this search: nodes entered, points popped, bytes of runs
    std::uint64_t next_check;      // steps at which the budget is checked next
    std::size_t stack_allowance;   // points the stack may hold before grow asks the limit (see grow)
    const unsigned char* leading_repeat;  // the simple repetition the program begins with, or null
    const char* leading_run_end;   // where its run ended in the last attempt; null when not measured
};

thread_local backtrack_stack stack;
thread_local failure_memo memo;
thread_local search_state search;
thread_local std::uint64_t work_for_tests;  // summed over searches, see interpreter_work
thread_local bool plain_interpreter_forced;  // see set_plain_interpreter
thread_local std::uint64_t plain_work_limit = UINT64_MAX;  // see set_plain_work_limit

enum match_result { NO_MATCH = 0, MATCHED = 1, GAVE_UP = 2 };

// Reports a fault of the program.  Memoizing stops, so that every branch
// that meets the fault again reports it again.
void report(const char* message) {
    search.reported = true;
    search.memoizing = false;
    regfail(message);
}

std::size_t buffer_limit() { return backtrack_limit.load(std::memory_order_relaxed); }

// Doubles the stack, within the backtrack limit (less what the memo uses).
// False when the limit is reached.
// The search's allowance grows as a fresh stack would, whatever capacity
// the thread's stack kept from earlier searches, so that no result depends
// on what this thread searched before.
bool grow(backtrack_stack& s) {
    std::size_t limit = buffer_limit();
    std::size_t limit_points = limit > memo.bytes ? (limit - memo.bytes) / sizeof(backtrack_point) : 0;
    std::size_t& allowance = search.stack_allowance;
    if (allowance >= limit_points) return false;
    std::size_t wanted = allowance * 2 < limit_points ? allowance * 2 : limit_points;
    if (!s.reserve(wanted, allowance)) return false;
    allowance = wanted;
    return true;
}

void release_large_buffers() {
    stack.release_above(RETAINED_BYTES);
    if (memo.capacity_words * sizeof(std::uint64_t) > RETAINED_BYTES) {
        std::free(memo.bits);
        memo.bits = nullptr;
        memo.capacity_words = 0;
    }
    memo.bytes = 0;
}

// The bytes a node takes in the program: its header, and for the nodes
// whose operand is a string, that string and its NUL.
std::size_t node_length(const unsigned char* node) {
    switch (opcode_of(node)) {
    case OP_LITERAL:
    case OP_IN_SET:
    case OP_NOT_IN_SET:
        return NODE_HEADER_SIZE + std::strlen(reinterpret_cast<const char*>(operand_of(node))) + 1;
    default:
        return NODE_HEADER_SIZE;
    }
}

bool is_group_boundary(unsigned char op) {
    return (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) ||
           (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS);
}

bool is_single_byte_node(unsigned char op) {
    return op == OP_ANY_CHAR || op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET;
}

// Gives the remembered nodes of the program, whose final OP_END's opcode is
// its byte `length` - 1, their rows and clears a table for them.  False
// when the table does not fit the backtrack limit.  Only well-formed
// programs are memoized: the rows are indexed by checked nodes.
bool start_memoizing(std::size_t length) {
    const unsigned char* program = search.program;
    const unsigned char* end = program + length - 1;
    memo.row_of.assign(static_cast<std::size_t>(end - program) + 1, -1);
    // A choice's later alternatives are reached only by backtracking; the
    // choice is remembered at its first one.
    std::vector<bool> later_alternative(memo.row_of.size(), false);
    for (const unsigned char* node = program + 1; node < end; node += node_length(node)) {
        const unsigned char* next = next_node(node);
        if (opcode_of(node) == OP_ALT && next != nullptr && opcode_of(next) == OP_ALT)
            later_alternative[static_cast<std::size_t>(next - program)] = true;
    }
    std::int16_t rows = 0;
    for (const unsigned char* node = program + 1; node < end; node += node_length(node)) {
        unsigned char op = opcode_of(node);
        const unsigned char* next = next_node(node);
        bool choice = op == OP_ALT && next != nullptr && opcode_of(next) == OP_ALT &&
                      !later_alternative[static_cast<std::size_t>(node - program)];
        if (choice || op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS || is_group_boundary(op))
            memo.row_of[static_cast<std::size_t>(node - program)] = rows++;
    }

    memo.positions = std::strlen(search.search_start) + 1;
    std::size_t words = (static_cast<std::size_t>(rows) * memo.positions + 63) / 64;
    std::size_t bytes = words * sizeof(std::uint64_t);
    if (bytes + search.stack_allowance * sizeof(backtrack_point) > buffer_limit()) return false;
    if (words > memo.capacity_words) {
        std::free(memo.bits);
        memo.bits = static_cast<std::uint64_t*>(std::malloc(bytes));
        memo.capacity_words = memo.bits == nullptr ? 0 : words;
        if (memo.bits == nullptr) return false;
    }
    // A program without rows has no bitmap: memset must not get its null.
    if (bytes != 0) std::memset(memo.bits, 0, bytes);
    memo.bytes = bytes;
    search.memoizing = true;
    return true;
}

// The bit of (node, position), or SIZE_MAX for a node that is not remembered.
std::size_t memo_bit(const unsigned char* node, const char* position) {
    std::int16_t row = memo.row_of[static_cast<std::size_t>(node - search.program)];
    if (row < 0) return SIZE_MAX;
    return static_cast<std::size_t>(row) * memo.positions + static_cast<std::size_t>(position - search.search_start);
}

bool known_to_fail(const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(node, position);
    return bit != SIZE_MAX && (memo.bits[bit / 64] >> (bit % 64) & 1);
}

// Remembers that the branch from `node` at `position` fails.
void remember_failure(const unsigned char* node, const char* position) {
    std::size_t bit = memo_bit(node, position);
    if (bit != SIZE_MAX) memo.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// ---- What a search learns once about its program ------------------------

// One flag per byte value: a set is tested with one load.
struct byte_set {
    bool flags[256] = {};

    bool has(char c) const { return flags[static_cast<unsigned char>(c)]; }
    void add(unsigned char b) { flags[b] = true; }
    void add_all(const byte_set& other) {
        for (int b = 0; b < 256; ++b) flags[b] = flags[b] || other.flags[b];
    }
};

// Facts about the program being run, worked out once per thread and reused
// while the same program is searched again (as a find-all loop does).
struct program_analysis {
    const regexp* record = nullptr;
    bool well_formed = false;                     // see check_program; false: only the plain interpreter runs it
    std::size_t length = 0;                       // program bytes the analysis read: up to the final OP_END's
                                                  // opcode, or to the node where the walk stopped
    std::uint64_t node_count = 0;                 // nodes in the program
    local_buffer<unsigned char, 512> program;     // a copy, to tell a new record at the same address apart
    local_buffer<std::int16_t, 512> set_of;       // per program byte: the set node's index in `sets`, or -1
    local_buffer<byte_set, 8> sets;               // the members of each set node
    byte_set start_bytes;                         // the bytes a match can begin with; NUL: it can begin at the end
    bool filter_starts = false;                   // false: a match may begin anywhere
    char start_chars[17];                         // start_bytes but the NUL, as a string, when there are 16 or fewer;
                                                  // empty otherwise
    bool leads_with_repeat = false;               // the program begins with a simple repetition
    local_buffer<bool, 512> visited;              // scratch of the walk over the start of the program
    local_buffer<const unsigned char*, 64> pending;  // its work list
    local_buffer<unsigned char, 512> marks;       // scratch of check_program, per program byte
};

thread_local program_analysis analysis;

// The members of a set node of the program being searched.  Membership is
// as strchr over the operand would decide it, except for the subject's NUL,
// which every caller tests apart.
const byte_set& members_of(const program_analysis& a, const unsigned char* node, const unsigned char* program) {
    return a.sets[static_cast<std::size_t>(a.set_of[static_cast<std::size_t>(node - program)])];
}

// Adds to `out` the bytes with which a match can begin at `start`; false
// when it could begin with anything (an empty match, ".", "^" or a node
// this walk does not know).  Each node is walked once, since what can begin
// at a node depends on the node alone; the alternatives of a choice wait on
// a work list instead of the process stack.  Runs on well-formed programs
// only, so every node it reaches is one that check_program checked.
bool collect_start_bytes(const unsigned char* start, byte_set& out) {
    program_analysis& a = analysis;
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
                out.add_all(members_of(a, node, program));
                break;
            case OP_NOT_IN_SET:
                for (int b = 1; b < 256; ++b)
                    if (!members_of(a, node, program).has(static_cast<char>(b))) out.add(static_cast<unsigned char>(b));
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
                    out.add_all(members_of(a, single, program));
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

bool is_known_opcode(unsigned char op) { return op <= OP_SIMPLE_PLUS || is_group_boundary(op); }

bool has_string_operand(unsigned char op) { return op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET; }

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

// Makes `analysis` describe the record's program.  False when the heap
// has no room for it.
bool analyze(const regexp* record) {
    program_analysis& a = analysis;
    const unsigned char* program = record->program;
    program_walk walk = walk_program(program);
    std::size_t length = walk.stop + 1;
    if (a.record == record && a.length == length && std::memcmp(a.program.items, program, length) == 0) return true;

    a.record = nullptr;  // until the analysis is complete
    if (!a.program.reserve(length, 0) || !a.marks.reserve(length, 0)) return false;
    a.length = length;
    a.node_count = walk.nodes + 1;
    std::memcpy(a.program.items, program, length);
    a.well_formed = check_program(a.program.items, walk, a.marks.items);
    a.filter_starts = false;
    a.leads_with_repeat = false;
    if (!a.well_formed) {
        // The plain interpreter needs none of the tables.
        a.record = record;
        return true;
    }

    if (!a.set_of.reserve(length, 0) || !a.sets.reserve(walk.sets, 0) || !a.visited.reserve(length, 0) ||
        !a.pending.reserve(walk.alternatives + 1, 0))
        return false;
    std::fill(a.set_of.items, a.set_of.items + length, std::int16_t{-1});
    std::int16_t set_count = 0;
    for (const unsigned char* node = a.program.items + 1; opcode_of(node) != OP_END; node += node_length(node)) {
        if (opcode_of(node) != OP_IN_SET && opcode_of(node) != OP_NOT_IN_SET) continue;
        byte_set& members = a.sets[static_cast<std::size_t>(set_count)];
        members = byte_set{};
        for (const unsigned char* m = operand_of(node); *m != 0; ++m) members.add(*m);
        a.set_of[static_cast<std::size_t>(node - a.program.items)] = set_count++;
    }

    std::fill(a.visited.items, a.visited.items + length, false);
    a.start_bytes = byte_set{};
    a.filter_starts = collect_start_bytes(a.program.items + 1, a.start_bytes);
    // A short list of start bytes is scanned for with strcspn, which the C
    // library does many bytes at a time; a long one with the table.
    std::size_t listed = 0;
    for (int b = 1; b < 256 && listed <= 16; ++b)
        if (a.start_bytes.has(static_cast<char>(b))) a.start_chars[listed++] = static_cast<char>(b);
    a.start_chars[listed <= 16 ? listed : 0] = '\0';
    const unsigned char* first = a.program.items + 1;
    if (opcode_of(first) == OP_ALT) {
        const unsigned char* after = next_node(first);
        unsigned char leading = opcode_of(operand_of(first));
        a.leads_with_repeat = opcode_of(after) == OP_END && (leading == OP_SIMPLE_STAR || leading == OP_SIMPLE_PLUS);
    }
    a.record = record;
    return true;
}

// Whether the subject byte `c`, not the NUL, is a member of the set node:
// from its table, or in the plain interpreter by strchr over the operand.
template <bool plain>
bool in_set(const unsigned char* node, char c) {
    if constexpr (plain)
        return std::strchr(reinterpret_cast<const char*>(operand_of(node)), c) != nullptr;
    else
        return members_of(analysis, node, search.program).has(c);
}

// The number of bytes from `cursor` on that the single-byte node matches;
// moves `cursor` past them.
template <bool plain>
std::ptrdiff_t count_repeats(const unsigned char* node, const char*& cursor) {
    const char* scan = cursor;
    const char literal = static_cast<char>(*operand_of(node));
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        scan += std::strlen(scan);
        break;
    case OP_LITERAL:
        // The NUL ends the run: a checked literal never starts with it, and
        // the plain interpreter tests for it, since a damaged one may.
        if (plain && literal == '\0') break;
        while (*scan == literal) ++scan;
        break;
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
        // The run ends where membership differs from what the node asks.
        const bool wanted = opcode_of(node) == OP_IN_SET;
        if constexpr (plain) {
            while (*scan != '\0' && in_set<true>(node, *scan) == wanted) ++scan;
        } else {
            const byte_set& members = members_of(analysis, node, search.program);
            while (*scan != '\0' && members.has(*scan) == wanted) ++scan;
        }
        break;
    }
    default:
        report("internal foulup");
        return 0;
    }
    std::ptrdiff_t count = scan - cursor;
    cursor = scan;
    return count;
}

// Whether the single-byte node matches the subject byte `c`.
bool matches_one(const unsigned char* node, char c) {
    const unsigned char* operand = operand_of(node);
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        return c != '\0';
    case OP_LITERAL:
        return c == static_cast<char>(operand[0]);
    case OP_IN_SET:
        return c != '\0' && members_of(analysis, node, search.program).has(c);
    case OP_NOT_IN_SET:
        return c != '\0' && !members_of(analysis, node, search.program).has(c);
    default:
        return false;
    }
}

// The simple repetition `node` has failed from `start` with every count.
// From any later position inside the same run, the run ends at the same
// place and the counts tried from there are a subset of the ones that just
// failed: they fail too.  The marks stop at the first position already
// known, so each position is marked once.
void remember_failed_run(const unsigned char* node, const char* start) {
    const unsigned char* operand = operand_of(node);
    for (const char* p = start;; ++p) {
        remember_failure(node, p);
        if (!matches_one(operand, *p) || known_to_fail(node, p + 1)) return;
    }
}

// Decides, every CHECK_INTERVAL steps of work, whether the search has
// backtracked enough to start memoizing; `position` is the furthest subject
// byte the work just done looked at.  Work counts every node entered, every
// point popped and every subject byte that a simple repetition measures or
// gives back, so a search that rescans long runs starts the memo as one
// that backtracks through many points does.  False when the memo should
// start but its table does not fit.
bool check_budget(std::uint64_t steps, const char* position) {
    search.next_check = steps + CHECK_INTERVAL;
    if (search.memoizing || search.reported || memo.mode == memo_mode::off || !analysis.well_formed) return true;
    std::uint64_t reached = static_cast<std::uint64_t>(position - search.search_start) + 1;
    if (steps <= BUDGET_FACTOR * analysis.node_count * reached) return true;
    return start_memoizing(analysis.length);
}

// The plain interpreter's view of a link: none when it leads outside the
// offsets a backtracking point can hold, before the program included.
inline const unsigned char* reachable(const unsigned char* node, const unsigned char* program) {
    auto offset = reinterpret_cast<std::uintptr_t>(node) - reinterpret_cast<std::uintptr_t>(program);
    return offset < MAX_NODE_OFFSET ? node : nullptr;
}

// Runs the program from `node` at `cursor`.  On MATCHED, `cursor` is where
// OP_END was reached and the group slots of the successful path are set.
//
// This is a backtracking interpreter whose choice points live on `stack`
// instead of the process stack.  It tries the same branches in the same
// order as a recursive interpreter that makes one nested call per
// alternative tried, per repetition count tried and per group boundary:
// failing pops the latest point and resumes it, and success walks the
// points from the top down as the nested calls would return, so each group
// boundary sets its slot only if no later pass of it did (its last pass wins).
//
// A well-formed program (check_program) runs with its set tables and may
// start the memo.  Any other program runs `plain`: sets are read from their
// operands, nothing is remembered, a link outside the offsets a point can
// hold counts as none, and a chain of nodes that neither consume a byte nor
// leave a point is watched for a circle, which would never end: it is
// reported as "corrupted pointers".  Either way the interpreter reads only
// the nodes it reaches, and of an OP_END only its opcode.
template <bool plain>
match_result match_nodes(const unsigned char* node, const char*& cursor) {
    backtrack_stack& s = stack;
    search_state& state = search;
    const unsigned char* program = state.program;
    std::size_t depth = 0;
    std::uint64_t steps = state.steps;
    match_result result;
    const unsigned char* next;
    const char* saved;
    std::ptrdiff_t count;
    // The plain interpreter's circle watch (Brent's method): while neither
    // the cursor nor the stack changes, the nodes follow each other in a
    // fixed way, so meeting `silent_mark` again means a circle.
    const unsigned char* silent_mark = nullptr;
    const char* silent_cursor = nullptr;
    std::size_t silent_depth = SIZE_MAX;
    std::size_t silent_count = 0, silent_limit = 0;

    auto push = [&](const unsigned char* at, const char* position, std::uint64_t n) {
        if (depth == state.stack_allowance && !grow(s)) return false;
        s[depth].position = position;
        s[depth].node_and_count = static_cast<std::uint64_t>(at - program) | n << 24;
        ++depth;
        return true;
    };
    auto link_of = [&](const unsigned char* at) {
        if constexpr (plain)
            return reachable(next_node(at), program);
        else
            return next_node(at);
    };

    for (;;) {
        ++steps;
        if (node == nullptr) {
            report("corrupted pointers");
            goto fail;
        }
        if constexpr (plain) {
            if (cursor != silent_cursor || depth != silent_depth) {
                silent_cursor = cursor;
                silent_depth = depth;
                silent_mark = node;
                silent_count = 0;
                silent_limit = 2;
            } else if (node == silent_mark) {
                report("corrupted pointers");
                goto fail;
            } else if (++silent_count == silent_limit) {
                silent_mark = node;
                silent_count = 0;
                silent_limit *= 2;
            }
        }
        // `next` is read in each case: of an OP_END only the opcode is read.
        switch (opcode_of(node)) {
        case OP_END:
            for (std::size_t i = depth; i-- > 0;) {
                unsigned char op = program[s[i].node()];
                if (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) {
                    const char*& slot = state.capture_starts[op - OP_GROUP_OPEN];
                    if (slot == nullptr) slot = s[i].position;
                } else if (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS) {
                    const char*& slot = state.capture_ends[op - OP_GROUP_CLOSE];
                    if (slot == nullptr) slot = s[i].position;
                }
            }
            result = MATCHED;
            goto done;
        case OP_AT_START:
            if (cursor != state.subject_start) goto fail;
            node = link_of(node);
            continue;
        case OP_AT_END:
            if (*cursor != '\0') goto fail;
            node = link_of(node);
            continue;
        case OP_ANY_CHAR:
            if (*cursor == '\0') goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_IN_SET:
            // Neither kind of set ever matches the subject's NUL.
            if (*cursor == '\0' || !in_set<plain>(node, *cursor)) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_NOT_IN_SET:
            if (*cursor == '\0' || in_set<plain>(node, *cursor)) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_LITERAL: {
            const char* text = reinterpret_cast<const char*>(operand_of(node));
            // The first byte also stops the literal at the subject's NUL, and
            // strncmp stops there too, so nothing past the subject is read.
            if (*text != *cursor) goto fail;
            std::size_t len = std::strlen(text);
            if (len > 1 && std::strncmp(text, cursor, len) != 0) goto fail;
            cursor += len;
            node = link_of(node);
            continue;
        }
        case OP_EMPTY:
        case OP_LOOP_BACK:
            node = link_of(node);
            continue;
        case OP_ALT:
            // A choice of one alternative is a plain sequence: nothing to come back to.
            next = link_of(node);
            if (next != nullptr && opcode_of(next) == OP_ALT) {
                if (state.memoizing && known_to_fail(node, cursor)) goto fail;
                if (!push(node, cursor, static_cast<std::uint64_t>(node - program))) goto give_up;
            }
            node = operand_of(node);
            continue;
        case OP_SIMPLE_STAR:
        case OP_SIMPLE_PLUS:
            next = link_of(node);
            saved = cursor;
            if (state.memoizing && known_to_fail(node, cursor)) goto fail;
            if (state.memoizing && is_single_byte_node(opcode_of(operand_of(node)))) {
                // The run is measured only up to a position from which this
                // repetition is known to fail: the run from there ends where
                // this one does, and every count it tried has failed, so only
                // the counts that end before it are new.
                const unsigned char* single = operand_of(node);
                const char* scan = cursor;
                bool stopped = false;
                while (!stopped && matches_one(single, *scan)) stopped = known_to_fail(node, ++scan);
                count = (scan - cursor) - (stopped ? 1 - (opcode_of(node) == OP_SIMPLE_PLUS) : 0);
                steps += 2 * static_cast<std::uint64_t>(scan - cursor);
                goto try_repeat;
            }
            count = count_repeats<plain>(operand_of(node), cursor);
            if (node == state.leading_repeat) state.leading_run_end = cursor;
            // The run's bytes are work: each is measured once here and given
            // back at most once later, and both are counted now, so that a
            // search that rescans long runs reaches the budget.
            steps += 2 * static_cast<std::uint64_t>(count);
            if constexpr (!plain) {
                if (steps >= state.next_check && !check_budget(steps, cursor)) goto give_up;
            }
            goto try_repeat;
        default:
            if (is_group_boundary(opcode_of(node))) {
                if (state.memoizing && known_to_fail(node, cursor)) goto fail;
                if (!push(node, cursor, 0)) goto give_up;
                node = link_of(node);
                continue;
            }
            report("memory corruption");
            goto fail;
        }

    // Tries the counts from `count` down to the minimum for the repetition
    // at `node`, whose run starts at `saved`; `next` is its successor.
    try_repeat: {
        std::ptrdiff_t minimum = opcode_of(node) == OP_SIMPLE_PLUS ? 1 : 0;
        // When a literal follows, skip the counts where it would fail at once.
        bool has_lookahead = next != nullptr && opcode_of(next) == OP_LITERAL;
        char lookahead = has_lookahead ? static_cast<char>(*operand_of(next)) : 0;
        while (count >= minimum && has_lookahead && saved[count] != lookahead) --count;
        if (count < minimum) {
            if (state.memoizing) remember_failed_run(node, saved);
            goto fail;
        }
        if (!push(node, saved, static_cast<std::uint64_t>(count))) goto give_up;
        cursor = saved + count;
        node = next;
        continue;
    }

    fail:
        if constexpr (plain) silent_depth = SIZE_MAX;  // a popped point starts another path
        for (;;) {
            if (depth == 0) {
                result = NO_MATCH;
                goto done;
            }
            backtrack_point& point = s[--depth];
            if constexpr (!plain) {
                if (++steps >= state.next_check && !check_budget(steps, point.position)) goto give_up;
            } else {
                if (++steps > plain_work_limit) goto give_up;
            }
            const unsigned char* at = program + point.node();
            unsigned char op = opcode_of(at);
            if (op == OP_ALT) {
                const unsigned char* alternative = link_of(at);
                if (alternative == nullptr || opcode_of(alternative) != OP_ALT) {
                    // The last alternative failed too: so did the whole choice.
                    if (state.memoizing) remember_failure(program + point.count(), point.position);
                    continue;
                }
                cursor = point.position;
                const unsigned char* after = link_of(alternative);
                // The last alternative needs a point only to tell the memo
                // when the whole choice has failed.
                bool more = after != nullptr && opcode_of(after) == OP_ALT;
                if ((more || state.memoizing) && !push(alternative, cursor, point.count())) goto give_up;
                node = operand_of(alternative);
                break;
            }
            if (op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS) {
                node = at;
                next = link_of(at);
                saved = point.position;
                count = static_cast<std::ptrdiff_t>(point.count()) - 1;
                goto try_repeat;
            }
            // A group boundary on the failed path: it sets nothing.
            if (state.memoizing) remember_failure(at, point.position);
        }
    }

give_up:
    result = GAVE_UP;
done:
    state.steps = steps;
    return result;
}

// One attempt at `position`; the slots were cleared before the first attempt
// of the search, and a failed attempt writes none.
match_result try_at(regexp* record, const char* position, bool plain) {
    const char* cursor = position;
    match_result result = plain ? match_nodes<true>(record->program + 1, cursor)
                                : match_nodes<false>(record->program + 1, cursor);
    if (result == MATCHED) {
        record->match_start[0] = position;
        record->match_end[0] = cursor;
    }
    return result;
}

// Whether the subject from `start` on holds the record's required text,
// compared over required_len bytes as strncmp compares them.  A compiled
// record's text is a whole literal operand, which strstr finds faster.
bool holds_required_text(const regexp* record, const char* start) {
    const char* text = record->required_text;
    std::size_t length = record->required_len > 0 ? static_cast<std::size_t>(record->required_len) : 0;
    std::size_t text_length = 0;  // up to length + 1: never past the text's NUL
    while (text_length <= length && text[text_length] != '\0') ++text_length;
    if (length != 0 && text_length == length) return std::strstr(start, text) != nullptr;
    for (const char* p = std::strchr(start, text[0]); p != nullptr; p = std::strchr(p + 1, text[0])) {
        if (std::strncmp(p, text, length) == 0) return true;
        if (*p == '\0') break;
    }
    return false;
}

void clear_slots(regexp* record) {
    for (int i = 0; i < MAX_GROUPS; ++i) {
        record->match_start[i] = nullptr;
        record->match_end[i] = nullptr;
    }
}

int search_from(regexp* record, const char* subject, const char* start) {
    clear_last_failure();
    if (record == nullptr || subject == nullptr) {
        regfail("NULL parameter");
        return 0;
    }
    if (record->program[0] != PROGRAM_MAGIC) {
        regfail("corrupted program");
        return 0;
    }
    if (record->required_text != nullptr && !holds_required_text(record, start)) return 0;

    // The anchored hint allows one attempt, at the subject's first byte;
    // first_char restricts the attempts to where that byte occurs.
    if (record->anchored && start != subject) return 0;
    const char* candidate = start;
    if (!record->anchored && record->first_char != 0) {
        candidate = std::strchr(start, record->first_char);
        if (candidate == nullptr) return 0;
    }

    if (!analyze(record)) {
        regfail("backtrack limit exceeded");
        return 0;
    }
    const program_analysis& a = analysis;
    const bool plain = !a.well_formed || plain_interpreter_forced;
    search = search_state{
        .program = record->program,
        .subject_start = subject,
        .search_start = start,
        .capture_starts = record->match_start,
        .capture_ends = record->match_end,
        .memoizing = false,
        .reported = false,
        .steps = 0,
        .next_check = CHECK_INTERVAL,
        .stack_allowance = STACK_IN_PLACE,
        .leading_repeat = a.leads_with_repeat && !plain ? record->program + 1 + NODE_HEADER_SIZE : nullptr,
        .leading_run_end = nullptr,
    };
    clear_slots(record);
    match_result result = NO_MATCH;
    if (memo.mode == memo_mode::always && !plain && !start_memoizing(a.length)) {
        result = GAVE_UP;
    } else if (record->anchored) {
        result = try_at(record, start, plain);
    } else if (record->first_char != 0) {
        for (const char* p = candidate; p != nullptr; p = std::strchr(p + 1, record->first_char)) {
            result = try_at(record, p, plain);
            if (result != NO_MATCH) break;
        }
    } else {
        for (const char* p = start;; ++p) {
            // Positions whose byte no match can begin with would fail at once.
            if (a.filter_starts && !plain) {
                if (a.start_chars[0] != '\0')
                    p += std::strcspn(p, a.start_chars);
                else
                    while (*p != '\0' && !a.start_bytes.has(*p)) ++p;
                if (*p == '\0' && !a.start_bytes.has('\0')) break;
            }
            result = try_at(record, p, plain);
            if (result != NO_MATCH || *p == '\0') break;
            // An attempt that begins with a simple repetition tried every
            // count of its run; from any later position up to the run's end,
            // the run ends at the same place and the counts are a subset of
            // those: they fail too.  (Not after a fault was reported, which
            // must be reported again wherever it is met.)
            if (search.leading_repeat != nullptr && !search.reported) {
                const char* run_end = search.leading_run_end;
                if (run_end == nullptr) {
                    run_end = p;
                    count_repeats<false>(operand_of(search.leading_repeat), run_end);
                }
                search.leading_run_end = nullptr;
                if (*run_end == '\0') break;
                p = run_end;
            }
        }
    }
    work_for_tests += search.steps;
    release_large_buffers();
    if (result == GAVE_UP) {
        regfail("backtrack limit exceeded");
        return 0;
    }
    return result == MATCHED;
}

}  // namespace

int regexec(regexp* prog, const char* subject) { return search_from(prog, subject, subject); }

int regexec_at(regexp* prog, const char* subject, std::size_t offset) {
    return search_from(prog, subject, subject == nullptr ? nullptr : subject + offset);
}

std::size_t regset_backtrack_limit(std::size_t bytes) {
    return backtrack_limit.exchange(bytes != 0 ? bytes : REGEXEC_DEFAULT_BACKTRACK_LIMIT);
}

// Test switches; see program.h.
void regexp_internal::set_memoization(bool enabled) { memo.mode = enabled ? memo_mode::budgeted : memo_mode::off; }
void regexp_internal::set_memo_mode(memo_mode mode) { memo.mode = mode; }
void regexp_internal::set_plain_interpreter(bool forced) { plain_interpreter_forced = forced; }
void regexp_internal::set_plain_work_limit(std::uint64_t work) { plain_work_limit = work != 0 ? work : UINT64_MAX; }
bool regexp_internal::is_well_formed(const regexp* record) { return analyze(record) && analysis.well_formed; }
std::uint64_t regexp_internal::interpreter_work() { return work_for_tests; }
void regexp_internal::reset_interpreter_work() { work_for_tests = 0; }


// Find-all, one match per call.  The next search starts where this match
// ended, or one byte further after an empty match, so that every position
// is tried and the loop ends.  After an empty match at the NUL the offset
// lies one past it; the subject holds no other NUL, so the byte just before
// the offset tells that case apart without measuring the subject.
int regexec_next(regexp* prog, const char* subject, std::size_t* offset) {
    if (offset == nullptr) {
        clear_last_failure();
        regfail("NULL parameter");
        return 0;
    }
    if (subject != nullptr && *offset > 0 && subject[*offset - 1] == '\0') {
        clear_last_failure();
        return 0;
    }
    if (!regexec_at(prog, subject, *offset)) return 0;
    std::size_t end = static_cast<std::size_t>(prog->match_end[0] - subject);
    *offset = prog->match_start[0] == prog->match_end[0] ? end + 1 : end;
    return 1;
}
