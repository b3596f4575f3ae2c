// SPDX-License-Identifier: MIT
// onepass.cpp: the one-pass engine.  It decides once per program whether
// at each byte at most one thread can go on, and runs such a program from
// a known start in one forward pass over a table, no thread list, no
// backtracking.
//
// A state is the position right after a consuming vertex took its byte
// (or a start).  From there the backtracker tries, in order, the paths
// through split, pass, "^" and "$" vertices to the consuming vertices and
// to the program's end.  Whatever comes after the first path that reaches
// the end is never taken: the match there wins.  Paths before it are
// preferred to that match, which is only the answer when they fail later.
// So a program is one-pass when, in every state, the consuming vertices up
// to that first match take no byte in common: the next byte then chooses
// the only thread that can go on, and the match of the state, if any, is
// kept as the answer should that thread die (a newer one replaces it, as
// the backtracker tries it first).  The slots a path sets on the way are
// in the table with its step.  "^" holds only at the subject's first byte,
// hence two starts; "$" only at the subject's end, where no byte is taken,
// hence a match of each state for the end apart.  A state that loops on
// most bytes setting no slot (the "[^ ]+" of a log line's field) has the
// bytes that leave it as ranges, and the run skips over its loop, from
// the byte after the step that entered the state, without a table step
// per byte: its first 32 bytes by a table of the bytes that stay, one test
// a byte, then up to a NUL by a vector test of its own of 16 bytes at
// once, else by the vector scan of scan.h.  Up to a NUL, the table has a
// cell for the subject's end, which the NUL's byte class leads to: the
// run tests the end only where a step leaves the common path.
//
// Unanchored, a trial at each position where a match can begin, in turn,
// finds the leftmost match in one pass where the first trials match: the
// trials that fail may read a budget that grows with the bytes passed, so
// that no subject makes them read it over and over; past it the automaton
// searches the rest.  A trial first runs with no slot, for its first bytes
// (all of them when only slot 0 is wanted), past the first few two bytes a
// step over a table of pairs of byte classes where that table is small
// (a state's run, where slot 0 alone is wanted, by its scan); a match
// found so gets its slots by a run to its end.  Up to a NUL, the start
// bytes are found an aligned block at a time (of 32 with AVX2, of 16 with
// SSE2), one test serving every trial in the block; in a range, for more
// than four ranges of start bytes, and where a match may begin at the
// NUL, by the scan of scan.h.  Where no state takes the NUL, a trial looks
// for a NUL-terminated subject's end only at the step that dies.
//
// Reads the graph (graph.h) and the subject; writes its table into the
// analysis and the match into the caller's slots.  The planner
// (search.cpp) reaches it for anchored records, for the trials, and to
// fill the groups of a match the automaton found.  Tested by
// tests/onepass_test.cpp, the unit tables and the differential test on
// the "one-pass", "one-pass trials, one failure" and default paths.
#include "onepass.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis.h"
#include "graph.h"

