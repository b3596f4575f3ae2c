// SPDX-License-Identifier: MIT
// lockstep.cpp: the engine that fills the groups of a long match, and
// searches where the automaton gave up.
//
// Once the automaton has found a match [start, end), its groups are those
// of the backtracker's first successful path from `start`, which is the
// first path in the backtracker's order that reaches the program's end at
// `end` (a path before it that reached the end elsewhere would have been
// the match).  The backtracker finds that path with a stack that grows
// with the match; this engine finds it in memory that does not: all the
// threads from `start` advance through the subject together, one byte at
// a time, over the automaton's graph (dfa.h), each carrying the slots it
// has set.  Threads are kept in the backtracker's order, and a thread that
// reaches a vertex another one already holds is dropped, since the earlier
// one would do the same from there and is tried first.  At `end`, the
// first thread to reach the program's end has the groups.  Time is the
// match's length times the graph's size.
//
// A program of at most 64 consuming vertices has its groups filled by
// sets of threads instead, one bit per vertex: a pass back from `end`
// marks, at each position, the vertices from which the program's end is
// still reached at `end`, and a single thread goes forward taking at each
// byte its first way on to a marked vertex.  The marks take a buffer of
// the square root of the match's length, at most SET_CHUNK sets; a longer
// match goes to the lists.
//
// A search (lockstep_search) runs the same lists with a thread started at
// each position after those already there, until the leftmost match is
// settled: once a thread reaches the program's end, the threads after it
// are dropped and no more are started.  For a program of at most 64
// consuming vertices a scan by sets, which ignores the threads' order,
// first tells whether any match ends in the subject, and from where on the
// lists must run.
//
// Inside the subject, no "^" or "$" can pass, so where the threads go after
// each byte depends on their vertex alone: the plan lists it for each
// consuming vertex and the start, once per program, with where the first
// path to the program's end comes among them.  The first and last
// positions walk the graph instead.
//
// Reads the graph and the subject; writes its plan into the analysis and
// the match into the caller's slots.  Its thread lists and sets live for
// one call.  The planner (search.cpp) chooses it for long matches and for
// long searches the automaton gave up; tested by the differential test,
// which forces it for every match of a program with groups and for every
// search on a path of its own, by tests/lockstep_search_test.cpp,
// tests/range_test.cpp and tests/match_test.cpp.
#include "lockstep.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "analysis.h"
#include "graph.h"

