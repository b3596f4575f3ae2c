// SPDX-License-Identifier: MIT
// regexp.hpp: a small header-only C++ layer over the library: an owning
// compiled pattern, compile with its refusal message and where in the
// pattern it was found, a match that owns its ten slots as string views,
// a range over all matches for range-for, whole-text matches, and
// replace-all into a std::string, and pattern sets searched in one pass.
//
// It calls only the public operations of regexp.h, which stay the library
// itself: plain functions over plain records.  Subjects are string views,
// searched as the ranges of bytes they are, with no copy (a NUL in one is
// an ordinary byte); the caller keeps the text alive and unchanged while
// its matches are read.  Every search takes the pattern as const and
// writes nothing into it (the _r forms of regexp.h), so any number of
// threads may search one pattern at once.  Each result tells no match from
// a failure, and a failure carries its message.  Needs C++17.  Tested by
// tests/regexp_hpp_test.cpp and tests/shared_test.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regexp.h"

namespace rx {

// Owns one compiled record and releases it with free().  Move-only; a
// moved-from pattern is empty.
class pattern {
  public:
    pattern() noexcept = default;
    explicit pattern(regexp* record) noexcept : record_(record) {}
    pattern(pattern&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    pattern& operator=(pattern&& other) noexcept {
        if (this != &other) {
            std::free(record_);
            record_ = std::exchange(other.record_, nullptr);
        }
        return *this;
    }
    pattern(const pattern&) = delete;
    pattern& operator=(const pattern&) = delete;
    ~pattern() { std::free(record_); }

    // The record, for the calls of regexp.h.  The classic ones write its
    // slots: call those from one thread at a time.
    regexp* get() const noexcept { return record_; }
    // Gives up ownership; the caller frees the record.
    regexp* release() noexcept { return std::exchange(record_, nullptr); }
    explicit operator bool() const noexcept { return record_ != nullptr; }

  private:
    regexp* record_ = nullptr;
};

// The result of compile: the pattern, or why it was refused and where.
struct compiled {
    pattern value;      // empty when the pattern was refused
    std::string error;  // the refusal message ("unmatched ()", ...); empty on success
    long offset = -1;   // the pattern byte where the error was found; -1 on success or without a place
    explicit operator bool() const noexcept { return static_cast<bool>(value); }
};

// Compiles `text`.  The message comes from reglast_failure, so the
// process-wide hook stays whatever the program installed (and still sees it).
inline compiled compile(const char* text) {
    compiled result;
    result.value = pattern(regcomp(text));
    if (!result.value) {
        const char* message = reglast_failure();
        result.error = message != nullptr ? message : "";
        result.offset = reglast_failure_offset();
    }
    return result;
}

inline compiled compile(const std::string& text) { return compile(text.c_str()); }

// One match, with its own copy of the ten slots as views into the subject.
class match {
  public:
    match() = default;
    match(const regslots& slots, const char* subject)
        : position_(static_cast<std::size_t>(slots.start[0] - subject)) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots.start[i] != nullptr && slots.end[i] != nullptr)
                slots_[i] = std::string_view(slots.start[i], static_cast<std::size_t>(slots.end[i] - slots.start[i]));
        }
    }

    // Slot `i` (0 the whole match, 1 to 9 the groups); empty when the group
    // took no part in the match.
    std::optional<std::string_view> operator[](int i) const { return slots_[static_cast<std::size_t>(i)]; }
    // The whole match.
    std::string_view str() const { return slots_[0].value_or(std::string_view()); }
    // Where the whole match begins in the subject.
    std::size_t position() const { return position_; }

    static constexpr int size() { return MAX_GROUPS; }

  private:
    std::array<std::optional<std::string_view>, MAX_GROUPS> slots_{};
    std::size_t position_ = 0;
};

namespace detail {
// The view's bytes; an empty view may have no data at all.
inline const char* bytes_of(std::string_view text) { return text.data() != nullptr ? text.data() : ""; }

// The message of the failure the call just reported.
inline std::string last_error() {
    const char* message = reglast_failure();
    return message != nullptr ? message : "";
}
}  // namespace detail

// What a search found: a match, no match, or a failure with its message.
// It converts to std::optional<match>, which is empty both for no match
// and for a failure.
class search_result {
  public:
    search_result() = default;
    explicit search_result(match found) : match_(std::move(found)) {}
    static search_result failure(std::string message) {
        search_result r;
        r.error_ = std::move(message);
        return r;
    }