namespace regexp_internal {
namespace {

// A table of more cells (states times byte classes) than this is not made:
// the program is treated as not one-pass.
constexpr std::size_t MAX_CELLS = std::size_t{1} << 20;

constexpr std::uint32_t NO_STATE = NO_VERTEX;

// The vector test of a run in a NUL-terminated subject (onepass_run's
// `tests`), by the fewer ranges: of the bytes that end it, with the NUL,
// or of those that stay, without it.
void make_run_tests(const bool leaving[256], onepass_run& run) {
    constexpr int most = 4;
    static_assert(most < MAX_BYTE_RANGES);
    byte_ranges ranges[2];
    bool ends[256], stays[256];
    for (int b = 0; b < 256; ++b) {
        ends[b] = leaving[b] || b == 0;
        stays[b] = !ends[b];
    }
    // The number of ranges, or `most` + 1 where they are more.
    auto count_of = [&](const bool members[256], byte_ranges& r) {
        return ranges_of(members, r, true) || r.count == 0 ? r.count : most + 1;
    };
    const int by_ends = count_of(ends, ranges[0]);
    const int by_stays = count_of(stays, ranges[1]);
    const int form = by_stays < by_ends ? 1 : 0;
    const int count = form == 1 ? by_stays : by_ends;
    if (count > most || count == 0) return;
    const byte_ranges& chosen = ranges[form];
    run.tests = count;
    run.flip = form == 1 ? 0 : 0xFFFF;
    set_range_tests(chosen, count, run.bias, run.limit);
}

// Gives each state whose own loop takes all but a few ranges of bytes its
// run, and flags its loop steps ONEPASS_RUN with the run's index.  A loop
// step sets no slot (nor does it matter where in the run a match is kept,
// the slots being the same all along it).
void mark_runs(const program_graph& g, onepass_table& t) {
    const std::size_t states = t.cells.size() / t.width;
    t.runs.clear();
    constexpr std::uint64_t flags = std::uint64_t{ONEPASS_MATCHES} << 32;
    for (std::size_t state = 0; state < states && t.runs.size() < ONEPASS_MAX_RUNS; ++state) {
        std::uint64_t* row = t.cells.data() + state * t.width;
        const std::uint64_t own = state * t.width;
        auto loops = [&](unsigned c) { return (row[c] & ~flags) == own; };
        bool leaving[256] = {};
        bool any_loop = false;
        for (int b = 0; b < 256; ++b) {
            const bool stays = loops(g.class_of[b]);
            leaving[b] = !stays;
            any_loop = any_loop || (stays && b != 0);
        }
        onepass_run run;
        if (!any_loop || !ranges_of(leaving, run.leaving)) continue;
        run.nul_stays = !leaving[0];
        for (int b = 1; b < 256; ++b)
            run.stays[b] = !leaving[b];
        make_run_tests(leaving, run);
        const auto index = static_cast<std::uint64_t>(t.runs.size());
        t.runs.push_back(run);
        for (unsigned c = 0; c < g.classes; ++c)
            if (loops(c)) row[c] |= (std::uint64_t{ONEPASS_RUN} | index << ONEPASS_RUN_SHIFT) << 32;
    }
    t.has_runs = !t.runs.empty();
}

// Flags every step into a state that has a run (besides its own loop)
// ONEPASS_RUN with the run's index, so that the run skips the state's loop
// from the byte after the step that entered it, with no step of its own
// for the run's first byte.  Made after the pairs, which pass such steps.
void mark_run_entries(onepass_table& t) {
    if (!t.has_runs) return;
    constexpr std::uint64_t run_bits = (std::uint64_t{ONEPASS_RUN} | (ONEPASS_MAX_RUNS - 1) << ONEPASS_RUN_SHIFT) << 32;
    const std::size_t states = t.cells.size() / t.width;
    // Per state, its loop's flags, or none.
    std::vector<std::uint64_t> run_of(states, 0);
    for (std::size_t state = 0; state < states; ++state)
        for (unsigned c = 0; c + 2 < t.width; ++c)
            if (const std::uint64_t step = t.cells[state * t.width + c];
                step != ONEPASS_DIES && static_cast<std::uint32_t>(step) == state * t.width && (step & run_bits) != 0)
                run_of[state] = step & run_bits;
    for (std::size_t row = 0; row < t.cells.size(); row += t.width)
        for (unsigned c = 0; c + 2 < t.width; ++c)
            if (std::uint64_t& step = t.cells[row + c]; step != ONEPASS_DIES)
                step |= run_of[static_cast<std::uint32_t>(step) / t.width];
}

// A table of two steps at once of more cells than this is not made.
constexpr std::size_t MAX_PAIR_CELLS = std::size_t{1} << 13;

// Fills t.pairs from the table's steps, where it stays small.  A pair
// passes no match, so that the run that takes it keeps what it kept, and
// no step of a state's run, which the run's scan passes faster.
void make_pairs(onepass_table& t, unsigned classes) {
    unsigned bits = 0;
    while ((1u << bits) < classes) ++bits;
    const std::size_t states = t.cells.size() / t.width;
    if ((states << 2 * bits) > MAX_PAIR_CELLS) return;
    t.pair_bits = bits;
    t.pairs.assign(states << 2 * bits, ONEPASS_PAIR_STOPS);
    // ONEPASS_DIES has the flags too.  A state's run is left to its scan.
    auto stops = [](std::uint64_t step) { return (step >> 32 & (ONEPASS_MATCHES | ONEPASS_RUN)) != 0; };
    for (std::size_t state = 0; state < states; ++state) {
        for (unsigned first = 0; first < classes; ++first) {
            const std::uint64_t one = t.cells[state * t.width + first];
            if (stops(one)) continue;
            for (unsigned second = 0; second < classes; ++second) {
                const std::uint64_t two = t.cells[static_cast<std::uint32_t>(one) + second];
                if (stops(two)) continue;
                const std::size_t next = static_cast<std::uint32_t>(two) / t.width;
                t.pairs[state << 2 * bits | first << bits | second] = static_cast<std::uint32_t>(next << 2 * bits);
            }
        }
    }
}

// Fills the table; false when the program is not one-pass or the table
// would be too large.
bool build_table(const program_graph& g, onepass_table& t) {
    std::vector<std::uint32_t> state_of(g.vertices.size(), NO_STATE);
    std::vector<std::uint32_t> vertex_of{0, 0};  // per state: the consuming vertex; the starts have none
    for (std::uint32_t v = 0; v < g.vertices.size(); ++v) {
        if (g.vertices[v].kind != vertex_kind::consume) continue;
        state_of[v] = static_cast<std::uint32_t>(vertex_of.size());
        vertex_of.push_back(v);
    }
    const std::size_t states = vertex_of.size();
    const std::uint32_t classes = g.classes;
    // The byte classes, the end of a NUL-terminated subject, the matches.
    t.width = classes + 2;
    if (states * t.width > MAX_CELLS) return false;
    t.cells.assign(states * t.width, ONEPASS_DIES);
    for (std::size_t row = 0; row < t.cells.size(); row += t.width)
        t.cells[row + classes] = ONEPASS_ENDS;
    std::copy(g.class_of, g.class_of + 256, t.class_to_end);
    t.class_to_end[0] = static_cast<std::uint16_t>(classes);
    graph_walk w(g);
    for (std::uint32_t state = 0; state < states; ++state) {
        const bool at_begin = state == ONEPASS_START_AT_BEGIN;
        const std::uint32_t root = state <= ONEPASS_START_INSIDE ? 0 : g.vertices[vertex_of[state]].out[0];
        std::uint64_t* row = t.cells.data() + state * t.width;
        auto take = [&](std::uint32_t v, std::uint32_t slots) {
            const byte_bits& takes = g.byte_sets[g.vertices[v].accepts];
            const std::uint64_t step = std::uint64_t{slots} << 32 | (state_of[v] * t.width);
            for (unsigned c = 0; c < classes; ++c) {
                if (!takes.has(g.class_byte[c])) continue;
                if (row[c] != ONEPASS_DIES) return false;  // two threads take this byte
                row[c] = step;
            }
            return true;
        };
        std::uint32_t inside = 0, at_end = 0;
        // The first path to the program's end is the match; the threads
        // after it are never tried.
        auto keep_inside = [&](std::uint32_t slots) {
            inside = ONEPASS_MATCHES | slots;
            return true;
        };
        auto keep_at_end = [&](std::uint32_t slots) {
            at_end = ONEPASS_MATCHES | slots;
            return true;
        };
        if (!w.run(root, at_begin, false, take, keep_inside)) return false;
        w.run(root, at_begin, true, take, keep_at_end);
        row[t.width - 1] = std::uint64_t{at_end} << 32 | inside;
    }
    // A step into a state that has a match inside the subject says so, so
    // that the run looks at a state's matches only when it has some.
    for (std::size_t row = 0; row < t.cells.size(); row += t.width) {
        for (unsigned c = 0; c < classes; ++c) {
            std::uint64_t& step = t.cells[row + c];
            if (step != ONEPASS_DIES && static_cast<std::uint32_t>(t.cells[(step & 0xFFFFFFFFu) + t.width - 1]) != 0)
                step |= std::uint64_t{ONEPASS_MATCHES} << 32;
        }
    }
    mark_runs(g, t);
    make_pairs(t, classes);
    mark_run_entries(t);
    return true;
}

// Slot n < MAX_GROUPS is group n's start, MAX_GROUPS + n its end; the
// step's other bits are no slot's.
void set_slots(match_slots out, std::uint32_t bits, const char* p) {
    for (bits &= ONEPASS_SLOTS; bits != 0; bits &= bits - 1) {
        const int slot = __builtin_ctz(bits);
        (slot < MAX_GROUPS ? out.starts[slot] : out.ends[slot - MAX_GROUPS]) = p;
    }
}

// A run is stepped through this many bytes before the scan is worth its
// set-up.  The steps' branches are predicted and let the processor read on
// ahead, where a scan's result lies on the path to the next step: a field
// of a log line, as its date of 26 bytes, is stepped faster than scanned.
constexpr int SHORT_RUN = 32;
static_assert(SHORT_RUN % 8 == 0);

#if defined(__SSE2__)
// The first byte from `p` that ends the run in a NUL-terminated subject
// (the NUL does), by its `tests`, 16 bytes at once.  The loads are of the
// aligned blocks from the one that holds p, which lie on p's page and the
// NUL's: bytes before p (which may lie before the subject) are shifted off
// the first mask before it is tested, as scan.cpp does, and for the same
// reason the sanitizers, which would take the load of the NUL's block for
// an overflow, are kept from this function.
template <int N>
__attribute__((no_sanitize("address", "thread"))) const char* vector_run_end(const onepass_run& run, const char* p) {
    // The lanes of the block `bytes` that end the run.  (The subject's loads
    // are written out in this function, which the sanitizers leave alone,
    // rather than in a helper of their own.)
    auto ends_in = [&run](__m128i bytes) {
        auto at = [](const unsigned char* lanes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes)); };
        __m128i outside = _mm_cmpgt_epi8(_mm_add_epi8(bytes, at(run.bias[0])), at(run.limit[0]));
        for (int i = 1; i < N; ++i)
            outside = _mm_and_si128(outside, _mm_cmpgt_epi8(_mm_add_epi8(bytes, at(run.bias[i])), at(run.limit[i])));
        return static_cast<unsigned>(_mm_movemask_epi8(outside)) ^ run.flip;
    };
    const char* block = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{15});
    if (const unsigned mask = ends_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block))) >> (p - block); mask != 0)
        return p + __builtin_ctz(mask);
    for (block += 16;; block += 16)
        if (const unsigned mask = ends_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block))); mask != 0)
            return block + __builtin_ctz(mask);
}
#endif

