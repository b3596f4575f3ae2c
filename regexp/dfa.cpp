// SPDX-License-Identifier: MIT
// dfa.cpp: the lazy automaton (dfa.h): the program's graph, its byte
// classes, and the forward and reverse scans over states made while
// searching.
//
// The idea: a backtracker that tries the paths of a program in order of
// preference would follow, at each subject byte, a set of threads, each
// somewhere in the program.  Listed in the order the backtracker would try
// them, and with a thread dropped when an earlier one stands at the same
// vertex (both would do the same from there on), that list depends only on
// the bytes read so far, so it can be a state of a deterministic automaton.
// Once a thread reaches the program's end, every later thread is dropped,
// as the backtracker would never try it; the scan goes on while the earlier
// threads live, since each of them, if it reaches the end, is the match the
// backtracker prefers.  The scan ends when no thread is left, and the last
// end reached is where the backtracker's match ends.  An unanchored search
// adds, after every byte, the threads of a match beginning there, last of
// all, until some match has been found.
//
// The graph is the program's with its choices of single first bytes
// factored (graph.h), so that the threads of many words that share a
// prefix are one thread until the words part.  An unanchored state lists
// its live threads and then the start tail, the threads of a match that
// begins at the next byte, less those already listed; the tail is the
// same at every step, so a state keeps only what comes before it.
//
// Where every match begins with a literal, a forward state also counts
// the threads at the head of its list that began where the scan last left
// its start state, so that a scan skipping to the literal filter's
// candidates tells where its match began when one of those reached it.
//
// A reverse scan then reads the subject backwards from that end over the
// same graph with its edges turned round, as a plain set of vertices (the
// order does not matter there): the furthest point back at which the
// program's start is reached is where the match begins, since no match
// begins before the one found.
//
// States and their transitions are made the first time a scan needs them
// and kept in a cache that is cleared when it outgrows its bound.  The
// bound starts from the program's size (a state may list every vertex) and
// doubles, up to the search's ceiling, whenever the cache fills in fewer
// bytes than it pays to clear it for.  Once it can grow no more, a program
// whose caches keep filling that fast gives up: judged over the bytes its
// scans read since the last clear, whichever searches read them, so that
// thousands of short searches of a find-all count together.  The search
// then goes back to the backtracker, and so do the program's later
// searches under no larger a ceiling.

#include "dfa.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "analysis.h"
#include "graph.h"

namespace regexp_internal {
namespace {

// Flags in the top bits of a table entry; the rest is the row offset.
constexpr std::uint32_t ENTRY_MATCH = 1u << 31;  // a match ends after the byte just read
constexpr std::uint32_t ENTRY_STOP = 1u << 30;   // no state follows: the scan ends
constexpr std::uint32_t ENTRY_START = 1u << 29;  // the unanchored start state, where the scan may skip
constexpr std::uint32_t ENTRY_FLAGS = ENTRY_MATCH | ENTRY_STOP | ENTRY_START;
constexpr std::uint32_t ENTRY_UNKNOWN = 0xFFFFFFFFu;  // all flags: never a real entry
constexpr std::uint32_t ENTRY_DEAD = ENTRY_STOP;
// In an entry with ENTRY_MATCH and ENTRY_STOP, whose row bits no scan
// reads: the match began where the scan last left the unanchored start
// state (program_dfa::tracks_skip_start).
constexpr std::uint32_t ENTRY_BEGAN_AT_SKIP = 1;

// No byte class: for_each_thread then visits every thread.
constexpr unsigned NO_CLASS = 0xFFFFFFFFu;

// Per-state flags.
constexpr std::uint8_t STATE_MATCH = 1;    // a match ends where this state is entered
constexpr std::uint8_t STATE_RESTART = 2;  // forward: a match may still begin at a later byte
constexpr std::uint8_t STATE_TAIL = 4;     // forward: the list goes on with the start tail (see below)
// Forward, where the automaton tracks them: the number of threads at the
// head of the list that began where the scan last left the unanchored
// start state, 1 to FROM_SKIP_MAX, in the flags' top bits; 0 where none
// did or more than that many.  They come first, since every thread alive
// before that start died there.
constexpr unsigned STATE_FROM_SKIP_SHIFT = 3;
constexpr std::uint32_t FROM_SKIP_MAX = 0xFFu >> STATE_FROM_SKIP_SHIFT;


// A cache that fills after fewer than GIVE_UP_BYTES_PER_STATE bytes read
// per state made since its last clear is thrashing: its bound doubles
// while the ceiling allows, and past it the program gives up when the
// cache thrashes MIN_CLEARS times in a row.  A burst of new states (the
// subject changes its kind) fills a cache once or twice and passes; one
// that keeps thrashing builds a state every few bytes for ever.
constexpr std::size_t MIN_CLEARS = 3;
constexpr std::size_t GIVE_UP_BYTES_PER_STATE = 10;

// Each cache of a program of many vertices starts with room for about
// this many bytes per vertex: a few hundred states of the largest size.
constexpr std::size_t BYTES_PER_VERTEX = 1024;

// Row offsets live in the entries' low 29 bits.
constexpr std::size_t MAX_TABLE_ENTRIES = std::size_t{1} << 29;

// The skip from the start state is judged every SKIP_TRIAL skips, and
// retires for the program when they advanced less than SKIP_MIN_ADVANCE
// bytes on average: where a match can begin at most bytes, the table
// alone is faster than stopping to scan.
constexpr std::uint64_t SKIP_TRIAL = 256;
constexpr std::uint64_t SKIP_MIN_ADVANCE = 16;


// What a scan reads and writes of its cache at its start and end: the
// table's rows, the start entries and the bytes read.  Those of the
// forward cache of a NUL-terminated subject and of the reverse cache share
// one line of program_dfa, so that a short search of one of many programs
// reads one line for both; the rest of a cache is read only when a state
// is made.
struct dfa_rows {
    std::uint32_t* table = nullptr;        // dfa_cache::table's entries, kept as it moves; null while empty
    std::uint32_t starts[4] = {};          // initial state entries, 0 until made: forward, unanchored then
                                           // anchored, each not at / at the subject's first byte;
                                           // reverse, not at / at the subject's end
    std::size_t read_since_clear = 0;      // bytes the scans over it read since it was last cleared,
                                           // every search's added up
};

// One cache of states: the forward automaton of a NUL-terminated subject,
// the forward automaton of a range, or the reverse automaton.
//
// A state is a row of `stride` entries in `table`, one per byte class and
// one for the subject's end.  An entry is the next state's row offset with
// flags in its top bits (ENTRY_*), or ENTRY_UNKNOWN while that transition
// has not been worked out.  Row 0 is the dead state: it never leads
// anywhere and is never entered as a row.  `rows` is the cache's share of
// program_dfa's line of rows (dfa_rows), which a scan reads in its place.
struct dfa_cache {
    dfa_rows* rows = nullptr;              // set once, when the automaton is made
    std::vector<std::uint32_t> table;      // states x stride entries
    std::vector<std::uint32_t> lists;      // the vertex lists of all states, end to end
    std::vector<std::uint32_t> list_at;    // per state: where its list begins in `lists`; one more at the end
    std::vector<std::uint8_t> flags;       // per state: STATE_* flags
    std::vector<std::uint32_t> hashes;     // per state: hash of its list and flags
    std::vector<std::uint32_t> slots;      // open addressing: state index + 1, or 0 for an empty slot
    std::size_t thrashing_clears = 0;      // the clears in a row, up to the last, made when the cache thrashed
    std::size_t held = 0;                  // bytes(), as of the last state made or the last reset
                                           // (program_dfa::head.held adds the three up)

