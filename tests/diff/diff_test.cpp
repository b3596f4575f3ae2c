// SPDX-License-Identifier: MIT
// diff_test.cpp: the differential test: random patterns and subjects
// searched by this library and by PCRE2, which must agree on the result,
// the whole match and every group slot.
//
// Patterns and subjects come from random_patterns.h, the PCRE2 form of a
// pattern from translate/translate.h.  Each subject is searched nine
// times: by the backtracker alone with its memo of failed branches in each
// of its modes (always, the default budgeted one, off), by the plain
// interpreter that runs damaged programs (no set tables, start bytes or
// memo), with the vector scans for start bytes off, by the automaton
// wherever it can run (with its cache, with a cache so small that it is
// cleared all the time, and with the groups filled by the lock-step engine
// instead of the backtracker), and as the search chooses; now and then with regexec_at from an
// offset inside the subject; and every fourth also for all its matches,
// regexec_next against PCRE2 searches from the same offsets.  Every second
// subject is also searched as a range at the start of a longer buffer
// (regexec_range), and now and then a copy with some bytes made NUL is
// searched and searched for all its matches as a range, PCRE2 being given
// the length.  Prints the seed and a replay command for every
// disagreement; a replayed subject with a NUL in it is searched as a range.
//
//   regexp_diff_test [--seed N] [--cases N]      a run (also REGEXP_DIFF_SEED, REGEXP_DIFF_CASES)
//   regexp_diff_test --replay PATTERN SUBJECT [OFFSET | all]
//                                                one case, pattern and subject in hex;
//                                                "all" compares every match
//
// What both engines agree on by construction, and why the comparison needs
// no list of exceptions:
// - "^" and "$" mean the subject's start and end wherever they stand, "."
//   any byte: the translation writes \A, \z and a dot that matches a newline.
// - A group inside a repetition reports its last pass in both engines; a
//   group that the last iteration did not pass keeps the value of an
//   earlier iteration in both (this library sets a slot on the successful
//   path only, the latest pass first; PCRE2 keeps captures from earlier
//   iterations).  The generated patterns exercise this in every run.
// - An empty iteration cannot happen here, where PCRE2 would stop the loop:
//   regcomp refuses "*" and "+" after an operand that can match the empty
//   string, and the generator writes none.
// - A subject with NUL bytes is searched as a range (regexec_range), where
//   a NUL is an ordinary byte for both engines, each given the length; the
//   others are searched both as NUL-terminated strings and as ranges that
//   are the start of a longer buffer, whose bytes past the range neither
//   engine may see.
// - After an empty match, find-all resumes one byte further on here, where
//   a PCRE2 program would usually retry at the same offset for a nonempty
//   match; the comparison drives PCRE2 with this library's rule, as plain
//   searches from the offsets regexec_next would use.
// - PCRE2 gives up past its match limit where this library would go on;
//   such cases are skipped and counted, not compared.
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program.h"
#include "random_patterns.h"
#include "regexp.h"
#include "translate.h"
#include "test_switches.h"

namespace {

constexpr std::uint64_t DEFAULT_SEED = 20261222;
constexpr long DEFAULT_CASES = 1000000;
constexpr int SUBJECTS_PER_PATTERN = 8;
// PCRE2 is run without the optimizations that cut a search short (they
// change no result), so its match limit measures about the same
// backtracking that this library does, and the limit skips the cases that
// would take either engine long.
constexpr std::uint32_t PLAIN_BACKTRACKING = PCRE2_NO_AUTO_POSSESS | PCRE2_NO_START_OPTIMIZE | PCRE2_NO_DOTSTAR_ANCHOR;
constexpr std::uint32_t PCRE2_MATCH_LIMIT = 100000;
constexpr int MAX_REPORTED = 10;

const char* program_path = "regexp_diff_test";  // argv[0], for the replay commands

// A search's outcome: the result and the slots as offsets, -1 when unset.
struct outcome {
    int result = 0;
    long start[MAX_GROUPS];
    long end[MAX_GROUPS];
    std::string failure;  // a message reported during the search, or a broken slot