// Where the run of the state whose loop took the byte before `p` ends: the
// first byte from `p` on that leaves it, or the subject's end.  In a range
// a NUL is a byte like any other, which the scan cannot look for: a state
// the NUL leaves is not scanned there.  Up to a NUL, the run's own vector
// test where it has one, which needs no call and no set-up.
template <bool ranged>
const char* run_end(const onepass_run& run, const subject_view& s, const char* p) {
    if constexpr (ranged) {
        return run.nul_stays ? scan_to_start_byte(run.leaving, p, s.end) : p;
    } else {
#if defined(__SSE2__)
        switch (run.tests) {
        case 1: return vector_run_end<1>(run, p);
        case 2: return vector_run_end<2>(run, p);
        case 3: return vector_run_end<3>(run, p);
        case 4: return vector_run_end<4>(run, p);
        default: break;
        }
#endif
        return scan_to_start_byte(run.leaving, p, nullptr, s.begin);
    }
}

// Where the run of the step `step` (a step into a state with a run, its
// own loop among them, with ONEPASS_RUN and the run's index), which took
// the byte before `p`, ends, as run_end:
// its first bytes are tested one at a time against the run's table, the
// scan left for a longer run (most runs are short, and the tests of the
// table, whose branches the processor predicts, let it read on ahead).  A
// NUL is never in the table: in a range, a run stepped so stops at one,
// where the table's step (which may take it back into the run) is taken
// as for any byte.
template <bool ranged>
[[gnu::always_inline]] inline const char* past_run(const onepass_table& t, std::uint64_t step, const subject_view& s, const char* p) {
    const onepass_run& run = t.runs[step >> (32 + ONEPASS_RUN_SHIFT) & (ONEPASS_MAX_RUNS - 1)];
    auto stays = [&run](const char* q) {
        // Read as an unsigned byte into a size_t, the index takes no
        // extension of its own: a load and a test per byte.
        const auto b = static_cast<std::size_t>(*reinterpret_cast<const unsigned char*>(q));
        return run.stays[b];
    };
    // Eight bytes a turn of the loop.  Up to a NUL (which never stays) the
    // byte tested last bounds the next; in a range the turns go on only
    // while SHORT_RUN bytes are left, else a test of the end each byte.
    if (!ranged || s.end - p >= SHORT_RUN) {
        for (const char* const stop = p + SHORT_RUN; p != stop; p += 8) {
            if (!stays(p)) return p;
            if (!stays(p + 1)) return p + 1;
            if (!stays(p + 2)) return p + 2;
            if (!stays(p + 3)) return p + 3;
            if (!stays(p + 4)) return p + 4;
            if (!stays(p + 5)) return p + 5;
            if (!stays(p + 6)) return p + 6;
            if (!stays(p + 7)) return p + 7;
        }
    } else {
        for (; p != s.end; ++p)
            if (!stays(p)) return p;
        return p;
    }
    return run_end<ranged>(run, s, p);
}