    std::size_t bytes() const {
        return (table.capacity() + lists.capacity() + list_at.capacity() + hashes.capacity() + slots.capacity()) *
                   sizeof(std::uint32_t) +
               flags.capacity();
    }
};

}  // namespace

// The automaton of one program: its caches, the shape its skips use, and
// the scratch of the state builder.  Part of the program's analysis.
// What every search reads and writes of it outside the caches comes
// first, in one cache line: `head` (dfa.h), which the planner's per-search
// calls read inline, then the graph and the skip's classes.  A short
// search of one of many programs then reads the automaton in that line
// and the first line of each cache it scans.  Standard-layout, with `head`
// first, so that dfa.h may reach `head` from a program_dfa it sees only
// declared.
struct alignas(64) program_dfa {
    program_dfa(const program_graph& g, std::unique_ptr<program_graph> f)
        : graph(f != nullptr ? f.get() : &g), factored(f.release()) {
        forward_nul.rows = &nul_rows;
        forward_range.rows = &range_rows;
        reverse.rows = &reverse_rows;
    }
    ~program_dfa() { delete factored; }
    program_dfa(const program_dfa&) = delete;
    program_dfa& operator=(const program_dfa&) = delete;

    dfa_head head;
    const program_graph* graph;            // the graph the automaton runs on: `factored`, or the analysis's
    // The byte classes whose bytes all begin a match (the analysis's
    // start_bytes), one bit each, for the skip to the start bytes: it then
    // reads the class map, which the scan reads next, and this line, not
    // the analysis's 256-byte table.  0: the analysis's table is read (more
    // than 32 classes, a class only partly of start bytes, or none).
    std::uint32_t start_classes = 0;
    bool skip_retired = false;             // skip_trial.retired, read here by every scan
    // The caches' rows (dfa_rows), the second line holding those a short
    // search of a NUL-terminated subject reads, forward and reverse.
    alignas(64) dfa_rows nul_rows;
    dfa_rows reverse_rows;
    dfa_rows range_rows;
    // The graph with its choices factored (graph.h), if that changed it;
    // owned.  A plain pointer: std::unique_ptr is not standard-layout under
    // every compiler (clang with libstdc++), and this struct must be.
    program_graph* factored;
    // A program that begins with a simple repetition and then a literal, as
    // "[a-z]+ing" or "[a-z0-9.]+@...": every match is a run of the
    // repetition's bytes that ends where the literal begins.  Or one that
    // begins with a single byte and then a literal, as "[Tt]he ": every
    // match is that byte just before the literal.
    const unsigned char* run_literal = nullptr;  // the literal, in the analysis's copy; null: another shape
    bool run_is_one_byte = false;          // the literal follows a single byte, not a repetition
    std::size_t run_literal_length = 0;
    byte_bits run_bytes;                   // the bytes the repetition takes
    literal_filter run_filter;             // finds the literal's candidates (count 0: a one-byte literal)
    literal_filter first_filter;           // one byte first, of at most MAX_FILTER_LITERALS values: finds
                                           // the candidates of that byte and the literal together (count 0: none)
    payoff_trial skip_trial;               // whether skipping from the start state pays for this program
    dfa_cache forward_nul;                 // forward, in a subject that ends at its NUL
    dfa_cache forward_range;               // forward, in a range
    dfa_cache reverse;                     // backwards from a match's end
    // The threads of a match that begins at a later byte, as a forward step
    // adds them to an unanchored state: last, and only where no thread
    // before them stands.  A state with STATE_TAIL keeps only the threads
    // before them, so that the states of a program that begins with a
    // choice of many words take the room of their live threads alone.
    std::vector<std::uint32_t> start_tail;
    bool tail_usable = false;              // the start tail reaches no match (a match can be empty: no tail)
    // Forward states count the threads that began where the scan last
    // left the start state (STATE_FROM_SKIP_SHIFT), so that a scan that
    // skips to the literal filter's candidates tells where its match
    // begins: for a program that has the filter.
    bool tracks_skip_start = false;
    bool caret_at_start = false;           // the walk that makes the start tail meets a "^"
    std::vector<std::uint8_t> in_start_closure;  // per vertex: 1 when the walk that makes the start tail visits it
    bool touched_start = false;            // the build visited such a vertex
    // The start tail's consuming vertices that take each byte class, in
    // the tail's order: the threads of the tail a step can move.  Empty
    // when they would take too much room (sets of many classes).
    std::vector<std::uint32_t> tail_of_class_at;  // per class: where its vertices begin; one more at the end
    std::vector<std::uint32_t> tail_of_class;
    std::vector<std::uint32_t> in_state;   // per vertex: the step at which it was in the state stepped from
    std::uint32_t state_mark = 0;
    // Scratch of the state builder.
    std::vector<std::uint32_t> work;       // the closure's stack
    std::vector<std::uint32_t> seen;       // per vertex: the build at which it was last added
    std::uint32_t build_mark = 0;
    std::vector<std::uint32_t> list;       // the state being built
    std::vector<std::uint32_t> consumed;   // a reverse step's vertices that take the byte
};

static_assert(std::is_standard_layout_v<program_dfa> && offsetof(program_dfa, head) == 0,
              "dfa.h reaches the head of a program_dfa by its address");
static_assert(offsetof(program_dfa, skip_retired) < 64 && offsetof(program_dfa, nul_rows) == 64 &&
                  offsetof(program_dfa, reverse_rows) + sizeof(dfa_rows) <= 128,
              "what every search reads lies in the first line, the rows of a short search in the second");

namespace {

// ---- The cache ----------------------------------------------------------

std::uint32_t stride_of(const program_dfa& d) { return d.graph->classes + 1; }

std::uint32_t hash_of(const std::uint32_t* list, std::size_t n, std::uint8_t flags) {
    std::uint32_t h = 2166136261u ^ flags;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ list[i]) * 16777619u;
    return h ^ (h >> 15);
}

// Sets the bytes the cache takes, in the cache and in the automaton's sum.
void set_held(program_dfa& d, dfa_cache& c, std::size_t bytes) {
    d.head.held = d.head.held - c.held + bytes;
    c.held = bytes;
}

// Empties the cache and gives its memory back, all but the dead state.
void reset_cache(program_dfa& d, dfa_cache& c) {
    std::uint32_t stride = stride_of(d);
    const std::size_t thrashing_clears = c.thrashing_clears;
    dfa_rows* const rows = c.rows;
    set_held(d, c, 0);
    c = dfa_cache{};
    c.rows = rows;
    c.thrashing_clears = thrashing_clears;
    c.table.assign(stride, ENTRY_DEAD);  // row 0: the dead state
    c.lists.clear();
    c.list_at.assign({0, 0});
    c.flags.assign(1, 0);
    c.hashes.assign(1, 0);
    c.slots.assign(64, 0);
    *rows = dfa_rows{};
    rows->table = c.table.data();
    set_held(d, c, c.bytes());
}

std::size_t states_of(const dfa_cache& c) { return c.flags.size(); }

// The row of the state with the vertex list d.list and `flags`, made when
// it is new; UINT32_MAX when it does not fit within the cache's bound.
std::uint32_t find_or_add_state(program_dfa& d, dfa_cache& c, std::uint8_t flags) {
    const std::uint32_t stride = stride_of(d);
    const std::uint32_t* list = d.list.data();
    const std::size_t n = d.list.size();
    std::uint32_t h = hash_of(list, n, flags);
    std::size_t mask = c.slots.size() - 1;
    std::size_t slot = h & mask;
    for (; c.slots[slot] != 0; slot = (slot + 1) & mask) {
        std::uint32_t state = c.slots[slot] - 1;
        if (c.hashes[state] != h || c.flags[state] != flags) continue;
        std::uint32_t from = c.list_at[state], to = c.list_at[state + 1];
        if (to - from == n && std::equal(list, list + n, c.lists.data() + from)) return state * stride;
    }
    std::size_t growth = (stride + n + 3) * sizeof(std::uint32_t) + 1 +
                         (states_of(c) * 2 + 2 >= c.slots.size() ? c.slots.size() * 2 * sizeof(std::uint32_t) : 0);
    if (c.bytes() + growth > d.head.cache_limit || c.table.size() + stride > MAX_TABLE_ENTRIES) return UINT32_MAX;
    std::uint32_t state = static_cast<std::uint32_t>(states_of(c));
    c.table.resize(c.table.size() + stride, ENTRY_UNKNOWN);
    c.rows->table = c.table.data();
    c.lists.insert(c.lists.end(), list, list + n);
    c.list_at.push_back(static_cast<std::uint32_t>(c.lists.size()));
    c.flags.push_back(flags);
    c.hashes.push_back(h);
    if (states_of(c) * 2 >= c.slots.size()) {
        // Grown to keep the table at most half full.
        c.slots.assign(c.slots.size() * 2, 0);
        mask = c.slots.size() - 1;
        for (std::uint32_t s = 1; s < states_of(c); ++s) {
            std::size_t at = c.hashes[s] & mask;
            while (c.slots[at] != 0) at = (at + 1) & mask;
            c.slots[at] = s + 1;
        }
    } else {
        c.slots[slot] = state + 1;
    }
    set_held(d, c, c.bytes());
    return state * stride;
}

// ---- Forward states ---------------------------------------------------

// Adds to d.list the threads that start at vertex `from`, in the order the
// backtracker would try them, skipping vertices already added in this
// build.  `at_start` and `at_end` say where the threads stand.  At the
// end, consuming vertices are left out: nothing can follow.  True when a
// thread reaches the match: the later ones are never tried.
bool add_threads(program_dfa& d, std::uint32_t from, bool at_start, bool at_end) {
    std::vector<std::uint32_t>& work = d.work;
    work.clear();
    work.push_back(from);
    while (!work.empty()) {
        std::uint32_t v = work.back();
        work.pop_back();
        if (d.seen[v] == d.build_mark) continue;
        d.seen[v] = d.build_mark;
        d.touched_start |= d.in_start_closure[v] != 0;
        const graph_vertex& vertex = d.graph->vertices[v];
        switch (vertex.kind) {
        case vertex_kind::consume:
            if (!at_end) d.list.push_back(v);
            break;
        case vertex_kind::split:
            work.push_back(vertex.out[1]);
            work.push_back(vertex.out[0]);
            break;
        case vertex_kind::pass:
            work.push_back(vertex.out[0]);
            break;
        case vertex_kind::at_start:
            if (at_start) work.push_back(vertex.out[0]);
            break;
        case vertex_kind::at_end:
            if (at_end)
                work.push_back(vertex.out[0]);
            else
                d.list.push_back(v);
            break;
        case vertex_kind::match:
            work.clear();
            return true;
        }
    }
    return false;
}

void begin_build(program_dfa& d) {
    d.list.clear();
    d.touched_start = false;
    if (++d.build_mark == 0) {
        std::fill(d.seen.begin(), d.seen.end(), 0);
        d.build_mark = 1;
    }
}

// The entry of the state d.list with `flags`, or of no state at all (dead,
// or a match that nothing can extend).  UINT32_MAX when the cache is full.
std::uint32_t entry_for_list(program_dfa& d, dfa_cache& c, std::uint8_t flags) {
    bool matched = flags & STATE_MATCH;
    if (d.list.empty() && !(flags & STATE_RESTART)) return matched ? ENTRY_MATCH | ENTRY_STOP : ENTRY_DEAD;
    std::uint32_t row = find_or_add_state(d, c, flags);
    if (row == UINT32_MAX) return row;
    std::uint32_t entry = row | (matched ? ENTRY_MATCH : 0);
    const std::uint32_t start = c.rows->starts[0];
    if (start != 0 && row == (start & ~ENTRY_FLAGS)) entry |= start & ENTRY_START;
    return entry;
}

// The initial forward state's entry, made the first time a cache is asked
// for it (forward_start below).
__attribute__((noinline)) std::uint32_t make_forward_start(program_dfa& d, dfa_cache& c, bool anchored, bool at_start,
                                                           bool may_skip) {
    std::uint32_t& known = c.rows->starts[(anchored ? 2 : 0) + (at_start ? 1 : 0)];
    if (!anchored && at_start && !d.caret_at_start) {
        // No "^" to pass: the threads at the subject's first byte are those
        // at any other, so the scan starts in the start state, skipping
        // from there at once.
        const std::uint32_t unanchored = c.rows->starts[0];
        const std::uint32_t entry = unanchored != 0 ? unanchored : make_forward_start(d, c, false, false, may_skip);
        if (entry != UINT32_MAX) known = entry;
        return entry;
    }
    begin_build(d);
    std::uint8_t flags = add_threads(d, 0, at_start, false) ? STATE_MATCH : (anchored ? 0 : STATE_RESTART);
    if (flags == STATE_RESTART && !at_start && d.tail_usable) {
        d.list.clear();  // all of it the start tail
        flags |= STATE_TAIL;
    }
    std::uint32_t entry = entry_for_list(d, c, flags);
    if (entry == UINT32_MAX) return entry;
    // The start state with nothing alive but the threads still to begin:
    // a scan that comes back to it may skip to where a match can begin.
    if (!anchored && !at_start && !(flags & STATE_MATCH) && may_skip) entry |= ENTRY_START;
    known = entry;
    return entry;
}

// The initial forward state's entry: the threads of a match that begins at
// the scan's first byte, and, unanchored, those of later ones.  Known after
// a cache's first search, so the test stays inline in every scan's start.
inline std::uint32_t forward_start(program_dfa& d, dfa_cache& c, bool anchored, bool at_start, bool may_skip) {
    const std::uint32_t known = c.rows->starts[(anchored ? 2 : 0) + (at_start ? 1 : 0)];
    return known != 0 ? known : make_forward_start(d, c, anchored, at_start, may_skip);
}

// Calls `visit` for each thread of the forward state `state` in order,
// the start tail's included, until it returns true; true if it did.  Of
// the start tail, when `cls` is a byte class and the tail has its lists,
// only the vertices that take that class.
template <class Visit>
bool for_each_thread(program_dfa& d, const dfa_cache& c, std::uint32_t state, unsigned cls, Visit visit) {
    const std::uint32_t from = c.list_at[state], to = c.list_at[state + 1];
    for (std::uint32_t i = from; i < to; ++i)
        if (visit(c.lists[i])) return true;
    if (!(c.flags[state] & STATE_TAIL)) return false;
    if (++d.state_mark == 0) {
        std::fill(d.in_state.begin(), d.in_state.end(), 0);
        d.state_mark = 1;
    }
    for (std::uint32_t i = from; i < to; ++i) d.in_state[c.lists[i]] = d.state_mark;
    const std::uint32_t* tail = d.start_tail.data();
    const std::uint32_t* tail_end = tail + d.start_tail.size();
    if (cls < d.graph->classes && !d.tail_of_class.empty()) {
        tail = d.tail_of_class.data() + d.tail_of_class_at[cls];
        tail_end = d.tail_of_class.data() + d.tail_of_class_at[cls + 1];
    }
    for (; tail != tail_end; ++tail)
        if (d.in_state[*tail] != d.state_mark && visit(*tail)) return true;
    return false;
}

// The entry that follows the forward state at `row` on class `cls`;
// `end_class` is the class that stands for the subject's end.
//
// Where the automaton tracks the threads that began where the scan last
// left the start state (tracks_skip_start), those of the unanchored start
// state are all of its own, and those of another state the first
// (flags >> STATE_FROM_SKIP_SHIFT): the visits of for_each_thread take
// them first, so the threads they add come first in the next list, and a
// match that one of them reaches began there too (ENTRY_BEGAN_AT_SKIP).
std::uint32_t forward_step(program_dfa& d, dfa_cache& c, std::uint32_t row, unsigned cls, unsigned end_class) {
    const std::uint32_t state = row / stride_of(d);
    const std::uint8_t flags = c.flags[state];
    std::uint32_t from_skip = 0;  // the visits of threads that began at the skip
    if (d.tracks_skip_start)
        from_skip = row == (c.rows->starts[0] & ~ENTRY_FLAGS) ? UINT32_MAX : flags >> STATE_FROM_SKIP_SHIFT;
    std::uint32_t visits = 0;
    std::size_t added_from_skip = 0;  // the threads those visits added, once counted
    bool counted = from_skip == 0;
    bool matched_from_skip = false;
    auto count_visit = [&](bool matched) {
        if (++visits == from_skip) {
            added_from_skip = d.list.size();
            counted = true;
        }
        if (matched && visits <= from_skip) matched_from_skip = true;
        return matched;
    };
    auto count_rest = [&] {
        if (!counted) added_from_skip = d.list.size();
    };
    begin_build(d);
    if (cls == end_class) {
        // At the end only "$" lets a thread on; nothing is consumed.
        const bool matched = for_each_thread(d, c, state, NO_CLASS, [&](std::uint32_t v) {
            const graph_vertex& vertex = d.graph->vertices[v];
            return count_visit(vertex.kind == vertex_kind::at_end && add_threads(d, vertex.out[0], false, true));
        });
        return matched ? ENTRY_MATCH | ENTRY_STOP | (matched_from_skip ? ENTRY_BEGAN_AT_SKIP : 0) : ENTRY_DEAD;
    }
    const unsigned byte = d.graph->class_byte[cls];
    bool matched = for_each_thread(d, c, state, cls, [&](std::uint32_t v) {
        const graph_vertex& vertex = d.graph->vertices[v];
        return count_visit(vertex.kind == vertex_kind::consume && d.graph->byte_sets[vertex.accepts].has(byte) &&
                           add_threads(d, vertex.out[0], false, false));
    });
    count_rest();
    const std::uint8_t from_skip_flags =
        added_from_skip <= FROM_SKIP_MAX ? static_cast<std::uint8_t>(added_from_skip << STATE_FROM_SKIP_SHIFT) : 0;
    std::uint8_t next_flags = matched ? STATE_MATCH : 0;
    if (!matched && (flags & STATE_RESTART)) {
        // The threads of a later start, each where no thread before it
        // stands: every closure before them was followed to its end, so
        // what they add is the start tail less the vertices already in
        // the list, in the tail's order, and the state need not keep them.
        // When no closure before them came near the start's, that is all
        // of the tail, and need not be walked.
        next_flags = STATE_RESTART;
        if (d.tail_usable && !d.touched_start) {
            next_flags |= STATE_TAIL;
        } else {
            const std::size_t live = d.list.size();
            matched = add_threads(d, 0, false, false);
            if (matched) next_flags = STATE_MATCH;
            if (!matched && d.tail_usable) {
                d.list.resize(live);
                next_flags |= STATE_TAIL;
            }
        }
    }
    std::uint32_t entry = entry_for_list(d, c, next_flags | from_skip_flags);
    if (matched_from_skip && entry != UINT32_MAX && (entry & (ENTRY_MATCH | ENTRY_STOP)) == (ENTRY_MATCH | ENTRY_STOP))
        entry |= ENTRY_BEGAN_AT_SKIP;
    return entry;
}

// ---- Reverse states ----------------------------------------------------

// Adds `from` to d.list with every vertex that leads to it without
// consuming a byte; "$" is passed only at the subject's end, "^" only at
// its first byte.
void add_reverse_closure(program_dfa& d, std::uint32_t from, bool at_start, bool at_end) {
    std::vector<std::uint32_t>& work = d.work;
    work.clear();
    work.push_back(from);
    while (!work.empty()) {
        std::uint32_t v = work.back();
        work.pop_back();
        if (d.seen[v] == d.build_mark) continue;
        d.seen[v] = d.build_mark;
        d.list.push_back(v);
        for (std::uint32_t p : d.graph->preds[v]) {
            vertex_kind kind = d.graph->vertices[p].kind;
            if (kind == vertex_kind::split || kind == vertex_kind::pass || (kind == vertex_kind::at_start && at_start) ||
                (kind == vertex_kind::at_end && at_end))
                work.push_back(p);
        }
    }
}

std::uint32_t reverse_entry(program_dfa& d, dfa_cache& c) {
    std::sort(d.list.begin(), d.list.end());
    bool matched = d.seen[0] == d.build_mark;  // the program's start leads to the match
    if (d.list.empty()) return ENTRY_DEAD;
    std::uint32_t row = find_or_add_state(d, c, matched ? STATE_MATCH : 0);
    if (row == UINT32_MAX) return row;
    return row | (matched ? ENTRY_MATCH : 0);
}

std::uint32_t reverse_start(program_dfa& d, dfa_cache& c, bool at_end) {
    std::uint32_t& known = c.rows->starts[at_end ? 1 : 0];
    if (known != 0) return known;
    begin_build(d);
    add_reverse_closure(d, d.graph->match_vertex, false, at_end);
    std::uint32_t entry = reverse_entry(d, c);
    if (entry != UINT32_MAX) known = entry;
    return entry;
}

// The reverse state that follows `row` on the byte before it, of class `cls`.
std::uint32_t reverse_step(program_dfa& d, dfa_cache& c, std::uint32_t row, unsigned cls) {
    const std::uint32_t state = row / stride_of(d);
    const std::uint32_t from = c.list_at[state], to = c.list_at[state + 1];
    const unsigned byte = d.graph->class_byte[cls];
    std::vector<std::uint32_t>& consumed = d.consumed;
    consumed.clear();
    for (std::uint32_t i = from; i < to; ++i)
        for (std::uint32_t p : d.graph->preds[c.lists[i]]) {
            const graph_vertex& vertex = d.graph->vertices[p];
            if (vertex.kind == vertex_kind::consume && d.graph->byte_sets[vertex.accepts].has(byte)) consumed.push_back(p);
        }
    begin_build(d);
    for (std::uint32_t v : consumed) add_reverse_closure(d, v, false, false);
    return reverse_entry(d, c);
}

// Whether the program's start leads to the reverse state at `row` through
// a "^": checked once, at the subject's first byte.
bool reaches_start_through_caret(program_dfa& d, const dfa_cache& c, std::uint32_t row) {
    const std::uint32_t state = row / stride_of(d);
    begin_build(d);
    for (std::uint32_t i = c.list_at[state]; i < c.list_at[state + 1]; ++i) add_reverse_closure(d, c.lists[i], true, false);
    return d.seen[0] == d.build_mark;
}

// Counts the bytes a scan read over the cache since it last counted.
void count_read(dfa_rows& r, const char* from, const char* to) {
    r.read_since_clear += static_cast<std::size_t>(to > from ? to - from : from - to);
}

// Makes room in a full cache for a state after the one at `row`: doubles
// the bound when the cache filled too fast for what the scans read and
// the ceiling allows, else clears the cache and makes the state at `row`
// again, the unanchored forward start state first.  False when the
// program gives up: the cache keeps filling too fast at its ceiling, or
// even the state at `row` does not fit.
bool make_room(program_dfa& d, dfa_cache& c, std::uint32_t& row, bool forward, bool anchored, bool may_skip) {
    const bool thrashing = c.rows->read_since_clear < GIVE_UP_BYTES_PER_STATE * states_of(c);
    if (thrashing && d.head.cache_limit < d.head.cache_ceiling) {
        d.head.cache_limit = std::min(d.head.cache_limit * 2, d.head.cache_ceiling);
        d.head.grown_bound = d.head.cache_limit;
        return true;
    }
    ++d.head.clears_in_search;
    c.thrashing_clears = thrashing ? c.thrashing_clears + 1 : 0;
    if (c.thrashing_clears >= MIN_CLEARS) {
        d.head.gave_up_under = d.head.cache_ceiling;
        return false;
    }
    c.rows->read_since_clear = 0;
    const std::uint32_t state = row / stride_of(d);
    std::vector<std::uint32_t> kept(c.lists.begin() + c.list_at[state], c.lists.begin() + c.list_at[state + 1]);
    std::uint8_t flags = c.flags[state];
    // Only the unanchored forward start state is made again at once.
    const std::uint32_t start = c.rows->starts[0];
    bool was_start = forward && !anchored && start != 0 && row == (start & ~ENTRY_FLAGS);
    reset_cache(d, c);
    if (forward && !anchored && forward_start(d, c, false, false, may_skip) == UINT32_MAX) {
        d.head.gave_up_under = d.head.cache_ceiling;
        return false;
    }
    if (was_start) {
        row = c.rows->starts[0] & ~ENTRY_FLAGS;
        return true;
    }
    d.list = kept;
    row = find_or_add_state(d, c, flags);
    if (row == UINT32_MAX) d.head.gave_up_under = d.head.cache_ceiling;
    return row != UINT32_MAX;
}

// The start entry that `make` gives, made again in an emptied cache when
// the cache kept from earlier scans has no room left for it; UINT32_MAX
// when even an empty one has none.
template <class Make>
std::uint32_t start_entry(program_dfa& d, dfa_cache& c, Make make) {
    std::uint32_t entry = make();
    if (entry != UINT32_MAX || states_of(c) <= 1) return entry;
    ++d.head.clears_in_search;
    c.rows->read_since_clear = 0;
    reset_cache(d, c);
    return make();
}

// Fills d.tail_of_class, unless it would hold more than TAIL_INDEX_SHARE
// entries per vertex of the tail.
void index_tail_by_class(program_dfa& d) {
    constexpr std::size_t TAIL_INDEX_SHARE = 8;
    const program_graph& g = *d.graph;
    std::vector<std::uint32_t> count(g.classes + 1, 0);
    std::size_t total = 0;
    for (std::uint32_t v : d.start_tail) {
        if (g.vertices[v].kind != vertex_kind::consume) continue;
        const byte_bits& takes = g.byte_sets[g.vertices[v].accepts];
        for (unsigned cls = 0; cls < g.classes; ++cls)
            if (takes.has(g.class_byte[cls])) ++count[cls], ++total;
    }
    if (total > TAIL_INDEX_SHARE * d.start_tail.size()) return;
    d.tail_of_class_at.assign(g.classes + 1, 0);
    for (unsigned cls = 0; cls < g.classes; ++cls) d.tail_of_class_at[cls + 1] = d.tail_of_class_at[cls] + count[cls];
    d.tail_of_class.assign(total, 0);
    std::vector<std::uint32_t> at(d.tail_of_class_at.begin(), d.tail_of_class_at.end() - 1);
    for (std::uint32_t v : d.start_tail) {
        if (g.vertices[v].kind != vertex_kind::consume) continue;
        const byte_bits& takes = g.byte_sets[g.vertices[v].accepts];
        for (unsigned cls = 0; cls < g.classes; ++cls)
            if (takes.has(g.class_byte[cls])) d.tail_of_class[at[cls]++] = v;
    }
}

// Whether the program is one choice that begins with a simple repetition,
// or a single byte, and then a literal; d.run_literal and d.run_bytes
// describe them if so.
void find_run_then_literal(program_dfa& d, const program_analysis& a) {
    d.run_literal = nullptr;
    const unsigned char* first = a.program.items + 1;
    if (opcode_of(first) != OP_ALT || opcode_of(next_node(first)) != OP_END) return;
    const unsigned char* repeat = operand_of(first);
    const unsigned char op = opcode_of(repeat);
    // A literal first is the literal filter's case.
    const bool one_byte = op == OP_ANY_CHAR || op == OP_IN_SET || op == OP_NOT_IN_SET;
    if (op != OP_SIMPLE_STAR && op != OP_SIMPLE_PLUS && !one_byte) return;
    const unsigned char* literal = next_node(repeat);
    if (literal == nullptr || opcode_of(literal) != OP_LITERAL) return;
    d.run_is_one_byte = one_byte;
    d.run_bytes = bytes_of_node(a, one_byte ? repeat : operand_of(repeat));
    d.run_literal = operand_of(literal);
    d.run_literal_length = std::strlen(reinterpret_cast<const char*>(d.run_literal));
    d.run_filter = filter_for_literals(&d.run_literal, &d.run_literal_length, 1);
    // A first byte of a few values and the literal make a few literals,
    // whose filter stops far less often than the literal's alone.
    d.first_filter = literal_filter{};
    if (!one_byte) return;
    std::vector<std::string> texts;
    for (unsigned b = 1; b < 256 && texts.size() <= MAX_FILTER_LITERALS; ++b)
        if (d.run_bytes.has(b)) texts.push_back(static_cast<char>(b) + std::string(reinterpret_cast<const char*>(d.run_literal)));
    if (texts.size() > MAX_FILTER_LITERALS || d.run_bytes.has(0)) return;
    const unsigned char* pointers[MAX_FILTER_LITERALS];
    std::size_t lengths[MAX_FILTER_LITERALS];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pointers[i] = reinterpret_cast<const unsigned char*>(texts[i].data());
        lengths[i] = texts[i].size();
    }
    d.first_filter = filter_for_literals(pointers, lengths, static_cast<int>(texts.size()));
}