namespace regexp_internal {
namespace {

// A plan of more entries than this is not made: each step walks the graph.
constexpr std::size_t MAX_PLAN_ENTRIES = std::size_t{1} << 20;

// In lockstep_plan::single: more than one entry takes the class.
constexpr std::uint32_t TWO_WAYS = NO_VERTEX - 1;

// In lockstep_plan::match_after: no path reaches the program's end.
constexpr std::uint32_t NO_MATCH_PATH = NO_VERTEX;

// The thread sets of a program of at most 64 consuming vertices
// (lockstep_bits), made from the plan's entries, which already list where
// each vertex's threads go inside the subject.
void build_bits(const program_graph& d, lockstep_plan& plan) {
    lockstep_bits& bits = plan.bits;
    const std::size_t count = d.vertices.size();
    bits.vertex_bit.assign(count, NO_VERTEX);
    std::uint32_t consuming = 0;
    for (std::uint32_t v = 0; v < count; ++v) {
        if (d.vertices[v].kind != vertex_kind::consume) continue;
        if (consuming == 64) {
            bits.vertex_bit.clear();
            return;
        }
        bits.vertex_bit[v] = consuming++;
    }
    bits.accepts.assign(d.classes, 0);
    bits.follow.assign(consuming, 0);
    graph_walk walk(d);
    auto no_consume = [](std::uint32_t, std::uint32_t) { return true; };
    for (std::uint32_t v = 0; v < count; ++v) {
        const std::uint32_t bit = bits.vertex_bit[v];
        if (bit == NO_VERTEX) continue;
        const byte_bits& takes = d.byte_sets[d.vertices[v].accepts];
        for (unsigned c = 0; c < d.classes; ++c)
            if (takes.has(d.class_byte[c])) bits.accepts[c] |= std::uint64_t{1} << bit;
        std::uint64_t follow = 0;
        for (std::uint32_t e = plan.first[v]; e < plan.first[v + 1]; ++e)
            follow |= std::uint64_t{1} << bits.vertex_bit[plan.targets[e]];
        bits.follow[bit] = follow;
        if (bit + 1 < 64 && follow == std::uint64_t{1} << (bit + 1)) bits.shift |= std::uint64_t{1} << bit;
        if (plan.match_after[v] != NO_MATCH_PATH) bits.ends_inside |= std::uint64_t{1} << bit;
        bool ends = false;
        walk.run(d.vertices[v].out[0], false, true, no_consume, [&](std::uint32_t) { return ends = true; });
        if (ends) bits.ends_at_end |= std::uint64_t{1} << bit;
    }
    for (std::uint32_t e = plan.first[count]; e < plan.first[count + 1]; ++e)
        bits.starts |= std::uint64_t{1} << bits.vertex_bit[plan.targets[e]];
    bits.start_is_match = plan.match_after[count] != NO_MATCH_PATH;
    bits.preceding.assign(consuming, 0);
    for (std::uint32_t bit = 0; bit < consuming; ++bit) {
        if ((bits.shift >> bit & 1) != 0) continue;
        for (std::uint64_t to = bits.follow[bit]; to != 0; to &= to - 1)
            bits.preceding[static_cast<unsigned>(__builtin_ctzll(to))] |= std::uint64_t{1} << bit;
    }
    for (std::uint32_t bit = 0; bit < consuming; ++bit)
        if (bits.preceding[bit] != 0) bits.preceded |= std::uint64_t{1} << bit;
    bits.usable = true;
}

bool build_plan(const program_graph& d, lockstep_plan& plan) {
    const std::size_t count = d.vertices.size();
    plan.first.assign(count + 2, 0);
    plan.targets.clear();
    plan.slots.clear();
    plan.match_after.assign(count + 1, NO_MATCH_PATH);
    plan.match_slots.assign(count + 1, 0);
    graph_walk walk(d);
    auto target = [&](std::uint32_t u, std::uint32_t slots) {
        plan.targets.push_back(u);
        plan.slots.push_back(slots);
        return true;
    };
    // Inside the subject no "^" or "$" holds.  Filling the groups of a
    // known match, a thread that reaches the program's end is dead while
    // the others go on; a search notes where the first such path comes
    // among the entries, since what comes after it is never tried.
    std::uint32_t from = 0;
    auto goes_on = [&](std::uint32_t slots) {
        if (plan.match_after[from] == NO_MATCH_PATH) {
            plan.match_after[from] = static_cast<std::uint32_t>(plan.targets.size()) - plan.first[from];
            plan.match_slots[from] = slots;
        }
        return false;
    };
    for (std::uint32_t v = 0; v <= count; ++v) {
        plan.first[v] = static_cast<std::uint32_t>(plan.targets.size());
        from = v;
        if (v == count)
            walk.run(0, false, false, target, goes_on);  // the start
        else if (d.vertices[v].kind == vertex_kind::consume)
            walk.run(d.vertices[v].out[0], false, false, target, goes_on);
        if (plan.targets.size() > MAX_PLAN_ENTRIES) {
            plan.first.clear();
            return false;
        }
    }
    plan.first[count + 1] = static_cast<std::uint32_t>(plan.targets.size());
    build_bits(d, plan);
    // The one way on from each consuming vertex for each class of the next
    // byte: the entry whose vertex takes it, when exactly one does.
    plan.single.clear();
    if (count * d.classes > MAX_PLAN_ENTRIES) return true;
    plan.single.assign(count * d.classes, NO_VERTEX);
    for (std::uint32_t v = 0; v < count; ++v) {
        for (std::uint32_t e = plan.first[v]; e < plan.first[v + 1]; ++e) {
            const byte_bits& takes = d.byte_sets[d.vertices[plan.targets[e]].accepts];
            for (unsigned c = 0; c < d.classes; ++c) {
                if (!takes.has(d.class_byte[c])) continue;
                std::uint32_t& way = plan.single[v * d.classes + c];
                way = way == NO_VERTEX ? e : TWO_WAYS;
            }
        }
    }
    return true;
}

// The threads at one position, in order, each with its slots.
struct thread_list {
    std::vector<std::uint32_t> vertices;
    std::vector<const char*> slots;   // `width` per thread
    std::vector<std::uint32_t> mark;  // per vertex: the generation at which it was added
    std::size_t count = 0;
    std::uint32_t generation = 0;

    void clear() {
        count = 0;
        if (++generation == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            generation = 1;
        }
    }
};

// One step of the depth-first walk that adds threads: a vertex to visit,
// or (RESTORE) a slot to set back once the vertices after a boundary are added.
struct walk_step {
    std::uint32_t vertex;
    std::uint32_t slot;
    const char* value;
};
constexpr std::uint32_t RESTORE = NO_VERTEX;

struct lockstep {
    const program_graph& d;
    const lockstep_plan& plan;
    const subject_view subject;
    const char* end;                       // where the match ends; a search: unused
    bool searching = false;                // a search: a thread may reach the program's end anywhere
    std::uint32_t width = 0;               // slots per thread
    std::uint8_t compact[2 * MAX_GROUPS];  // slot -> its index in a thread's slots, or NO_SLOT
    std::vector<const char*> current;      // the slots of the thread being added
    std::vector<walk_step> work;

    void push_thread(thread_list& list, std::uint32_t v, const char* const* slots) {
        list.vertices[list.count] = v;
        std::copy_n(slots, width, list.slots.begin() + static_cast<std::ptrdiff_t>(list.count * width));
        ++list.count;
    }

    // Adds to `list` the threads from `from` at `p`, in the backtracker's
    // order, with the slots in `current`, walking the graph.  True when, at
    // the match's end (anywhere, in a search), one of them reaches the
    // program's end: `current` then holds its slots, and the threads after
    // it are never tried.
    bool add(thread_list& list, std::uint32_t from, const char* p) {
        work.clear();
        work.push_back({from, 0, nullptr});
        while (!work.empty()) {
            walk_step step = work.back();
            work.pop_back();
            if (step.vertex == RESTORE) {
                current[step.slot] = step.value;
                continue;
            }
            std::uint32_t v = step.vertex;
            if (list.mark[v] == list.generation) continue;
            list.mark[v] = list.generation;
            const graph_vertex& vertex = d.vertices[v];
            switch (vertex.kind) {
            case vertex_kind::consume:
                if (searching ? !at_subject_end(subject, p) : p != end) push_thread(list, v, current.data());
                break;
            case vertex_kind::split:
                work.push_back({vertex.out[1], 0, nullptr});
                work.push_back({vertex.out[0], 0, nullptr});
                break;
            case vertex_kind::pass:
                if (vertex.slot != NO_SLOT) {
                    std::uint32_t slot = compact[vertex.slot];
                    work.push_back({RESTORE, slot, current[slot]});
                    current[slot] = p;
                }
                work.push_back({vertex.out[0], 0, nullptr});
                break;
            case vertex_kind::at_start:
                if (p == subject.begin) work.push_back({vertex.out[0], 0, nullptr});
                break;
            case vertex_kind::at_end:
                if (at_subject_end(subject, p)) work.push_back({vertex.out[0], 0, nullptr});
                break;
            case vertex_kind::match:
                if (searching || p == end) return true;
                break;
            }
        }
        return false;
    }