// The matches of the state whose first cell is `row`.
std::uint32_t match_inside(const std::uint64_t* cells, std::uint32_t width, std::size_t row) {
    return static_cast<std::uint32_t>(cells[row + width - 1]);
}
std::uint32_t match_at_end(const std::uint64_t* cells, std::uint32_t width, std::size_t row) {
    return static_cast<std::uint32_t>(cells[row + width - 1] >> 32);
}

// The match whose end the automaton found at `stop`: the thread goes
// there, and no match it passes on the way can be the answer.
// `replays`: a trial's dry run found the match, so that the thread lives
// up to `stop`.
template <bool ranged, bool replays = false>
const char* run_to(const onepass_table& t, const std::uint8_t* class_of, const subject_view& s, const char* stop,
                   match_slots slots) {
    const std::uint64_t* cells = t.cells.data();
    std::uint32_t row = s.start == s.begin ? ONEPASS_START_AT_BEGIN * t.width : ONEPASS_START_INSIDE * t.width;
    const char* p = s.start;
    for (; p != stop; ++p) {
        const std::uint64_t step = cells[row + class_of[static_cast<unsigned char>(*p)]];
        if constexpr (!replays) {
            if (step == ONEPASS_DIES) return nullptr;
        }
        if (const auto bits = static_cast<std::uint32_t>(step >> 32) & ONEPASS_SLOTS; bits != 0)
            set_slots(slots, bits, p);
        // Replayed, the thread lives up to `stop`: a state's run, which
        // sets no slot, is passed by its scan.
        if constexpr (replays) {
            if ((step >> 32 & ONEPASS_RUN) != 0) p = std::min(past_run<ranged>(t, step, s, p + 1), stop) - 1;
        }
        row = static_cast<std::uint32_t>(step);
    }
    const std::uint32_t found =
        at_subject_end<ranged>(s, p) ? match_at_end(cells, t.width, row) : match_inside(cells, t.width, row);
    if (found == 0) return nullptr;
    set_slots(slots, found, p);
    return p;
}

// The match from s.start, wherever it ends: the thread goes on while a
// byte takes it, keeping the last match it passed (and the slots there) in
// case it dies.  A state's match inside the subject is kept as the step
// into it is taken: should that state be at the subject's end, its match
// there is found too (a "$" only adds paths), and is the answer.  Most
// steps set no slot and enter a state with no match: one test of the
// step's upper half passes them.
//
// `keep` holds the flags and the slots the caller reads (slot_bits): the
// others are neither written nor saved.  `last` is left at the last byte
// the run read, to measure what a trial that failed cost.  `class_of`, the
// graph's, is read in a range; up to a NUL, the table's class_to_end.
template <bool ranged>
[[gnu::noinline]] const char* run_on(const onepass_table& t, const std::uint8_t* class_of, const subject_view& s, match_slots slots,
                   std::uint32_t keep, const char*& last) {
    const char* kept[2 * MAX_GROUPS];  // the slots of the kept match, once a step changed them
    const char* kept_at = nullptr;     // where the kept match ends; null: none
    std::uint32_t kept_match = 0;
    bool kept_saved = false;
    const std::uint64_t* cells = t.cells.data();
    const std::uint64_t keep_high = std::uint64_t{keep} << 32;  // one test of the step for most bytes
    const std::uint64_t slots_high = std::uint64_t{keep & ONEPASS_SLOTS} << 32;  // and one for its slots
    std::size_t row = s.start == s.begin ? ONEPASS_START_AT_BEGIN * t.width : ONEPASS_START_INSIDE * t.width;
    const char* p = s.start;
    if (const std::uint32_t here = match_inside(cells, t.width, row); here != 0) {
        kept_at = p;
        kept_match = here & keep;
    }
    // Up to a NUL, the NUL's cell is the end's (class_to_end): no test of
    // the end but that of the step.
    auto step_at = [&](const char* at) {
        if constexpr (ranged)
            return at == s.end ? ONEPASS_ENDS : cells[row + class_of[static_cast<unsigned char>(*at)]];
        else
            return cells[row + t.class_to_end[static_cast<std::size_t>(*reinterpret_cast<const unsigned char*>(at))]];
    };
    // Up to the first match, no slot needs saving before a step sets it:
    // these steps, most of a match that ends with the pattern, test none.
    if (kept_at == nullptr) {
        for (;; ++p) {
            const std::uint64_t step = step_at(p);
            if ((step & keep_high) != 0) {
                if (step >= ONEPASS_ENDS) {
                    if (const std::uint32_t found = match_at_end(cells, t.width, row);
                        step == ONEPASS_ENDS && found != 0) {
                        set_slots(slots, found & keep, p);
                        return p;
                    }
                    last = p;
                    return nullptr;
                }
                if ((step & slots_high) != 0)
                    set_slots(slots, static_cast<std::uint32_t>((step & slots_high) >> 32), p);
                if ((step >> 32 & ONEPASS_RUN) != 0) p = past_run<ranged>(t, step, s, p + 1) - 1;
                if ((step >> 32 & ONEPASS_MATCHES) != 0) {
                    kept_at = p + 1;
                    kept_match = match_inside(cells, t.width, static_cast<std::uint32_t>(step)) & keep;
                    row = static_cast<std::uint32_t>(step);
                    ++p;
                    break;
                }
            }
            row = static_cast<std::uint32_t>(step);
        }
    }
    bool unsaved = true;  // a match is kept whose slots a step would change
    for (;; ++p) {
        const std::uint64_t step = step_at(p);
        if ((step & keep_high) != 0) {
            if (step >= ONEPASS_ENDS) {
                if (const std::uint32_t found = match_at_end(cells, t.width, row); step == ONEPASS_ENDS && found != 0) {
                    set_slots(slots, found & keep, p);
                    return p;
                }
                break;
            }
            if ((step & slots_high) != 0) {
                if (unsaved) {
                    std::copy(slots.starts, slots.starts + MAX_GROUPS, kept);
                    std::copy(slots.ends, slots.ends + MAX_GROUPS, kept + MAX_GROUPS);
                    kept_saved = true;
                    unsaved = false;
                }
                set_slots(slots, static_cast<std::uint32_t>((step & slots_high) >> 32), p);
            }
            // The next state has its run: it stays up to the run's end,
            // setting no slot on the way.
            if ((step >> 32 & ONEPASS_RUN) != 0) p = past_run<ranged>(t, step, s, p + 1) - 1;
            if ((step >> 32 & ONEPASS_MATCHES) != 0) {
                kept_at = p + 1;
                kept_match = match_inside(cells, t.width, static_cast<std::uint32_t>(step)) & keep;
                kept_saved = false;
                unsaved = true;
            }
        }
        row = static_cast<std::uint32_t>(step);
    }
    last = p;
    if (kept_at == nullptr) return nullptr;
    if (kept_saved) {
        std::copy(kept, kept + MAX_GROUPS, slots.starts);
        std::copy(kept + MAX_GROUPS, kept + 2 * MAX_GROUPS, slots.ends);
    }
    set_slots(slots, kept_match, kept_at);
    return kept_at;
}

