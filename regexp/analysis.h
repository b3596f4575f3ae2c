// SPDX-License-Identifier: MIT
// analysis.h: what is known about a program: whether it is well formed,
// its set tables, start bytes, literal prefixes and their filter, memo
// rows, and (made on first use, each published once) the program's
// graph, the lock-step engine's plan, the literal automaton of a choice of
// literals, and the one-pass engine's table; and what each thread keeps
// of the programs it searched: the analysis, shared by every thread that
// searches the same program, and its own automaton caches and trials.
//
// analysis.cpp works the analysis out once per program, shares it between
// threads, and keeps each thread's entries (analysis_cache); the engines
// read the analysis and keep their caches and trials in the thread's
// entry.  Nothing here belongs to a single search.  Private to the
// library; tested by tests/damaged_program_test.cpp,
// tests/analysis_cache_test.cpp, tests/match_test.cpp and the fuzz target
// program_fuzz.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "local_buffer.h"
#include "program.h"
#include "scan.h"

namespace regexp_internal {

// One flag per byte value: a set is tested with one load.
struct byte_set {
    bool flags[256] = {};

    bool has(char c) const { return flags[static_cast<unsigned char>(c)]; }
    void add(unsigned char b) { flags[b] = true; }
    void add_all(const byte_set& other) {
        for (int b = 0; b < 256; ++b) flags[b] = flags[b] || other.flags[b];
    }
};

// Whether a skip pays for a program: a filter's scan to its next
// candidate, or the automaton's skip from its start state.  Judged every
// `trial` skips, it retires for the program when they advanced less than
// `min_advance` bytes on average, where stopping to scan costs more than
// it saves.
struct payoff_trial {
    std::uint64_t skips = 0;  // in the current trial
    std::uint64_t bytes = 0;  // the bytes they advanced
    bool retired = false;

    // Counts one skip from `from` to `to`; true when skipping has just
    // stopped paying.
    bool stops_paying(const char* from, const char* to, std::uint64_t trial, std::uint64_t min_advance) {
        bytes += static_cast<std::uint64_t>(to - from) + 1;
        if (++skips < trial) return false;
        retired = bytes < skips * min_advance;
        skips = bytes = 0;
        return retired;
    }
};

struct program_graph;   // graph.h
struct program_dfa;     // private to dfa.cpp
struct lockstep_plan;   // lockstep.h
struct onepass_table;   // onepass.h
struct plan_memo;       // private to search.cpp

// The owners of what the engines make per program; each is defined where
// its type is complete.
struct graph_deleter {
    void operator()(program_graph* graph) const;
};
struct dfa_deleter {
    void operator()(program_dfa* dfa) const;
};
struct plan_memo_deleter {
    void operator()(plan_memo* memo) const;
};
struct plan_deleter {
    void operator()(lockstep_plan* plan) const;
};
struct literal_automaton;  // private to literals.cpp
struct literals_deleter {
    void operator()(literal_automaton* m) const;
};
struct onepass_deleter {
    void operator()(onepass_table* table) const;
};

// Frees a block of ::operator new aligned to 64 bytes.
struct aligned_block_deleter {
    void operator()(unsigned char* block) const { ::operator delete(block, std::align_val_t{64}); }
};

// A table made on first use and then read by every thread that holds the
// analysis: the first to make it publishes it, and a thread that made one
// at the same time frees its own and takes the published one.  Readers
// load the pointer with acquire order, which shows them the table whole;
// nothing locks.  Freed with the analysis.
template <typename T, typename Deleter>
class published_table {
  public:
    published_table() = default;
    published_table(const published_table&) = delete;
    published_table& operator=(const published_table&) = delete;
    ~published_table() {
        if (T* table = get()) Deleter{}(table);
    }

    T* get() const { return table_.load(std::memory_order_acquire); }
    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    bool operator!=(std::nullptr_t) const { return get() != nullptr; }

