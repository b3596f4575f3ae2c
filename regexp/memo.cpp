// memo.cpp: the memo of failed branches and the memory limit.
//
// A search that works beyond its budget starts remembering which (node,
// position) pairs have failed (analysis.cpp says which nodes have rows, and
// why a failed pair fails again), so no pair is expanded twice and the work
// stays within program size x subject length.  The memo's table and the
// backtracking stack share one memory limit; both are accounted here.
// Tested by tests/memo_test.cpp and tests/match_test.cpp.
#include <cstdlib>
#include <cstring>

#include "matcher.h"

namespace regexp_internal {

failure_memo::~failure_memo() { std::free(bits); }

bool start_memoizing(matcher& m) {
    failure_memo& memo = m.memo;
    const char* end = m.subject_end != nullptr ? m.subject_end : m.search_start + std::strlen(m.search_start);
    memo.positions = static_cast<std::size_t>(end - m.search_start) + 1;
    std::size_t words = (m.analysis->rows * memo.positions + 63) / 64;
    std::size_t bytes = words * sizeof(std::uint64_t);
    if (bytes + m.stack_allowance * sizeof(backtrack_point) > m.memory_limit) {
        m.gave_up = give_up_reason::over_limit;
        return false;
    }
    if (words > memo.capacity_words) {
        std::free(memo.bits);
        memo.bits = static_cast<std::uint64_t*>(std::malloc(bytes));
        memo.capacity_words = memo.bits == nullptr ? 0 : words;
        if (memo.bits == nullptr) {
            m.gave_up = give_up_reason::out_of_space;
            return false;
        }
    }
    // A program without rows has no bitmap: memset must not get its null.
    if (bytes != 0) std::memset(memo.bits, 0, bytes);
    memo.bytes = bytes;
    m.memoizing = true;
    return true;
}

// The budget is BUDGET_FACTOR steps of work per node and subject byte
// reached, which searches that backtrack little never spend.  Work counts
// the subject bytes that simple repetitions measure and give back as well
// as nodes and points, so a search that rescans long runs starts the memo
// as one that backtracks through many points does.  A search that met a
// fault of its program never memoizes: every branch that meets the fault
// again must report it again.
bool memoize_past_budget(matcher& m, const char* position) {
    m.next_check = m.steps + CHECK_INTERVAL;
    if (m.memoizing || m.reported || m.plain || m.memo_setting == memo_mode::off) return true;
    std::uint64_t reached = static_cast<std::uint64_t>(position - m.search_start) + 1;
    if (m.steps <= BUDGET_FACTOR * m.analysis->node_count * reached) return true;
    return start_memoizing(m);
}

// From any later position inside the same run, the run ends at the same
// place and the counts tried from there are a subset of the ones that just
// failed: they fail too.  The marks stop at the first position already
// known, so each position is marked once.
void remember_failed_run(matcher& m, const unsigned char* node, const char* start) {
    const unsigned char* operand = operand_of(node);
    const bool ranged = m.subject_end != nullptr;
    for (const char* p = start;; ++p) {
        remember_failure(m, node, p);
        bool goes_on = ranged ? run_goes_on<true>(m, operand, p) : run_goes_on<false>(m, operand, p);
        if (!goes_on || known_to_fail(m, node, p + 1)) return;
    }
}

// The allowance grows as a fresh stack would, whatever capacity the
// thread's stack kept from earlier searches, so that no result depends on
// what this thread searched before.
bool grow_stack(matcher& m) {
    std::size_t limit = m.memory_limit;
    std::size_t limit_points = limit > m.memo.bytes ? (limit - m.memo.bytes) / sizeof(backtrack_point) : 0;
    std::size_t& allowance = m.stack_allowance;
    if (allowance >= limit_points) {
        m.gave_up = give_up_reason::over_limit;
        return false;
    }
    std::size_t wanted = allowance * 2 < limit_points ? allowance * 2 : limit_points;
    if (!m.stack.reserve(wanted, allowance)) {
        m.gave_up = give_up_reason::out_of_space;
        return false;
    }
    allowance = wanted;
    return true;
}

void release_large_buffers(matcher& m) {
    m.stack.release_above(RETAINED_BYTES);
    failure_memo& memo = m.memo;
    if (memo.capacity_words * sizeof(std::uint64_t) > RETAINED_BYTES) {
        std::free(memo.bits);
        memo.bits = nullptr;
        memo.capacity_words = 0;
    }
    memo.bytes = 0;
}

}  // namespace regexp_internal