// The flags of a step's upper half, and the bits of the slots the caller
// reads: slot n is bit n for its start, MAX_GROUPS + n for its end.
std::uint32_t slot_bits(int wanted) {
    const std::uint32_t slots = (std::uint32_t{1} << wanted) - 1;
    return ONEPASS_MATCHES | ONEPASS_RUN | slots | slots << MAX_GROUPS;
}

// The run writes the slots it passes straight into `out`, which holds no
// slot on entry; they are the answer's only on a match.  Without `stop`
// it writes none past out.wanted, which stay null.
template <bool ranged>
match_result run(const onepass_table& t, const program_graph& g, const subject_view& s, const char* stop,
                 match_slots out) {
    const char* last = nullptr;
    const char* end = stop != nullptr ? run_to<ranged>(t, g.class_of, s, stop, out)
                                      : run_on<ranged>(t, g.class_of, s, out, slot_bits(out.wanted), last);
    if (end == nullptr) return NO_MATCH;
    out.starts[0] = s.start;
    out.ends[0] = end;
    return MATCHED;
}

// A trial first reads this many bytes at most with no slot: most that fail
// die within a few, and one that ends its match within them has its slots
// set by a run to that end.  (With slot 0 alone wanted, the whole trial.)
constexpr std::size_t DRY_RUN = 64;

// A dry run steps this many bytes one at a time before it takes them two
// at a time: most trials that fail die sooner.
constexpr std::size_t DRY_SINGLE_STEPS = 16;

// A trial's first state: its first cell, and whether it has a match
// inside the subject.  The same for every trial but one at the subject's
// first byte, where "^" holds.
struct trial_start {
    std::size_t row;
    bool matches;
};

trial_start start_of(const onepass_table& t, std::uint32_t state) {
    const std::size_t row = state * std::size_t{t.width};
    return {row, match_inside(t.cells.data(), t.width, row) != 0};
}