// Whether d.run_literal stands at `p`, which is before the subject's end;
// in a range it must lie wholly before the end.
bool run_literal_at(const program_dfa& d, const dfa_search& s, const char* p) {
    const auto* text = reinterpret_cast<const char*>(d.run_literal);
    const std::size_t length = d.run_literal_length;
    if (s.subject.end != nullptr) return static_cast<std::size_t>(s.subject.end - p) >= length && std::memcmp(p, text, length) == 0;
    return std::strncmp(p, text, length) == 0;  // stops at the NUL
}

// The next occurrence of d.run_literal at or after `p`, or the subject's
// end: by the literal filter's candidates, each confirmed, or for a
// literal of one byte by memchr or strchr.
const char* find_run_literal(const program_dfa& d, const dfa_search& s, const char* p) {
    const auto* text = reinterpret_cast<const char*>(d.run_literal);
    if (d.run_filter.count == 0) {
        if (s.subject.end != nullptr) {
            const void* q = std::memchr(p, *text, static_cast<std::size_t>(s.subject.end - p));
            return q != nullptr ? static_cast<const char*>(q) : s.subject.end;
        }
        const char* q = std::strchr(p, *text);
        return q != nullptr ? q : p + std::strlen(p);
    }
    for (;; ++p) {
        p = scan_to_candidate(d.run_filter, p, s.subject.end, s.subject.begin);
        if (at_subject_end(s.subject, p) || run_literal_at(d, s, p)) return p;
    }
}