    explicit operator bool() const noexcept { return match_.has_value(); }
    const match& operator*() const { return *match_; }
    const match* operator->() const { return &*match_; }
    operator std::optional<match>() const { return match_; }

    // Whether the search failed, rather than found no match; error() says why.
    bool failed() const noexcept { return !error_.empty(); }
    const std::string& error() const noexcept { return error_; }

  private:
    std::optional<match> match_;
    std::string error_;
};

// The leftmost match from `offset` on ("^" still means the subject's first
// byte).  `slots` asks for the whole match and the groups (MAX_GROUPS, the
// default) or the whole match alone (1), which is faster.
inline search_result search(const pattern& p, std::string_view subject, std::size_t offset = 0,
                            int slots = MAX_GROUPS) {
    const char* text = detail::bytes_of(subject);
    regslots found;
    int result = regexec_range_r(p.get(), text, subject.size(), offset, &found, slots);
    if (result == 1) return search_result(match(found, text));
    if (result == REGEXEC_FAILED) return search_result::failure(detail::last_error());
    return search_result();
}

// Whether the pattern matches the whole of `subject`, as if anchored at
// both ends: "a|ab" matches all of "ab".  A failure is not a match.
inline bool full_match(const pattern& p, std::string_view subject) {
    regslots found;
    return regexec_whole_r(p.get(), detail::bytes_of(subject), subject.size(), &found, 1) == 1;
}

// Every match of a pattern in a subject, left to right, as regexec_next
// finds them: for (const rx::match& m : rx::find_all(p, subject)) ...
// Iterating runs the searches.  A failing search ends the range early; the
// range then says so, with the message:
//
//   rx::match_range all = rx::find_all(p, subject);
//   for (const rx::match& m : all) use(m);
//   if (all.failed()) ...  // all.error() says why: not every match was seen
class match_range {
  public:
    struct sentinel {};

    class iterator {
      public:
        using value_type = match;
        using difference_type = std::ptrdiff_t;
        using pointer = const match*;
        using reference = const match&;
        using iterator_category = std::input_iterator_tag;

        iterator() = default;
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& it, sentinel) { return it.range_ == nullptr; }
        friend bool operator!=(const iterator& it, sentinel) { return it.range_ != nullptr; }
        friend bool operator==(sentinel, const iterator& it) { return it.range_ == nullptr; }
        friend bool operator!=(sentinel, const iterator& it) { return it.range_ != nullptr; }

      private:
        friend class match_range;
        explicit iterator(match_range* range) : range_(range) { advance(); }
        void advance() {
            const char* text = detail::bytes_of(range_->subject_);
            regslots found;
            int result = regexec_range_next_r(range_->record_, text, range_->subject_.size(), &offset_, &found,
                                              MAX_GROUPS);
            if (result == 1) {
                current_ = match(found, text);
                return;
            }
            if (result == REGEXEC_FAILED) range_->error_ = detail::last_error();
            range_ = nullptr;  // the end
        }

        match_range* range_ = nullptr;
        std::size_t offset_ = 0;  // where the next search begins
        match current_;
    };

    match_range(const regexp* record, std::string_view subject) : record_(record), subject_(subject) {}
    iterator begin() {
        error_.clear();
        return iterator(this);
    }
    sentinel end() const { return {}; }

    // Whether the last iteration ended because a search failed rather than
    // because there were no more matches; error() is the failure's message.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    const regexp* record_;
    std::string_view subject_;
    std::string error_;
};

inline match_range find_all(const pattern& p, std::string_view subject) { return match_range(p.get(), subject); }

// What replace_all made: the text, or after a failure an empty text and
// the message.
struct replaced {
    std::string text;
    std::string error;

    bool failed() const noexcept { return !error.empty(); }
};

// `subject` with every match replaced by the expansion of `template_text`
// (the syntax of regsub; a slot's bytes are copied as they are, NUL bytes
// included).
inline replaced replace_all(const pattern& p, std::string_view subject, const char* template_text) {
    const char* text = detail::bytes_of(subject);
    replaced result;
    // A first guess of the subject's length; one more pass when the result is longer.
    std::string& out = result.text;
    out.assign(subject.size(), '\0');
    std::size_t needed = regsub_all_range_r(p.get(), text, subject.size(), template_text, &out[0], out.size() + 1);
    if (needed != REGSUB_FAILED && needed > out.size()) {
        out.resize(needed);
        needed = regsub_all_range_r(p.get(), text, subject.size(), template_text, &out[0], out.size() + 1);
    }
    if (needed == REGSUB_FAILED) {
        out.clear();
        result.error = detail::last_error();
        return result;
    }
    out.resize(needed);
    return result;
}

