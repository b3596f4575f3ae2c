// SPDX-License-Identifier: MIT
// backtrack.cpp: the backtracker (backtrack.h): its start loop, which
// chooses the positions to try, and its interpreter, which runs the
// program from one position (match_nodes), with count_repeats measuring
// the run of a simple repetition.
//
// The interpreter keeps its backtracking points on an explicit stack
// instead of recursing, so no subject can exhaust the process stack.  It
// comes in two forms from one template: the one for well-formed programs,
// which uses the analysis's set tables and the memo, and the plain one for
// any other program (see run).  The planner (search.cpp) reaches it
// through backtrack_find and backtrack_at.  Tested by tests/match_test.cpp,
// tests/memo_test.cpp, tests/damaged_program_test.cpp and the differential
// test, which runs both forms.
#include <cstdint>
#include <cstring>

#include "backtrack.h"
#include "literals.h"
#include "messages.h"

namespace regexp_internal {
namespace {

// Reports a fault of the program.  Memoizing stops, so that every branch
// that meets the fault again reports it again.
void report(backtracker& b, const char* message) {
    b.reported = true;
    b.memoizing = false;
    regfail(message);
}

// Whether the subject byte `c` is a member of the set node: from its
// table, or in the plain interpreter by strchr over the operand.  No set
// holds the NUL (strchr would find the operand's own).
template <bool plain>
bool in_set(const backtracker& b, const unsigned char* node, char c) {
    if constexpr (plain)
        return c != '\0' && std::strchr(reinterpret_cast<const char*>(operand_of(node)), c) != nullptr;
    else
        return members_of(*b.analysis, static_cast<std::size_t>(node - b.program)).has(c);
}

// The number of bytes from `cursor` on that the single-byte node matches;
// moves `cursor` past them.  `ranged`: the subject is the range up to
// b.subject.end, in which a NUL is an ordinary byte.
// Kept inline in the interpreter, where it runs once per repetition tried.
template <bool plain, bool ranged>
[[gnu::always_inline]] inline std::ptrdiff_t count_repeats(backtracker& b, const unsigned char* node, const char*& cursor) {
    const char* scan = cursor;
    const char* const end = b.subject.end;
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
    case OP_LITERAL: {
        // The operand is read only once the opcode says there is one.  A
        // checked literal never starts with the NUL; the plain interpreter
        // tests for it, since a damaged one may.
        const char literal = static_cast<char>(*operand_of(node));
        if (plain && literal == '\0') break;
        if constexpr (ranged)
            while (scan != end && *scan == literal) ++scan;
        else
            while (*scan == literal) ++scan;  // the NUL ends the run: it is not the literal
        break;
    }
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
        // The run ends where membership differs from what the node asks.
        const bool wanted = opcode_of(node) == OP_IN_SET;
        if constexpr (plain) {
            while (within() && in_set<true>(b, node, *scan) == wanted) ++scan;
        } else {
            const byte_set& members = members_of(*b.analysis, static_cast<std::size_t>(node - b.program));
            while (within() && members.has(*scan) == wanted) ++scan;
        }
        break;
    }
    default:
        report(b, messages::INTERNAL_FOULUP);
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
match_result run(backtracker& b, const unsigned char* node, const char*& cursor) {
    backtrack_stack& s = b.stack;
    const unsigned char* program = b.program;
    const char* const end = b.subject.end;
    // Whether the cursor stands at the subject's end: a range's end, or the NUL.
    auto at_end = [&] {
        if constexpr (ranged)
            return cursor == end;
        else
            return *cursor == '\0';
    };
    std::size_t depth = 0;
    std::uint64_t steps = b.steps;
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
        if (depth == b.stack_allowance && !grow_stack(b)) return false;
        s[depth].position = position;
        s[depth].node_and_count = static_cast<std::uint64_t>(at - program) | n << 24;
        ++depth;
        return true;
    };
    // Work is counted in `steps` here and handed to the memo's budget check.
    auto memoize_now = [&](const char* position) {
        b.steps = steps;
        return memoize_past_budget(b, position);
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
            report(b, messages::CORRUPTED_POINTERS);
            goto fail;
        }
        // `next` is read in each case: of an OP_END only the opcode is read.
        switch (opcode_of(node)) {
        case OP_END:
            if (b.must_end_at != nullptr && cursor != b.must_end_at) goto fail;
            for (std::size_t i = depth; i-- > 0;) {
                unsigned char op = program[s[i].node()];
                if (op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + MAX_GROUPS) {
                    const char*& slot = b.out.starts[op - OP_GROUP_OPEN];
                    if (slot == nullptr) slot = s[i].position;
                } else if (op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + MAX_GROUPS) {
                    const char*& slot = b.out.ends[op - OP_GROUP_CLOSE];
                    if (slot == nullptr) slot = s[i].position;
                }
            }
            result = MATCHED;
            goto done;
        case OP_AT_START:
            if (cursor != b.subject.begin) goto fail;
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
            if (at_end() || !in_set<plain>(b, node, *cursor)) goto fail;
            ++cursor;
            node = link_of(node);
            continue;
        case OP_NOT_IN_SET:
            if (at_end() || in_set<plain>(b, node, *cursor)) goto fail;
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
                if (b.memoizing && known_to_fail(b, node, cursor)) goto fail;
                if (!push(node, cursor, static_cast<std::uint64_t>(node - program))) goto give_up;
            }
            node = operand_of(node);
            continue;
        case OP_SIMPLE_STAR:
        case OP_SIMPLE_PLUS:
            next = link_of(node);
            saved = cursor;
            if (b.memoizing && known_to_fail(b, node, cursor)) goto fail;
            if (b.memoizing && is_single_byte_node(opcode_of(operand_of(node)))) {
                // The run is measured only up to a position from which this
                // repetition is known to fail: the run from there ends where
                // this one does, and every count it tried has failed, so only
                // the counts that end before it are new.
                const unsigned char* single = operand_of(node);
                const char* scan = cursor;
                bool stopped = false;
                while (!stopped && run_goes_on<ranged>(b, single, scan)) stopped = known_to_fail(b, node, ++scan);
                count = (scan - cursor) - (stopped ? 1 - (opcode_of(node) == OP_SIMPLE_PLUS) : 0);
                steps += 2 * static_cast<std::uint64_t>(scan - cursor);
                goto try_repeat;
            }
            count = count_repeats<plain, ranged>(b, operand_of(node), cursor);
            if (node == b.leading_repeat) b.leading_run_end = cursor;
            // The run's bytes are work: each is measured once here and given
            // back at most once later, and both are counted now, so that a
            // search that rescans long runs reaches the budget.
            steps += 2 * static_cast<std::uint64_t>(count);
            if constexpr (!plain) {
                if (steps >= b.next_check && !memoize_now(cursor)) goto give_up;
            }
            goto try_repeat;
        default:
            if (is_group_boundary(opcode_of(node))) {
                if (b.memoizing && known_to_fail(b, node, cursor)) goto fail;
                if (!push(node, cursor, 0)) goto give_up;
                node = link_of(node);
                continue;
            }
            report(b, messages::MEMORY_CORRUPTION);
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
            if (b.memoizing) remember_failed_run(b, node, saved);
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
                if (++steps >= b.next_check && !memoize_now(point.position)) goto give_up;
            } else {
                if (++steps > b.plain_work_limit) {
                    b.gave_up = give_up_reason::over_limit;
                    goto give_up;
                }
            }
            const unsigned char* at = program + point.node();
            unsigned char op = opcode_of(at);
            if (op == OP_ALT) {
                const unsigned char* alternative = link_of(at);
                if (alternative == nullptr || opcode_of(alternative) != OP_ALT) {
                    // The last alternative failed too: so did the whole choice.
                    if (b.memoizing) remember_failure(b, program + point.count(), point.position);
                    continue;
                }
                cursor = point.position;
                // The last alternative needs a point only to tell the memo
                // when the whole choice has failed.  The plain form leaves
                // one whatever follows: it reads the next link's opcode only
                // once this alternative has failed, as a walk of the nodes
                // does, for that link may lead out of a damaged program.
                bool more = true;
                if constexpr (!plain) {
                    const unsigned char* after = link_of(alternative);
                    more = after != nullptr && opcode_of(after) == OP_ALT;
                }
                if ((more || b.memoizing) && !push(alternative, cursor, point.count())) goto give_up;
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
            if (b.memoizing) remember_failure(b, at, point.position);
        }
    }