// Where a forward scan in its start state may go on: the next byte at
// which a match can begin, or the end.  `literal_seen` is where the
// literal of a run occurs next, as the last skip found it: a scan within
// the run before it (a start state that follows itself, as "[ab]*c" has)
// need not look again.
__attribute__((noinline)) const char* skip_ahead(const program_dfa& d, const dfa_search& s, const char* p,
                                                 const char*& literal_seen) {
    const program_analysis& a = *s.analysis;
    if (s.skip == dfa_skip::candidates) return scan_to_candidate(a.candidates, p, s.subject.end, s.subject.begin);
    if (s.skip == dfa_skip::run_then_literal) {
        // A match that begins at or after p is a run that ends where the
        // literal next occurs at or after its start.  Any run that reaches
        // the next occurrence q holds every byte before q back to its
        // start, so none begins before the run that ends at q.
        if (d.run_is_one_byte && d.first_filter.count != 0) {
            for (;; ++p) {
                p = scan_to_candidate(d.first_filter, p, s.subject.end, s.subject.begin);
                if (at_subject_end(s.subject, p)) return p;
                if (d.run_bytes.has(static_cast<unsigned char>(*p)) && run_literal_at(d, s, p + 1)) return p;
            }
        }
        if (d.run_is_one_byte) {
            // The literal's next occurrence after p whose byte before it
            // is one the program begins with.
            for (;;) {
                if (at_subject_end(s.subject, p)) return p;
                const char* q = find_run_literal(d, s, p + 1);
                if (at_subject_end(s.subject, q)) return q;
                if (d.run_bytes.has(static_cast<unsigned char>(q[-1]))) return q - 1;
                p = q;
            }
        }
        const char* q = find_run_literal(d, s, p);
        if (at_subject_end(s.subject, q)) return q;  // no occurrence: no match
        literal_seen = q;
        while (q != p && d.run_bytes.has(static_cast<unsigned char>(q[-1]))) --q;
        return q;
    }
    // Where start bytes are dense, one is usually among the next few.
    if (const std::uint32_t classes = d.start_classes; classes != 0) {
        const std::uint8_t* const class_of = d.graph->class_of;
        for (int i = 0; i < 8; ++i, ++p) {
            if (at_subject_end(s.subject, p) || (classes >> class_of[static_cast<unsigned char>(*p)] & 1) != 0)
                return p;
        }
    } else {
        for (int i = 0; i < 8; ++i, ++p) {
            if (at_subject_end(s.subject, p) || a.start_bytes.has(*p)) return p;
        }
    }
    return scan_to_start_byte(a.start_ranges, p, s.subject.end, s.subject.begin);
}

