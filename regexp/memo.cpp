// SPDX-License-Identifier: MIT
// memo.cpp: the backtracker's memo of failed branches and its memory limit.
//
// A search that works beyond its budget starts remembering which (node,
// position) pairs have failed (analysis.cpp says which nodes have rows, and
// why a failed pair fails again), so no pair is expanded twice and the work
// stays within program size x subject length.  The memo's table and the
// backtracking stack share the backtracker's memory limit, which the
// planner hands it; both are accounted here.  Reads and writes the
// backtracker's record (backtrack.h) and the thread's buffers it lends.
// Tested by tests/memo_test.cpp and tests/match_test.cpp.
#include <cstdlib>
#include <cstring>

#include "backtrack.h"

namespace regexp_internal {

failure_memo::~failure_memo() { std::free(bits); }

bool start_memoizing(backtracker& b) {
    failure_memo& memo = b.memo;
    const char* end = b.subject.ranged() ? b.subject.end : b.subject.start + std::strlen(b.subject.start);
    memo.positions = static_cast<std::size_t>(end - b.subject.start) + 1;
    std::size_t words = (b.analysis->rows * memo.positions + 63) / 64;
    std::size_t bytes = words * sizeof(std::uint64_t);
    if (bytes + b.stack_allowance * sizeof(backtrack_point) > b.memory_limit) {
        b.gave_up = give_up_reason::over_limit;
        return false;
    }
    if (words > memo.capacity_words) {
        std::free(memo.bits);
        memo.bits = static_cast<std::uint64_t*>(std::malloc(bytes));
        memo.capacity_words = memo.bits == nullptr ? 0 : words;
        if (memo.bits == nullptr) {
            b.gave_up = give_up_reason::out_of_space;
            return false;
        }
    }
    // A program without rows has no bitmap: memset must not get its null.
    if (bytes != 0) std::memset(memo.bits, 0, bytes);
    memo.bytes = bytes;
    b.memoizing = true;
    return true;
}

// The budget is BUDGET_FACTOR steps of work per node and subject byte
// reached, which searches that backtrack little never spend.  Work counts
// the subject bytes that simple repetitions measure and give back as well
// as nodes and points, so a search that rescans long runs starts the memo
// as one that backtracks through many points does.  A search that met a
// fault of its program never memoizes: every branch that meets the fault
// again must report it again.
bool memoize_past_budget(backtracker& b, const char* position) {
    b.next_check = b.steps + CHECK_INTERVAL;
    if (b.memoizing || b.reported || b.plain || b.memo_setting == memo_mode::off) return true;
    std::uint64_t reached = static_cast<std::uint64_t>(position - b.subject.start) + 1;
    if (b.steps <= BUDGET_FACTOR * b.analysis->node_count * reached) return true;
    return start_memoizing(b);
}

// From any later position inside the same run, the run ends at the same
// place and the counts tried from there are a subset of the ones that just
// failed: they fail too.  The marks stop at the first position already
// known, so each position is marked once.
void remember_failed_run(backtracker& b, const unsigned char* node, const char* start) {
    const unsigned char* operand = operand_of(node);
    const bool ranged = b.subject.ranged();
    for (const char* p = start;; ++p) {
        remember_failure(b, node, p);
        bool goes_on = ranged ? run_goes_on<true>(b, operand, p) : run_goes_on<false>(b, operand, p);
        if (!goes_on || known_to_fail(b, node, p + 1)) return;
    }
}

// The allowance grows as a fresh stack would, whatever capacity the
// thread's stack kept from earlier searches, so that no result depends on
// what this thread searched before.
bool grow_stack(backtracker& b) {
    std::size_t limit = b.memory_limit;
    std::size_t limit_points = limit > b.memo.bytes ? (limit - b.memo.bytes) / sizeof(backtrack_point) : 0;
    std::size_t& allowance = b.stack_allowance;
    if (allowance >= limit_points) {
        b.gave_up = give_up_reason::over_limit;
        return false;
    }
    std::size_t wanted = allowance * 2 < limit_points ? allowance * 2 : limit_points;
    if (!b.stack.reserve(wanted, allowance)) {
        b.gave_up = give_up_reason::out_of_space;
        return false;
    }
    allowance = wanted;
    return true;
}

void release_large_buffers(backtrack_stack& stack, failure_memo& memo, std::size_t kept_bytes) {
    stack.release_above(kept_bytes);
    if (memo.capacity_words * sizeof(std::uint64_t) > kept_bytes) {
        std::free(memo.bits);
        memo.bits = nullptr;
        memo.capacity_words = 0;
    }
    memo.bytes = 0;
}

}  // namespace regexp_internal
