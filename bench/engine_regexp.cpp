// SPDX-License-Identifier: MIT
// engine_regexp.cpp: this library behind the benchmark's engine interface.
// It takes the pattern as it is and searches with regexec_r, which keeps
// "^" at the haystack's first byte while starting later, asking for the
// slots of the groups read back and no more, as the peers are asked;
// pattern sets are regcomp_set and regexec_set_range.  As "regexp-range"
// it searches with regexec_range_r, given the haystack's length as the
// peers are, instead of finding its NUL.
#include <cstdlib>

#include "engines.h"
#include "program.h"
#include "regexp.h"

namespace bench {
namespace {

class regexp_engine final : public engine {
public:
    explicit regexp_engine(bool ranged) : ranged_(ranged) {}
    ~regexp_engine() override {
        std::free(record_);
        regfree_set(set_);
    }
    const char* name() const override { return ranged_ ? "regexp-range" : "regexp"; }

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

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        regslots found;  // regexec_r writes the slots it is asked for
        int result = ranged_ ? regexec_range_r(record_, text, length, from, &found, groups + 1)
                             : regexec_r(record_, text, from, &found, groups + 1);
        if (result != 1) {
            if (result == 0) return outcome::no_match;
            const char* why = reglast_failure();
            error = why != nullptr ? why : ranged_ ? "regexec_range_r failed" : "regexec_r failed";
            return outcome::failed;
        }
        for (int i = 0; i <= groups; ++i) {
            if (found.start[i] == nullptr || found.end[i] == nullptr) {
                spans[i] = {npos, npos};
            } else {
                spans[i] = {static_cast<std::size_t>(found.start[i] - text),
                            static_cast<std::size_t>(found.end[i] - text)};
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
    bool ranged_;
    regexp_set* set_ = nullptr;
    regexp* record_ = nullptr;
    int program_bytes_ = 0;
};

}  // namespace

std::unique_ptr<engine> make_regexp_engine() { return std::make_unique<regexp_engine>(false); }
std::unique_ptr<engine> make_regexp_range_engine() { return std::make_unique<regexp_engine>(true); }

}  // namespace bench
