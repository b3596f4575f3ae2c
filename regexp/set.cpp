// SPDX-License-Identifier: MIT
// set.cpp: pattern sets (set.h): compiling the members and joining their
// graphs, the automaton that runs them together over a subject in one
// pass, and the public calls of regexp.h (regcomp_set, regexec_set,
// regexec_set_range, regfree_set and the accessors).
//
// Which members match anywhere in a subject does not depend on the order
// in which the backtracker tries its paths: a member matches when some
// path of its graph does, from some start at or after the search's
// start.  So a state of this automaton is a plain set of vertices, in
// whatever order they were reached, and the members that matched on the
// way.  Unanchored, the threads of a match beginning at the next byte are
// added at every byte; being the same at every byte but for the members that have
// matched, they are left out of the states and added from a table per
// byte class (set_graph::start_at) when a transition is made.  A member
// that has matched loses its threads and starts no more, so states
// shrink as members match, and the scan ends when all have.
//
// States are made the first time a scan needs them and kept in a cache
// within a bound (SET_CACHE_LIMIT, and half the memory limit); a full
// cache is cleared and the scan goes on from its current state.  Where
// even one state does not fit, the scan gives up, and the members that
// have not matched yet are searched on their own, as are those the graph
// cannot run.  Reads the members' analyses once, when the set is
// compiled; writes only the caches, each used by one search at a time.
// Tested by tests/set_test.cpp and tests/shared_test.cpp.
#include "set.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "analysis.h"
#include "messages.h"
#include "program.h"
#include "search.h"

namespace regexp_internal {

namespace {

// A table entry is the next state's row with these flags in its top bits.
constexpr std::uint32_t ENTRY_NEW = 1u << 31;   // the byte made members match
constexpr std::uint32_t ENTRY_ALL = 1u << 30;   // every member of the graph has matched: the scan ends
constexpr std::uint32_t ENTRY_FLAGS = ENTRY_NEW | ENTRY_ALL;
constexpr std::uint32_t ENTRY_UNKNOWN = 0xFFFFFFFFu;  // not worked out yet
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Each cache may take this much, and at most half the memory limit.
constexpr std::size_t SET_CACHE_LIMIT = std::size_t{8} << 20;

// A hash of a set of vertices that does not depend on their order.
std::uint32_t hash_of_set(std::uint32_t seed, const std::uint32_t* items, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x = items[i] * 0x9E3779B1u;
        sum += x ^ (x >> 16);
    }
    std::uint32_t h = (sum ^ seed) * 16777619u;
    return h ^ (h >> 15);
}

}  // namespace

// The states one search makes: per state its vertices and the set of
// members that matched, interned apart (a scan meets at most one more set
// than there are members), and the table of transitions, a row of one
// entry per byte class.  With the scratch of the state builder.
struct set_cache {
    std::vector<std::uint32_t> table;      // states x classes entries
    std::vector<std::uint32_t> lists;      // every state's vertices, end to end
    std::vector<std::uint32_t> list_at;    // per state: where its list begins; one more at the end
    std::vector<std::uint32_t> matched_of; // per state: its set of matched members
    std::vector<std::uint32_t> end_of;     // per state: the members matched at the subject's end, or NONE
    std::vector<std::uint32_t> hashes;     // per state
    std::vector<std::uint32_t> slots;      // open addressing over the states: index + 1, or 0
    std::vector<std::uint64_t> sets;       // the matched sets, `words` words each
    std::vector<std::uint32_t> set_counts; // per matched set: its members
    std::vector<std::uint32_t> set_hashes;
    std::vector<std::uint32_t> set_slots;  // open addressing over the matched sets
    std::uint32_t starts[2] = {ENTRY_UNKNOWN, ENTRY_UNKNOWN};  // the initial entry, away from / at the subject's first byte
    std::size_t words = 0;                 // 64-bit words per matched set
    std::size_t bound = 0;                 // the bound it was filled under since it was last emptied
    std::size_t clears = 0;                // clears in the current scan
    // Scratch.
    std::vector<std::uint32_t> seen;       // per vertex: the build that last reached it
    std::uint32_t mark = 0;
    std::vector<std::uint32_t> work;
    std::vector<std::uint32_t> list;       // the state being built
    std::vector<std::uint64_t> matched;    // its matched members
    std::uint32_t matched_count = 0;

