// SPDX-License-Identifier: MIT
// engine_regexp.cpp: this library behind the benchmark's engine interface.
// It takes the pattern as it is and searches with regexec_at, which keeps
// "^" at the haystack's first byte while starting later; pattern sets are
// regcomp_set and regexec_set_range.
#include <cstdlib>

#include "engines.h"
#include "program.h"
#include "regexp.h"

namespace bench {
namespace {

class regexp_engine final : public engine {
public:
    ~regexp_engine() override {
        std::free(record_);
        regfree_set(set_);
    }
    const char* name() const override { return "regexp"; }

    std::string compile(const std::string& pattern) override {
        std::free(record_);
        record_ = regcomp(pattern.c_str());
        if (record_ == nullptr) {
            const char* why = reglast_failure();
            return why != nullptr ? why : "regcomp failed";
        }
        program_bytes_ = static_cast<int>(regexp_internal::program_length(record_));
        return {};
    }

    outcome search(const char* text, std::size_t, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        int found = regexec_at(record_, text, from);
        if (found != 1) {
            if (found == 0) return outcome::no_match;
            const char* why = reglast_failure();
            error = why != nullptr ? why : "regexec_at failed";
            return outcome::failed;
        }
        for (int i = 0; i <= groups; ++i) {
            if (record_->match_start[i] == nullptr || record_->match_end[i] == nullptr) {
                spans[i] = {npos, npos};
            } else {
                spans[i] = {static_cast<std::size_t>(record_->match_start[i] - text),
                            static_cast<std::size_t>(record_->match_end[i] - text)};
            }
        }
        return outcome::matched;
    }

    // The record is one block: the header with the slots and hints, then the program.
    double compiled_size(std::string& unit) const override {
        unit = "bytes";
        return static_cast<double>(sizeof(regexp) + program_bytes_);
    }

    std::string compile_set(const std::vector<std::string>& patterns) override {
        regfree_set(set_);
        std::vector<const char*> texts;
        for (const std::string& pattern : patterns) texts.push_back(pattern.c_str());
        set_ = regcomp_set(texts.data(), texts.size());
        if (set_ == nullptr) {
            const char* why = reglast_failure();
            return why != nullptr ? why : "regcomp_set failed";
        }
        return {};
    }

    // The haystack as a range, so that the set need not look for its NUL.
    bool search_set(const char* text, std::size_t length, std::vector<std::size_t>& matched,
                    std::string& error) override {
        matched.resize(regexp_set_size(set_));
        int found = regexec_set_range(set_, text, length, 0, matched.data());
        if (found == REGEXEC_FAILED) {
            matched.clear();
            const char* why = reglast_failure();
            error = why != nullptr ? why : "regexec_set_range failed";
            return false;
        }
        matched.resize(static_cast<std::size_t>(found));
        return true;
    }

private:
    regexp_set* set_ = nullptr;
    regexp* record_ = nullptr;
    int program_bytes_ = 0;
};

}  // namespace

std::unique_ptr<engine> make_regexp_engine() { return std::make_unique<regexp_engine>(); }

}  // namespace bench