    // Where a step by the plan writes the threads of the next list: its
    // raw arrays, read once per byte, and the count of threads so far.
    struct next_threads {
        std::uint32_t* vertices;
        const char** slots;
        std::uint32_t* mark;
        std::uint32_t generation;
        std::size_t count;
    };

    next_threads writer_of(thread_list& next, std::size_t count) const {
        return {next.vertices.data(), next.slots.data(), next.mark.data(), next.generation, count};
    }

    // Adds to `out` the targets of the plan's edges [from, to) that are not
    // in it yet, in order, each with a copy of `slots` and the slots set on
    // the way set to `at`.
    template <std::size_t fixed_width>  // `width`, or 0 for any
    __attribute__((always_inline)) void follow_edges(std::uint32_t from, std::uint32_t to, const char* const* slots,
                                                     const char* at, next_threads& out) const {
        const std::uint32_t* targets = plan.targets.data();
        const std::uint32_t* set_on_the_way = plan.slots.data();
        const std::size_t w = fixed_width != 0 ? fixed_width : width;
        for (std::uint32_t e = from; e < to; ++e) {
            const std::uint32_t target = targets[e];
            if (out.mark[target] == out.generation) continue;
            out.mark[target] = out.generation;
            out.vertices[out.count] = target;
            const char** set = out.slots + out.count * w;
            for (std::size_t k = 0; k < w; ++k) set[k] = slots[k];
            for (std::uint32_t bits = set_on_the_way[e]; bits != 0; bits &= bits - 1)
                set[compact[__builtin_ctz(bits)]] = at;
            ++out.count;
        }
    }

    // The threads after byte `p` by the plan, for a position inside the
    // match.  The hot loop of a long match: it works on raw arrays, with
    // the count of new threads kept in a local.
    void step_by_plan(const thread_list& now, thread_list& next, const char* p) {
        const unsigned byte = static_cast<unsigned char>(*p);
        const std::uint32_t* now_vertices = now.vertices.data();
        const char* const* now_slots = now.slots.data();
        const std::uint32_t* first = plan.first.data();
        next_threads out = writer_of(next, 0);
        for (std::size_t i = 0; i < now.count; ++i) {
            const std::uint32_t v = now_vertices[i];
            if (!d.byte_sets[d.vertices[v].accepts].has(byte)) continue;
            follow_edges<0>(first[v], first[v + 1], now_slots + i * width, p + 1, out);
        }
        next.count = out.count;
    }

    // Whether exactly one thread of the list takes the byte at `p`; the
    // list is then that thread alone, since the others end there.
    bool one_takes(thread_list& list, const char* p) const {
        const unsigned byte = static_cast<unsigned char>(*p);
        std::size_t taker = SIZE_MAX;
        for (std::size_t i = 0; i < list.count; ++i) {
            if (!d.byte_sets[d.vertices[list.vertices[i]].accepts].has(byte)) continue;
            if (taker != SIZE_MAX) return false;
            taker = i;
        }
        if (taker == SIZE_MAX) return false;
        list.vertices[0] = list.vertices[taker];
        std::copy_n(list.slots.begin() + static_cast<std::ptrdiff_t>(taker * width), width, list.slots.begin());
        list.count = 1;
        return true;
    }

    // A list of one thread, at `p`: while the byte after each leaves it
    // exactly one way on, as in "(ab)*c", it stays one thread, moved in
    // place without lists.  Stops at the match's last byte, where the end
    // must be walked to, or where the thread has two ways on (the list
    // steps take over), or dies (the list is emptied).
    void follow_one_thread(thread_list& list, const char*& p) {
        std::uint32_t v = list.vertices[0];
        const char** slots = list.slots.data();
        const std::uint32_t* single = plan.single.data();
        const std::uint32_t* targets = plan.targets.data();
        const std::uint32_t* set_on_the_way = plan.slots.data();
        const std::uint8_t* class_of = d.class_of;
        const std::uint32_t classes = d.classes;
        // v takes the byte at p: one_takes saw to it for the first, the
        // plan for each after it.
        for (; p + 1 != end; ++p) {
            std::uint32_t e = single[v * classes + class_of[static_cast<unsigned char>(p[1])]];
            if (e == TWO_WAYS) break;
            if (e == NO_VERTEX) {
                list.count = 0;
                return;
            }
            for (std::uint32_t bits = set_on_the_way[e]; bits != 0; bits &= bits - 1)
                slots[compact[__builtin_ctz(bits)]] = p + 1;
            v = targets[e];
        }
        list.vertices[0] = v;
    }

    // A search's steps.  The match found so far: its thread's slots and
    // where it ends.  Once a thread reaches the program's end, the threads
    // after it in the list are dropped (the backtracker would try them only
    // if it failed), and a thread before it that reaches the end later
    // takes its place.
    std::vector<const char*> best;
    const char* best_end = nullptr;
    bool found = false;