// skip_ahead, with the literal filter's case, the most common, made in
// the scan itself: it is a call of the filter alone.
inline const char* skip_to(const program_dfa& d, const dfa_search& s, const char* p, const char*& literal_seen) {
    if (s.skip == dfa_skip::candidates)
        return scan_to_candidate(s.analysis->candidates, p, s.subject.end, s.subject.begin);
    return skip_ahead(d, s, p, literal_seen);
}

// Retires the skip for the program: its entries lose their ENTRY_START
// flag, so the scans stay in the table at the start state too.  Apart
// from skip_stops_paying, which the scans make inline.
__attribute__((noinline)) void retire_skip(program_dfa& d) {
    d.skip_retired = true;
    for (dfa_cache* c : {&d.forward_nul, &d.forward_range}) {
        for (std::uint32_t& entry : c->table)
            if (entry != ENTRY_UNKNOWN) entry &= ~ENTRY_START;
        for (std::uint32_t& entry : c->rows->starts) entry &= ~ENTRY_START;
    }
}

// Counts one skip from `from` to `to`; true when skipping has stopped
// paying for this program, which then retires it (retire_skip).
inline bool skip_stops_paying(program_dfa& d, const char* from, const char* to) {
    if (!d.skip_trial.stops_paying(from, to, SKIP_TRIAL, SKIP_MIN_ADVANCE)) return false;
    retire_skip(d);
    return true;
}

}  // namespace