    outcome() {
        for (int i = 0; i < MAX_GROUPS; ++i) start[i] = end[i] = -1;
    }
    bool operator==(const outcome& other) const {
        if (result != other.result || failure != other.failure) return false;
        if (result == 0) return true;
        for (int i = 0; i < MAX_GROUPS; ++i)
            if (start[i] != other.start[i] || end[i] != other.end[i]) return false;
        return true;
    }
    std::string text() const {
        if (!failure.empty()) return "failure \"" + failure + "\"";
        if (result == 0) return "no match";
        std::string out = "match";
        for (int i = 0; i < MAX_GROUPS; ++i) {
            if (start[i] < 0) {
                out += " ?";
                continue;
            }
            out += " (" + std::to_string(start[i]) + "," + std::to_string(end[i]) + ")";
        }
        return out;
    }
};

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "''" : out;
}

bool from_hex(const char* text, std::string& bytes) {
    bytes.clear();
    if (std::strcmp(text, "''") == 0 || *text == '\0') return true;
    std::size_t n = std::strlen(text);
    if (n % 2 != 0) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end;
        long v = std::strtol(pair, &end, 16);
        if (*end != '\0') return false;
        bytes += static_cast<char>(v);
    }
    return true;
}

// The bytes as a C string literal, for a reader.
std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x\"\"", c);
            out += buffer;
        }
    }
    return out + "\"";
}


// Bytes that follow a range in its buffer, which a search of the range
// must not see.
const std::string AFTER_THE_RANGE = std::string("ab\0c", 4) + "xyz";

// How our side searches: the classic calls, which write the record's
// slots, or the _r forms into a result of the caller's with all the slots
// or slot 0 alone.
enum class search_form { classic, caller_all, caller_whole_only };

// A search of `subject`: as a NUL-terminated string, or (`as_range`) as the
// range of its bytes at the start of a longer buffer.
outcome search_ours(regexp* record, const std::string& subject, std::size_t offset, bool as_range = false,
                    search_form form = search_form::classic) {
    outcome o;
    const std::string buffer = as_range ? subject + AFTER_THE_RANGE : subject;
    const char* s = buffer.c_str();
    regslots mine;
    const char* const* starts = record->match_start;
    const char* const* ends = record->match_end;
    if (form == search_form::classic) {
        if (as_range)
            o.result = regexec_range(record, s, subject.size(), offset);
        else
            o.result = offset == 0 ? regexec(record, s) : regexec_at(record, s, offset);
    } else {
        const int slots = form == search_form::caller_all ? MAX_GROUPS : 1;
        if (as_range)
            o.result = regexec_range_r(record, s, subject.size(), offset, &mine, slots);
        else
            o.result = regexec_r(record, s, offset, &mine, slots);
        starts = mine.start;
        ends = mine.end;
    }
    if (const char* message = reglast_failure()) o.failure = message;
    if (o.result != 1) return o;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        const char* b = starts[i];
        const char* e = ends[i];
        if (b == nullptr && e == nullptr) continue;
        if (b == nullptr || e == nullptr || b < s || e > s + subject.size() || b > e) {
            o.failure = "slot " + std::to_string(i) + " half set or outside the subject";
            continue;
        }
        o.start[i] = b - s;
        o.end[i] = e - s;
    }
    return o;
}

// The PCRE2 side: one compiled pattern, reused for all its subjects.
class pcre2_engine {
  public:
    pcre2_engine() {
        match_data_ = pcre2_match_data_create(MAX_GROUPS, nullptr);
        context_ = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context_, PCRE2_MATCH_LIMIT);
    }
    ~pcre2_engine() {
        pcre2_code_free(code_);
        pcre2_match_data_free(match_data_);
        pcre2_match_context_free(context_);
    }

    // Compiles; the error text when PCRE2 refuses.
    std::string compile(const std::string& translated) {
        pcre2_code_free(code_);
        int error;
        PCRE2_SIZE at;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                              translate::PCRE2_OPTIONS | PLAIN_BACKTRACKING, &error, &at, nullptr);
        if (code_ != nullptr) return {};
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        return reinterpret_cast<char*>(buffer) + (" at offset " + std::to_string(at));
    }

    // False when PCRE2 gave up at its match limit.
    bool search(const std::string& subject, std::size_t offset, outcome& o) {
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                             match_data_, context_);
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) return false;
        if (rc == PCRE2_ERROR_NOMATCH) {
            o.result = 0;
            return true;
        }
        if (rc < 0) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(rc, buffer, sizeof buffer);
            o.failure = std::string("PCRE2: ") + reinterpret_cast<char*>(buffer);
            return true;
        }
        o.result = 1;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_);
        for (int i = 0; i < rc && i < MAX_GROUPS; ++i) {
            if (ovector[2 * i] == PCRE2_UNSET) continue;
            o.start[i] = static_cast<long>(ovector[2 * i]);
            o.end[i] = static_cast<long>(ovector[2 * i + 1]);
        }
        return true;
    }

  private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* match_data_;
    pcre2_match_context* context_;
};