    void take_match(const char* const* slots, std::uint32_t set, const char* at) {
        std::copy_n(slots, width, best.begin());
        for (; set != 0; set &= set - 1) best[compact[__builtin_ctz(set)]] = at;
        best_end = at;
        found = true;
    }

    // Adds the plan's `entries` of vertex `v` (the start at index
    // d.vertices.size()) to `next` at `at`, with the slots of `slots`, up
    // to its first path to the program's end; false when it has one,
    // which then is the match.
    bool add_by_plan(thread_list& next, std::uint32_t v, const char* const* slots, const char* at) {
        const std::uint32_t* targets = plan.targets.data();
        const std::uint32_t* set_on_the_way = plan.slots.data();
        const std::uint32_t before_match = plan.match_after[v];
        const std::uint32_t last = before_match == NO_MATCH_PATH ? plan.first[v + 1] : plan.first[v] + before_match;
        const std::size_t w = width;
        for (std::uint32_t e = plan.first[v]; e < last; ++e) {
            const std::uint32_t target = targets[e];
            if (next.mark[target] == next.generation) continue;
            next.mark[target] = next.generation;
            next.vertices[next.count] = target;
            const char** set = next.slots.data() + next.count * w;
            for (std::size_t k = 0; k < w; ++k) set[k] = slots[k];
            for (std::uint32_t bits = set_on_the_way[e]; bits != 0; bits &= bits - 1) set[compact[__builtin_ctz(bits)]] = at;
            ++next.count;
        }
        if (before_match == NO_MATCH_PATH) return true;
        take_match(slots, plan.match_slots[v], at);
        return false;
    }

    // The threads after byte `p`, which is not the subject's last, by the
    // plan.  The hot loop of a long search, on raw arrays as step_by_plan,
    // compiled for the narrow widths apart so that the copy of a thread's
    // slots is a few moves.
    void search_step_by_plan(const thread_list& now, thread_list& next, const char* p) {
        switch (width) {
        case 2: search_step_by_plan<2>(now, next, p); break;
        case 3: search_step_by_plan<3>(now, next, p); break;
        case 4: search_step_by_plan<4>(now, next, p); break;
        default: search_step_by_plan<0>(now, next, p); break;
        }
    }
    template <std::size_t fixed_width>  // `width`, or 0 for any
    void search_step_by_plan(const thread_list& now, thread_list& next, const char* p) {
        const unsigned byte = static_cast<unsigned char>(*p);
        const std::uint32_t* now_vertices = now.vertices.data();
        const char* const* now_slots = now.slots.data();
        const std::uint32_t* first = plan.first.data();
        const std::uint32_t* match_after = plan.match_after.data();
        const std::size_t w = fixed_width != 0 ? fixed_width : width;
        const char* const at = p + 1;
        next_threads out = writer_of(next, next.count);
        for (std::size_t i = 0; i < now.count; ++i) {
            const std::uint32_t v = now_vertices[i];
            if (!d.byte_sets[d.vertices[v].accepts].has(byte)) continue;
            const char* const* slots = now_slots + i * w;
            const std::uint32_t before_match = match_after[v];
            const std::uint32_t last = before_match == NO_MATCH_PATH ? first[v + 1] : first[v] + before_match;
            follow_edges<fixed_width>(first[v], last, slots, at, out);
            if (before_match != NO_MATCH_PATH) {
                take_match(slots, plan.match_slots[v], at);
                break;
            }
        }
        next.count = out.count;
    }

    // The same by walking the graph.
    void search_step_by_walk(const thread_list& now, thread_list& next, const char* p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        for (std::size_t i = 0; i < now.count; ++i) {
            const graph_vertex& vertex = d.vertices[now.vertices[i]];
            if (!d.byte_sets[vertex.accepts].has(byte)) continue;
            std::copy_n(now.slots.begin() + static_cast<std::ptrdiff_t>(i * width), width, current.begin());
            if (add(next, vertex.out[0], p + 1)) {
                take_match(current.data(), 0, p + 1);
                return;
            }
        }
    }