    // The published table: `made`, or the one another thread published first.
    T* publish(std::unique_ptr<T, Deleter> made) {
        T* expected = nullptr;
        if (table_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return made.release();
        return expected;  // `made` goes with this frame
    }

  private:
    std::atomic<T*> table_{nullptr};
};

// Facts about a program, worked out once (analyze) and shared by every
// thread that searches the same program, under any record: once made,
// nothing in it changes but the tables made on first use, each published
// once.  Only a well-formed program gets tables; the plain backtracker
// runs the others.  What a thread changes as it searches (the automaton's
// caches, the filter's trial) is in its analysis_entry.
struct alignas(64) program_analysis {
    // Read by the plan of every search, and by the engines as they start,
    // together in the first two cache lines (the analysis is aligned to
    // 64), so that a round of many programs in turn, each of whose
    // searches finds its analysis out of the cache, fetches no more.
    bool well_formed = false;                     // see check_program in analysis.cpp
    bool filter_starts = false;                   // false: a match may begin anywhere
    bool nul_may_begin = false;                   // in a range, a match may begin with a NUL byte ("[^...]")
    bool only_literals = false;                   // each alternative is its literal and nothing more
    bool literal_choice = false;                  // each top-level alternative is a literal and nothing more,
                                                  // however many they are (only_literals: and at most 8)
    bool prefix_choice = false;                   // each top-level alternative begins with a literal,
                                                  // however many they are (prefix_count: and at most 8)
    bool leads_with_repeat = false;               // the program begins with a simple repetition
    std::atomic<bool> graph_tried{false};         // make_graph ran for this program
    int prefix_count = 0;                         // top-level alternatives, when each begins with a literal; else 0

    // Made on first use by the engines that need them, each published
    // once (published_table), and freed with the analysis.
    published_table<program_graph, graph_deleter> graph;  // null: the automaton cannot run the program
    published_table<onepass_table, onepass_deleter> onepass;  // the one-pass engine's table (onepass.h)
    published_table<literal_automaton, literals_deleter> literals;  // a choice of literals' automaton (literals.h)
    published_table<lockstep_plan, plan_deleter> plan;    // the lock-step engine's plan (lockstep.h)
    std::size_t length = 0;                       // program bytes read: up to the final OP_END's opcode,
                                                  // or to the node where the walk stopped
    std::size_t rows = 0;                         // memo rows
    // The second line: what the scans from the start bytes or for the
    // literal prefixes read.
    literal_filter candidates;                    // from the prefixes; count 0: no filter
    byte_ranges start_ranges;                     // start_bytes but the NUL as ranges; count 0: too many

