// interpret.cpp: the backtracking interpreter that runs a program from one
// start position, match_nodes, and count_repeats, which measures the run
// of a simple repetition.
//
// The interpreter keeps its backtracking points on the matcher's explicit
// stack instead of recursing, so no subject can exhaust the process stack.
// It comes in two forms from one template: the one for well-formed
// programs, which uses the analysis's set tables and the memo, and the
// plain one for any other program (see run).  Tested by
// tests/match_test.cpp, tests/memo_test.cpp, tests/damaged_program_test.cpp
// and the differential test, which runs both forms.
#include <cstdint>
#include <cstring>

#include "matcher.h"
#include "messages.h"

namespace regexp_internal {
namespace {

// Reports a fault of the program.  Memoizing stops, so that every branch
// that meets the fault again reports it again.
void report(matcher& m, const char* message) {
    m.reported = true;
    m.memoizing = false;
    regfail(message);
}

// Whether the subject byte `c` is a member of the set node: from its
// table, or in the plain interpreter by strchr over the operand.  No set
// holds the NUL (strchr would find the operand's own).
template <bool plain>
bool in_set(const matcher& m, const unsigned char* node, char c) {
    if constexpr (plain)
        return c != '\0' && std::strchr(reinterpret_cast<const char*>(operand_of(node)), c) != nullptr;
    else
        return members_of(*m.analysis, static_cast<std::size_t>(node - m.program)).has(c);
}

// The number of bytes from `cursor` on that the single-byte node matches;
// moves `cursor` past them.  `ranged`: the subject is the range up to
// m.subject_end, in which a NUL is an ordinary byte.
// Kept inline in the interpreter, where it runs once per repetition tried.
template <bool plain, bool ranged>
[[gnu::always_inline]] inline std::ptrdiff_t count_repeats(matcher& m, const unsigned char* node, const char*& cursor) {
    const char* scan = cursor;
    const char* const end = m.subject_end;
    const char literal = static_cast<char>(*operand_of(node));
    // Whether the run goes on at `scan`: in a range, up to its end; else up
    // to the NUL, which no node of a run matches.
    auto within = [&] {
        if constexpr (ranged)
            return scan != end;
        else
            return *scan != '\0';
    };
    switch (opcode_of(node)) {
    case OP_ANY_CHAR:
        if constexpr (ranged)
            scan = end;
        else
            scan += std::strlen(scan);
        break;
    case OP_LITERAL:
        // A checked literal never starts with the NUL; the plain
        // interpreter tests for it, since a damaged one may.
        if (plain && literal == '\0') break;
        if constexpr (ranged)
            while (scan != end && *scan == literal) ++scan;
        else
            while (*scan == literal) ++scan;  // the NUL ends the run: it is not the literal
        break;
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
        // The run ends where membership differs from what the node asks.
        const bool wanted = opcode_of(node) == OP_IN_SET;
        if constexpr (plain) {
            while (within() && in_set<true>(m, node, *scan) == wanted) ++scan;
        } else {
            const byte_set& members = members_of(*m.analysis, static_cast<std::size_t>(node - m.program));
            while (within() && members.has(*scan) == wanted) ++scan;
        }
        break;
    }
    default:
        report(m, messages::INTERNAL_FOULUP);
        return 0;
    }
    std::ptrdiff_t count = scan - cursor;
    cursor = scan;
    return count;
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
template <bool plain, bool ranged>
match_result run(matcher& m, const unsigned char* node, const char*& cursor) {
    backtrack_stack& s = m.stack;
    const unsigned char* program = m.program;
    const char* const end = m.subject_end;
    // Whether the cursor stands at the subject's end: a range's end, or the NUL.
    auto at_end = [&] {
        if constexpr (ranged)
            return cursor == end;
        else
            return *cursor == '\0';
    };
    std::size_t depth = 0;
    std::uint64_t steps = m.steps;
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
        if (depth == m.stack_allowance && !grow_stack(m)) return false;
        s[depth].position = position;
        s[depth].node_and_count = static_cast<std::uint64_t>(at - program) | n << 24;
        ++depth;
        return true;
    };
    // Work is counted in `steps` here and handed to the memo's budget check.
    auto memoize_now = [&](const char* position) {
        m.steps = steps;
        return memoize_past_budget(m, position);
    };
    auto link_of = [&](const unsigned char* at) {
        if constexpr (plain)
            return reachable(next_node(at), program);
        else
            return next_node(at);
    };

