// SPDX-License-Identifier: MIT
// engines.h: one search interface over this library and the peer engines
// the benchmark compares it with.
//
// Each engine takes a pattern in this library's syntax, translates it
// (translate/translate.h) and compiles it with its own options, then
// searches a NUL-terminated haystack from a given offset, with "^" still
// meaning the haystack's first byte.  The adapters live in one source per engine
// (engine_*.cpp), each built only when its library was found;
// available_engines lists the ones this build has, this library first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// A match or group: [begin, end) as offsets into the haystack; begin is
// npos for a group that did not take part.
struct span {
    std::size_t begin;
    std::size_t end;
};
constexpr std::size_t npos = static_cast<std::size_t>(-1);

enum class outcome { matched, no_match, failed };

// Copies groups 0..groups of a std::cmatch or boost::cmatch into spans.
template <typename Match>
void copy_spans(const Match& found, const char* text, int groups, span* spans) {
    for (int i = 0; i <= groups; ++i) {
        if (!found[i].matched)
            spans[i] = {npos, npos};
        else
            spans[i] = {static_cast<std::size_t>(found[i].first - text), static_cast<std::size_t>(found[i].second - text)};
    }
}

class engine {
public:
    virtual ~engine() = default;

    // The name in benchmark results and tables.
    virtual const char* name() const = 0;
    // True for the one leftmost-longest engine (POSIX); its match counts
    // may differ from the leftmost-first engines' and are not checked.
    virtual bool leftmost_longest() const { return false; }

    // Compiles `pattern` (this library's syntax), replacing the previous
    // one.  Returns an empty string, or why the engine refused it.
    virtual std::string compile(const std::string& pattern) = 0;

    // Searches text[0, length) (text[length] is a NUL) for the leftmost
    // match starting at `from` or later.  On `matched`, spans[0] is the
    // match and spans[1..groups] the groups; `failed` fills `error`
    // (a step, memory or stack limit of the engine).
    virtual outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                           std::string& error) = 0;

    // Compiles `patterns` (this library's syntax) as one set, replacing the
    // previous one.  Returns an empty string, or why the engine refused
    // them; NO_SETS for an engine without pattern sets.
    virtual std::string compile_set(const std::vector<std::string>& patterns) {
        (void)patterns;
        return NO_SETS;
    }

    // Which members of the set match anywhere in text[0, length) (text[length]
    // is a NUL): their indices in increasing order.  False after a failure,
    // which fills `error`.
    virtual bool search_set(const char* text, std::size_t length, std::vector<std::size_t>& matched,
                            std::string& error) {
        (void)text;
        (void)length;
        matched.clear();
        error = NO_SETS;
        return false;
    }

    static constexpr const char* NO_SETS = "no pattern sets";

    // The size of the compiled pattern as the engine reports it, with its
    // unit, or an empty unit when the engine cannot tell.
    virtual double compiled_size(std::string& unit) const {
        unit.clear();
        return 0;
    }
};

// An engine of this build: its name and how to make a fresh instance.
struct engine_entry {
    std::string name;
    std::unique_ptr<engine> (*make)();
};
const std::vector<engine_entry>& available_engines();

// One factory per adapter; the ones of missing libraries are not built.
std::unique_ptr<engine> make_regexp_engine();
std::unique_ptr<engine> make_pcre2_engine(bool jit);
std::unique_ptr<engine> make_re2_engine();
std::unique_ptr<engine> make_rust_engine();
std::unique_ptr<engine> make_boost_engine();
std::unique_ptr<engine> make_std_regex_engine();
std::unique_ptr<engine> make_posix_engine();

}  // namespace bench
