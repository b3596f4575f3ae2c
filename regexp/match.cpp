// match.cpp: regexec, the search for the leftmost match of a compiled
// program in a NUL-terminated subject.
//
// search_from uses the record's hints to rule out the subject or to skip
// start positions, and calls try_at for each remaining position; try_at
// runs the backtracking interpreter match_nodes from the program's first
// node.  The interpreter keeps its backtracking points on an explicit
// per-thread stack instead of recursing, so no subject can exhaust the
// process stack; count_repeats measures the run of a simple repetition.
// Tested by tests/match_test.cpp.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "program.h"

using namespace regexp_internal;

namespace {

// One pending backtracking point, or one group boundary passed on the
// current path.  Which one it is follows from the opcode of `node`:
//   OP_ALT                 the alternatives after `node` are still to try,
//                          each from `position`;
//   OP_SIMPLE_STAR/PLUS    the run at `position` is being tried with `count`
//                          repetitions; shorter counts are still to try;
//   OP_GROUP_OPEN/CLOSE+n  the boundary was passed at `position`; it sets
//                          its slot if the match succeeds.
// `node` is an offset into the program, which stays below 1 << 15.
struct backtrack_point {
    const char* position;
    std::uint64_t node : 16;
    std::uint64_t count : 48;
};
static_assert(sizeof(backtrack_point) == 16, "backtracking points must stay compact");

constexpr std::size_t INLINE_POINTS = 256;            // searches this shallow allocate nothing
constexpr std::size_t RETAINED_BYTES = std::size_t{1} << 20;  // larger stacks go back to the heap after a search

// The backtracking stack of one thread, reused from search to search.
struct backtrack_stack {
    backtrack_point inline_points[INLINE_POINTS];
    backtrack_point* points = inline_points;
    std::size_t capacity = INLINE_POINTS;

