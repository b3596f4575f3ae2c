// SPDX-License-Identifier: MIT
// engine_rust.cpp: Rust's regex crate behind the benchmark's engine
// interface, through the C functions of the static library in rust/
// (rust/src/lib.rs).  The crate compiles the re2 dialect of the
// translation as bytes with Unicode off and "." matching the newline, the
// options that dialect is written for.  Like the RE2 adapter it asks only
// for the spans the caller wants, so a plain count lets the crate stay in
// its DFA.  Pattern sets are the crate's RegexSet.  The crate does not
// report a compiled size.
#include <cstddef>
#include <cstdint>

#include "engines.h"
#include "translate.h"

extern "C" {
struct rust_regex;
rust_regex* rust_regex_compile(const std::uint8_t* pattern, std::size_t length, char* error, std::size_t error_size);
int rust_regex_search(rust_regex* handle, const std::uint8_t* text, std::size_t length, std::size_t from,
                      std::size_t groups, std::size_t* spans);
void rust_regex_free(rust_regex* handle);
struct rust_regex_set;
rust_regex_set* rust_regex_set_compile(const std::uint8_t* const* patterns, const std::size_t* lengths,
                                       std::size_t count, char* error, std::size_t error_size);
std::size_t rust_regex_set_matches(rust_regex_set* handle, const std::uint8_t* text, std::size_t length,
                                   std::size_t* matched);
void rust_regex_set_free(rust_regex_set* handle);
}

namespace bench {
namespace {

class rust_engine final : public engine {
public:
    rust_engine() = default;
    rust_engine(const rust_engine&) = delete;
    rust_engine& operator=(const rust_engine&) = delete;
    ~rust_engine() override {
        rust_regex_free(regex_);
        rust_regex_set_free(set_);
    }

    const char* name() const override { return "rust-regex"; }

    std::string compile(const std::string& pattern) override {
        rust_regex_free(regex_);
        regex_ = nullptr;
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::re2);
        if (!translated) return "no translation";
        char error[256];
        regex_ = rust_regex_compile(reinterpret_cast<const std::uint8_t*>(translated->data()), translated->size(), error,
                                    sizeof error);
        if (regex_ == nullptr) return error;
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string&) override {
        // rust/src/lib.rs writes an unset group as SIZE_MAX, which is npos.
        std::size_t found[20];
        auto wanted = static_cast<std::size_t>(groups);
        if (rust_regex_search(regex_, reinterpret_cast<const std::uint8_t*>(text), length, from, wanted, found) == 0)
            return outcome::no_match;
        for (std::size_t i = 0; i <= wanted; ++i) spans[i] = {found[2 * i], found[2 * i + 1]};
        return outcome::matched;
    }

    // The crate's RegexSet, with the options of a single pattern.
    std::string compile_set(const std::vector<std::string>& patterns) override {
        rust_regex_set_free(set_);
        set_ = nullptr;
        std::vector<std::string> translated;
        for (const std::string& pattern : patterns) {
            std::optional<std::string> text = translate::translate(pattern, translate::dialect::re2);
            if (!text) return "no translation";
            translated.push_back(*text);
        }
        std::vector<const std::uint8_t*> pointers;
        std::vector<std::size_t> lengths;
        for (const std::string& text : translated) {
            pointers.push_back(reinterpret_cast<const std::uint8_t*>(text.data()));
            lengths.push_back(text.size());
        }
        char error[256];
        set_ = rust_regex_set_compile(pointers.data(), lengths.data(), translated.size(), error, sizeof error);
        if (set_ == nullptr) return error;
        members_ = translated.size();
        return {};
    }

    bool search_set(const char* text, std::size_t length, std::vector<std::size_t>& matched, std::string&) override {
        matched.resize(members_);
        matched.resize(rust_regex_set_matches(set_, reinterpret_cast<const std::uint8_t*>(text), length, matched.data()));
        return true;
    }

private:
    rust_regex* regex_ = nullptr;
    rust_regex_set* set_ = nullptr;
    std::size_t members_ = 0;
};

}  // namespace

std::unique_ptr<engine> make_rust_engine() { return std::make_unique<rust_engine>(); }

}  // namespace bench
