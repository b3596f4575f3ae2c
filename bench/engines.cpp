// SPDX-License-Identifier: MIT
// engines.cpp: the list of engines this build of the benchmark has.  The
// build defines BENCH_HAVE_<ENGINE> for each peer library it found.
#include "engines.h"

namespace bench {

const std::vector<engine_entry>& available_engines() {
    static const std::vector<engine_entry> engines = [] {
        std::vector<engine_entry> list;
        auto add = [&](std::unique_ptr<engine> (*make)()) { list.push_back({make()->name(), make}); };
        add(make_regexp_engine);
        add(make_regexp_range_engine);
#ifdef BENCH_HAVE_PCRE2
        add(+[] { return make_pcre2_engine(false); });
        add(+[] { return make_pcre2_engine(true); });
#endif
#ifdef BENCH_HAVE_RE2
        add(make_re2_engine);
#endif
#ifdef BENCH_HAVE_RUST
        add(make_rust_engine);
#endif
#ifdef BENCH_HAVE_BOOST
        add(make_boost_engine);
#endif
        add(make_std_regex_engine);
#ifdef BENCH_HAVE_POSIX
        add(make_posix_engine);
#endif
        return list;
    }();
    return engines;
}

}  // namespace bench