    // The same by walking the graph; true when a thread reaches the end.
    bool step_by_walk(const thread_list& now, thread_list& next, const char* p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        for (std::size_t i = 0; i < now.count; ++i) {
            const graph_vertex& vertex = d.vertices[now.vertices[i]];
            if (!d.byte_sets[vertex.accepts].has(byte)) continue;
            std::copy_n(now.slots.begin() + static_cast<std::ptrdiff_t>(i * width), width, current.begin());
            if (add(next, vertex.out[0], p + 1)) return true;
        }
        return false;
    }
};

}  // namespace

namespace {

// The bytes the two thread lists of a graph of `vertices` take.
std::size_t list_bytes(std::size_t vertices, std::size_t width) {
    return 2 * vertices * (2 * sizeof(std::uint32_t) + width * sizeof(const char*));
}

// Filling the groups by sets of threads, for a program of at most 64
// consuming vertices: a pass back from the match's end gives, at each
// position, the vertices from which a path reaches the program's end at
// `end` (alive); then one thread goes forward from `start`, taking at
// each step the first of its ways on (the plan's entries, in the
// backtracker's order) to a vertex alive there, which is the way the
// backtracker's first successful path takes.  The sets live in a buffer of
// at most SET_CHUNK positions, with one set kept every chunk of the match
// from the first pass; matches of more than SET_CHUNK chunks go to the
// lists.
constexpr std::size_t SET_CHUNK = 16384;

std::size_t set_buffer_bytes(std::size_t chunk, std::size_t chunks) {
    return (chunk + chunks + 1) * sizeof(std::uint64_t);
}

// The chunk size for a match of `length` bytes, about its square root;
// 0 when the match is too long for the buffer.
std::size_t chunk_for(std::size_t length) {
    std::size_t chunk = 64;
    while (chunk * chunk < length) chunk *= 2;
    return chunk <= SET_CHUNK && (length + chunk - 1) / chunk <= SET_CHUNK ? chunk : 0;
}

// The vertices that take the byte at p and, after it, reach one of `after`
// or are among `ends`.
inline std::uint64_t alive_before(const lockstep_bits& bits, const std::uint8_t* class_of, const char* p,
                                  std::uint64_t after, std::uint64_t ends) {
    std::uint64_t reach = ends | ((after >> 1) & bits.shift);
    for (std::uint64_t rest = after & bits.preceded; rest != 0; rest &= rest - 1)
        reach |= bits.preceding[static_cast<unsigned>(__builtin_ctzll(rest))];
    return reach & bits.accepts[class_of[static_cast<unsigned char>(*p)]];
}

match_result fill_groups_by_sets(const program_graph& d, const lockstep_plan& plan, const subject_view& s,
                                 const char* start, const char* end, std::size_t chunk, match_slots out) {
    const lockstep_bits& bits = plan.bits;
    const std::uint8_t* class_of = d.class_of;
    const std::size_t length = static_cast<std::size_t>(end - start);
    const std::size_t chunks = (length + chunk - 1) / chunk;
    // The first pass: the set at the start of every chunk, and at `end`,
    // where the vertices alive are those that reach the program's end
    // after their byte.
    std::vector<std::uint64_t> kept(chunks + 1);
    const bool at_end = at_subject_end(s, end);
    const std::uint64_t ending = at_end ? bits.ends_at_end : bits.ends_inside;
    std::uint64_t after = 0;
    for (std::size_t i = length; i-- > 0;) {
        const char* p = start + i;
        after = alive_before(bits, class_of, p, after, i + 1 == length ? ending : 0);
        if ((i & (chunk - 1)) == 0) kept[i / chunk] = after;  // chunk is a power of two
    }
    kept[chunks] = 0;
    const char* slot_at[2 * MAX_GROUPS] = {};
    auto set_slots = [&](std::uint32_t set, const char* at) {
        for (; set != 0; set &= set - 1) slot_at[__builtin_ctz(set)] = at;
    };
    // The thread's first vertex: the first the start reaches that is alive.
    std::uint32_t v = NO_VERTEX;
    {
        graph_walk walk(d);
        const std::uint64_t alive = kept[0];
        auto consume = [&](std::uint32_t u, std::uint32_t slots) {
            if ((alive >> bits.vertex_bit[u] & 1) == 0) return true;
            v = u;
            set_slots(slots, start);
            return false;
        };
        walk.run(0, start == s.begin, false, consume, [](std::uint32_t) { return false; });
    }
    if (v == NO_VERTEX) return NO_MATCH;
    std::vector<std::uint64_t> alive(chunk);
    const std::uint32_t* first = plan.first.data();
    const std::uint32_t* targets = plan.targets.data();
    const std::uint32_t* set_on_the_way = plan.slots.data();
    const std::uint32_t* vertex_bit = bits.vertex_bit.data();
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t from = c * chunk;
        const std::size_t to = std::min(length, from + chunk);
        // The chunk's sets again, back from the one kept after it.
        after = kept[c + 1];
        for (std::size_t i = to; i-- > from;) {
            const char* p = start + i;
            after = alive_before(bits, class_of, p, after, i + 1 == length ? ending : 0);
            alive[i - from] = after;
        }
        // The thread, which takes the byte at each position of the chunk.
        const std::size_t last = to == length ? to - 1 : to;
        for (std::size_t i = from; i < last; ++i) {
            const std::uint64_t next = i + 1 < to ? alive[i + 1 - from] : kept[c + 1];
            std::uint32_t e = first[v];
            while (e != first[v + 1] && (next >> vertex_bit[targets[e]] & 1) == 0) ++e;
            if (e == first[v + 1]) return NO_MATCH;  // no path from `start` ends at `end`
            set_slots(set_on_the_way[e], start + i + 1);
            v = targets[e];
        }
    }
    // After the match's last byte, the first path to the program's end.
    {
        graph_walk walk(d);
        auto consume = [](std::uint32_t, std::uint32_t) { return true; };
        auto matched = [&](std::uint32_t slots) {
            set_slots(slots, end);
            return true;
        };
        walk.run(d.vertices[v].out[0], false, at_end, consume, matched);
    }
    for (int slot = 1; slot < MAX_GROUPS; ++slot) {
        out.starts[slot] = slot_at[slot];
        out.ends[slot] = slot_at[MAX_GROUPS + slot];
    }
    return MATCHED;
}

// The program's plan, made by the first search that needs it.
const lockstep_plan& plan_of(program_analysis& a) {
    if (a.plan == nullptr) {
        std::unique_ptr<lockstep_plan, plan_deleter> made(new lockstep_plan);
        build_plan(*a.graph, *made);
        a.plan.publish(std::move(made));
    }
    return *a.plan;
}

// A list with room for a thread at every vertex, each of `width` slots.
void size_list(thread_list& list, std::size_t vertices, std::size_t width) {
    list.vertices.resize(vertices);
    list.slots.resize(vertices * width);
    list.mark.assign(vertices, 0);
}

// The slots a thread carried, `values` in the compact order of `compact`,
// written to the caller's starts and ends; a slot no vertex sets is left.
void write_slots(const std::uint8_t (&compact)[2 * MAX_GROUPS], const char* const* values, match_slots out) {
    for (int slot = 0; slot < 2 * MAX_GROUPS; ++slot) {
        if (compact[slot] == NO_SLOT) continue;
        const char* value = values[compact[slot]];
        if (slot < MAX_GROUPS)
            out.starts[slot] = value;
        else
            out.ends[slot - MAX_GROUPS] = value;
    }
}

match_result fill_groups(program_analysis& a, const subject_view& s, const char* start, const char* end,
                         std::size_t memory_limit, match_slots out, give_up_reason& why) {
    const program_graph& d = *a.graph;
    const lockstep_plan& plan = plan_of(a);
    const bool planned = !plan.first.empty();
    if (planned && plan.bits.usable && end != start) {
        const std::size_t length = static_cast<std::size_t>(end - start);
        const std::size_t chunk = chunk_for(length);
        if (chunk != 0) {
            if (plan.bytes() + set_buffer_bytes(chunk, (length + chunk - 1) / chunk) > memory_limit) {
                why = give_up_reason::over_limit;
                return GAVE_UP;
            }
            return fill_groups_by_sets(d, plan, s, start, end, chunk, out);
        }
    }
    lockstep engine{d, plan, s, end, false, 0, {}, {}, {}, {}, nullptr, false};
    std::fill(std::begin(engine.compact), std::end(engine.compact), NO_SLOT);
    for (const graph_vertex& vertex : d.vertices)
        if (vertex.slot != NO_SLOT && engine.compact[vertex.slot] == NO_SLOT)
            engine.compact[vertex.slot] = static_cast<std::uint8_t>(engine.width++);
    // What grows with the program counts toward the limit too: the plan,
    // which the analysis keeps, and the lists of this call.
    if (plan.bytes() + list_bytes(d.vertices.size(), engine.width) > memory_limit) {
        why = give_up_reason::over_limit;
        return GAVE_UP;
    }
    thread_list lists[2];
    for (thread_list& list : lists) size_list(list, d.vertices.size(), engine.width);
    thread_list* now = &lists[0];
    thread_list* next = &lists[1];
    engine.current.assign(engine.width, nullptr);
    now->clear();
    bool found = engine.add(*now, 0, start);
    const bool single = planned && !plan.single.empty();
    const char* p = start;
    while (!found && p != end && now->count != 0) {
        if (single && engine.one_takes(*now, p)) {
            engine.follow_one_thread(*now, p);
            if (now->count == 0) break;
        }
        next->clear();
        if (planned && p + 1 != end)
            engine.step_by_plan(*now, *next, p);
        else
            found = engine.step_by_walk(*now, *next, p);
        std::swap(now, next);
        ++p;
    }
    if (!found) return NO_MATCH;
    write_slots(engine.compact, engine.current.data(), out);
    return MATCHED;
}

// Where a search may start a thread: at the subject's first byte alone
// for an anchored record, else anywhere, or only where the byte is the
// record's first_char.
struct start_rule {
    bool anchored;
    char first_char;

