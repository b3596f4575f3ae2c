// SPDX-License-Identifier: MIT
// local_buffer.h: a reusable array that keeps its first elements in place
// and moves to the heap beyond them.  The matcher keeps its stack, its
// program analysis and its memo in such buffers, one set per thread, so
// that searches of small programs that stay shallow allocate nothing and
// later searches reuse what earlier ones grew.  Private to the library;
// tested through the searches that outgrow it (tests/match_test.cpp's
// SearchDepth tests and tests/memo_test.cpp).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace regexp_internal {

// Up to N trivially copyable elements in place, any number on the heap.
template <typename T, std::size_t N>
struct local_buffer {
    T in_place[N];
    T* items = in_place;
    std::size_t capacity = N;

    local_buffer() = default;
    local_buffer(const local_buffer&) = delete;
    local_buffer& operator=(const local_buffer&) = delete;
    ~local_buffer() { release(); }

    T& operator[](std::size_t i) { return items[i]; }
    const T& operator[](std::size_t i) const { return items[i]; }

    // Room for n elements, the first `kept` of them preserved.  False when
    // the heap has no room; the buffer is then as it was.
    bool reserve(std::size_t n, std::size_t kept) {
        if (n <= capacity) return true;
        // realloc can move a large block by remapping it instead of copying.
        T* grown = static_cast<T*>(items != in_place && kept != 0 ? std::realloc(items, n * sizeof(T))
                                                                  : std::malloc(n * sizeof(T)));
        if (grown == nullptr) return false;
        if (items == in_place) {
            std::memcpy(grown, in_place, kept * sizeof(T));
        } else if (kept == 0) {
            std::free(items);
        }
        items = grown;
        capacity = n;
        return true;
    }
    // Gives a heap block larger than `bytes` back.
    void release_above(std::size_t bytes) {
        if (capacity * sizeof(T) > bytes) release();
    }
    void release() {
        if (items != in_place) std::free(items);
        items = in_place;
        capacity = N;
    }
};

}  // namespace regexp_internal