// Owns one compiled pattern set and releases it with regfree_set.
// Move-only; a moved-from set is empty.  Any number of threads may search
// one set at once.
class pattern_set {
  public:
    pattern_set() noexcept = default;
    explicit pattern_set(regexp_set* set) noexcept : set_(set) {}
    pattern_set(pattern_set&& other) noexcept : set_(std::exchange(other.set_, nullptr)) {}
    pattern_set& operator=(pattern_set&& other) noexcept {
        if (this != &other) {
            regfree_set(set_);
            set_ = std::exchange(other.set_, nullptr);
        }
        return *this;
    }
    pattern_set(const pattern_set&) = delete;
    pattern_set& operator=(const pattern_set&) = delete;
    ~pattern_set() { regfree_set(set_); }

    const regexp_set* get() const noexcept { return set_; }
    explicit operator bool() const noexcept { return set_ != nullptr; }
    // The number of patterns.
    std::size_t size() const noexcept { return regexp_set_size(set_); }
    // Member `index`, for the _r searches of regexp.h; it lives as long as the set.
    const regexp* member(std::size_t index) const noexcept { return regexp_set_member(set_, index); }

  private:
    regexp_set* set_ = nullptr;
};

// The result of compile_set: the set, or why a pattern was refused, which
// one and where in it.
struct compiled_set {
    pattern_set value;  // empty when a pattern was refused
    std::string error;  // the refusal message; empty on success
    long index = -1;    // the refused pattern's index; -1 on success or for a failure of no pattern
    long offset = -1;   // the byte of that pattern where the error was found; -1 without a place
    explicit operator bool() const noexcept { return static_cast<bool>(value); }
};

// Compiles `patterns` into one set.  Each is a NUL-terminated pattern.
inline compiled_set compile_set(const char* const* patterns, std::size_t count) {
    compiled_set result;
    result.value = pattern_set(regcomp_set(patterns, count));
    if (!result.value) {
        result.error = detail::last_error();
        result.index = reglast_failure_index();
        result.offset = reglast_failure_offset();
    }
    return result;
}

inline compiled_set compile_set(const std::vector<std::string>& patterns) {
    std::vector<const char*> texts;
    for (const std::string& text : patterns) texts.push_back(text.c_str());
    return compile_set(texts.data(), texts.size());
}

// Which members of a set matched: their indices in increasing order, or
// after a failure none and the message.
struct set_matches {
    std::vector<std::size_t> indices;
    std::string error;

    bool failed() const noexcept { return !error.empty(); }
    bool empty() const noexcept { return indices.empty(); }
};

// The members of `set` that match anywhere in `subject` from `offset` on,
// in one pass.  For a match and its groups, search(set, index, subject).
inline set_matches matches(const pattern_set& set, std::string_view subject, std::size_t offset = 0) {
    set_matches result;
    result.indices.resize(set.size());
    int found = regexec_set_range(set.get(), detail::bytes_of(subject), subject.size(), offset, result.indices.data());
    if (found == REGEXEC_FAILED) {
        result.indices.clear();
        result.error = detail::last_error();
        return result;
    }
    result.indices.resize(static_cast<std::size_t>(found));
    return result;
}

// Whether some member of `set` matches in `subject` from `offset` on; the
// pass ends at the first that does.  A failure is not a match.
inline bool matches_any(const pattern_set& set, std::string_view subject, std::size_t offset = 0) {
    return regexec_set_range(set.get(), detail::bytes_of(subject), subject.size(), offset, nullptr) == 1;
}

// The leftmost match of member `index` of `set`, as search() finds it for a pattern.
inline search_result search(const pattern_set& set, std::size_t index, std::string_view subject,
                            std::size_t offset = 0, int slots = MAX_GROUPS) {
    const char* text = detail::bytes_of(subject);
    regslots found;
    int result = regexec_range_r(set.member(index), text, subject.size(), offset, &found, slots);
    if (result == 1) return search_result(match(found, text));
    if (result == REGEXEC_FAILED) return search_result::failure(detail::last_error());
    return search_result();
}

}  // namespace rx