give_up:
    result = GAVE_UP;
done:
    b.steps = steps;
    return result;
}


// Runs the program from `node` at `cursor`.  On MATCHED, `cursor` is where
// OP_END was reached and the group slots of the successful path are set.
match_result match_nodes(backtracker& b, const unsigned char* node, const char*& cursor) {
    if (b.subject.ranged()) return b.plain ? run<true, true>(b, node, cursor) : run<false, true>(b, node, cursor);
    return b.plain ? run<true, false>(b, node, cursor) : run<false, false>(b, node, cursor);
}

// The length of the run of the single-byte node of a well-formed program
// from `cursor` on; moves `cursor` past it.
std::ptrdiff_t measure_run(backtracker& b, const unsigned char* node, const char*& cursor) {
    return b.subject.ranged() ? count_repeats<false, true>(b, node, cursor) : count_repeats<false, false>(b, node, cursor);
}

// ---- The start loop ------------------------------------------------------

// Bytes looked up in the start byte table before the vector scan takes over.
constexpr std::ptrdiff_t SCAN_AFTER = 8;

// The candidate filter is judged every FILTER_TRIAL candidates, and retires
// when they came less than FILTER_MIN_ADVANCE bytes apart on average.
constexpr std::uint64_t FILTER_TRIAL = 1024;
constexpr std::uint64_t FILTER_MIN_ADVANCE = 8;