// Where the match from `start` (in `s`, whose own start is not read), with
// `from` its first state, ends, read without a slot up to `bound` bytes:
// null when there is none; `alive` when the thread still went on there,
// with no answer yet.  `last` is left at the last byte read.  The bound is
// the trials' constant, so that the steps it splits into are known when
// compiled and the trial is stepped in its caller.
// `skips_runs`: a run without a bound (`bound` SIZE_MAX) that skips a
// state's run as run_on does.  Up to a NUL that kills every thread
// (onepass_table's nul_dies), the subject's end is looked for only where a
// step dies.
template <bool ranged, bool skips_runs, std::size_t bound>
const char* dry_run(const onepass_table& t, const std::uint8_t* class_of, const subject_view& s, const char* start,
                    trial_start from, bool& alive, const char*& last) {
    std::size_t most = bound;
    const std::uint64_t* cells = t.cells.data();
    std::size_t row = from.row;
    const char* p = start;
    const char* kept_at = from.matches ? p : nullptr;
    bool done = false;
    // Up to `steps` steps of one byte; `done` once the thread ended.
    // `checks_end`: the subject's end is looked for before each step.
    // `most` is counted down once the steps are taken, a run's skip with them.
    auto single = [&]<bool checks_end>(std::size_t steps) {
        const char* const first = p;
        for (; steps != 0; --steps, ++p) {
            if (checks_end && at_subject_end<ranged>(s, p)) {
                last = p;
                done = true;
                if (match_at_end(cells, t.width, row) != 0) kept_at = p;
                return;
            }
            const std::uint64_t step = cells[row + class_of[static_cast<unsigned char>(*p)]];
            // ONEPASS_DIES has the flag ONEPASS_MATCHES too (the step's top
            // bit): most steps pass with one test of it.
            if (static_cast<std::int64_t>(step) < 0) {
                if (step == ONEPASS_DIES) {
                    last = p;
                    done = true;
                    if (!checks_end && *p == '\0' && match_at_end(cells, t.width, row) != 0) kept_at = p;
                    return;
                }
                if constexpr (!skips_runs) kept_at = p + 1;
            }
            if constexpr (skips_runs) {
                if ((step >> 32 & ONEPASS_RUN) != 0) {
                    // The state stays up to its run's end, where p is left
                    // on the run's last byte.
                    const char* q = past_run<ranged>(t, step, s, p + 1);
                    // `most` has no bound; `steps` ends with this step at
                    // the latest.
                    const auto passed = static_cast<std::size_t>(q - 1 - p);
                    steps = passed < steps ? steps - passed : 1;
                    p = q - 1;
                }
                if ((step >> 32 & ONEPASS_MATCHES) != 0) kept_at = p + 1;
            }
            row = static_cast<std::uint32_t>(step);
        }
        most -= static_cast<std::size_t>(p - first);
    };
    const bool checks_end = ranged || !t.nul_dies;
    auto single_steps = [&](std::size_t steps) {
        if (checks_end)
            single.template operator()<true>(steps);
        else
            single.template operator()<false>(steps);
    };
    single_steps(std::min(most, DRY_SINGLE_STEPS));
    if (!done && most >= 2 && !t.pairs.empty()) {
        // Two bytes a step up to the first pair that stops.
        const unsigned bits = t.pair_bits;
        const std::uint32_t* pairs = t.pairs.data();
        std::uint32_t at = static_cast<std::uint32_t>(row / t.width) << 2 * bits;
        for (; most >= 2; most -= 2, p += 2) {
            if constexpr (ranged) {
                if (s.end - p < 2) break;
            } else {
                if (p[0] == '\0' || p[1] == '\0') break;
            }
            const std::uint32_t next = pairs[at | std::uint32_t{class_of[static_cast<unsigned char>(p[0])]} << bits |
                                             class_of[static_cast<unsigned char>(p[1])]];
            if (next == ONEPASS_PAIR_STOPS) break;
            at = next;
        }
        row = (at >> 2 * bits) * t.width;
    }
    if (!done) single_steps(most);
    if (done) return kept_at;
    last = p - 1;
    alive = true;
    return nullptr;
}

// The trials' budget: the bytes that the trials which failed read may
// reach TRIAL_SLACK and the bytes passed from the search's start on;
// a trial that finds the budget spent gives way to the automaton.  A trial
// runs to its end once begun, so the last one reads at most the subject:
// the trials together read at most TRIAL_SLACK and twice the subject.
constexpr std::size_t TRIAL_SLACK = 256;

#if defined(__SSE2__)
// The start bytes of a NUL-terminated subject, an aligned block of 16 at a
// time: one test of a block serves every trial whose start lies in it,
// where the trials of ordinary text (a capital every 20 bytes or so) would
// call the scan again after each (with AVX2, of 32: wide_lanes below).  By
// up to four ranges (the analysis's start ranges), a byte b lying in range
// i when (b + bias[i]) <= limit[i] signed; `tests` 0 where they are more,
// and the scan looks for them.
struct start_lanes {
    int tests = 0;
    __m128i bias[4];
    __m128i limit[4];
};

start_lanes lanes_of(const byte_ranges& ranges) {
    start_lanes lanes;
    if (ranges.count > 4) return lanes;
    // The count last: set before the vectors, it is kept in memory across
    // their stores and loaded again.
    set_range_tests(ranges, ranges.count, lanes.bias, lanes.limit);
    lanes.tests = ranges.count;
    return lanes;
}

// The lanes of the aligned block `block` that hold a start byte or the
// NUL, by the first `most` tests at most (1: the one range that most
// start bytes make, kept in registers).  The block lies on the page of the
// byte the trials stand at, and may hold bytes before the subject and past
// its NUL, which the caller passes over as vector_run_end does: hence no
// sanitizer here.
template <int most>
__attribute__((no_sanitize("address", "thread"))) inline unsigned starts_in(const start_lanes& lanes,
                                                                             const char* block) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    // A lane stops the trials' walk unless it lies outside every range and
    // holds no NUL.
    const __m128i outside = lanes_outside<most>(bytes, lanes.bias, lanes.limit, lanes.tests);
    const __m128i passed = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), outside);
    return static_cast<unsigned>(_mm_movemask_epi8(passed)) ^ 0xFFFFu;
}
#endif

#if defined(__x86_64__)
// The same tests on blocks of 32, where the processor has AVX2 (and the
// scans take it, scans_use_avx2): made once per search.
// With the table's `second` bytes, a start byte that the next byte kills
// is passed over too, in the blocks that hold a start byte.
struct wide_lanes {
    __m256i bias[4];
    __m256i limit[4];
    int second_tests = 0;
    __m256i second_bias[4];
    __m256i second_limit[4];
};

__attribute__((target("avx2"))) void make_wide_lanes(const byte_ranges& ranges, const byte_ranges& second,
                                                      wide_lanes& lanes) {
    set_range_tests(ranges, ranges.count, lanes.bias, lanes.limit);
    lanes.second_tests = second.count;
    set_range_tests(second, second.count, lanes.second_bias, lanes.second_limit);
}