    for (;;) {
        ++steps;
        if constexpr (plain) {
            if (node == nullptr) {
                // reported below
            } else if (cursor != silent_cursor || depth != silent_depth) {
                silent_cursor = cursor;
                silent_depth = depth;
                silent_mark = node;
                silent_count = 0;
                silent_limit = 2;
            } else if (node == silent_mark) {
                node = nullptr;  // a circle leads nowhere, as a missing link does
            } else if (++silent_count == silent_limit) {
                silent_mark = node;
                silent_count = 0;
                silent_limit *= 2;
            }
        }
        if (node == nullptr) {
            report(m, messages::CORRUPTED_POINTERS);
            goto fail;
        }
        // `next` is read in each case: of an OP_END only the opcode is read.
        switch (opcode_of(node)) {
        case OP_END:
            if (m.must_end_at != nullptr && cursor != m.must_end_at) goto fail;
            for (std::size_t i = depth; i-- > 0;) {
                unsigned char op = program[s[i].node()];
                if (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) {
                    const char*& slot = m.capture_starts[op - OP_GROUP_OPEN];
                    if (slot == nullptr) slot = s[i].position;
                } else if (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS) {
                    const char*& slot = m.capture_ends[op - OP_GROUP_CLOSE];
                    if (slot == nullptr) slot = s[i].position;
                }
            }
            result = MATCHED;
            goto done;
        case OP_AT_START:
            if (cursor != m.subject_start) goto fail;
            node = link_of(node);
            continue;
        case OP_AT_END:
            if (!at_end()) goto fail;
            node = link_of(node);
            continue;
        case OP_ANY_CHAR:
            if (at_end()) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_IN_SET:
            // Neither kind of set ever matches the subject's end; in a range,
            // "[^...]" matches a NUL byte.
            if (at_end() || !in_set<plain>(m, node, *cursor)) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_NOT_IN_SET:
            if (at_end() || in_set<plain>(m, node, *cursor)) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_LITERAL: {
            const char* text = reinterpret_cast<const char*>(operand_of(node));
            if constexpr (ranged) {
                // The operand holds no NUL; the range must hold all of it.
                std::size_t len = std::strlen(text);
                if (static_cast<std::size_t>(end - cursor) < len || std::memcmp(text, cursor, len) != 0) goto fail;
                cursor += len;
            } else {
                // The first byte also stops the literal at the subject's NUL, and
                // strncmp stops there too, so nothing past the subject is read.
                if (*text != *cursor) goto fail;
                std::size_t len = std::strlen(text);
                if (len > 1 && std::strncmp(text, cursor, len) != 0) goto fail;
                cursor += len;
            }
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
                if (m.memoizing && known_to_fail(m, node, cursor)) goto fail;
                if (!push(node, cursor, static_cast<std::uint64_t>(node - program))) goto give_up;
            }
            node = operand_of(node);
            continue;
        case OP_SIMPLE_STAR:
        case OP_SIMPLE_PLUS:
            next = link_of(node);
            saved = cursor;
            if (m.memoizing && known_to_fail(m, node, cursor)) goto fail;
            if (m.memoizing && is_single_byte_node(opcode_of(operand_of(node)))) {
                // The run is measured only up to a position from which this
                // repetition is known to fail: the run from there ends where
                // this one does, and every count it tried has failed, so only
                // the counts that end before it are new.
                const unsigned char* single = operand_of(node);
                const char* scan = cursor;
                bool stopped = false;
                while (!stopped && run_goes_on<ranged>(m, single, scan)) stopped = known_to_fail(m, node, ++scan);
                count = (scan - cursor) - (stopped ? 1 - (opcode_of(node) == OP_SIMPLE_PLUS) : 0);
                steps += 2 * static_cast<std::uint64_t>(scan - cursor);
                goto try_repeat;
            }
            count = count_repeats<plain, ranged>(m, operand_of(node), cursor);
            if (node == m.leading_repeat) m.leading_run_end = cursor;
            // The run's bytes are work: each is measured once here and given
            // back at most once later, and both are counted now, so that a
            // search that rescans long runs reaches the budget.
            steps += 2 * static_cast<std::uint64_t>(count);
            if constexpr (!plain) {
                if (steps >= m.next_check && !memoize_now(cursor)) goto give_up;
            }
            goto try_repeat;
        default:
            if (is_group_boundary(opcode_of(node))) {
                if (m.memoizing && known_to_fail(m, node, cursor)) goto fail;
                if (!push(node, cursor, 0)) goto give_up;
                node = link_of(node);
                continue;
            }
            report(m, messages::MEMORY_CORRUPTION);
            goto fail;
        }

    // Tries the counts from `count` down to the minimum for the repetition
    // at `node`, whose run starts at `saved`; `next` is its successor.
    try_repeat: {
        std::ptrdiff_t minimum = opcode_of(node) == OP_SIMPLE_PLUS ? 1 : 0;
        // When a literal follows, skip the counts where it would fail at once
        // (in a range, also the count that reaches its end, where nothing
        // may be read).
        bool has_lookahead = next != nullptr && opcode_of(next) == OP_LITERAL;
        char lookahead = has_lookahead ? static_cast<char>(*operand_of(next)) : 0;
        if constexpr (ranged) {
            while (count >= minimum && has_lookahead && (saved + count == end || saved[count] != lookahead)) --count;
        } else {
            while (count >= minimum && has_lookahead && saved[count] != lookahead) --count;
        }
        if (count < minimum) {
            if (m.memoizing) remember_failed_run(m, node, saved);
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
                if (++steps >= m.next_check && !memoize_now(point.position)) goto give_up;
            } else {
                if (++steps > m.plain_work_limit) {
                    m.gave_up = give_up_reason::over_limit;
                    goto give_up;
                }
            }
            const unsigned char* at = program + point.node();
            unsigned char op = opcode_of(at);
            if (op == OP_ALT) {
                const unsigned char* alternative = link_of(at);
                if (alternative == nullptr || opcode_of(alternative) != OP_ALT) {
                    // The last alternative failed too: so did the whole choice.
                    if (m.memoizing) remember_failure(m, program + point.count(), point.position);
                    continue;
                }
                cursor = point.position;
                const unsigned char* after = link_of(alternative);
                // The last alternative needs a point only to tell the memo
                // when the whole choice has failed.
                bool more = after != nullptr && opcode_of(after) == OP_ALT;
                if ((more || m.memoizing) && !push(alternative, cursor, point.count())) goto give_up;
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
            if (m.memoizing) remember_failure(m, at, point.position);
        }
    }

give_up:
    result = GAVE_UP;
done:
    m.steps = steps;
    return result;
}

}  // namespace

match_result match_nodes(matcher& m, const unsigned char* node, const char*& cursor) {
    if (m.subject_end != nullptr) return m.plain ? run<true, true>(m, node, cursor) : run<false, true>(m, node, cursor);
    return m.plain ? run<true, false>(m, node, cursor) : run<false, false>(m, node, cursor);
}

std::ptrdiff_t measure_run(matcher& m, const unsigned char* node, const char*& cursor) {
    return m.subject_end != nullptr ? count_repeats<false, true>(m, node, cursor) : count_repeats<false, false>(m, node, cursor);
}

}  // namespace regexp_internal