// One attempt at `position`; the slots were cleared before the search, and
// a failed attempt writes none.  A program that is a choice of literals and
// nothing more matches with the first of them, in order, that stands at the
// position, which compares tell without the interpreter.
template <bool ranged>
match_result try_at(backtracker& b, const char* position) {
    const program_analysis& a = *b.analysis;
    if (a.only_literals && !b.plain && b.filters) {
        for (int i = 0; i < a.prefix_count; ++i) {
            const auto* prefix = reinterpret_cast<const char*>(a.prefixes[i]);
            if constexpr (ranged) {
                if (static_cast<std::size_t>(b.subject.end - position) < a.prefix_length[i] ||
                    std::memcmp(position, prefix, a.prefix_length[i]) != 0)
                    continue;
                if (b.must_end_at != nullptr && position + a.prefix_length[i] != b.must_end_at) continue;
            } else {
                if (std::strncmp(position, prefix, a.prefix_length[i]) != 0) continue;
            }
            b.out.starts[0] = position;
            b.out.ends[0] = position + a.prefix_length[i];
            return MATCHED;
        }
        return NO_MATCH;
    }
    const char* cursor = position;
    match_result result = match_nodes(b, b.program + 1, cursor);
    if (result == MATCHED) {
        b.out.starts[0] = position;
        b.out.ends[0] = cursor;
    }
    return result;
}

