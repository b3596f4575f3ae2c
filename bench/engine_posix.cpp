// SPDX-License-Identifier: MIT
// engine_posix.cpp: glibc's regcomp/regexec with REG_EXTENDED behind the
// benchmark's engine interface.  It has a file of its own because the
// POSIX <regex.h> declares functions named like this library's.  The
// search gives the whole haystack with REG_STARTEND, so "^" stays at its
// first byte.  POSIX matching is leftmost-longest: counts may differ from
// the other engines', and tables mark its figures so.
#include <regex.h>

#include "engines.h"
#include "translate.h"

namespace bench {
namespace {

class posix_engine final : public engine {
public:
    ~posix_engine() override { release(); }
    const char* name() const override { return "posix"; }
    bool leftmost_longest() const override { return true; }

    std::string compile(const std::string& pattern) override {
        release();
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::posix_ere);
        if (!translated) return "no translation";
        int rc = ::regcomp(&regex_, translated->c_str(), REG_EXTENDED);
        if (rc != 0) {
            char buffer[256];
            ::regerror(rc, &regex_, buffer, sizeof buffer);
            return buffer;
        }
        compiled_ = true;
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        regmatch_t found[10];
        found[0].rm_so = static_cast<regoff_t>(from);
        found[0].rm_eo = static_cast<regoff_t>(length);
        int rc = ::regexec(&regex_, text, static_cast<std::size_t>(groups) + 1, found, REG_STARTEND);
        if (rc == REG_NOMATCH) return outcome::no_match;
        if (rc != 0) {
            char buffer[256];
            ::regerror(rc, &regex_, buffer, sizeof buffer);
            error = buffer;
            return outcome::failed;
        }
        for (int i = 0; i <= groups; ++i) {
            if (found[i].rm_so < 0) spans[i] = {npos, npos};
            else spans[i] = {static_cast<std::size_t>(found[i].rm_so), static_cast<std::size_t>(found[i].rm_eo)};
        }
        return outcome::matched;
    }

private:
    void release() {
        if (compiled_) ::regfree(&regex_);
        compiled_ = false;
    }

    regex_t regex_{};
    bool compiled_ = false;
};

}  // namespace

std::unique_ptr<engine> make_posix_engine() { return std::make_unique<posix_engine>(); }

}  // namespace bench
