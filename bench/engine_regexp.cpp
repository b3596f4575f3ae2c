// SPDX-License-Identifier: MIT
// engine_regexp.cpp: this library behind the benchmark's engine interface.
// It takes the pattern as it is and searches with regexec_at, which keeps
// "^" at the haystack's first byte while starting later; as "regexp-range"
// it searches with regexec_range, given the haystack's length as the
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
    ~regexp_engine() override { std::free(record_); }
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
        int found = ranged_ ? regexec_range(record_, text, length, from) : regexec_at(record_, text, from);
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

private:
    bool ranged_;
    regexp* record_ = nullptr;
    int program_bytes_ = 0;
};

}  // namespace

std::unique_ptr<engine> make_regexp_engine() { return std::make_unique<regexp_engine>(false); }
std::unique_ptr<engine> make_regexp_range_engine() { return std::make_unique<regexp_engine>(true); }

}  // namespace bench