// The first aligned block of 32 from the one that holds `from` that holds
// a start byte or the NUL at or after `from`, with `mask` its lanes that
// do; by `tests` ranges.  As starts_in, the blocks lie on the pages of
// `from` and of the NUL, and no sanitizer looks at their loads.
template <int tests>
__attribute__((target("avx2"), no_sanitize("address", "thread"))) const char* next_wide_block(
    const wide_lanes& lanes, const char* from, unsigned& mask) {
    // The lanes of the block `bytes` that pass: neither a start byte nor
    // the NUL.  (The loads are written out in this function, which the
    // sanitizers leave alone, rather than in these helpers.)
    auto passes_in = [&lanes](__m256i bytes) __attribute__((target("avx2"))) {
        const __m256i outside = lanes_outside<tests>(bytes, lanes.bias, lanes.limit);
        const __m256i passed = _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()), outside);
        return static_cast<unsigned>(_mm256_movemask_epi8(passed));
    };
    // Of the block's lanes that stop, those that hold the NUL, or a start
    // byte whose next byte may go on (the last lane's, in the next block,
    // is not looked at).
    auto kept_of = [&lanes](__m256i bytes, unsigned stops) __attribute__((target("avx2"))) {
        if (lanes.second_tests == 0) return stops;
        const __m256i outside = lanes_outside<4>(bytes, lanes.second_bias, lanes.second_limit, lanes.second_tests);
        const auto nul = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
        const unsigned goes_on = ~static_cast<unsigned>(_mm256_movemask_epi8(outside));
        return stops & (goes_on >> 1 | 0x80000000u | nul);
    };
    const char* block = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(from) & ~std::uintptr_t{31});
    const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    if (const unsigned stops = ~passes_in(first) >> (from - block) << (from - block); stops != 0) {
        if (const unsigned kept = kept_of(first, stops); kept != 0) {
            mask = kept;
            return block;
        }
    }
    // Two blocks a turn, the second read only where the first holds no NUL.
    for (block += 32;; block += 64) {
        const __m256i one = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        if (const unsigned passed = passes_in(one); passed != ~0u) {
            if (const unsigned kept = kept_of(one, ~passed); kept != 0) {
                mask = kept;
                return block;
            }
        }
        const __m256i two = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32));
        if (const unsigned passed = passes_in(two); passed != ~0u) {
            if (const unsigned kept = kept_of(two, ~passed); kept != 0) {
                mask = kept;
                return block + 32;
            }
        }
    }
}

using wide_block_finder = const char* (*)(const wide_lanes&, const char*, unsigned&);
constexpr wide_block_finder WIDE_BLOCK_FINDERS[4] = {next_wide_block<1>, next_wide_block<2>, next_wide_block<3>,
                                                     next_wide_block<4>};
#endif

// Trials from each position where a match can begin, from s.start on: the
// first that matches has the leftmost match, no match beginning before it.
// `all_dry`: slot 0 alone is wanted, and no trial need set a slot at all;
// `skips_runs`: the trials skip the states' runs (dry_run).
template <bool ranged, bool all_dry, bool skips_runs>
[[gnu::noinline]] match_result find_by_trials(const program_analysis& a, const onepass_table& t, const subject_view& s,
                            const onepass_trials& how, match_slots out, const char*& resume) {
    const std::uint8_t* class_of = a.graph->class_of;
    const std::uint32_t keep = slot_bits(out.wanted);
    const bool by_scan = !how.every_position;
    // The search's start, moved on by the bytes that the trials which
    // failed read: past the budget once it lies TRIAL_SLACK past the next
    // trial's start (at once after the first failure, with one_failure).
    auto spent = reinterpret_cast<std::uintptr_t>(s.start);
    const bool one_failure = how.one_failure;
    const trial_start inside = start_of(t, ONEPASS_START_INSIDE);
    const trial_start at_begin = start_of(t, ONEPASS_START_AT_BEGIN);
#if defined(__SSE2__)
    // Up to a NUL, the start bytes of the block that holds the next
    // trial's, as the mask `lanes_left` of those not tried yet; not where a
    // match may begin at the NUL, so that a trial never stands there.
    const start_lanes lanes =
        !ranged && by_scan && !a.start_bytes.has('\0') ? lanes_of(a.start_ranges) : start_lanes{};
    const bool by_lanes = lanes.tests != 0;
    const char* block = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(s.start) & ~std::uintptr_t{15});
    unsigned lanes_left = 0;
#if defined(__x86_64__)
    // With AVX2, blocks of 32 by a call that passes the empty ones, which
    // also serves the rare start bytes as well as the scan would.
    alignas(32) wide_lanes wide;
    const wide_block_finder next_wide = by_lanes && scans_use_avx2() ? WIDE_BLOCK_FINDERS[lanes.tests - 1] : nullptr;
    if (next_wide != nullptr) {
        make_wide_lanes(a.start_ranges, t.second, wide);
        block = next_wide(wide, s.start, lanes_left);
    } else
#endif
    if (by_lanes) {
        lanes_left = starts_in<4>(lanes, block) >> (s.start - block) << (s.start - block);
    }
#else
    constexpr bool by_lanes = false;