void dfa_deleter::operator()(program_dfa* dfa) const { delete dfa; }

namespace {

// program_dfa::start_classes of a graph and the analysis's start bytes.
std::uint32_t start_classes_of(const program_graph& g, const byte_set& start_bytes) {
    if (g.classes > 32) return 0;
    std::uint32_t in = 0, out = 0;
    for (unsigned b = 0; b < 256; ++b)
        (start_bytes.flags[b] ? in : out) |= std::uint32_t{1} << g.class_of[b];
    return (in & out) != 0 ? 0 : in;
}

// The automaton of prepare_dfa, made: apart, so that the call of every
// search after the first pays for no set-up of this one's.
__attribute__((noinline)) program_dfa* make_dfa(program_analysis& a, std::unique_ptr<program_dfa, dfa_deleter>& kept) {
    const program_graph* graph = prepare_graph(a);
    if (graph == nullptr) return nullptr;
    try {
        auto d = std::unique_ptr<program_dfa, dfa_deleter>(new program_dfa(*graph, factored_graph(*graph)));
        const std::size_t vertices = d->graph->vertices.size();
        d->head.size_bound = static_cast<std::uint32_t>(std::clamp(vertices * BYTES_PER_VERTEX, DFA_CACHE_LIMIT, DFA_CACHE_CEILING));
        d->start_classes = start_classes_of(*d->graph, a.start_bytes);
        d->seen.assign(vertices, 0);
        d->in_state.assign(vertices, 0);
        d->in_start_closure.assign(vertices, 0);
        begin_build(*d);
        d->tail_usable = !add_threads(*d, 0, false, false);
        d->tracks_skip_start = a.candidates.count != 0;
        d->start_tail = d->list;
        for (std::uint32_t v = 0; v < vertices; ++v) {
            d->in_start_closure[v] = d->seen[v] == d->build_mark;
            if (d->in_start_closure[v] && d->graph->vertices[v].kind == vertex_kind::at_start) d->caret_at_start = true;
        }
        index_tail_by_class(*d);
        find_run_then_literal(*d, a);
        kept = std::move(d);
    } catch (const std::bad_alloc&) {
        return nullptr;  // a later search may find the room
    }
    return kept.get();
}

// Empties a cache and frees its memory.
void empty_cache(program_dfa& d, dfa_cache& c) {
    dfa_rows* const rows = c.rows;
    set_held(d, c, 0);
    c = dfa_cache{};
    c.rows = rows;
    *rows = dfa_rows{};
}

// Empties the three caches: for clear_dfa_caches, which dfa_begin_search
// seldom calls.
__attribute__((noinline)) void empty_caches(program_dfa& d) {
    empty_cache(d, d.forward_nul);
    empty_cache(d, d.forward_range);
    empty_cache(d, d.reverse);
}

}  // namespace

program_dfa* prepare_dfa(program_analysis& a, std::unique_ptr<program_dfa, dfa_deleter>& kept) {
    return kept != nullptr ? kept.get() : make_dfa(a, kept);
}

void clear_dfa_caches(program_dfa& d) { empty_caches(d); }

bool dfa_skips_to_run_then_literal(const program_dfa& d) { return d.run_literal != nullptr; }

namespace {

// The scan's run over the bytes from `p` whose entries carry no flag, one
// table load per byte, to the first whose entry has one or to `end` (null
// in a NUL-terminated subject, whose NUL's entries all carry one); `row`
// is the state there, both returned in registers.  A function of its own,
// so that its few values stay in registers, which the slow path's many
// would take.  Four bytes a turn, each entry tested before the next byte
// is read: in a NUL-terminated subject no byte past the NUL is read, since
// the NUL's entry stops the run, and that test is all the run needs there;
// a range's loop also stops three bytes before its end, and the last three
// or fewer go one at a time.  One loop, compiled for each kind of subject.
struct run_stop {
    const char* p;       // the byte whose entry carries a flag, or the end
    std::uint32_t row;   // the state there
};

template <bool ranged>
inline run_stop run_unflagged_by_four(const std::uint32_t* table, const std::uint8_t* class_of, const char* p,
                                      const char* end, std::uint32_t row) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* const stop = reinterpret_cast<const unsigned char*>(end);
    std::size_t state = row;
    auto step = [&](std::size_t from, std::size_t at) -> std::size_t { return table[from + class_of[u[at]]]; };
    for (; !ranged || stop - u >= 4; u += 4) {
        const std::size_t n0 = step(state, 0);
        if ((n0 & ENTRY_FLAGS) != 0) goto done;
        const std::size_t n1 = step(n0, 1);
        if ((n1 & ENTRY_FLAGS) != 0) {
            state = n0, u += 1;
            goto done;
        }
        const std::size_t n2 = step(n1, 2);
        if ((n2 & ENTRY_FLAGS) != 0) {
            state = n1, u += 2;
            goto done;
        }
        const std::size_t n3 = step(n2, 3);
        if ((n3 & ENTRY_FLAGS) != 0) {
            state = n2, u += 3;
            goto done;
        }
        state = n3;
    }
    for (; u != stop; ++u) {
        const std::size_t next = step(state, 0);
        if ((next & ENTRY_FLAGS) != 0) break;
        state = next;
    }
done:
    return {reinterpret_cast<const char*>(u), static_cast<std::uint32_t>(state)};
}