    std::size_t bytes() const {
        return (table.capacity() + lists.capacity() + list_at.capacity() + matched_of.capacity() +
                end_of.capacity() + hashes.capacity() + slots.capacity() + set_counts.capacity() +
                set_hashes.capacity() + set_slots.capacity()) *
                   sizeof(std::uint32_t) +
               sets.capacity() * sizeof(std::uint64_t);
    }
};

namespace {

// ---- The joined graph ------------------------------------------------------

// Adds member `index`'s graph to the set's; `byte_set_of` finds the
// byte sets already there.
void add_member(set_graph& g, const program_graph& member, std::size_t index,
                std::map<std::array<std::uint64_t, 4>, std::uint32_t>& byte_set_of) {
    const auto base = static_cast<std::uint32_t>(g.vertices.size());
    const auto place = static_cast<std::uint32_t>(g.members.size());
    for (const graph_vertex& v : member.vertices) {
        graph_vertex copy = v;
        for (std::uint32_t& out : copy.out)
            if (out != NO_VERTEX) out += base;
        if (v.kind == vertex_kind::consume) {
            std::array<std::uint64_t, 4> key;
            std::memcpy(key.data(), member.byte_sets[v.accepts].words, sizeof key);
            auto [at, added] = byte_set_of.try_emplace(key, static_cast<std::uint32_t>(g.byte_sets.size()));
            if (added) g.byte_sets.push_back(member.byte_sets[v.accepts]);
            copy.accepts = at->second;
        }
        g.vertices.push_back(copy);
        g.member_of.push_back(place);
    }
    g.starts.push_back(base);
    g.members.push_back(index);
}

// The start threads of every member away from the subject's first byte,
// by byte class, and the "$" vertices among them.
void build_start_threads(set_graph& g) {
    std::vector<std::uint32_t> consumes, consume_member;
    std::vector<std::uint8_t> seen(g.vertices.size(), 0);
    std::vector<std::uint32_t> work;
    for (std::uint32_t m = 0; m < g.members.size(); ++m) {
        work.assign(1, g.starts[m]);
        while (!work.empty()) {
            const std::uint32_t v = work.back();
            work.pop_back();
            if (v == NO_VERTEX || seen[v]) continue;
            seen[v] = 1;
            const graph_vertex& vertex = g.vertices[v];
            switch (vertex.kind) {
            case vertex_kind::consume:
                consumes.push_back(v);
                consume_member.push_back(m);
                break;
            case vertex_kind::split:
                work.push_back(vertex.out[1]);
                work.push_back(vertex.out[0]);
                break;
            case vertex_kind::pass:
                work.push_back(vertex.out[0]);
                break;
            case vertex_kind::at_start:
            case vertex_kind::match:
                break;
            case vertex_kind::at_end:
                g.start_at_end.push_back(v);
                g.start_at_end_member.push_back(m);
                break;
            }
        }
    }
    g.start_at.assign(1, 0);
    for (unsigned cls = 0; cls < g.classes; ++cls) {
        const unsigned byte = g.class_byte[cls];
        for (std::size_t i = 0; i < consumes.size(); ++i) {
            const graph_vertex& vertex = g.vertices[consumes[i]];
            if (!g.byte_sets[vertex.accepts].has(byte)) continue;
            g.start_next.push_back(vertex.out[0]);
            g.start_member.push_back(consume_member[i]);
        }
        g.start_at.push_back(static_cast<std::uint32_t>(g.start_next.size()));
    }
}

// ---- The cache --------------------------------------------------------------

void reset_cache(const set_graph& g, set_cache& c) {
    const std::size_t clears = c.clears, bound = c.bound;
    std::vector<std::uint32_t> seen = std::move(c.seen), work = std::move(c.work), list = std::move(c.list);
    std::vector<std::uint64_t> matched = std::move(c.matched);
    const std::uint32_t mark = c.mark;
    c = set_cache{};
    c.clears = clears;
    c.bound = bound;
    c.words = (g.members.size() + 63) / 64;
    c.seen = std::move(seen);
    c.seen.resize(g.vertices.size(), 0);
    c.mark = mark;
    c.work = std::move(work);
    c.list = std::move(list);
    c.matched = std::move(matched);
    c.matched.resize(c.words, 0);
    c.list_at.assign(1, 0);
    c.slots.assign(64, 0);
    c.set_slots.assign(16, 0);
}

bool member_matched(const std::vector<std::uint64_t>& bits, std::uint32_t m) { return bits[m >> 6] >> (m & 63) & 1; }

// Keeps an open-addressing table at most half full: doubled and filled
// again from the items' hashes when it reaches that.
void grow_slots(std::vector<std::uint32_t>& slots, const std::vector<std::uint32_t>& hashes) {
    slots.assign(slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        std::size_t at = hashes[i] & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = i + 1;
    }
}

// The matched set c.matched, interned; NONE when it does not fit.
std::uint32_t intern_matched(set_cache& c, std::size_t limit) {
    const std::size_t words = c.words;
    std::uint32_t h = 2166136261u;
    for (std::size_t w = 0; w < words; ++w)
        h = (h ^ static_cast<std::uint32_t>(c.matched[w]) ^ static_cast<std::uint32_t>(c.matched[w] >> 32)) * 16777619u;
    const std::size_t mask = c.set_slots.size() - 1;
    std::size_t slot = h & mask;
    for (; c.set_slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::uint32_t id = c.set_slots[slot] - 1;
        if (c.set_hashes[id] == h && std::equal(c.matched.begin(), c.matched.end(), c.sets.data() + id * words))
            return id;
    }
    if (c.bytes() + words * sizeof(std::uint64_t) + 16 + c.set_slots.size() * 8 > limit) return NONE;
    const auto id = static_cast<std::uint32_t>(c.set_hashes.size());
    c.sets.insert(c.sets.end(), c.matched.begin(), c.matched.end());
    c.set_counts.push_back(c.matched_count);
    c.set_hashes.push_back(h);
    if (c.set_hashes.size() * 2 >= c.set_slots.size())
        grow_slots(c.set_slots, c.set_hashes);
    else
        c.set_slots[slot] = id + 1;
    return id;
}

// The row of the state c.list with the matched set `matched`, made when
// it is new; NONE when it does not fit within `limit`.  The vertices of
// c.list are those this build marked in c.seen (those of members that
// matched in it apart, which no state with the same matched set holds),
// so a state of as many vertices, all marked, is the same set whatever
// their order: no list need be sorted.
std::uint32_t find_or_add_state(const set_graph& g, set_cache& c, std::uint32_t matched, std::size_t limit) {
    const std::uint32_t stride = g.classes;
    const std::uint32_t* list = c.list.data();
    const std::size_t n = c.list.size();
    const std::uint32_t h = hash_of_set(2166136261u ^ matched, list, n);
    const std::size_t mask = c.slots.size() - 1;
    std::size_t slot = h & mask;
    for (; c.slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::uint32_t state = c.slots[slot] - 1;
        if (c.hashes[state] != h || c.matched_of[state] != matched) continue;
        const std::uint32_t from = c.list_at[state], to = c.list_at[state + 1];
        if (to - from == n && std::all_of(c.lists.data() + from, c.lists.data() + to,
                                          [&](std::uint32_t v) { return c.seen[v] == c.mark; }))
            return state * stride;
    }
    const std::size_t states = c.hashes.size();
    const std::size_t growth = (stride + n + 5) * sizeof(std::uint32_t) +
                               (states * 2 + 2 >= c.slots.size() ? c.slots.size() * 2 * sizeof(std::uint32_t) : 0);
    if (c.bytes() + growth > limit || (states + 1) * stride >= ENTRY_ALL) return NONE;
    const auto state = static_cast<std::uint32_t>(states);
    c.table.resize(c.table.size() + stride, ENTRY_UNKNOWN);
    c.lists.insert(c.lists.end(), list, list + n);
    c.list_at.push_back(static_cast<std::uint32_t>(c.lists.size()));
    c.matched_of.push_back(matched);
    c.end_of.push_back(NONE);
    c.hashes.push_back(h);
    if (c.hashes.size() * 2 >= c.slots.size())
        grow_slots(c.slots, c.hashes);
    else
        c.slots[slot] = state + 1;
    return state * stride;
}

// ---- Building states ------------------------------------------------------

void begin_build(set_cache& c, const std::uint64_t* matched, std::uint32_t count) {
    c.list.clear();
    std::copy(matched, matched + c.words, c.matched.begin());
    c.matched_count = count;
    if (++c.mark == 0) {
        std::fill(c.seen.begin(), c.seen.end(), 0);
        c.mark = 1;
    }
}

// Adds to c.list the vertices the threads at `from` wait at (those that
// consume, and "$" away from the end), where `at_start` and `at_end` say
// whether "^" and "$" hold; a thread that reaches its member's end marks
// the member matched.
void add_closure(const set_graph& g, set_cache& c, std::uint32_t from, bool at_start, bool at_end) {
    c.work.assign(1, from);
    while (!c.work.empty()) {
        const std::uint32_t v = c.work.back();
        c.work.pop_back();
        if (v == NO_VERTEX || c.seen[v] == c.mark) continue;
        c.seen[v] = c.mark;
        const graph_vertex& vertex = g.vertices[v];
        switch (vertex.kind) {
        case vertex_kind::consume:
            if (!at_end) c.list.push_back(v);
            break;
        case vertex_kind::split:
            c.work.push_back(vertex.out[1]);
            c.work.push_back(vertex.out[0]);
            break;
        case vertex_kind::pass:
            c.work.push_back(vertex.out[0]);
            break;
        case vertex_kind::at_start:
            if (at_start) c.work.push_back(vertex.out[0]);
            break;
        case vertex_kind::at_end:
            if (at_end)
                c.work.push_back(vertex.out[0]);
            else
                c.list.push_back(v);
            break;
        case vertex_kind::match: {
            const std::uint32_t m = g.member_of[v];
            if (!member_matched(c.matched, m)) {
                c.matched[m >> 6] |= std::uint64_t{1} << (m & 63);
                ++c.matched_count;
            }
            break;
        }
        }
    }
}

// Drops the threads of members that matched in this build; those that
// matched before it start no threads.
void finish_list(const set_graph& g, set_cache& c, std::uint32_t before) {
    if (c.matched_count == before) return;
    c.list.erase(std::remove_if(c.list.begin(), c.list.end(),
                                [&](std::uint32_t v) { return member_matched(c.matched, g.member_of[v]); }),
                 c.list.end());
}

// The entry for the state built in c.list and c.matched, whose matched
// set had `before` members; NONE when the cache is full.
std::uint32_t entry_for_build(const set_graph& g, set_cache& c, std::uint32_t before, std::size_t limit) {
    finish_list(g, c, before);
    const std::uint32_t matched = intern_matched(c, limit);
    if (matched == NONE) return NONE;
    const std::uint32_t row = find_or_add_state(g, c, matched, limit);
    if (row == NONE) return NONE;
    return row | (c.matched_count != before ? ENTRY_NEW : 0) | (c.matched_count == g.members.size() ? ENTRY_ALL : 0);
}

// The initial entry of a scan from the subject's first byte (`at_begin`)
// or from a later one, where the start threads are left to the table.
std::uint32_t start_entry(const set_graph& g, set_cache& c, bool at_begin, std::size_t limit) {
    std::uint32_t& known = c.starts[at_begin ? 1 : 0];
    if (known != ENTRY_UNKNOWN) return known;
    std::fill(c.matched.begin(), c.matched.end(), 0);
    begin_build(c, c.matched.data(), 0);
    for (std::uint32_t start : g.starts) add_closure(g, c, start, at_begin, false);
    if (!at_begin) c.list.clear();
    const std::uint32_t entry = entry_for_build(g, c, 0, limit);
    if (entry != NONE) known = entry;
    return entry;
}

const std::uint64_t* matched_set(const set_cache& c, std::uint32_t id) { return c.sets.data() + id * c.words; }

// The entry that follows the state at `row` on byte class `cls`.
std::uint32_t step(const set_graph& g, set_cache& c, std::uint32_t row, unsigned cls, std::size_t limit) {
    const std::uint32_t state = row / g.classes;
    const std::uint32_t matched = c.matched_of[state];
    const std::uint32_t before = c.set_counts[matched];
    begin_build(c, matched_set(c, matched), before);
    const unsigned byte = g.class_byte[cls];
    for (std::uint32_t i = c.list_at[state]; i < c.list_at[state + 1]; ++i) {
        const graph_vertex& vertex = g.vertices[c.lists[i]];
        if (vertex.kind == vertex_kind::consume && g.byte_sets[vertex.accepts].has(byte))
            add_closure(g, c, vertex.out[0], false, false);
    }
    for (std::uint32_t i = g.start_at[cls]; i < g.start_at[cls + 1]; ++i)
        if (!member_matched(c.matched, g.start_member[i])) add_closure(g, c, g.start_next[i], false, false);
    return entry_for_build(g, c, before, limit);
}

// The matched set once the subject's end is reached in the state at
// `row`: "$" holds there, and the start threads may begin there too.
std::uint32_t end_matched(const set_graph& g, set_cache& c, std::uint32_t row, bool at_begin, std::size_t limit) {
    const std::uint32_t state = row / g.classes;
    if (!at_begin && c.end_of[state] != NONE) return c.end_of[state];
    const std::uint32_t matched = c.matched_of[state];
    begin_build(c, matched_set(c, matched), c.set_counts[matched]);
    for (std::uint32_t i = c.list_at[state]; i < c.list_at[state + 1]; ++i) {
        const graph_vertex& vertex = g.vertices[c.lists[i]];
        if (vertex.kind == vertex_kind::at_end) add_closure(g, c, vertex.out[0], at_begin, true);
    }
    for (std::size_t i = 0; i < g.start_at_end.size(); ++i)
        if (!member_matched(c.matched, g.start_at_end_member[i]))
            add_closure(g, c, g.vertices[g.start_at_end[i]].out[0], at_begin, true);
    const std::uint32_t id = intern_matched(c, limit);
    if (id != NONE && !at_begin) c.end_of[state] = id;
    return id;
}

// Clears a full cache and makes the state at `row` again; false when it
// does not fit even then.  A scan that clears often still does no more
// than make one state per byte, each in time bounded by the graph's size;
// searching the members one by one instead would read the subject once
// per member.
bool clear_and_keep(const set_graph& g, set_cache& c, std::uint32_t& row, std::size_t limit) {
    ++c.clears;
    const std::uint32_t state = row / g.classes;
    std::vector<std::uint32_t> kept(c.lists.begin() + c.list_at[state], c.lists.begin() + c.list_at[state + 1]);
    std::vector<std::uint64_t> matched(c.sets.data() + c.matched_of[state] * c.words,
                                       c.sets.data() + (c.matched_of[state] + 1) * c.words);
    const std::uint32_t count = c.set_counts[c.matched_of[state]];
    reset_cache(g, c);
    begin_build(c, matched.data(), count);
    c.list = std::move(kept);
    const std::uint32_t id = intern_matched(c, limit);
    if (id == NONE) return false;
    row = find_or_add_state(g, c, id, limit);
    return row != NONE;
}

enum class scan_outcome { finished, gave_up };

// The scan of [start, end), `begin` being the subject's first byte:
// `found` gets the members of the graph (by their place) that match.
// `any`: the scan may end at the first member that matches.
scan_outcome scan(const set_graph& g, set_cache& c, const char* begin, const char* start, const char* end, bool any,
                  std::size_t limit, std::vector<std::uint64_t>& found) {
    std::uint32_t entry = start_entry(g, c, start == begin, limit);
    if (entry == NONE) return scan_outcome::gave_up;
    std::uint32_t row = entry & ~ENTRY_FLAGS;
    const char* p = start;
    const std::uint8_t* class_of = g.class_of;
    bool stopped = (entry & ENTRY_ALL) || (any && c.set_counts[c.matched_of[row / g.classes]] != 0);
    while (!stopped && p != end) {
        const std::uint32_t* table = c.table.data();
        // One table load per byte while no flag is set.
        std::uint32_t next;
        for (;;) {
            next = table[row + class_of[static_cast<unsigned char>(*p)]];
            if (next & ENTRY_FLAGS) break;
            row = next;
            if (++p == end) break;
        }
        if (p == end) break;
        if (next == ENTRY_UNKNOWN) {
            const unsigned cls = class_of[static_cast<unsigned char>(*p)];
            next = step(g, c, row, cls, limit);
            if (next == NONE) {
                if (!clear_and_keep(g, c, row, limit)) {
                    found.assign(c.sets.data() + c.matched_of[row / g.classes] * c.words,
                                 c.sets.data() + (c.matched_of[row / g.classes] + 1) * c.words);
                    return scan_outcome::gave_up;
                }
                next = step(g, c, row, cls, limit);
                if (next == NONE) return scan_outcome::gave_up;
            }
            c.table[row + cls] = next;
        }
        ++p;
        row = next & ~ENTRY_FLAGS;
        stopped = (next & ENTRY_ALL) || (any && (next & ENTRY_NEW));
    }
    std::uint32_t id = c.matched_of[row / g.classes];
    if (!stopped) {
        id = end_matched(g, c, row, p == begin, limit);
        if (id == NONE) return scan_outcome::gave_up;
    }
    found.assign(c.sets.data() + id * c.words, c.sets.data() + (id + 1) * c.words);
    return scan_outcome::finished;
}

// ---- The caches a set keeps -----------------------------------------------

// A cache for one search: one the set kept, or a new one.
set_cache* take_cache(const regexp_set& set) {
    for (auto& slot : set.kept)
        if (set_cache* c = slot.exchange(nullptr, std::memory_order_acquire)) return c;
    return new set_cache;
}

// Gives the cache back to the set, or frees it when every place is taken
// or it holds more than a thread may keep between searches.
void give_back(const regexp_set& set, set_cache* c, std::size_t keep_limit) {
    if (c->bytes() <= keep_limit) {
        for (auto& slot : set.kept) {
            set_cache* empty = nullptr;
            if (slot.compare_exchange_strong(empty, c, std::memory_order_release)) return;
        }
    }
    delete c;
}

struct cache_loan {
    const regexp_set& set;
    set_cache* cache;
    std::size_t keep_limit;
    ~cache_loan() { give_back(set, cache, keep_limit); }
};

// A member searched on its own, for slot 0 alone: 1, 0 or REGEXEC_FAILED.
int search_member(const regexp* member, const char* subject, const char* end, std::size_t offset) {
    regslots found;
    if (end == nullptr) return regexec_r(member, subject, offset, &found, 1);
    return regexec_range_r(member, subject, static_cast<std::size_t>(end - subject), offset, &found, 1);
}

// The search of regexec_set (end null: the subject ends at its NUL) and
// regexec_set_range.
int search_set(const regexp_set* set, const char* subject, const char* end, std::size_t offset, std::size_t* matched) {
    clear_last_failure();
    if (set == nullptr || subject == nullptr) {
        regfail(messages::NULL_PARAMETER);
        return REGEXEC_FAILED;
    }
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - subject) : std::strlen(subject);
    if (offset > length) return 0;
    const bool any = matched == nullptr;
    const std::size_t limit = search_memory_limit();
    try {
        std::vector<unsigned char> matches(set->members.size(), 0);
        bool some = false;
        const set_graph& g = set->graph;
        if (!g.members.empty()) {
            cache_loan loan{*set, take_cache(*set), limit / 4};
            set_cache& c = *loan.cache;
            const std::size_t cache_limit = std::min(SET_CACHE_LIMIT, limit / 2);
            // States made under a larger bound may be more than this search could make.
            if (c.table.empty() || cache_limit < c.bound) reset_cache(g, c);
            c.bound = cache_limit;
            c.clears = 0;
            std::vector<std::uint64_t> found;
            const scan_outcome outcome =
                scan(g, c, subject, subject + offset, subject + length, any, cache_limit, found);
            for (std::uint32_t m = 0; m < g.members.size(); ++m) {
                const bool hit = m / 64 < found.size() && member_matched(found, m);
                if (hit) {
                    matches[g.members[m]] = 1;
                    some = true;
                } else if (outcome == scan_outcome::gave_up && !(any && some)) {
                    const int result = search_member(set->members[g.members[m]], subject, end, offset);
                    if (result == REGEXEC_FAILED) return REGEXEC_FAILED;
                    matches[g.members[m]] = result == 1;
                    some = some || result == 1;
                }
            }
        }
        for (std::size_t i : set->alone) {
            if (any && some) break;
            const int result = search_member(set->members[i], subject, end, offset);
            if (result == REGEXEC_FAILED) return REGEXEC_FAILED;
            matches[i] = result == 1;
            some = some || result == 1;
        }
        if (any) return some ? 1 : 0;
        int count = 0;
        for (std::size_t i = 0; i < matches.size(); ++i)
            if (matches[i]) matched[count++] = i;
        return count;
    } catch (const std::bad_alloc&) {
        report_out_of_space();
        return REGEXEC_FAILED;
    }
}

}  // namespace

}  // namespace regexp_internal

