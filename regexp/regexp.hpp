// regexp.hpp: a small header-only C++ layer over the library: an owning
// compiled pattern, compile with its refusal message, a match view with the
// ten slots as string views, a range over all matches for range-for,
// whole-text matches, and replace-all into a std::string.
//
// It calls only the public operations of regexp.h, which stay the library
// itself: plain functions over plain records.  Subjects are string views,
// searched as the ranges of bytes they are, with no copy (a NUL in one is
// an ordinary byte); the caller keeps the text alive and unchanged while
// its matches are read.  A search writes the pattern's record, so a pattern
// is searched by one thread at a time.  Needs C++20.  Tested by
// tests/regexp_hpp_test.cpp.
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

    regexp* get() const noexcept { return record_; }
    // Gives up ownership; the caller frees the record.
    regexp* release() noexcept { return std::exchange(record_, nullptr); }
    explicit operator bool() const noexcept { return record_ != nullptr; }

  private:
    regexp* record_ = nullptr;
};

// The result of compile: the pattern, or why it was refused.
struct compiled {
    pattern value;      // empty when the pattern was refused
    std::string error;  // the refusal message ("unmatched ()", ...); empty on success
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
    }
    return result;
}

inline compiled compile(const std::string& text) { return compile(text.c_str()); }

// One match: a copy of the record's ten slots taken right after the search,
// so later searches with the same pattern leave it as it is.  The views
// point into the subject.
class match {
  public:
    match() = default;
    match(const regexp& record, const char* subject) : position_(static_cast<std::size_t>(record.match_start[0] - subject)) {
        for (int i = 0; i < MAX_GROUPS; ++i) {
            if (record.match_start[i] != nullptr && record.match_end[i] != nullptr)
                slots_[i] = std::string_view(record.match_start[i],
                                             static_cast<std::size_t>(record.match_end[i] - record.match_start[i]));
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
}  // namespace detail

// The leftmost match from `offset` on ("^" still means the subject's first
// byte), or nothing.  After nothing, reglast_failure tells a failure from
// no match.
inline std::optional<match> search(pattern& p, std::string_view subject, std::size_t offset = 0) {
    const char* text = detail::bytes_of(subject);
    if (regexec_range(p.get(), text, subject.size(), offset) != 1) return std::nullopt;
    return match(*p.get(), text);
}

// Whether the pattern matches the whole of `subject`, as if anchored at
// both ends: "a|ab" matches all of "ab".
inline bool full_match(pattern& p, std::string_view subject) {
    return regexec_whole(p.get(), detail::bytes_of(subject), subject.size()) == 1;
}

// Every match of a pattern in a subject, left to right, as regexec_next
// finds them: for (const rx::match& m : rx::find_all(p, subject)) ...
// Iterating runs the searches.  A failing search ends the range early; the
// range then says so, and reglast_failure holds the message:
//
//   rx::match_range all = rx::find_all(p, subject);
//   for (const rx::match& m : all) use(m);
//   if (all.failed()) ...  // the search failed: not every match was seen
class match_range {
  public:
    class iterator {
      public:
        using value_type = match;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::input_iterator_tag;

        iterator() = default;
        const match& operator*() const { return current_; }
        const match* operator->() const { return &current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.record_ == nullptr; }

      private:
        friend class match_range;
        iterator(regexp* record, std::string_view subject, bool* failed)
            : record_(record), subject_(detail::bytes_of(subject)), length_(subject.size()), failed_(failed) {
            advance();
        }
        void advance() {
            int found = regexec_range_next(record_, subject_, length_, &offset_);
            if (found == 1) {
                current_ = match(*record_, subject_);
                return;
            }
            *failed_ = found == REGEXEC_FAILED;
            record_ = nullptr;  // the end
        }

        regexp* record_ = nullptr;
        const char* subject_ = nullptr;
        std::size_t length_ = 0;
        bool* failed_ = nullptr;  // the range's verdict, written when the end is reached
        std::size_t offset_ = 0;  // where the next search begins
        match current_;
    };

    match_range(regexp* record, std::string_view subject) : record_(record), subject_(subject) {}
    iterator begin() {
        failed_ = false;
        return iterator(record_, subject_, &failed_);
    }
    std::default_sentinel_t end() const { return {}; }

    // Whether the last iteration ended because a search failed rather than
    // because there were no more matches.
    bool failed() const { return failed_; }

  private:
    regexp* record_;
    std::string_view subject_;
    bool failed_ = false;
};

inline match_range find_all(pattern& p, std::string_view subject) { return match_range(p.get(), subject); }

// `subject` with every match replaced by the expansion of `template_text`
// (the syntax of regsub; a slot's bytes are copied as they are, NUL bytes
// included).  After a failure the result is empty and reglast_failure holds
// the message.
inline std::string replace_all(pattern& p, std::string_view subject, const char* template_text) {
    const char* text = detail::bytes_of(subject);
    // A first guess of the subject's length; one more pass when the result is longer.
    std::string out(subject.size(), '\0');
    std::size_t needed = regsub_all_range(p.get(), text, subject.size(), template_text, out.data(), out.size() + 1);
    if (needed == REGSUB_FAILED) return std::string();
    if (needed > out.size()) {
        out.resize(needed);
        if (regsub_all_range(p.get(), text, subject.size(), template_text, out.data(), out.size() + 1) == REGSUB_FAILED)
            return std::string();
    }
    out.resize(needed);
    return out;
}

}  // namespace rx