    ~backtrack_stack() {
        if (points != inline_points) std::free(points);
    }
};

std::atomic<std::size_t> backtrack_limit{REGEXEC_DEFAULT_BACKTRACK_LIMIT};

// Matcher state.  Set at the start of every search (subject_start) and
// every attempt (the capture arrays); nothing carries over between calls.
// Per thread, so two threads may search at once; within a thread, calls do
// not overlap.
thread_local backtrack_stack stack;
thread_local const char* subject_start;     // the subject's first byte, for OP_AT_START
thread_local const char** capture_starts;   // match_start of the record being searched
thread_local const char** capture_ends;     // match_end of the record being searched

enum match_result { NO_MATCH = 0, MATCHED = 1, GAVE_UP = 2 };

// Doubles the stack, within the backtrack limit.  False when the limit is reached.
bool grow(backtrack_stack& s) {
    std::size_t limit_points = backtrack_limit.load(std::memory_order_relaxed) / sizeof(backtrack_point);
    if (s.capacity >= limit_points) return false;
    std::size_t wanted = s.capacity * 2 < limit_points ? s.capacity * 2 : limit_points;
    void* grown = s.points == s.inline_points ? std::malloc(wanted * sizeof(backtrack_point))
                                              : std::realloc(s.points, wanted * sizeof(backtrack_point));
    if (grown == nullptr) return false;
    if (s.points == s.inline_points) std::memcpy(grown, s.inline_points, sizeof s.inline_points);
    s.points = static_cast<backtrack_point*>(grown);
    s.capacity = wanted;
    return true;
}

void release_large_stack(backtrack_stack& s) {
    if (s.points != s.inline_points && s.capacity * sizeof(backtrack_point) > RETAINED_BYTES) {
        std::free(s.points);
        s.points = s.inline_points;
        s.capacity = INLINE_POINTS;
    }
}

bool in_set(const unsigned char* set, char c) { return std::strchr(reinterpret_cast<const char*>(set), c) != nullptr; }

// The number of bytes from `cursor` on that the single-byte node matches;
// moves `cursor` past them.
std::ptrdiff_t count_repeats(const unsigned char* node, const char*& cursor) {
    const char* scan = cursor;
    const unsigned char* operand = operand_of(node);
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        scan += std::strlen(scan);
        break;
    case OP_LITERAL:
        // The NUL ends the run: a literal never starts with it.
        while (*scan == static_cast<char>(operand[0])) ++scan;
        break;
    case OP_IN_SET:
        while (*scan != '\0' && in_set(operand, *scan)) ++scan;
        break;
    case OP_NOT_IN_SET:
        while (*scan != '\0' && !in_set(operand, *scan)) ++scan;
        break;
    default:
        regfail("internal foulup");
        return 0;
    }
    std::ptrdiff_t count = scan - cursor;
    cursor = scan;
    return count;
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
match_result match_nodes(const unsigned char* program, const unsigned char* node, const char*& cursor) {
    backtrack_stack& s = stack;
    std::size_t depth = 0;
    const unsigned char* next;
    const char* saved;
    std::ptrdiff_t count;

    auto push = [&](const unsigned char* at, const char* position, std::ptrdiff_t n) {
        if (depth == s.capacity && !grow(s)) return false;
        s.points[depth].position = position;
        s.points[depth].node = static_cast<std::uint64_t>(at - program);
        s.points[depth].count = static_cast<std::uint64_t>(n);
        ++depth;
        return true;
    };

    for (;;) {
        if (node == nullptr) {
            regfail("corrupted pointers");
            goto fail;
        }
        next = next_node(node);
        switch (opcode_of(node)) {
        case OP_END:
            for (std::size_t i = depth; i-- > 0;) {
                unsigned char op = program[s.points[i].node];
                if (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) {
                    const char*& slot = capture_starts[op - OP_GROUP_OPEN];
                    if (slot == nullptr) slot = s.points[i].position;
                } else if (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS) {
                    const char*& slot = capture_ends[op - OP_GROUP_CLOSE];
                    if (slot == nullptr) slot = s.points[i].position;
                }
            }
            return MATCHED;
        case OP_AT_START:
            if (cursor != subject_start) goto fail;
            node = next;
            continue;
        case OP_AT_END:
            if (*cursor != '\0') goto fail;
            node = next;
            continue;
        case OP_ANY_CHAR:
            if (*cursor == '\0') goto fail;
            ++cursor;
            node = next;
            continue;
        case OP_IN_SET:
            // The NUL test comes first: strchr would find the set's own terminator.
            if (*cursor == '\0' || !in_set(operand_of(node), *cursor)) goto fail;
            ++cursor;
            node = next;
            continue;
        case OP_NOT_IN_SET:
            if (*cursor == '\0' || in_set(operand_of(node), *cursor)) goto fail;
            ++cursor;
            node = next;
            continue;
        case OP_LITERAL: {
            const char* text = reinterpret_cast<const char*>(operand_of(node));
            // The first byte also stops the literal at the subject's NUL, and
            // strncmp stops there too, so nothing past the subject is read.
            if (*text != *cursor) goto fail;
            std::size_t len = std::strlen(text);
            if (len > 1 && std::strncmp(text, cursor, len) != 0) goto fail;
            cursor += len;
            node = next;
            continue;
        }
        case OP_EMPTY:
        case OP_LOOP_BACK:
            node = next;
            continue;
        case OP_ALT:
            // A choice of one alternative is a plain sequence: nothing to come back to.
            if (next != nullptr && opcode_of(next) == OP_ALT && !push(node, cursor, 0)) return GAVE_UP;
            node = operand_of(node);
            continue;
        case OP_SIMPLE_STAR:
        case OP_SIMPLE_PLUS:
            saved = cursor;
            count = count_repeats(operand_of(node), cursor);
            goto try_repeat;
        default: {
            unsigned char op = opcode_of(node);
            if ((op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) ||
                (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS)) {
                if (!push(node, cursor, 0)) return GAVE_UP;
                node = next;
                continue;
            }
            regfail("memory corruption");
            goto fail;
        }
        }

    // Tries the counts from `count` down to the minimum for the repetition
    // at `node`, whose run starts at `saved`; `next` is its successor.
    try_repeat: {
        std::ptrdiff_t minimum = opcode_of(node) == OP_SIMPLE_PLUS ? 1 : 0;
        // When a literal follows, skip the counts where it would fail at once.
        bool has_lookahead = next != nullptr && opcode_of(next) == OP_LITERAL;
        char lookahead = has_lookahead ? static_cast<char>(*operand_of(next)) : 0;
        while (count >= minimum && has_lookahead && saved[count] != lookahead) --count;
        if (count < minimum) goto fail;
        if (!push(node, saved, count)) return GAVE_UP;
        cursor = saved + count;
        node = next;
        continue;
    }

    fail:
        for (;;) {
            if (depth == 0) return NO_MATCH;
            backtrack_point& point = s.points[--depth];
            const unsigned char* at = program + point.node;
            unsigned char op = opcode_of(at);
            if (op == OP_ALT) {
                const unsigned char* alternative = next_node(at);
                if (alternative == nullptr || opcode_of(alternative) != OP_ALT) continue;
                cursor = point.position;
                const unsigned char* after = next_node(alternative);
                // The last alternative leaves nothing to come back to.
                if (after != nullptr && opcode_of(after) == OP_ALT && !push(alternative, cursor, 0)) return GAVE_UP;
                node = operand_of(alternative);
                break;
            }
            if (op == OP_SIMPLE_STAR || op == OP_SIMPLE_PLUS) {
                node = at;
                next = next_node(at);
                saved = point.position;
                count = static_cast<std::ptrdiff_t>(point.count) - 1;
                goto try_repeat;
            }
            // A group boundary on the failed path: it sets nothing.
        }
    }
}

// One attempt at `position`; the slots were cleared before the first attempt
// of the search, and a failed attempt writes none.
match_result try_at(regexp* record, const char* position) {
    const char* cursor = position;
    match_result result = match_nodes(record->program, record->program + 1, cursor);
    if (result == MATCHED) {
        record->match_start[0] = position;
        record->match_end[0] = cursor;
    }
    return result;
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
    // A subject without the required text cannot match anywhere.
    if (record->required_text != nullptr && std::strstr(start, record->required_text) == nullptr) return 0;

    subject_start = subject;
    capture_starts = record->match_start;
    capture_ends = record->match_end;
    match_result result = NO_MATCH;
    if (record->anchored) {
        if (start != subject) return 0;
        clear_slots(record);
        result = try_at(record, start);
    } else if (record->first_char != 0) {
        const char* p = std::strchr(start, record->first_char);
        if (p == nullptr) return 0;
        clear_slots(record);
        for (; p != nullptr; p = std::strchr(p + 1, record->first_char)) {
            result = try_at(record, p);
            if (result != NO_MATCH) break;
        }
    } else {
        clear_slots(record);
        for (const char* p = start;; ++p) {
            result = try_at(record, p);
            if (result != NO_MATCH || *p == '\0') break;
        }
    }
    release_large_stack(stack);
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
void regexp_internal::set_memoization(bool) {}
std::uint64_t regexp_internal::interpreter_steps() { return 0; }
void regexp_internal::reset_interpreter_steps() {}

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
