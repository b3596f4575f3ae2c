// SPDX-License-Identifier: MIT
// engine_boost.cpp: Boost.Regex, perl syntax, behind the benchmark's
// engine interface.  mod_s makes "." match the newline; the search gets
// the haystack's first byte as its base, so "\A" stays there when a
// search starts later.  Boost's own bound on the work of one search
// ("complexity exceeded", "memory exhausted") comes back as a failure.
#include <boost/regex.hpp>

#include "engines.h"
#include "translate.h"

namespace bench {
namespace {

class boost_engine final : public engine {
public:
    const char* name() const override { return "boost"; }

    std::string compile(const std::string& pattern) override {
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::boost_perl);
        if (!translated) return "no translation";
        try {
            regex_.assign(*translated, boost::regex::perl | boost::regex::mod_s);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        boost::match_flag_type flags = from > 0 ? boost::match_prev_avail : boost::match_default;
        try {
            if (!boost::regex_search(text + from, text + length, found_, regex_, flags, text)) return outcome::no_match;
        } catch (const std::exception& e) {
            error = e.what();
            return outcome::failed;
        }
        copy_spans(found_, text, groups, spans);
        return outcome::matched;
    }

private:
    boost::regex regex_;
    boost::cmatch found_;
};

}  // namespace

std::unique_ptr<engine> make_boost_engine() { return std::make_unique<boost_engine>(); }

}  // namespace bench
