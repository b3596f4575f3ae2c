// SPDX-License-Identifier: MIT
// engine_std.cpp: libstdc++'s std::regex, ECMAScript grammar, behind the
// benchmark's engine interface.  A search that starts later passes
// match_prev_avail, so "^" does not match there.  Its matcher recurses
// once per step of a repetition, so a long enough subject exhausts the
// process stack: the benchmark runs the deep workload in a child process.
#include <regex>

#include "engines.h"
#include "translate.h"

namespace bench {
namespace {

class std_regex_engine final : public engine {
public:
    const char* name() const override { return "std-regex"; }

    std::string compile(const std::string& pattern) override {
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::ecmascript);
        if (!translated) return "no translation";
        try {
            regex_.assign(*translated, std::regex::ECMAScript);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        auto flags = from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
        try {
            if (!std::regex_search(text + from, text + length, found_, regex_, flags)) return outcome::no_match;
        } catch (const std::exception& e) {
            error = e.what();
            return outcome::failed;
        }
        copy_spans(found_, text, groups, spans);
        return outcome::matched;
    }

private:
    std::regex regex_;
    std::cmatch found_;
};

}  // namespace

std::unique_ptr<engine> make_std_regex_engine() { return std::make_unique<std_regex_engine>(); }

}  // namespace bench
