// SPDX-License-Identifier: MIT
// haystack.h: the text the benchmark searches: a file, or with none a
// generated English-like text, the same on every run and machine; and the
// generated access log that the per-line workloads search line by line.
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

// `lines` lines of a web server's access log, each ended by a newline and
// about 100 bytes long, from a fixed seed:
//   198.51.100.7 - - [24/Dec/2026:13:05:09 +0000] "GET /img/a12.png HTTP/1.1" 200 5120 "-" "agent"
// Every line has a client address, a bracketed time, a request of a method
// in capitals, a path and a version, a status and a size (a "-" on one in
// about fifteen); about one in fifty has a status of 500 or more, and the
// rest 200, 304 or 404; "POST" on about one in ten.
std::string generate_access_log(std::size_t lines);

}  // namespace bench
