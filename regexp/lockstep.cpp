// SPDX-License-Identifier: MIT
// lockstep.cpp: the engine that fills the groups of a long match.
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
// Inside the match, no "^" or "$" can pass and a thread that reaches the
// program's end is dead, so where the threads go after each byte depends
// on their vertex alone: the plan lists it for each consuming vertex, once
// per program.  The first and last positions walk the graph instead.
//
// Reads the graph and the subject; writes its plan into the analysis and
// the groups into the caller's slots.  Its thread lists live for one call.
// The planner (search.cpp) chooses it for long matches; tested by the
// differential test, which forces it for every match of a program with
// groups, by tests/range_test.cpp and tests/match_test.cpp.
#include "lockstep.h"

#include <algorithm>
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

bool build_plan(const program_graph& d, lockstep_plan& plan) {
    const std::size_t count = d.vertices.size();
    plan.first.assign(count + 1, 0);
    plan.targets.clear();
    plan.slots.clear();
    graph_walk walk(d);
    auto target = [&](std::uint32_t u, std::uint32_t slots) {
        plan.targets.push_back(u);
        plan.slots.push_back(slots);
        return true;
    };
    // Inside a match no "^" or "$" holds, and a thread that reaches the
    // program's end is dead while the others go on.
    auto goes_on = [](std::uint32_t) { return false; };
    for (std::uint32_t v = 0; v < count; ++v) {
        plan.first[v] = static_cast<std::uint32_t>(plan.targets.size());
        if (d.vertices[v].kind != vertex_kind::consume) continue;
        walk.run(d.vertices[v].out[0], false, false, target, goes_on);
        if (plan.targets.size() > MAX_PLAN_ENTRIES) {
            plan.first.clear();
            return false;
        }
    }
    plan.first[count] = static_cast<std::uint32_t>(plan.targets.size());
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
    const char* end;                       // where the match ends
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
    // the match's end, one of them reaches the program's end: `current`
    // then holds its slots.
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
                if (p != end) push_thread(list, v, current.data());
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
                if (p == end) return true;
                break;
            }
        }
        return false;
    }

    // The threads after byte `p` by the plan, for a position inside the
    // match.  The hot loop of a long match: it works on raw arrays, with
    // the count of new threads kept in a local.
    void step_by_plan(const thread_list& now, thread_list& next, const char* p) {
        const unsigned byte = static_cast<unsigned char>(*p);
        const std::uint32_t* now_vertices = now.vertices.data();
        const char* const* now_slots = now.slots.data();
        std::uint32_t* next_vertices = next.vertices.data();
        const char** next_slots = next.slots.data();
        std::uint32_t* mark = next.mark.data();
        const std::uint32_t generation = next.generation;
        const std::uint32_t* first = plan.first.data();
        const std::uint32_t* targets = plan.targets.data();
        const std::uint32_t* set_on_the_way = plan.slots.data();
        const std::size_t w = width;
        std::size_t count = 0;
        for (std::size_t i = 0; i < now.count; ++i) {
            const std::uint32_t v = now_vertices[i];
            if (!d.byte_sets[d.vertices[v].accepts].has(byte)) continue;
            const char* const* slots = now_slots + i * w;
            for (std::uint32_t e = first[v]; e < first[v + 1]; ++e) {
                const std::uint32_t target = targets[e];
                if (mark[target] == generation) continue;
                mark[target] = generation;
                next_vertices[count] = target;
                const char** set = next_slots + count * w;
                for (std::size_t k = 0; k < w; ++k) set[k] = slots[k];
                for (std::uint32_t bits = set_on_the_way[e]; bits != 0; bits &= bits - 1)
                    set[compact[__builtin_ctz(bits)]] = p + 1;
                ++count;
            }
        }
        next.count = count;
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

match_result fill_groups(program_analysis& a, const subject_view& s, const char* start, const char* end,
                         std::size_t memory_limit, match_slots out, give_up_reason& why) {
    const program_graph& d = *a.graph;
    if (a.plan == nullptr) {
        std::unique_ptr<lockstep_plan, plan_deleter> made(new lockstep_plan);
        build_plan(d, *made);
        a.plan.publish(std::move(made));
    }
    const lockstep_plan& plan = *a.plan;
    const bool planned = !plan.first.empty();
    lockstep engine{d, plan, s, end, 0, {}, {}, {}};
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
    for (thread_list& list : lists) {
        list.vertices.resize(d.vertices.size());
        list.slots.resize(d.vertices.size() * engine.width);
        list.mark.assign(d.vertices.size(), 0);
    }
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
    for (int slot = 0; slot < 2 * MAX_GROUPS; ++slot) {
        if (engine.compact[slot] == NO_SLOT) continue;
        const char* value = engine.current[engine.compact[slot]];
        if (slot < MAX_GROUPS)
            out.starts[slot] = value;
        else
            out.ends[slot - MAX_GROUPS] = value;
    }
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

}  // namespace regexp_internal