struct run_totals {
    long patterns = 0;
    long cases = 0;
    long matched = 0;
    long with_offset = 0;
    long ranges = 0;
    long find_all = 0;
    long skipped = 0;
    long disagreements = 0;
};

void report(const char* what, std::uint64_t seed, const std::string& pattern, const std::string& translated,
            const std::string& subject, std::size_t offset, const std::string& ours, const std::string& theirs) {
    std::printf("DISAGREEMENT (%s)\n", what);
    std::printf("  seed      %llu\n", static_cast<unsigned long long>(seed));
    std::printf("  pattern   %s\n", quoted(pattern).c_str());
    std::printf("  PCRE2     %s\n", quoted(translated).c_str());
    std::printf("  subject   %s  offset %zu\n", quoted(subject).c_str(), offset);
    std::printf("  ours      %s\n", ours.c_str());
    std::printf("  PCRE2     %s\n", theirs.c_str());
    std::printf("  replay:   %s --replay %s %s %zu\n", program_path, hex_of(pattern).c_str(), hex_of(subject).c_str(),
                offset);
}

// One pattern against one subject, both engines, every memo mode; a
// subject with a NUL byte is searched as a range.  Returns false on a
// disagreement, after printing it.
bool compare_case(regexp* record, pcre2_engine& pcre, std::uint64_t seed, const std::string& pattern,
                  const std::string& translated, const std::string& subject, std::size_t offset, run_totals& totals,
                  bool print, bool as_range = false) {
    as_range = as_range || subject.find('\0') != std::string::npos;
    outcome expected;
    if (!pcre.search(subject, offset, expected)) {
        ++totals.skipped;
        return true;
    }
    bool agreed = true;
    auto name = [as_range](const char* path) { return as_range ? std::string("range, ") + path : std::string(path); };
    // Every engine path, the one the search chooses included, each by the
    // classic call and by the _r form with all the slots and with slot 0
    // alone, which must leave the groups unset.
    outcome whole_only = expected;
    for (int i = 1; i < MAX_GROUPS; ++i) whole_only.start[i] = whole_only.end[i] = -1;
    for (const regexp_internal::engine_path& path : regexp_internal::ENGINE_PATHS) {
        regexp_internal::scoped_policy take(path.policy);
        struct form_case {
            search_form form;
            const char* name;
            const outcome& expected;
        };
        for (const form_case& f : {form_case{search_form::classic, "", expected},
                                   form_case{search_form::caller_all, ", regexec_r", expected},
                                   form_case{search_form::caller_whole_only, ", regexec_r for slot 0", whole_only}}) {
            outcome got = search_ours(record, subject, offset, as_range, f.form);
            if (got == f.expected) continue;
            agreed = false;
            if (print)
                report(name((std::string(path.name) + f.name).c_str()).c_str(), seed, pattern, translated, subject,
                       offset, got.text(), f.expected.text());
        }
    }
    ++totals.cases;
    if (as_range) ++totals.ranges;
    if (expected.result == 1) ++totals.matched;
    if (offset != 0) ++totals.with_offset;
    if (!agreed) ++totals.disagreements;
    return agreed;
}