using namespace regexp_internal;

regexp_set::~regexp_set() {
    for (regexp* member : members) std::free(member);
    for (auto& slot : kept) delete slot.load(std::memory_order_acquire);
}

regexp_set* regcomp_set(const char* const* patterns, std::size_t count) {
    clear_last_failure();
    if (patterns == nullptr && count != 0) {
        regfail(messages::NULL_ARGUMENT);
        return nullptr;
    }
    if (count > static_cast<std::size_t>(INT32_MAX)) {
        regfail(messages::TOO_BIG);
        return nullptr;
    }
    try {
        std::unique_ptr<regexp_set> set(new regexp_set);
        set->members.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            regexp* member = regcomp(patterns[i]);
            if (member == nullptr) {
                set_failure_index(static_cast<long>(i));
                return nullptr;
            }
            set->members.push_back(member);
        }
        // Each member's analysis, for its graph, in a cache of this call's
        // own: the set keeps a copy of the graphs and nothing else.
        analysis_cache analyses;
        std::map<std::array<std::uint64_t, 4>, std::uint32_t> byte_set_of;
        for (std::size_t i = 0; i < count; ++i) {
            analysis_entry* e = analyze(analyses, set->members[i]);
            const program_graph* graph = e != nullptr ? prepare_graph(*e->analysis) : nullptr;
            if (graph == nullptr)
                set->alone.push_back(i);
            else
                add_member(set->graph, *graph, i, byte_set_of);
        }
        set->graph.classes = byte_classes(set->graph.byte_sets, set->graph.class_of, set->graph.class_byte);
        build_start_threads(set->graph);
        return set.release();
    } catch (const std::bad_alloc&) {
        report_out_of_space();
        return nullptr;
    }
}

void regfree_set(regexp_set* set) { delete set; }

std::size_t regexp_set_size(const regexp_set* set) { return set != nullptr ? set->members.size() : 0; }

const regexp* regexp_set_member(const regexp_set* set, std::size_t index) {
    return set != nullptr && index < set->members.size() ? set->members[index] : nullptr;
}

int regexec_set(const regexp_set* set, const char* subject, std::size_t offset, std::size_t* matched) {
    return search_set(set, subject, nullptr, offset, matched);
}

int regexec_set_range(const regexp_set* set, const char* subject, std::size_t length, std::size_t offset,
                      std::size_t* matched) {
    if (subject == nullptr) return search_set(set, subject, nullptr, offset, matched);
    return search_set(set, subject, subject + length, offset, matched);
}