__attribute__((noinline)) run_stop run_unflagged(const std::uint32_t* table, const std::uint8_t* class_of,
                                                 const char* p, const char* end, std::uint32_t row) {
    if (end == nullptr) return run_unflagged_by_four<false>(table, class_of, p, end, row);
    return run_unflagged_by_four<true>(table, class_of, p, end, row);
}

// Where a scan that find_end_short began goes on in find_end: at `p`, in
// the state at `row`, having last stood in its start state at
// `in_start_state`, no match passed, no byte counted.
struct scan_resume {
    const char* p;
    const char* in_start_state;
    std::uint32_t row;
};

// The scan loop: one table load per byte while the entries carry no flag
// (run_unflagged); the flags send it to the slow path below.  Made for a
// range and for a NUL-terminated subject apart, so that neither tests
// which it is at each stop.  From subject.start, or, `resumed`, where
// find_end_short left off (`resume`), made apart so that a scan from the
// start tests for neither.
template <bool ranged, bool resumed>
__attribute__((noinline)) dfa_outcome find_end(program_dfa& d, const dfa_search& s, const char*& match_end,
                                               const char** restarted, const scan_resume* resume) {
    const char* const start = s.subject.start;
    dfa_cache& c = ranged ? d.forward_range : d.forward_nul;
    dfa_rows& r = ranged ? d.range_rows : d.nul_rows;
    bool may_skip = s.skip != dfa_skip::none && !d.skip_retired;
    const unsigned end_class = ranged ? d.graph->classes : 0;
    const std::uint8_t* class_of = d.graph->class_of;
    const char* last = nullptr;
    const char* p = start;
    const char* counted = start;  // the bytes before it are counted in r.read_since_clear
    // Where the scan ended, `at`, by value: a scan position the lambda held
    // by reference would be kept in memory through the loop.
    auto finish = [&r, &match_end](const char* end, const char* from, const char* at) {
        count_read(r, from, at);
        match_end = end;
        return end != nullptr ? dfa_outcome::matched : dfa_outcome::no_match;
    };
    const char* literal_seen = nullptr;  // see skip_ahead
    const char* in_start_state;          // see `restarted`
    const std::uint32_t* table;
    const char* const run_end = ranged ? s.subject.end : nullptr;
    std::uint32_t row;
    if constexpr (resumed) {
        p = resume->p;
        row = resume->row;
        in_start_state = resume->in_start_state;
        table = r.table;
        goto stopped;
    } else {
        // Known after the cache's first scan, so read here first: a cache
        // that knows it knows the unanchored start state too, which the
        // scan needs in order to flag its entries, since the two are made
        // in that order and dropped together.  An empty cache knows neither.
        std::uint32_t entry = r.starts[(s.anchored ? 2 : 0) + (start == s.subject.begin ? 1 : 0)];
        if (entry == 0) {
            if (r.table == nullptr) reset_cache(d, c);
            entry = start_entry(d, c, [&] {
                if (forward_start(d, c, false, false, may_skip) == UINT32_MAX) return UINT32_MAX;
                return forward_start(d, c, s.anchored, start == s.subject.begin, may_skip);
            });
        }
        if (entry == UINT32_MAX) {
            d.head.gave_up_under = d.head.cache_ceiling;
            return dfa_outcome::gave_up;
        }
        if (entry & ENTRY_MATCH) last = p;
        row = entry & ~ENTRY_FLAGS;
        if ((entry & ENTRY_START) && may_skip) p = skip_to(d, s, p, literal_seen);
        in_start_state = p;
        table = r.table;
        // A first skip that found no candidate stands at the end, where the
        // run would stop at once: the call is left out.
        if (ranged ? p == run_end : *p == '\0') goto stopped;
    }
    for (;;) {
        {
            const run_stop stop = run_unflagged(table, class_of, p, run_end, row);
            p = stop.p;
            row = stop.row;
        }
    stopped:
        if (ranged && p == s.subject.end) break;
        const unsigned cls = class_of[static_cast<unsigned char>(*p)];
        std::uint32_t next = table[row + cls];
        if (next == ENTRY_UNKNOWN) {
            next = forward_step(d, c, row, cls, end_class);
            while (next == UINT32_MAX) {
                count_read(r, counted, p);
                counted = p;
                if (!make_room(d, c, row, true, s.anchored, may_skip)) return dfa_outcome::gave_up;
                next = forward_step(d, c, row, cls, end_class);
            }
            r.table[row + cls] = next;
            table = r.table;
        }
        if constexpr (!ranged) if (cls == 0) {
            // The NUL: the subject's end.
            if (next & ENTRY_MATCH) last = p;
            if (restarted != nullptr) *restarted = in_start_state;
            return finish(last, counted, p);
        }
        ++p;
        if (next & ENTRY_MATCH) last = p;
        if (next & ENTRY_STOP) {
            if (restarted != nullptr) *restarted = in_start_state;
            return finish(last, counted, p);
        }
        row = next & ~ENTRY_FLAGS;
        // Within the run before the literal that the last skip found, a
        // match may begin at every byte.
        if ((next & ENTRY_START) && may_skip && (literal_seen == nullptr || p > literal_seen)) {
            const char* from = p;
            p = skip_to(d, s, p, literal_seen);
            if (skip_stops_paying(d, from, p)) may_skip = false;
        }
        if ((next & ENTRY_START) && last == nullptr) in_start_state = p;
    }
    // A range's end.
    std::uint32_t next = table[row + end_class];
    if (next == ENTRY_UNKNOWN) next = r.table[row + end_class] = forward_step(d, c, row, end_class, end_class);
    if (next & ENTRY_MATCH) last = p;
    if (restarted != nullptr) *restarted = in_start_state;
    return finish(last, counted, p);
}

// The most common scans of a short subject, with few values to keep: from
// the start state, which the cache knows (`entry`), by the literal
// filter's skip to a candidate, one run from there, and back to the start
// state to skip again, up to the subject's end or an entry that ends the
// scan, all of them known.  Any other turn goes on in find_end where the
// run left off.
template <bool ranged>
__attribute__((noinline)) dfa_outcome find_end_short(program_dfa& d, const dfa_search& s, const char*& match_end,
                                                     const char** restarted, std::uint32_t entry) {
    dfa_rows& r = ranged ? d.range_rows : d.nul_rows;
    const char* const start = s.subject.start;
    // No state is made here, so the table stays where it is.
    const std::uint32_t* const table = r.table;
    const std::uint8_t* const class_of = d.graph->class_of;
    std::uint32_t row = entry & ~ENTRY_FLAGS;
    std::uint32_t next = ENTRY_UNKNOWN;
    const char* skipped = nullptr;  // where the scan last stood in the start state
    const char* p = start;
    const char* end = p;  // past the byte whose entry ends the scan
    for (const char* from = nullptr;; from = p) {
        skipped = p = scan_to_candidate(s.analysis->candidates, p, s.subject.end, s.subject.begin);
        if (from != nullptr && skip_stops_paying(d, from, p)) {
            next = ENTRY_UNKNOWN;
            break;
        }
        if (!at_subject_end<ranged>(s.subject, p)) {
            const run_stop stop = run_unflagged(table, class_of, p, ranged ? s.subject.end : nullptr, row);
            p = stop.p;
            row = stop.row;
        }
        end = p;
        if (ranged && p == s.subject.end) {
            next = table[row + d.graph->classes];
            break;
        }
        const unsigned cls = class_of[static_cast<unsigned char>(*p)];
        next = table[row + cls];
        if (!ranged && cls == 0) break;  // the NUL
        ++end;
        if (next & ENTRY_STOP) break;    // ENTRY_UNKNOWN among them
        if (!(next & ENTRY_START) || (next & ENTRY_MATCH)) {
            next = ENTRY_UNKNOWN;
            break;
        }
        // Back in the start state.
        p = end;
        row = next & ~ENTRY_FLAGS;
    }
    if (next == ENTRY_UNKNOWN) {
        // find_end makes the step from p, or from the skip's end.
        const scan_resume resume{p, skipped, row};
        return find_end<ranged, true>(d, s, match_end, restarted, &resume);
    }
    if (restarted != nullptr) *restarted = skipped;
    r.read_since_clear += static_cast<std::size_t>(end - start);  // count_read, forward
    match_end = (next & ENTRY_MATCH) ? end : nullptr;
    if (!(next & ENTRY_MATCH)) return dfa_outcome::no_match;
    return (next & ENTRY_BEGAN_AT_SKIP) && restarted != nullptr ? dfa_outcome::matched_at_restart : dfa_outcome::matched;
}