// Every match, left to right, by regexec_next (regexec_range_next for a
// subject with a NUL byte) and by PCRE2 searches from the same offsets:
// after a match the next search starts at its end, one byte further after
// an empty match.
bool compare_find_all(regexp* record, pcre2_engine& pcre, std::uint64_t seed, const std::string& pattern,
                      const std::string& translated, const std::string& subject, run_totals& totals, bool print) {
    const bool as_range = subject.find('\0') != std::string::npos;
    std::vector<outcome> expected;
    for (std::size_t offset = 0; offset <= subject.size();) {
        outcome o;
        if (!pcre.search(subject, offset, o)) {
            ++totals.skipped;
            return true;
        }
        if (o.result == 0) break;
        expected.push_back(o);
        offset = o.start[0] == o.end[0] ? static_cast<std::size_t>(o.end[0]) + 1 : static_cast<std::size_t>(o.end[0]);
    }
    // By the classic calls, then by the _r forms into a result of our own.
    const char* s = subject.c_str();
    auto every_match = [&](bool caller_owned) {
        std::vector<outcome> got;
        std::size_t next = 0;
        regslots mine;
        const char* const* starts = caller_owned ? mine.start : record->match_start;
        const char* const* ends = caller_owned ? mine.end : record->match_end;
        auto next_match = [&] {
            if (caller_owned)
                return as_range ? regexec_range_next_r(record, s, subject.size(), &next, &mine, MAX_GROUPS)
                                : regexec_next_r(record, s, &next, &mine, MAX_GROUPS);
            return as_range ? regexec_range_next(record, s, subject.size(), &next) : regexec_next(record, s, &next);
        };
        while (got.size() <= subject.size() + 1 && next_match() == 1) {
            outcome o;
            o.result = 1;
            for (int i = 0; i < MAX_GROUPS; ++i) {
                if (starts[i] == nullptr || ends[i] == nullptr) continue;
                o.start[i] = starts[i] - s;
                o.end[i] = ends[i] - s;
            }
            got.push_back(o);
        }
        if (const char* message = reglast_failure()) {
            outcome o;
            o.failure = message;
            got.push_back(o);
        }
        return got;
    };
    std::vector<outcome> got = every_match(false);
    if (got == expected) got = every_match(true);
    ++totals.find_all;
    if (got == expected) return true;
    ++totals.disagreements;
    if (print) {
        auto list = [](const std::vector<outcome>& matches) {
            std::string out = std::to_string(matches.size()) + " matches";
            for (const outcome& o : matches) out += "\n              " + o.text();
            return out;
        };
        std::string ours = list(got), theirs = list(expected);
        std::printf("DISAGREEMENT (find-all with %s)\n", as_range ? "regexec_range_next" : "regexec_next");
        std::printf("  seed      %llu\n", static_cast<unsigned long long>(seed));
        std::printf("  pattern   %s\n", quoted(pattern).c_str());
        std::printf("  PCRE2     %s\n", quoted(translated).c_str());
        std::printf("  subject   %s\n", quoted(subject).c_str());
        std::printf("  ours      %s\n", ours.c_str());
        std::printf("  PCRE2     %s\n", theirs.c_str());
        std::printf("  replay:   %s --replay %s %s all\n", program_path, hex_of(pattern).c_str(), hex_of(subject).c_str());
    }
    return false;
}

