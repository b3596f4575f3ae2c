// SPDX-License-Identifier: MIT
// test_support.h: helpers shared by the library's tests: a hook that
// records every reported message, texts at the end of a page, every engine
// path in turn, a memory limit for a scope, hand-made programs and their
// hex dumps.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "program.h"
#include "test_switches.h"
#include "regexp.h"

// Installs itself as the failure hook for its lifetime and records every
// message reported on any thread.
class RecordingHook {
  public:
    RecordingHook() { previous_ = regset_hook(record); }
    ~RecordingHook() {
        regset_hook(previous_);
        messages().clear();
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> recorded;
        return recorded;
    }

  private:
    static void record(const char* message) {
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        messages().push_back(message);
    }
    regfail_hook previous_;
};

// A copy of a text whose NUL is the last byte of a page, with a page that
// is not mapped right after it: reading past the NUL crashes in every build.
// Without the NUL (`terminated` false), the text's last byte is the page's.
class GuardedText {
  public:
    explicit GuardedText(const std::string& text, bool terminated = true) {
        const std::size_t size = text.size() + (terminated ? 1 : 0);
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        pages_ = (size + page_ - 1) / page_ + 1;
        void* mapped = mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(mapped);
        char* guard = base_ + (pages_ - 1) * page_;
        if (mprotect(guard, page_, PROT_NONE) != 0) std::abort();
        text_ = guard - size;
        std::memcpy(text_, text.c_str(), size);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    ~GuardedText() { munmap(base_, pages_ * page_); }

    const char* get() const { return text_; }

  private:
    std::size_t page_, pages_;
    char* base_;
    char* text_;
};

// Runs `check` once on every engine path of ENGINE_PATHS, with that path's
// policy set, and restores the policy after.
template <class Check>
void on_every_path(Check check) {
    for (const regexp_internal::engine_path& path : regexp_internal::ENGINE_PATHS) {
        SCOPED_TRACE(path.name);
        regexp_internal::scoped_policy take(path.policy);
        check();
    }
}

// Sets the process's memory limit for its lifetime and restores the
// previous one.
class MemoryLimit {
  public:
    explicit MemoryLimit(std::size_t bytes) : previous_(regset_memory_limit(bytes)) {}
    ~MemoryLimit() { regset_memory_limit(previous_); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

  private:
    std::size_t previous_;
};

struct FreeRecord {
    void operator()(regexp* r) const { std::free(r); }
};
using RecordPtr = std::unique_ptr<regexp, FreeRecord>;

inline RecordPtr compile(const std::string& pattern) { return RecordPtr(regcomp(pattern.c_str())); }

// Hand-made programs, node by node, as no pattern produces them:
//   handmade({node(OP_ALT, 8), node(OP_LITERAL, 5, "a"), node(OP_END)})
// node() writes an opcode, its next offset high byte first and, for a
// string operand, the operand's bytes and a NUL; bytes() writes raw bytes.
// The record is one block of exactly the program's size, so the sanitizer
// build sees any read past it; its program starts with `magic`.
using program_piece = std::vector<unsigned char>;

inline program_piece node(unsigned opcode, unsigned next = 0) {
    return {static_cast<unsigned char>(opcode), static_cast<unsigned char>(next >> 8), static_cast<unsigned char>(next)};
}

inline program_piece node(unsigned opcode, unsigned next, const std::string& operand) {
    program_piece piece = node(opcode, next);
    for (char c : operand) piece.push_back(static_cast<unsigned char>(c));
    piece.push_back(0);
    return piece;
}

inline program_piece bytes(std::initializer_list<unsigned char> raw) { return raw; }

inline RecordPtr handmade(const std::vector<program_piece>& pieces,
                          unsigned char magic = regexp_internal::PROGRAM_MAGIC) {
    program_piece program{magic};
    for (const program_piece& piece : pieces)
        for (unsigned char b : piece) program.push_back(b);
    auto* r = static_cast<regexp*>(std::malloc(offsetof(regexp, program) + program.size()));
    std::memset(r, 0, offsetof(regexp, program));
    std::memcpy(r->program, program.data(), program.size());
    return RecordPtr(r);
}

// Bytes as "9C 06 00 08", upper-case hex separated by blanks.
// `n` bytes of a and b, each drawn from the seed's stream: the same text
// at every run.
inline std::string random_ab(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, 'a');
    for (char& c : out)
        if (rng() & 1) c = 'b';
    return out;
}

inline std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buffer;
    }
    return out;
}

// The program of a compiled record.
inline std::string program_hex(const regexp* r) { return hex(r->program, regexp_internal::program_length(r)); }

// The tests' one formatter of slots: "(0,2)(1,2)", "?" for an unset slot,
// "(?,2)" for a slot with only one end set (which only a hand-made program
// leaves), trailing unset slots left out.
inline std::string slots_of(const regexp* r, const char* subject) {
    auto position = [&](const char* p) { return p == nullptr ? std::string("?") : std::to_string(p - subject); };
    std::string out, pending;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        if (r->match_start[i] == nullptr && r->match_end[i] == nullptr) {
            pending += "?";
            continue;
        }
        out += pending;
        pending.clear();
        // Appended piece by piece: g++ 12 at -O3 warns falsely on "(" + text.
        out += '(';
        out += position(r->match_start[i]);
        out += ',';
        out += position(r->match_end[i]);
        out += ')';
    }
    return out;
}

// How search() searches: regexec, regexec_at from the offset, or
// regexec_range over the subject's bytes from the offset.
enum class how { whole, at, range };

// One search and its outcome as "result slots", e.g. "1 (0,2)(1,2)", or
// just the result when it is not 1.  A range search reads `subject`'s
// bytes, NULs included; its buffer holds one more byte, `past`, right
// after them, which a search that read past the range's end could match.
inline std::string search(regexp* r, std::string_view subject, how mode, std::size_t offset = 0, char past = 'c') {
    std::string buffer(subject);
    int result = 0;
    switch (mode) {
    case how::whole: result = regexec(r, buffer.c_str()); break;
    case how::at: result = regexec_at(r, buffer.c_str(), offset); break;
    case how::range:
        buffer += past;
        result = regexec_range(r, buffer.data(), subject.size(), offset);
        break;
    }
    std::string out = std::to_string(result);
    if (result == 1) out += " " + slots_of(r, buffer.data());
    return out;
}

// A row of the tables that every engine path must answer alike: the
// pattern, the subject, how it is searched and from where, and what
// search() gives.
struct search_case {
    const char* pattern;
    std::string subject;
    how mode;
    std::size_t offset;
    const char* expected;
};

// Each case's search, on every engine path; a range search has `past`
// right after its bytes.
template <std::size_t N>
void expect_on_every_path(const search_case (&cases)[N], char past = 'c') {
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.subject);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        on_every_path([&] { EXPECT_EQ(search(r.get(), c.subject, c.mode, c.offset, past), c.expected); });
    }
}