// The attempts of one search, left to right; the first that does not fail
// ends it.  `ranged`: the subject ends at b.subject.end, and a NUL before
// it is an ordinary byte.
template <bool ranged>
match_result attempt_each_start(backtracker& b, const char* first_candidate) {
    program_analysis& a = *b.analysis;
    const subject_view& s = b.subject;
    const char first_char = b.record->first_char;
    const char* start = s.start;
    if (b.record->anchored) return try_at<ranged>(b, start);
    match_result result = NO_MATCH;
    // More literal prefixes than the filter takes: the literal automaton,
    // when the planner made it, gives the next position where one of them
    // begins, and the attempts are made there only.  No such match is
    // empty.
    if (a.literals != nullptr && a.prefix_count == 0 && b.filters && !b.plain) {
        for (const char* p = start;;) {
            const char* candidate = literals_next_start(*a.literals, {s.begin, s.end, p});
            if (candidate == nullptr) return NO_MATCH;
            if (first_char == 0 || *candidate == first_char) {
                result = try_at<ranged>(b, candidate);
                if (result != NO_MATCH) return result;
            }
            p = candidate + 1;
        }
    }
    // Every match begins with one of the literal prefixes, so with two
    // bytes at the filter's places: the attempts are made at the candidates
    // only, and of those at the ones that begin with the record's first
    // byte, when it names one.  No such match is empty, so none begins at
    // the NUL.  A filter that stops paying hands the rest of the subject to
    // the scans below.
    if (a.candidates.count != 0 && !a.filter_trial.retired && b.filters && !b.plain) {
        const char* from = start;
        const char* p = scan_to_candidate(a.candidates, from, s.end, s.begin);
        for (; !at_subject_end<ranged>(s, p); p = scan_to_candidate(a.candidates, from, s.end, s.begin)) {
            if (first_char == 0 || *p == first_char) {
                result = try_at<ranged>(b, p);
                if (result != NO_MATCH) return result;
            }
            bool retire = a.filter_trial.stops_paying(from, p, FILTER_TRIAL, FILTER_MIN_ADVANCE);
            from = p + 1;
            if (retire) break;
        }
        if (at_subject_end<ranged>(s, p)) return result;
        start = from;
        if (first_char != 0) {
            first_candidate = find_byte(s, start, first_char);
            if (first_candidate == nullptr) return result;
        }
    }
    if (first_char != 0) {
        for (const char* p = first_candidate; p != nullptr;
             p = at_subject_end<ranged>(s, p + 1) ? nullptr : find_byte(s, p + 1, first_char)) {
            result = try_at<ranged>(b, p);
            if (result != NO_MATCH) break;
        }
        return result;
    }
    const bool filter_starts = start_bytes_hold(a, b.plain, ranged);
    for (const char* p = start;; ++p) {
        // Positions whose byte no match can begin with would fail at once.
        if (filter_starts) {
            // The vector scan pays where candidates are sparse; where they
            // are dense, one is usually among the next few bytes, which the
            // table finds sooner than the scan is set up.
            if (a.start_ranges.count != 0 && b.filters) {
                const char* near_end = p + SCAN_AFTER;
                while (p != near_end && !at_subject_end<ranged>(s, p) && !a.start_bytes.has(*p)) ++p;
                if (p == near_end) p = scan_to_start_byte(a.start_ranges, p, s.end, s.begin);
            } else if (a.start_chars[0] != '\0' && !ranged)
                p += std::strcspn(p, a.start_chars);
            else
                while (!at_subject_end<ranged>(s, p) && !a.start_bytes.has(*p)) ++p;
            if (at_subject_end<ranged>(s, p) && !a.start_bytes.has('\0')) break;
        }
        result = try_at<ranged>(b, p);
        if (result != NO_MATCH || at_subject_end<ranged>(s, p)) break;
        // An attempt that begins with a simple repetition tried every
        // count of its run; from any later position up to the run's end,
        // the run ends at the same place and the counts are a subset of
        // those: they fail too.  (Not after a fault was reported, which
        // must be reported again wherever it is met.)
        if (b.leading_repeat != nullptr && !b.reported) {
            const char* run_end = b.leading_run_end;
            if (run_end == nullptr) {
                run_end = p;
                measure_run(b, operand_of(b.leading_repeat), run_end);
            }
            b.leading_run_end = nullptr;
            if (at_subject_end<ranged>(s, run_end)) break;
            p = run_end;
        }
    }
    return result;
}

// The memo from the first step, when the policy asks for it.
bool memoize_from_the_start(backtracker& b) {
    return b.memo_setting != memo_mode::always || b.plain || b.memoizing || start_memoizing(b);
}

}  // namespace

match_result backtrack_find(backtracker& b, const char* first_candidate) {
    if (!memoize_from_the_start(b)) return GAVE_UP;
    return b.subject.ranged() ? attempt_each_start<true>(b, first_candidate)
                              : attempt_each_start<false>(b, first_candidate);
}

match_result backtrack_at(backtracker& b, const char* position) {
    if (!memoize_from_the_start(b)) return GAVE_UP;
    return b.subject.ranged() ? try_at<true>(b, position) : try_at<false>(b, position);
}

}  // namespace regexp_internal
