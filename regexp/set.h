// SPDX-License-Identifier: MIT
// set.h: a compiled pattern set (regexp_set of regexp.h): its members,
// each a record of its own that regcomp made, and the automaton that tells
// in one pass over a subject which of them match anywhere in it.
//
// The automaton runs the members' graphs (graph.h) together: a state is
// the set of vertices, across members, that the threads alive after the
// bytes read so far stand at, with the members that have matched.  A
// member that matched leaves the simulation; the scan ends when every
// member has matched or the subject ends.  The graphs are copied into the
// set when it is compiled and never change, so every thread may search a
// set at once; the states, made while searching, live in caches that a
// search takes from the set's pool for its own use and gives back.  A
// member with no graph is searched on its own.  set.cpp owns all of it;
// the public calls are at its end.  Private to the library; tested by
// tests/set_test.cpp (each set's answer against its members searched
// alone, on random sets and subjects and on every engine path; the calls
// and their failures) and tests/shared_test.cpp (many threads at once).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph.h"
#include "regexp.h"

namespace regexp_internal {

struct set_cache;  // private to set.cpp

// Every member's graph in one: member m's vertices are renumbered past
// those of the members before it, and its byte sets are the combined
// graph's.  Only the members that have a graph are in it.
struct set_graph {
    std::vector<graph_vertex> vertices;
    std::vector<std::uint32_t> member_of;   // per vertex: its member's place among `members`
    std::vector<byte_bits> byte_sets;
    std::vector<std::uint32_t> starts;      // per member in the graph: its start vertex
    std::vector<std::size_t> members;       // per member in the graph: its index in the set
    std::uint8_t class_of[256] = {};        // byte classes over every member's byte sets
    std::uint8_t class_byte[256] = {};      // one byte of each class
    unsigned classes = 0;
    // For each byte class, the start threads that take it: the consuming
    // vertices a member's start reaches through the other kinds (away
    // from the subject's first byte), as the vertex each leads to and its
    // member, class by class from start_at[cls] to start_at[cls + 1].
    std::vector<std::uint32_t> start_at;
    std::vector<std::uint32_t> start_next;
    std::vector<std::uint32_t> start_member;
    // The vertices "$" waits at among the start threads, per member.
    std::vector<std::uint32_t> start_at_end;
    std::vector<std::uint32_t> start_at_end_member;
};

// How many caches a set keeps between searches, for as many threads
// searching it at once; a search that finds none free makes its own.
constexpr std::size_t SET_CACHES_KEPT = 8;

}  // namespace regexp_internal

struct regexp_set {
    regexp_set() = default;
    regexp_set(const regexp_set&) = delete;
    regexp_set& operator=(const regexp_set&) = delete;
    ~regexp_set();  // frees the members and the kept caches

    std::vector<regexp*> members;           // every pattern's record, in the order given; freed with free()
    std::vector<std::size_t> alone;         // the members with no graph, searched on their own
    regexp_internal::set_graph graph;       // the others, run together
    // The caches kept between searches, each taken by one search at a time;
    // a search of a const set changes only these.
    mutable std::atomic<regexp_internal::set_cache*> kept[regexp_internal::SET_CACHES_KEPT] = {};
};