    template <bool ranged>
    bool at(const subject_view& s, const char* p) const {
        if (anchored) return p == s.begin;
        return first_char == 0 || (!at_subject_end<ranged>(s, p) && *p == first_char);
    }
};

// The scan by thread sets (lockstep_bits) from s.start: false when no
// match begins there or later.  True when one ends somewhere; `restart` is
// then the last position before the first such end where no thread
// started before it was left, so that no thread started before `restart`
// takes part in the match.  One table load per byte and one more per
// vertex whose threads do not go on to the next bit alone.
template <bool ranged>
bool some_match(const program_graph& d, const lockstep_bits& bits, const subject_view& s, start_rule rule,
                const char*& restart) {
    const std::uint64_t* accepts = bits.accepts.data();
    const std::uint64_t* follow = bits.follow.data();
    const std::uint8_t* class_of = d.class_of;
    const std::uint64_t shift = bits.shift;
    const std::uint64_t ends = bits.ends_inside;
    const bool every_start = !rule.anchored && rule.first_char == 0 && !bits.start_is_match;
    std::uint64_t now = 0;
    const char* p = s.start;
    restart = p;
    for (;;) {
        const bool end_here = at_subject_end<ranged>(s, p);
        if (now == 0) restart = p;
        if (every_start && !end_here && p != s.begin) {
            now |= bits.starts;
        } else if (rule.at<ranged>(s, p)) {
            if (p != s.begin && !end_here) {
                if (bits.start_is_match) return true;
                now |= bits.starts;
            } else {
                // "^" or "$" may hold: the start is walked.
                graph_walk walk(d);
                bool matched = false;
                auto consume = [&](std::uint32_t v, std::uint32_t) {
                    now |= std::uint64_t{1} << bits.vertex_bit[v];
                    return true;
                };
                walk.run(0, p == s.begin, end_here, consume, [&](std::uint32_t) { return matched = true; });
                if (matched) return true;
            }
        }
        if (end_here) return false;
        const std::uint64_t took = now & accepts[class_of[static_cast<unsigned char>(*p)]];
        ++p;
        if ((took & ends) != 0) return true;
        if ((took & bits.ends_at_end) != 0 && at_subject_end<ranged>(s, p)) return true;
        std::uint64_t next = (took & shift) << 1;
        for (std::uint64_t rest = took & ~shift; rest != 0; rest &= rest - 1) next |= follow[__builtin_ctzll(rest)];
        now = next;
    }
}

bool some_match(const program_graph& d, const lockstep_bits& bits, const subject_view& s, start_rule rule,
                const char*& restart) {
    return s.ranged() ? some_match<true>(d, bits, s, rule, restart) : some_match<false>(d, bits, s, rule, restart);
}

// A search by sets of threads, from `from` on, where no thread started
// before it takes part in a match, for a program of at most 64 consuming
// vertices.  As fill_groups_by_sets, with the vertices marked at each
// position those from which the program's end is reached anywhere after:
// the match begins at the first position where a thread started reaches
// a marked vertex or the program's end, and one thread goes forward from
// there taking its first way on to a marked vertex, or to the program's
// end when that comes first in the backtracker's order, which ends the
// match.  False when the subject is too long for the sets' buffer or the
// buffer for the limit; the lists search then.
bool search_by_sets(const program_graph& d, const lockstep_plan& plan, const subject_view& s, start_rule rule,
                    const char* from, std::size_t memory_limit, match_slots out, match_result& result) {
    const lockstep_bits& bits = plan.bits;
    const std::uint8_t* class_of = d.class_of;
    const char* const end = s.ranged() ? s.end : from + std::strlen(from);
    const std::size_t length = static_cast<std::size_t>(end - from);
    const std::size_t chunk = length == 0 ? 0 : chunk_for(length);
    if (chunk == 0) return false;
    const std::size_t chunks = (length + chunk - 1) / chunk;
    if (plan.bytes() + set_buffer_bytes(chunk, chunks) > memory_limit) return false;
    auto ends_after = [&](std::size_t i) { return i + 1 == length ? bits.ends_at_end : bits.ends_inside; };
    std::vector<std::uint64_t> kept(chunks + 1);
    std::uint64_t after = 0;
    for (std::size_t i = length; i-- > 0;) {
        after = alive_before(bits, class_of, from + i, after, ends_after(i));
        if ((i & (chunk - 1)) == 0) kept[i / chunk] = after;  // chunk is a power of two
    }
    kept[chunks] = 0;
    const char* slot_at[2 * MAX_GROUPS] = {};
    auto set_slots = [&](std::uint32_t set, const char* at) {
        for (; set != 0; set &= set - 1) slot_at[__builtin_ctz(set)] = at;
    };
    const char* match_start = nullptr;
    const char* match_end = nullptr;
    graph_walk walk(d);
    // A thread started at p, in the backtracker's order: true when it
    // reaches the program's end at p or a vertex marked in `alive`, which
    // becomes `v`.
    auto start_at = [&](const char* p, bool end_here, std::uint64_t alive, std::uint32_t& v) {
        auto consume = [&](std::uint32_t u, std::uint32_t slots) {
            if ((alive >> bits.vertex_bit[u] & 1) == 0) return true;
            v = u;
            set_slots(slots, p);
            return false;
        };
        auto matched = [&](std::uint32_t slots) {
            set_slots(slots, p);
            match_end = p;
            return true;
        };
        walk.run(0, p == s.begin, end_here, consume, matched);
        if (v == NO_VERTEX && match_end == nullptr) return false;
        match_start = p;
        return true;
    };
    const bool ranged = s.ranged();
    std::vector<std::uint64_t> alive(chunk);
    const std::uint32_t* first = plan.first.data();
    const std::uint32_t* targets = plan.targets.data();
    const std::uint32_t* set_on_the_way = plan.slots.data();
    const std::uint32_t* vertex_bit = bits.vertex_bit.data();
    std::uint32_t v = NO_VERTEX;
    for (std::size_t c = 0; c < chunks && match_end == nullptr; ++c) {
        const std::size_t chunk_from = c * chunk;
        const std::size_t chunk_to = std::min(length, chunk_from + chunk);
        after = kept[c + 1];
        for (std::size_t i = chunk_to; i-- > chunk_from;) {
            after = alive_before(bits, class_of, from + i, after, ends_after(i));
            alive[i - chunk_from] = after;
        }
        for (std::size_t i = chunk_from; i < chunk_to; ++i) {
            const char* p = from + i;
            if (v == NO_VERTEX) {
                // Where the match begins: a start that reaches a marked vertex.
                if (!(ranged ? rule.at<true>(s, p) : rule.at<false>(s, p))) continue;
                const std::uint64_t here = alive[i - chunk_from];
                if (p != s.begin && !bits.start_is_match && (bits.starts & here) == 0) continue;
                if (!start_at(p, false, here, v)) continue;
                if (match_end != nullptr) break;  // an empty match
            }
            if (i + 1 == length) {
                // The last byte: the first path to the program's end, "$" holding.
                auto consume = [](std::uint32_t, std::uint32_t) { return true; };
                auto matched = [&](std::uint32_t slots) {
                    set_slots(slots, end);
                    return true;
                };
                walk.run(d.vertices[v].out[0], false, true, consume, matched);
                match_end = end;
                break;
            }
            const std::uint64_t next = i + 1 < chunk_to ? alive[i + 1 - chunk_from] : kept[c + 1];
            const std::uint32_t before_match = plan.match_after[v];
            const std::uint32_t last = before_match == NO_MATCH_PATH ? first[v + 1] : first[v] + before_match;
            std::uint32_t e = first[v];
            while (e != last && (next >> vertex_bit[targets[e]] & 1) == 0) ++e;
            if (e == last) {
                // No way on is marked: the path to the program's end is the
                // one taken, as the mark of v says.
                if (before_match == NO_MATCH_PATH) return false;
                set_slots(plan.match_slots[v], p + 1);
                match_end = p + 1;
                break;
            }
            set_slots(set_on_the_way[e], p + 1);
            v = targets[e];
        }
    }
    // No start before the end reached a match: one at the end may.
    if (match_end == nullptr && (ranged ? rule.at<true>(s, end) : rule.at<false>(s, end))) {
        std::uint32_t none = NO_VERTEX;
        start_at(end, true, 0, none);
    }
    if (match_end == nullptr) {
        result = NO_MATCH;
        return true;
    }
    if (out.wanted > 1) {
        for (int slot = 1; slot < MAX_GROUPS; ++slot) {
            out.starts[slot] = slot_at[slot];
            out.ends[slot] = slot_at[MAX_GROUPS + slot];
        }
    }
    out.starts[0] = match_start;
    out.ends[0] = match_end;
    result = MATCHED;
    return true;
}

match_result search(program_analysis& a, const subject_view& s, start_rule rule, std::size_t list_steps,
                    std::size_t memory_limit, match_slots out, give_up_reason& why) {
    const program_graph& d = *a.graph;
    const lockstep_plan& plan = plan_of(a);
    const bool planned = !plan.first.empty();
    const std::uint32_t start_entry = static_cast<std::uint32_t>(d.vertices.size());
    lockstep engine{d, plan, s, nullptr, true, 0, {}, {}, {}, {}, nullptr, false};
    // The groups' slots, when the caller wants them; else every slot goes
    // to one that is never read.  The match's start comes last.
    std::fill(std::begin(engine.compact), std::end(engine.compact), NO_SLOT);
    for (const graph_vertex& vertex : d.vertices) {
        if (vertex.slot == NO_SLOT || engine.compact[vertex.slot] != NO_SLOT) continue;
        if (out.wanted > 1)
            engine.compact[vertex.slot] = static_cast<std::uint8_t>(engine.width++);
        else
            engine.compact[vertex.slot] = 0;
    }
    if (out.wanted == 1) engine.width = 1;
    const std::uint32_t match_start = engine.width++;
    if (plan.bytes() + list_bytes(d.vertices.size(), engine.width) > memory_limit) {
        why = give_up_reason::over_limit;
        return GAVE_UP;
    }
    const char* p = s.start;
    if (planned && plan.bits.usable && !some_match(d, plan.bits, s, rule, p)) return NO_MATCH;
    thread_list lists[2];
    for (thread_list& list : lists) size_list(list, d.vertices.size(), engine.width);
    thread_list* now = &lists[0];
    thread_list* next = &lists[1];
    engine.current.assign(engine.width, nullptr);
    engine.best.assign(engine.width, nullptr);
    std::vector<const char*> start_slots(engine.width, nullptr);
    const bool ranged = s.ranged();
    const bool by_sets = planned && plan.bits.usable;
    std::size_t steps_left = by_sets ? list_steps : SIZE_MAX;
    const char* restart = p;  // no thread started before it is in the lists
    now->clear();
    for (;;) {
        if (steps_left-- == 0) {
            match_result result = NO_MATCH;
            if (search_by_sets(d, plan, s, rule, restart, memory_limit, out, result)) return result;
        }
        const bool end_here = at_subject_end(s, p);
        // A thread started here comes after those started before it.
        if (!engine.found && (ranged ? rule.at<true>(s, p) : rule.at<false>(s, p))) {
            start_slots[match_start] = p;
            if (planned && p != s.begin && !end_here) {
                engine.add_by_plan(*now, start_entry, start_slots.data(), p);
            } else {
                std::copy(start_slots.begin(), start_slots.end(), engine.current.begin());
                if (engine.add(*now, 0, p)) engine.take_match(engine.current.data(), 0, p);
            }
        }
        if (end_here || (now->count == 0 && engine.found)) break;
        if (now->count == 0) {
            // No thread is left: the scan by sets finds where one that
            // can match starts, or that none does.
            ++p;
            if (by_sets && !some_match(d, plan.bits, {s.begin, s.end, p}, rule, p)) return NO_MATCH;
            restart = p;
            continue;
        }
        next->clear();
        if (planned && !at_subject_end(s, p + 1))
            engine.search_step_by_plan(*now, *next, p);
        else
            engine.search_step_by_walk(*now, *next, p);
        std::swap(now, next);
        ++p;
    }
    if (!engine.found) return NO_MATCH;
    if (out.wanted > 1) write_slots(engine.compact, engine.best.data(), out);
    out.starts[0] = engine.best[match_start];
    out.ends[0] = engine.best_end;
    return MATCHED;
}

}  // namespace

void plan_deleter::operator()(lockstep_plan* plan) const { delete plan; }

match_result lockstep_fill_groups(program_analysis& a, const subject_view& s, const char* start, const char* end,
                                  std::size_t memory_limit, match_slots out, give_up_reason& why) {
    try {
        return fill_groups(a, s, start, end, memory_limit, out, why);
    } catch (const std::bad_alloc&) {
        // No plan was published: a later search may find the room.
        why = give_up_reason::out_of_space;
        return GAVE_UP;
    }
}

match_result lockstep_search(program_analysis& a, const subject_view& s, bool anchored, char first_char,
                             std::size_t list_steps, std::size_t memory_limit, match_slots out, give_up_reason& why) {
    try {
        return search(a, s, {anchored, first_char}, list_steps, memory_limit, out, why);
    } catch (const std::bad_alloc&) {
        // A plan is published whole or not at all: a later search may find the room.
        why = give_up_reason::out_of_space;
        return GAVE_UP;
    }
}

}  // namespace regexp_internal
