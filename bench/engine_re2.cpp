// SPDX-License-Identifier: MIT
// engine_re2.cpp: RE2 behind the benchmark's engine interface, with
// Latin-1 encoding (byte mode) and "." matching the newline.  It asks RE2
// only for the spans the caller wants, so a plain count lets RE2 stay in
// its DFA, as a user counting matches would.  Pattern sets are RE2::Set.
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>

#include "engines.h"
#include "translate.h"

namespace bench {
namespace {

// Keeps two independent halves: compile builds regex_ for search and compiled_size, while
// compile_set builds set_ for search_set. Each half must have compiled successfully before it is
// used, because the searches dereference their pointer directly. Matches come back from RE2 as
// pointers into the haystack or as member numbers, and are turned into the interface's offsets and
// sorted indices.
class re2_engine final : public engine {
public:
    const char* name() const override { return "re2"; }

    std::string compile(const std::string& pattern) override {
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::re2);
        if (!translated) return "no translation";
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_dot_nl(true);
        options.set_log_errors(false);
        // The constructor does not throw on a bad pattern; ok() tells, and error() has the reason,
        // which is why logging can be off.
        regex_ = std::make_unique<RE2>(*translated, options);
        if (!regex_->ok()) return regex_->error();
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string&) override {
        // Ten slots hold the match and nine groups, so `groups` must not exceed 9.
        re2::StringPiece found[10];
        // The whole haystack goes in with `from` as start position, so "^" and "\b" still see the
        // bytes before it.
        if (!regex_->Match(re2::StringPiece(text, length), from, length, RE2::UNANCHORED, found, groups + 1))
            return outcome::no_match;
        for (int i = 0; i <= groups; ++i) {
            // A null pointer marks a group that took no part; an empty group has a real pointer
            // and size 0. For "(a)|b" on "b", group 1 becomes npos.
            if (found[i].data() == nullptr) spans[i] = {npos, npos};
            else spans[i] = {static_cast<std::size_t>(found[i].data() - text),
                             static_cast<std::size_t>(found[i].data() - text) + found[i].size()};
        }
        return outcome::matched;
    }

    // RE2::Set, unanchored, with the options of a single pattern.
    std::string compile_set(const std::vector<std::string>& patterns) override {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_dot_nl(true);
        options.set_log_errors(false);
        set_ = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
        for (const std::string& pattern : patterns) {
            std::optional<std::string> translated = translate::translate(pattern, translate::dialect::re2);
            if (!translated) return "no translation";
            std::string error;
            // Add numbers the members from 0 in call order, and any refusal returns at once, so
            // member i is patterns[i].
            if (set_->Add(*translated, &error) < 0) return error;
        }
        // Compile must follow the last Add and precede the first Match.
        if (!set_->Compile()) return "RE2::Set::Compile failed";
        return {};
    }

    bool search_set(const char* text, std::size_t length, std::vector<std::size_t>& matched,
                    std::string& error) override {
        std::vector<int> found;
        RE2::Set::ErrorInfo info;
        matched.clear();
        // Match returns false both for "nothing matched" and for a failure; only info.kind
        // separates them. Without an error the result is true with an empty list.
        if (!set_->Match(re2::StringPiece(text, length), &found, &info) && info.kind != RE2::Set::kNoError) {
            error = info.kind == RE2::Set::kOutOfMemory ? "the DFA ran out of memory" : "RE2::Set::Match failed";
            return false;
        }
        for (int i : found) matched.push_back(static_cast<std::size_t>(i));
        // RE2 promises no order for the indices, but the interface asks for increasing ones.
        std::sort(matched.begin(), matched.end());
        return true;
    }

    double compiled_size(std::string& unit) const override {
        unit = "instructions";
        return regex_->ProgramSize();
    }

private:
    std::unique_ptr<RE2> regex_;
    std::unique_ptr<RE2::Set> set_;
};

}  // namespace

std::unique_ptr<engine> make_re2_engine() { return std::make_unique<re2_engine>(); }

}  // namespace bench