    // Read by the compare that tells the program, by the backtracker, and
    // while the analysis is made.  The start bytes begin a line of their
    // own: a scan reads the one of its 256 flags that a subject byte picks.
    std::size_t read_length = 0;                  // program bytes the walk read: `length`, or past a
                                                  // stopping string node, its operand's first byte too
    const unsigned char* compared = nullptr;      // the copy the compare reads: `program`, or for a long
                                                  // program `aligned_copy`
    char start_chars[17] = {};                    // start_bytes but the NUL, as a string, when there are 16
                                                  // or fewer; empty otherwise
    std::atomic<std::size_t> literals_refused{0};  // the bytes its table would take, when it was refused as too large
    std::uint64_t fingerprint = 0;                // a hash of the bytes read, which files it for sharing
    std::size_t own_bytes = 0;                    // what the analysis and its buffers take
    std::uint64_t node_count = 0;                 // nodes in the program
    alignas(64) byte_set start_bytes;             // the bytes a match can begin with; NUL: it can begin at the end
    const unsigned char* prefixes[MAX_FILTER_LITERALS] = {};  // their literals, in the copy `program`
    std::size_t prefix_length[MAX_FILTER_LITERALS] = {};  // the prefixes' lengths
    local_buffer<unsigned char, 512> program;     // a copy of the bytes read, to tell a new record at the
                                                  // same address, or a program changed in place, apart
    std::unique_ptr<unsigned char, aligned_block_deleter> aligned_copy;  // a long program's copy again, at the
                                                  // same place in its 64-byte blocks as the program of the
                                                  // record analysed (placed_copy in analysis.cpp)
    std::size_t aligned_copy_bytes = 0;           // its block's bytes
    local_buffer<std::int16_t, 512> set_of;       // per program byte: the set node's index in `sets`, or -1
    local_buffer<byte_set, 8> sets;               // the members of each set node
    local_buffer<std::int16_t, 512> row_of;       // per program byte: the node's memo row, or -1
    local_buffer<bool, 512> visited;              // scratch of the walk over the start of the program
    local_buffer<const unsigned char*, 64> pending;  // its work list
    local_buffer<unsigned char, 512> marks;       // scratch of check_program, per program byte
};

// The most bytes of the aligned blocks of 32 that hold a record's program
// for the entry to keep the program's image in them (analysis_entry).
constexpr std::size_t PROGRAM_IMAGE_BYTES = 320;
constexpr std::size_t EDGE_BYTES = 64;  // a long program's head in the image, then its tail
constexpr std::size_t PLAN_MEMO_ROOM = 128;  // the bytes of a plan_memo (search.cpp), in its entry

// What a thread keeps of one program it searched, filed under the
// record it searched it by: the shared analysis, and what the thread
// changes as it searches.  `kept_bytes` is what the thread last counted
// for the automaton's caches and the analysis's plan, literal automaton
// and one-pass table.  For a short program, the copy of its bytes read
// also stands at the lanes of the aligned blocks of 32 that hold them in
// the record, with the lanes before it in the first block and those it
// takes in the last, so that each search compares them block by block,
// with AVX2 one load and one test a block, and no head or tail of its
// own to work out (same_image in analysis.cpp).  For a longer one the
// image holds the blocks of 16 before its first 64-aligned byte and those
// after its last whole block of 64, with the bounds of those blocks of 64
// between (same_edges), which are compared against a copy at the same
// place in its blocks: the analysis's, or, for a record that lies
// otherwise than the one first analysed, the entry's own.
struct alignas(64) analysis_entry {
    // The first line (the entry is aligned to 64): what finds the entry and
    // tells its program, so that the search of the record searched last
    // reads this line and the image alone.
    const regexp* record = nullptr;               // whose program `analysis` describes; null: nothing yet
    std::shared_ptr<program_analysis> analysis;   // the program's, shared with other threads
    const regexp* filed_under = nullptr;          // the record whose address finds it in analysis_cache
    std::uint64_t last_used = 0;                  // analysis_cache::clock at its last search
    std::uint8_t image_blocks = 0;                // the record's aligned blocks the image spans; 0: none
    bool edges = false;                           // a long program's image: its head and tail blocks
    std::uint8_t head_blocks = 0;                 // the head's, from image[0]; the first takes image_first
    std::uint8_t tail_blocks = 0;                 // the tail's, from image[EDGE_BYTES]; the last takes image_last
    std::uint16_t image_first = 0;                // a long program's: a bit per lane of the first block it takes
    std::uint16_t image_last = 0;                 // ... of the last of its tail
    std::uint8_t image_head = 0;                  // a short program's: the lanes of its first block before it
    std::uint8_t image_tail = 0;                  // ... the lanes it takes in its last block, 1 to 32
    bool image_wide = false;                      // ... compared by AVX2 (made while the scans take it)
    std::uint16_t middle_from = 0;                // the program's offsets of its whole 64-aligned blocks
    std::uint16_t middle_to = 0;                  // (a program is shorter than 32768 bytes)
    // The second line: what the search of a program other than the last
    // reads and writes besides.
    analysis_entry* older = nullptr;              // its neighbours in analysis_cache's list
    analysis_entry* newer = nullptr;
    std::unique_ptr<plan_memo, plan_memo_deleter> planned;  // the planner's last plan for the program (search.cpp),
                                                            // made in plan_room at its first search
    std::unique_ptr<program_dfa, dfa_deleter> dfa;  // the automaton's caches and skips (dfa.cpp); before
                                                    // `analysis` goes, since it reads the graph
    payoff_trial filter_trial;                    // whether the candidate filter pays for this program
    std::size_t kept_bytes = 0;
    // The third and fourth lines: where `planned` stands, next to what
    // finds it.
    alignas(64) unsigned char plan_room[PLAN_MEMO_ROOM];
    alignas(64) unsigned char image[PROGRAM_IMAGE_BYTES] = {};
    std::size_t own_bytes = 0;                    // the entry and its analysis's own_bytes
    std::unique_ptr<unsigned char, aligned_block_deleter> own_copy;  // for a long program whose record lies
                                                  // elsewhere in its 64-byte blocks than the analysis's copy:
                                                  // a 64-aligned block holding a copy at the record's place
};

// The entries of the programs a thread searched lately, so that a thread
// that uses many patterns in turn keeps each one's tables and automaton:
// their own bytes (each entry with its analysis, counted in full by every
// thread that holds it, the engines' tables apart, which keep_within in
// search.cpp bounds) stay within ANALYSIS_BYTES_KEPT, however many
// programs that makes.  The least recently used makes room for a new
// program.  An entry is found by its record's address in a hash table of
// open addressing, at most half full, in constant time however many
// there are; the entries also form a list from the least to the most
// recently searched.  Each is made on the heap the first time it is
// needed, and freed with the thread's matcher.
constexpr std::size_t ANALYSIS_BYTES_KEPT = std::size_t{32} << 20;  // 32 MiB
constexpr std::size_t ANALYSIS_TABLE_FIRST_SIZE = 1024;             // a power of two; doubles as it fills
struct analysis_cache {
    analysis_entry** table = nullptr;  // table_size places, made on first use; null: free
    std::size_t table_size = 0;
    std::size_t count = 0;               // entries
    std::size_t analysis_bytes = 0;      // the sum of the entries' own_bytes
    analysis_entry* oldest = nullptr;    // the list by last search, from the least recent ...
    analysis_entry* newest = nullptr;    // ... to the most recent
    analysis_entry* latest = nullptr;    // the entry searched last
    bool in_turn = false;                // the last search found in the table the entry searched longest ago
    std::size_t kept_bytes = 0;          // the sum of the entries' kept_bytes
    std::uint64_t clock = 0;  // counts the searches; an entry's last_used is the count at its last one
    std::uint64_t made = 0;   // entries given an analysis, for the tests
    // A loop the library drives over one record (replace-all): between its
    // searches nothing but the library runs, so once one of them checked
    // the record's program, the others take it as checked.
    const regexp* loop_record = nullptr;          // the loop's record; null: no such loop
    analysis_entry* checked_in_loop = nullptr;    // its entry, once a search of the loop checked it