int replay(const char* pattern_hex, const char* subject_hex, const char* offset_text) {
    std::string pattern, subject;
    if (!from_hex(pattern_hex, pattern) || !from_hex(subject_hex, subject)) {
        std::fprintf(stderr, "replay: pattern and subject must be hex ('' for empty)\n");
        return 2;
    }
    bool find_all = offset_text != nullptr && std::strcmp(offset_text, "all") == 0;
    std::size_t offset = offset_text != nullptr && !find_all ? std::strtoul(offset_text, nullptr, 10) : 0;
    std::optional<std::string> translation = translate::translate(pattern, translate::dialect::pcre2);
    bool ok = translation.has_value();
    std::string translated = translation.value_or(std::string());
    regexp* record = regcomp(pattern.c_str());
    if (record == nullptr || !ok) {
        std::printf("regcomp: %s; translation %s\n", record ? "accepted" : reglast_failure(), ok ? "made" : "refused");
        std::free(record);
        return 1;
    }
    pcre2_engine pcre;
    std::string error = pcre.compile(translated);
    if (!error.empty()) {
        std::printf("PCRE2 refused %s: %s\n", quoted(translated).c_str(), error.c_str());
        std::free(record);
        return 1;
    }
    run_totals totals;
    bool agreed = find_all ? compare_find_all(record, pcre, 0, pattern, translated, subject, totals, true)
                           : compare_case(record, pcre, 0, pattern, translated, subject, offset, totals, true);
    if (agreed) {
        std::printf("agree%s: %s\n", find_all ? " on every match; the first" : "",
                    search_ours(record, subject, offset, subject.find('\0') != std::string::npos).text().c_str());
        if (totals.skipped != 0) std::printf("(PCRE2 reached its match limit; not compared)\n");
    }
    std::free(record);
    return agreed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = DEFAULT_SEED;
    long cases = DEFAULT_CASES;
    if (argc > 0) program_path = argv[0];
    if (const char* s = std::getenv("REGEXP_DIFF_SEED")) seed = std::strtoull(s, nullptr, 10);
    if (const char* s = std::getenv("REGEXP_DIFF_CASES")) cases = std::strtol(s, nullptr, 10);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--replay" && i + 2 < argc) return replay(argv[i + 1], argv[i + 2], i + 3 < argc ? argv[i + 3] : nullptr);
        if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--cases" && i + 1 < argc) {
            cases = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--seed N] [--cases N] | --replay PATTERN SUBJECT [OFFSET | all]\n", argv[0]);
            return 2;
        }
    }

    random_patterns::generator generate(seed);
    pcre2_engine pcre;
    run_totals totals;
    long broken_patterns = 0;
    while (totals.cases < cases && totals.disagreements + broken_patterns < MAX_REPORTED) {
        std::string pattern = generate.pattern();
        ++totals.patterns;
        std::optional<std::string> translation = translate::translate(pattern, translate::dialect::pcre2);
        bool ok = translation.has_value();
        std::string translated = translation.value_or(std::string());
        regexp* record = regcomp(pattern.c_str());
        std::string pcre_error = ok ? pcre.compile(translated) : "no translation";
        if (record == nullptr || !pcre_error.empty()) {
            // The generator writes only patterns that both must accept.
            ++broken_patterns;
            std::printf("REFUSED PATTERN\n  seed      %llu\n  pattern   %s\n  regcomp   %s\n  PCRE2     %s: %s\n",
                        static_cast<unsigned long long>(seed), quoted(pattern).c_str(),
                        record ? "accepted" : reglast_failure(), quoted(translated).c_str(),
                        pcre_error.empty() ? "accepted" : pcre_error.c_str());
            std::printf("  replay:   %s --replay %s ''\n", program_path, hex_of(pattern).c_str());
            std::free(record);
            continue;
        }
        for (int k = 0; k < SUBJECTS_PER_PATTERN; ++k) {
            std::string subject = generate.subject();
            std::size_t offset = 0;
            if (!subject.empty() && generate.chance(5))
                offset = static_cast<std::size_t>(generate.below(static_cast<int>(subject.size()) + 1));
            bool print = totals.disagreements < MAX_REPORTED;
            compare_case(record, pcre, seed, pattern, translated, subject, offset, totals, print);
            if (k % 4 == 0) compare_find_all(record, pcre, seed, pattern, translated, subject, totals, print);
            // The same subject as a range at the start of a longer buffer,
            // and now and then with some of its bytes made NUL.
            if (k % 2 == 1) compare_case(record, pcre, seed, pattern, translated, subject, offset, totals, print, true);
            if (!subject.empty() && generate.chance(4)) {
                std::string with_nul = subject;
                for (char& c : with_nul)
                    if (generate.chance(6)) c = '\0';
                compare_case(record, pcre, seed, pattern, translated, with_nul, offset, totals, print);
                compare_find_all(record, pcre, seed, pattern, translated, with_nul, totals, print);
            }
        }
        std::free(record);
    }

    std::printf("differential test against PCRE2: seed %llu, %ld patterns, %ld cases compared "
                "(each on every engine path: the backtracker in the three memo modes, the plain backtracker, without the vector scans, the automaton with a full and a tiny cache and with lock-step groups, the literal automaton, the one-pass engine, the one-pass trials giving way at their first failure, the lock-step search by lists and by sets, and as chosen; each by the classic call and by regexec_r with all the slots and with slot 0 alone; %ld matched, %ld from an offset, %ld as ranges), %ld find-all runs compared, "
                "%ld skipped at PCRE2's match limit\n",
                static_cast<unsigned long long>(seed), totals.patterns, totals.cases, totals.matched, totals.with_offset,
                totals.ranges, totals.find_all, totals.skipped);
    if (totals.disagreements + broken_patterns == 0) return 0;
    std::printf("%ld disagreements, %ld refused patterns; rerun with: %s --seed %llu --cases %ld\n",
                totals.disagreements, broken_patterns, program_path, static_cast<unsigned long long>(seed), cases);
    return 1;
}