// find_end_short where it applies, else find_end: the skip is tested
// first, so that a scan of another kind passes on at once, and no call
// here needs a register saved.  A state with ENTRY_START is never one
// where a match ends.
template <bool ranged>
inline dfa_outcome find_end_by_kind(program_dfa& d, const dfa_search& s, const char*& match_end,
                                    const char** restarted) {
    if (s.skip != dfa_skip::candidates || d.skip_retired)
        return find_end<ranged, false>(d, s, match_end, restarted, nullptr);
    const dfa_rows& r = ranged ? d.range_rows : d.nul_rows;
    const std::uint32_t entry = r.starts[(s.anchored ? 2 : 0) + (s.subject.start == s.subject.begin ? 1 : 0)];
    if (!(entry & ENTRY_START)) return find_end<ranged, false>(d, s, match_end, restarted, nullptr);
    return find_end_short<ranged>(d, s, match_end, restarted, entry);
}

// Makes the reverse cache's entry for the state at `row` and class `cls`,
// clearing the cache first when it is full (make_room, which may move
// `row`); `counted` and `p` as in dfa_find_start.  False when the program
// gives up.  Apart from the scan, whose registers it would take.
__attribute__((noinline)) bool add_reverse_entry(program_dfa& d, dfa_cache& c, std::uint32_t& row, unsigned cls,
                                                 const char*& counted, const char* p) {
    std::uint32_t next = reverse_step(d, c, row, cls);
    while (next == UINT32_MAX) {
        count_read(*c.rows, counted, p);
        counted = p;
        if (!make_room(d, c, row, false, false, false)) return false;
        next = reverse_step(d, c, row, cls);
    }
    c.rows->table[row + cls] = next;
    return true;
}

// Where a reverse scan that dfa_find_start's short run began goes on in
// find_start: at `p`, in the state at `row`, the match's furthest start
// found so far `first`, no byte counted.
struct reverse_resume {
    const char* p;
    const char* first;
    std::uint32_t row;
};

// The reverse scan, from the start entry or, `resume` given, where the
// short run in dfa_find_start stopped.  Apart from that run, so that the
// run needs no register saved.
__attribute__((noinline)) dfa_outcome find_start(program_dfa& d, const dfa_search& s, const char* match_end,
                                                 const char*& match_start, bool* ran_to_start,
                                                 const reverse_resume* resume) {
    const char* const start = s.subject.start;
    dfa_cache& c = d.reverse;
    dfa_rows& r = d.reverse_rows;
    const char* first;
    std::uint32_t row;
    const char* p;
    if (resume != nullptr) {
        first = resume->first;
        row = resume->row;
        p = resume->p;
    } else {
        const bool at_end = at_subject_end(s.subject, match_end);
        std::uint32_t entry = r.starts[at_end ? 1 : 0];
        if (entry == 0) {
            if (r.table == nullptr) reset_cache(d, c);
            entry = start_entry(d, c, [&] { return reverse_start(d, c, at_end); });
        }
        if (entry == UINT32_MAX) {
            d.head.gave_up_under = d.head.cache_ceiling;
            return dfa_outcome::gave_up;
        }
        if (entry == ENTRY_DEAD) return dfa_outcome::no_match;
        first = (entry & ENTRY_MATCH) ? match_end : nullptr;
        row = entry & ~ENTRY_FLAGS;
        p = match_end;
    }
    const char* counted = match_end;
    bool alive = true;
    const std::uint8_t* const class_of = d.graph->class_of;
    for (;;) {
        // The run over known entries: ENTRY_UNKNOWN carries ENTRY_STOP, so
        // one test stops the run at either.
        const std::uint32_t* const table = r.table;
        while (p != start) {
            const std::uint32_t next = table[row + class_of[static_cast<unsigned char>(p[-1])]];
            if (next & ENTRY_STOP) break;
            --p;
            row = next & ~ENTRY_FLAGS;
            if (next & ENTRY_MATCH) first = p;
        }
        if (p == start) break;
        const unsigned cls = class_of[static_cast<unsigned char>(p[-1])];
        if (table[row + cls] != ENTRY_UNKNOWN) {
            alive = false;
            break;
        }
        // Made, the entry is read again by the run.
        if (!add_reverse_entry(d, c, row, cls, counted, p)) return dfa_outcome::gave_up;
    }
    count_read(r, counted, p);
    if (alive && p == s.subject.begin && reaches_start_through_caret(d, c, row)) first = p;
    if (ran_to_start != nullptr) *ran_to_start = alive;
    if (first == nullptr) return dfa_outcome::no_match;
    match_start = first;
    return dfa_outcome::matched;
}

}  // namespace

dfa_outcome dfa_find_end(program_dfa& d, const dfa_search& s, const char*& match_end, const char** restarted) {
    return s.subject.ranged() ? find_end_by_kind<true>(d, s, match_end, restarted)
                              : find_end_by_kind<false>(d, s, match_end, restarted);
}

// The common reverse scan of a short match: its start entry known (not
// at the subject's end, where a NUL-terminated subject's test would read
// the NUL), every entry over the match known, and a dead entry before
// subject.start.  Any other turn, an unknown entry or the run reaching
// subject.start, goes on in find_start where the run stopped; the start
// entry unknown or dead, find_start begins the scan.
dfa_outcome dfa_find_start(program_dfa& d, const dfa_search& s, const char* match_end, const char*& match_start,
                           bool* ran_to_start) {
    dfa_rows& r = d.reverse_rows;
    const std::uint32_t entry = r.starts[0];
    if (entry == 0 || entry == ENTRY_DEAD || at_subject_end(s.subject, match_end))
        return find_start(d, s, match_end, match_start, ran_to_start, nullptr);
    const char* const start = s.subject.start;
    const std::uint32_t* const table = r.table;
    const std::uint8_t* const class_of = d.graph->class_of;
    const char* first = (entry & ENTRY_MATCH) ? match_end : nullptr;
    std::uint32_t row = entry & ~ENTRY_FLAGS;
    const char* p = match_end;
    std::uint32_t next = ENTRY_UNKNOWN;
    while (p != start) {
        next = table[row + class_of[static_cast<unsigned char>(p[-1])]];
        if (next & ENTRY_STOP) break;
        --p;
        row = next & ~ENTRY_FLAGS;
        if (next & ENTRY_MATCH) first = p;
    }
    if (p == start || next == ENTRY_UNKNOWN) {
        const reverse_resume resume{p, first, row};
        return find_start(d, s, match_end, match_start, ran_to_start, &resume);
    }
    // A dead entry: no thread is left, and none reached subject.start.
    r.read_since_clear += static_cast<std::size_t>(match_end - p);  // count_read, backwards
    if (ran_to_start != nullptr) *ran_to_start = false;
    if (first == nullptr) return dfa_outcome::no_match;
    match_start = first;
    return dfa_outcome::matched;
}

}  // namespace regexp_internal