#endif
    for (const char* p = s.start;; ++p) {
#if defined(__SSE2__)
        if (by_lanes) {
            if (lanes_left == 0) {
#if defined(__x86_64__)
                if (next_wide != nullptr)
                    block = next_wide(wide, block + 32, lanes_left);
                else
#endif
                if (lanes.tests == 1) {
                    do lanes_left = starts_in<1>(lanes, block += 16);
                    while (lanes_left == 0);
                } else {
                    do lanes_left = starts_in<4>(lanes, block += 16);
                    while (lanes_left == 0);
                }
            }
            p = block + __builtin_ctz(lanes_left);
            lanes_left &= lanes_left - 1;
            if (*p == '\0') return NO_MATCH;
        }
#endif
        // A start byte where the search starts, or right after the last
        // trial's, as in a run of digits, needs no scan.  (In a range, a
        // NUL byte may be tried where a match may begin at the end: in
        // vain, but no later than the scan would.)
        if (by_scan && !by_lanes && !((!ranged || p != s.end) && a.start_bytes.has(*p))) {
            p = scan_to_start_byte(a.start_ranges, p, s.end, s.begin);
            if (at_subject_end<ranged>(s, p) && !a.start_bytes.has('\0')) return NO_MATCH;
        }
        if (spent > reinterpret_cast<std::uintptr_t>(p) + TRIAL_SLACK) {
            resume = p;
            return GAVE_UP;
        }
        const char* last = p;
        bool alive = false;
        const char* end = dry_run<ranged, skips_runs, all_dry ? SIZE_MAX : DRY_RUN>(
            t, class_of, s, p, p == s.begin ? at_begin : inside, alive, last);
        if (end != nullptr) {
            if (out.wanted > 1) run_to<ranged, true>(t, class_of, subject_view{s.begin, s.end, p}, end, out);
        } else if (alive) {
            end = run_on<ranged>(t, class_of, subject_view{s.begin, s.end, p}, out, keep, last);
            if (end == nullptr) {
                // The slots the trial set are no other trial's.
                std::fill(out.starts, out.starts + MAX_GROUPS, nullptr);
                std::fill(out.ends, out.ends + MAX_GROUPS, nullptr);
            }
        }
        if (end != nullptr) {
            out.starts[0] = p;
            out.ends[0] = end;
            return MATCHED;
        }
        if (!by_lanes && at_subject_end<ranged>(s, p)) return NO_MATCH;
        spent = one_failure ? UINTPTR_MAX : spent + static_cast<std::uintptr_t>(last - p) + 1;
    }
}

}  // namespace

void onepass_deleter::operator()(onepass_table* table) const { delete table; }

namespace {

// Whether the NUL's byte class kills the thread in every state, so that
// the trials need not look for a NUL-terminated subject's end before each
// step: a step that dies tells it.
bool nul_dies_everywhere(const onepass_table& t, unsigned nul_class) {
    for (std::size_t row = 0; row < t.cells.size(); row += t.width)
        if (t.cells[row + nul_class] != ONEPASS_DIES) return false;
    return true;
}

// The bytes that a trial's second step takes, after any first byte from
// either start, as at most four ranges; none (count 0) where one byte may
// end a match, so that a trial needs no second byte, or where they are
// more.  A NUL-terminated subject's NUL is not among them: there the
// trial ends, a match there being the one of a single byte.
byte_ranges second_bytes(const onepass_table& t, const std::uint8_t* class_of) {
    const std::uint64_t* cells = t.cells.data();
    const unsigned classes = t.width - 2;  // past the classes: the end's cell and the matches
    bool follows[256] = {};
    for (const std::uint32_t start : {ONEPASS_START_AT_BEGIN, ONEPASS_START_INSIDE}) {
        const std::size_t row = start * std::size_t{t.width};
        if (match_inside(cells, t.width, row) != 0 || match_at_end(cells, t.width, row) != 0) return {};
        for (unsigned c = 0; c < classes; ++c) {
            const std::uint64_t step = cells[row + c];
            if (step == ONEPASS_DIES) continue;
            const std::size_t next = static_cast<std::uint32_t>(step);
            if (match_inside(cells, t.width, next) != 0 || match_at_end(cells, t.width, next) != 0) return {};
            for (int b = 1; b < 256; ++b)
                follows[b] = follows[b] || cells[next + class_of[b]] != ONEPASS_DIES;
        }
    }
    byte_ranges second;
    if (!ranges_of(follows, second) || second.count > 4) return {};
    return second;
}

// Makes and publishes the table, apart from prepare_onepass so that a
// search that finds it made pays no set-up for the heap's failure.
[[gnu::noinline]] const onepass_table* make_onepass(program_analysis& a) {
    const program_graph* g = prepare_graph(a);
    if (g == nullptr) return nullptr;
    try {
        std::unique_ptr<onepass_table, onepass_deleter> table(new onepass_table);
        table->one_pass = build_table(*g, *table);
        if (!table->one_pass) *table = onepass_table{};
        table->nul_dies = table->one_pass && nul_dies_everywhere(*table, g->class_of[0]);
        if (table->one_pass) table->second = second_bytes(*table, g->class_of);
        a.onepass.publish(std::move(table));
    } catch (const std::bad_alloc&) {
        // a later search may find the room
    }
    return a.onepass.get();
}

}  // namespace

const onepass_table* prepare_onepass(program_analysis& a) {
    if (const onepass_table* t = a.onepass.get(); t != nullptr) return t;
    return make_onepass(a);
}

bool onepass_usable(program_analysis& a, std::size_t memory_limit) {
    const onepass_table* t = prepare_onepass(a);
    return t != nullptr && t->one_pass && t->bytes() <= memory_limit;
}

match_result onepass_match(const program_analysis& a, const subject_view& s, const char* stop, match_slots out) {
    const onepass_table& t = *a.onepass;
    return s.ranged() ? run<true>(t, *a.graph, s, stop, out) : run<false>(t, *a.graph, s, stop, out);
}

match_result onepass_find(const program_analysis& a, const subject_view& s, const onepass_trials& how,
                          match_slots out, const char*& resume) {
    const onepass_table& t = *a.onepass;
    // A trial with a bound stops before a long run; one without skips the
    // runs of a table that has any.
    if (out.wanted == 1 && t.has_runs)
        return s.ranged() ? find_by_trials<true, true, true>(a, t, s, how, out, resume)
                          : find_by_trials<false, true, true>(a, t, s, how, out, resume);
    if (out.wanted == 1)
        return s.ranged() ? find_by_trials<true, true, false>(a, t, s, how, out, resume)
                          : find_by_trials<false, true, false>(a, t, s, how, out, resume);
    return s.ranged() ? find_by_trials<true, false, false>(a, t, s, how, out, resume)
                      : find_by_trials<false, false, false>(a, t, s, how, out, resume);
}

}  // namespace regexp_internal
