// SPDX-License-Identifier: MIT
// haystack.h: the text the benchmark searches: a file, or with none a
// generated English-like text, the same on every run and machine.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// The bytes of the file at `path`; false with `error` set when it cannot
// be read or holds a NUL (the library searches NUL-terminated subjects).
bool read_haystack(const std::string& path, std::string& text, std::string& error);

// About `size` bytes of sentences in lines of up to 80 columns, from a
// fixed seed.  It has something for every counting workload: the five
// names, words ending in "ing", capitalised word pairs, mail addresses and
// dates; "Walsall" once, in its last tenth; never nine digits in a row.
std::string generate_haystack(std::size_t size);

// `length` bytes of a and b, each as likely, the same on every run.
std::string random_ab(std::size_t length);

}  // namespace bench