    analysis_cache() = default;
    analysis_cache(const analysis_cache&) = delete;
    analysis_cache& operator=(const analysis_cache&) = delete;
    ~analysis_cache();
};

// The thread's entry for the record's program, given the analysis other
// threads made of the same program, or one made now, if `cache` has none
// of it yet.  Null when the heap has no room for it.
analysis_entry* analyze(analysis_cache& cache, const regexp* record);

// Takes the entry out of the cache and frees it; the analysis goes when
// no other thread holds it.
void forget_entry(analysis_cache& cache, analysis_entry* entry);

// The analyses made and published for sharing, by every thread, for the
// tests.
std::uint64_t analyses_published();

// The members of a set node of a well-formed program at `node_offset`.
// Membership is as strchr over the operand would decide it, except for
// the subject's NUL, which every caller tests apart.
inline const byte_set& members_of(const program_analysis& a, std::size_t node_offset) {
    return a.sets[static_cast<std::size_t>(a.set_of[node_offset])];
}

// Whether every match begins with one of the analysis's start bytes.  In
// a range, a NUL byte is a start byte of its own where a match may begin
// with "[^...]"; the start bytes leave it out.  A plain search has none.
inline bool start_bytes_hold(const program_analysis& a, bool plain, bool ranged) {
    return a.filter_starts && !plain && !(ranged && a.nul_may_begin);
}

// The program's graph, made the first time it is asked for (make_graph,
// graph.cpp); null when the automaton and the lock-step engine cannot run
// the program.
const program_graph* make_graph(program_analysis& a);
inline const program_graph* prepare_graph(program_analysis& a) {
    return !a.well_formed || a.graph_tried.load(std::memory_order_acquire) ? a.graph.get() : make_graph(a);
}

}  // namespace regexp_internal
