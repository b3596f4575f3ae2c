// SPDX-License-Identifier: MIT
// regexp_bench.cpp: the benchmark of this library against the peer
// engines this build has (engines.h), on one haystack.
//
// Before timing anything it runs every workload once on every engine and
// compares the results: a workload on which a leftmost-first engine finds
// a different number of matches (or different spans) than this library is
// not timed at all, on any engine, and is reported as refused.  The POSIX
// engine is leftmost-longest, so its counts are shown but not compared.
// The workloads that can exhaust a stack or run for very long run first
// in a child process (probe.h); engines that crash, refuse with a limit or
// time out there are reported so and not timed.  The round-robin workload
// gives each engine one instance per pattern, compiled before the timing,
// and compares the matches of all its patterns; the set workloads compile
// their patterns as one set, in the engines that have sets, and compare
// which members match.  The per-line workloads search each line of a
// generated access log in turn (haystack.h), one search per line as a log
// parser or a line filter makes them, every engine given the same
// NUL-terminated line.  Beside the workloads: the memchr and memmem
// baselines, workload 1 over a 64 MiB mapped file, searched as a range
// and, copied to add a NUL, as a string, and the first search of a
// 32,000-byte literal no search has seen (w21).
//
//   regexp_bench [--haystack=PATH] [--haystack-size=BYTES] [--check]
//                [--probe-timeout=SECONDS] [--engines=regexp,NAME,...]
//                [--log-lines=N] [Google Benchmark flags]
//
// Without --haystack (or REGEXP_BENCH_HAYSTACK) it searches a generated
// text (haystack.h).  --log-lines sets the lines of the per-line
// workloads' access log (100000 by default).  --check runs only the comparison and the probes,
// prints what each engine found, and exits 1 when engines disagree.
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/mman.h>
#include <unistd.h>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engines.h"
#include "regexp.h"
#include "haystack.h"
#include "probe.h"

namespace bench {
namespace {

// The engines of this run: all that the build has, or those --engines names.
std::vector<engine_entry> engines_in_use;

enum class kind {
    count,        // count every match in the haystack
    first,        // one search of the haystack, from its start
    probed,       // one search of the workload's own subject, probed in a child first
    compile,      // compile the pattern
    round_robin,  // the first match of each of the patterns, searched in turn from the haystack's start
    set,          // which of the patterns, compiled as one set, match anywhere in the haystack
    per_line,     // one search of each line of the access log, in turn
};

struct workload {
    workload(std::string id_, std::string pattern_, kind what_, int groups_ = 0, std::string subject_ = {})
        : id(std::move(id_)), pattern(std::move(pattern_)), what(what_), groups(groups_), subject(std::move(subject_)) {}

    std::string id;       // the benchmark name before "/engine"
    std::string pattern;  // in this library's syntax
    kind what;
    int groups = 0;       // groups read back at every match (count)
    std::string subject;  // the subject of a probed workload, or of a counting one that does not search the haystack
    std::vector<std::string> patterns;  // those of a round-robin or set workload, which leaves `pattern` empty
};

const char* const PAIRS = "([A-Z][a-z]+) ([A-Z][a-z]+)";
const char* const MAIL = "[a-zA-Z0-9_.+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z0-9.-]+";

// Common English words, in order of frequency, whose "[Tt]he [a-z]+"
// patterns all match within the first 7 KiB of sherlock.txt, en-sampled.txt
// and the generated text: 64 programs of one shape, each search short enough
// that what an engine does per pattern before it scans shows in the time.
const char* const ROUND_ROBIN_WORDS[] = {
    "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
    "with", "his", "at", "be", "this", "from", "or", "one", "had", "word", "but", "not", "all", "were", "when",
    "your", "said", "there", "use", "an", "she", "do", "how", "if", "up", "other", "out", "then", "these",
    "some", "her", "would", "him", "into", "has", "more", "go", "see", "no", "way", "could", "my", "than",
    "been", "its", "now", "may", "part",
};

const char* const AB_SHAPE = "(a|b)*a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][cd]";

std::vector<workload> all_workloads() {
    std::vector<workload> list = {
        {"w01_literal", "Sherlock Holmes", kind::count},
        {"w02_names", "Sherlock Holmes|John Watson|Irene Adler|Inspector Lestrade|Professor Moriarty", kind::count},
        {"w03_ing", "[a-zA-Z]+ing", kind::count},
        {"w04_pairs", PAIRS, kind::count, 2},
        {"w05_mail", MAIL, kind::count},
        {"w06_date", "[0-9][0-9]?/[0-9][0-9]?/[0-9][0-9]([0-9][0-9])?", kind::count},
        {"w07_late", "zzzq|Walsall", kind::first},
        {"w08_absent", "[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]x", kind::first},
    };
    // Exponential for a backtracker; the "bc" ending gets past a search for the required "c".
    for (int n : {20, 24, 28}) {
        std::string letters(static_cast<std::size_t>(n), 'a');
        list.push_back({"w09_exp_a" + std::to_string(n), "(a|aa)*c", kind::probed, 0, letters});
        list.push_back({"w09_exp_a" + std::to_string(n) + "bc", "(a|aa)*c", kind::probed, 0, letters + "bc"});
    }
    // The same at sizes where only an engine with linear worst-case time answers.
    for (int exponent : {4, 5, 6}) {
        std::string letters(static_cast<std::size_t>(std::pow(10, exponent)), 'a');
        list.push_back({"w09_exp_a1e" + std::to_string(exponent) + "bc", "(a|aa)*c", kind::probed, 0, letters + "bc"});
    }
    // One repetition of a group per "ab": deep for an engine that recurses per iteration.
    std::size_t repetitions = 1000;
    for (int exponent : {4, 5, 6}) {
        repetitions *= 10;
        std::string subject;
        for (std::size_t i = 0; i < repetitions; ++i) subject += "ab";
        subject += 'c';
        list.push_back({"w10_deep_1e" + std::to_string(exponent), "(ab)*c", kind::probed, 0, subject});
    }
    // Runs that a backtracker measures again from every start position: the
    // time at twice the letters should be about twice the time.
    struct run_case {
        const char* id;
        const char* pattern;
        char letter;
        const char* ending;
    };
    for (run_case c : {run_case{"dot_a_star_b", ".a*b", 'a', ""}, run_case{"x_dot_star_y", "x.*y", 'x', ""},
                       run_case{"angle_dot_star", "<.*>", '<', ""}, run_case{"x_not_y_star_y", "x[^y]*y", 'x', ""},
                       run_case{"a_star_b_or_a", "(a*b|a)*c", 'a', "c"}}) {
        for (int thousands : {100, 200}) {
            std::string subject = std::string(static_cast<std::size_t>(thousands) * 1000, c.letter) + c.ending;
            list.push_back({"w12_runs_" + std::string(c.id) + "_" + std::to_string(thousands) + "k", c.pattern,
                            kind::probed, 0, subject});
        }
    }
    // A long search that an automaton of bounded size gives up: thirteen
    // bytes from the end an "a", a state for each of the 2^13 ways the last
    // thirteen bytes can go, over random a/b text without a c or a d.
    for (int mib : {1, 4, 64})
        list.push_back({"w19_ab_shape_" + std::to_string(mib) + "mib", AB_SHAPE, kind::probed, 0,
                        random_ab(static_cast<std::size_t>(mib) << 20)});
    // The whole match alone (no groups read back) of patterns where several
    // threads take each byte, over 12.8 MB that they match entirely.
    list.push_back({"w20_whole_a_star_b_or_a", "(a*b|a)*c", kind::probed, 0, std::string(12800000, 'a') + "c"});
    std::string ab_pairs;
    for (int i = 0; i < 6400000; ++i) ab_pairs += "ab";
    list.push_back({"w20_whole_a_or_ab", "(a|ab)*(c|bcd)", kind::probed, 0, ab_pairs + "c"});
    list.push_back({"w20_whole_a_or_b", "(a|b)*", kind::probed, 0, random_ab(12800000)});
    // Matches that end at the subject's end, at three sizes: an engine that
    // jumps ".*" to the end and comes back to its literal, or that searches
    // a pattern ending in "$" from the end, takes a time that does not grow
    // with the subject (but for finding a NUL-terminated subject's end).
    for (int exponent : {4, 5, 6}) {
        const std::string letters(static_cast<std::size_t>(std::pow(10, exponent)), 'a');
        const std::string size = "_1e" + std::to_string(exponent);
        list.push_back({"w30_end_x_dot_star_y" + size, "x.*y", kind::probed, 0, "x" + letters + "y"});
        list.push_back({"w30_end_angle_dot_star" + size, "<.*>", kind::probed, 0, "<" + letters + ">"});
        list.push_back({"w30_end_four_fields" + size, "^(.*),(.*),(.*),(.*)$", kind::probed, 0, letters + ",b,c,d"});
        list.push_back({"w30_end_x_star" + size, "x*$", kind::probed, 0, letters});
    }
    // Every match of "x*$" in the haystack: one, empty, at its end.
    list.push_back({"w31_all_x_star_end", "x*$", kind::count});
    list.push_back({"w11_compile_pairs", PAIRS, kind::compile});
    list.push_back({"w11_compile_mail", MAIL, kind::compile});
    // A choice of n alternatives: the time should grow as n does.
    for (int n : {750, 1500, 3000}) {
        std::string choice = "(a";
        for (int i = 1; i < n; ++i) choice += "|a";
        list.push_back({"w16_compile_choice_" + std::to_string(n), choice + ")", kind::compile});
    }
    // One thread going through 64 patterns: an engine that keeps what it
    // derives from a pattern only for the last one it ran derives it anew
    // at every search.
    workload round_robin("w13_round_robin", "", kind::round_robin);
    for (std::string word : ROUND_ROBIN_WORDS) {
        char upper = static_cast<char>(word[0] - 'a' + 'A');
        round_robin.patterns.push_back("[" + std::string{upper, word[0]} + "]" + word.substr(1) + " [a-z]+");
    }
    list.push_back(round_robin);
    // A search per line of an access log: a parser that takes six fields
    // of every line, anchored; a filter with no groups that most lines
    // pass; one that few lines pass.
    list.push_back({"w18_lines_parse",
                    "^([0-9.]+) [^ ]+ [^ ]+ \\[([^]]+)\\] \"([A-Z]+) ([^ \"]+) [^\"]*\" ([0-9]+) ([0-9]+|-)",
                    kind::per_line, 6});
    list.push_back({"w18_lines_filter", "\"GET [^ \"]+ HTTP/1\\.1\" [23]0[04] ", kind::per_line});
    list.push_back({"w18_lines_rare", "\" 5[0-9][0-9] [0-9]+ ", kind::per_line});
    // A byte then 16 of a set, in random text of those bytes: an unanchored
    // automaton needs a state for each of the 2^16 ways the last 16 bytes
    // can hold matches under way, far more than a small cache holds.
    std::string sixteen = "a";
    for (int i = 0; i < 16; ++i) sixteen += "[ab]";
    list.push_back({"w22_a_then_16_ab_4m", sixteen, kind::count, 0, random_ab(std::size_t{4} << 20)});
    return list;
}

// The lines of a text, each ended by a NUL in place of its newline, and
// where each begins and how long it is.
struct line_list {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset, length
};

line_list split_lines(const std::string& text) {
    line_list list;
    list.bytes = text;
    for (std::size_t start = 0; start < list.bytes.size();) {
        std::size_t end = list.bytes.find('\n', start);
        if (end == std::string::npos) end = list.bytes.size();
        else list.bytes[end] = '\0';
        list.lines.emplace_back(start, end - start);
        start = end + 1;
    }
    return list;
}

// The per-line workloads' lines, made once.
std::size_t log_lines = 100000;
const line_list& access_log_lines() {
    static const line_list lines = split_lines(generate_access_log(log_lines));
    return lines;
}

// Words of three or more lower-case letters in the haystack, the most
// frequent first (ties in alphabetical order), at most `n` of them.
std::vector<std::string> frequent_words(const std::string& haystack, std::size_t n) {
    std::map<std::string, std::size_t> counts;
    for (std::size_t i = 0; i < haystack.size();) {
        std::size_t j = i;
        while (j < haystack.size() && haystack[j] >= 'a' && haystack[j] <= 'z') ++j;
        if (j - i >= 3) ++counts[haystack.substr(i, j - i)];
        i = j == i ? i + 1 : j;
    }
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const auto& [word, count] : counts) ranked.emplace_back(count, word);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::string> words;
    for (std::size_t i = 0; i < ranked.size() && i < n; ++i) words.push_back(ranked[i].second);
    return words;
}

// `n` distinct English-like words of two to four syllables, the same at
// every run, none of which occurs in the haystack.
std::vector<std::string> absent_words(const std::string& haystack, std::size_t n) {
    static const char* const ONSETS[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v",
                                         "w", "br", "cl", "dr", "gr", "pl", "st", "th", "sh", "ch"};
    static const char* const VOWELS[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai"};
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    std::vector<std::string> words;
    std::map<std::string, bool> seen;
    while (words.size() < n) {
        std::string word;
        for (std::size_t syllables = 2 + next(3); syllables > 0; --syllables)
            word += std::string(ONSETS[next(std::size(ONSETS))]) + VOWELS[next(std::size(VOWELS))];
        if (seen[word] || haystack.find(word) != std::string::npos) continue;
        seen[word] = true;
        words.push_back(word);
    }
    return words;
}

std::string alternation(const std::vector<std::string>& words) {
    std::string pattern;
    for (const std::string& word : words) pattern += (pattern.empty() ? "" : "|") + word;
    return pattern;
}

// The workloads made from the haystack's words: an alternation of its 100,
// 300 and 1000 most frequent words, every match counted, and of as many
// words it does not hold, one search that finds nothing; and patterns
// searched in turn, 8, 64, 65 and 1000 of them, each matching at the
// haystack's first run of lower-case letters, so that what an engine does
// per pattern before it scans shows in the time of each search.
std::vector<workload> word_workloads(const std::string& haystack) {
    std::vector<workload> list;
    const std::vector<std::string> frequent = frequent_words(haystack, 1000);
    const std::vector<std::string> absent = absent_words(haystack, 1000);
    for (std::size_t n : {100, 300, 1000}) {
        std::vector<std::string> words(frequent.begin(), frequent.begin() + static_cast<std::ptrdiff_t>(std::min(n, frequent.size())));
        list.push_back({"w14_words_" + std::to_string(n), alternation(words), kind::count});
    }
    for (std::size_t n : {100, 300, 1000}) {
        std::vector<std::string> words(absent.begin(), absent.begin() + static_cast<std::ptrdiff_t>(n));
        list.push_back({"w14_absent_words_" + std::to_string(n), alternation(words), kind::first});
    }
    // The frequent words in a starred group before a "!", and as a prefix
    // choice before digits: programs of thousands of positions that are
    // not a choice of literals alone, over the haystack's first 64 KiB,
    // which the backtracking engines take seconds to search.
    const std::string head = haystack.substr(0, std::size_t{64} << 10);
    for (std::size_t n : {300, 1000}) {
        std::vector<std::string> words(frequent.begin(), frequent.begin() + static_cast<std::ptrdiff_t>(std::min(n, frequent.size())));
        list.push_back({"w14_star_words_" + std::to_string(n), "(" + alternation(words) + ")*!", kind::count, 0, head});
        list.push_back({"w14_prefix_words_" + std::to_string(n), "(" + alternation(words) + ")[0-9]+", kind::count, 0, head});
    }
    for (std::size_t n : {8, 64, 65, 1000}) {
        workload in_turn("w15_in_turn_" + std::to_string(n), "", kind::round_robin);
        for (std::size_t i = 0; i < n; ++i) in_turn.patterns.push_back("[a-z]+(" + absent[i] + ")?");
        list.push_back(in_turn);
    }
    return list;
}

// Sets of 100 and 1000 patterns of four shapes, each shape as often: a
// word the haystack lacks; one of its frequent words, then a word ending
// in "ing"; a capitalised word, then an absent word; digits, then a
// frequent word.  About half never match, so every engine reads the
// whole haystack.
std::vector<workload> set_workloads(const std::string& haystack) {
    std::vector<workload> list;
    std::vector<std::string> frequent = frequent_words(haystack, 1000);
    if (frequent.empty()) frequent.push_back("the");
    const std::vector<std::string> absent = absent_words(haystack, 1000);
    for (std::size_t n : {100, 1000}) {
        workload set("w17_set_" + std::to_string(n), "", kind::set);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& word = frequent[(i / 4) % frequent.size()];
            switch (i % 4) {
            case 0: set.patterns.push_back(absent[i]); break;
            case 1: set.patterns.push_back(word + " [a-z]+ing"); break;
            case 2: set.patterns.push_back("[A-Z][a-z]+ " + absent[i]); break;
            default: set.patterns.push_back("[0-9]+ " + word); break;
            }
        }
        list.push_back(set);
    }
    return list;
}

// What one engine found on one workload.
struct tally {
    std::size_t matches = 0;
    std::uint64_t digest = 0;  // of every span of every match, in order
    span first_match{npos, npos};
    std::size_t reach = 0;  // the furthest end of a first match, for search_in_turn
    outcome last = outcome::no_match;
    std::string error;
};

// Counts the matches, each search starting at the end of the previous
// match, or one byte further after an empty one.
tally count_all(engine& e, const std::string& text, int groups, bool only_first) {
    tally t;
    span spans[10];
    std::size_t from = 0;
    while (from <= text.size()) {
        outcome found = e.search(text.c_str(), text.size(), from, groups, spans, t.error);
        if (found != outcome::matched) {
            t.last = found;
            break;
        }
        if (t.matches++ == 0) t.first_match = spans[0];
        for (int i = 0; i <= groups; ++i) t.digest = t.digest * 1000003 + spans[i].begin * 31 + spans[i].end;
        if (only_first) break;
        from = spans[0].end == spans[0].begin ? spans[0].end + 1 : spans[0].end;
    }
    return t;
}

// One search of each line in turn, from its first byte; the digest holds
// each match's line and spans, relative to the line.  Stops at the first
// search that fails.
tally search_lines(engine& e, const line_list& log, int groups) {
    tally t;
    span spans[10];
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        const auto [offset, length] = log.lines[i];
        outcome found = e.search(log.bytes.data() + offset, length, 0, groups, spans, t.error);
        if (found == outcome::failed) {
            t.last = found;
            break;
        }
        if (found != outcome::matched) continue;
        if (t.matches++ == 0) t.first_match = {offset + spans[0].begin, offset + spans[0].end};
        t.digest = t.digest * 1000003 + i;
        for (int g = 0; g <= groups; ++g) t.digest = t.digest * 1000003 + spans[g].begin * 31 + spans[g].end;
    }
    return t;
}

// The patterns a searching workload compiles: its list, or its one pattern.
std::vector<std::string> patterns_of(const workload& w) {
    return w.patterns.empty() ? std::vector<std::string>{w.pattern} : w.patterns;
}

// A fresh instance of the engine for each pattern, compiled with it; on a
// refusal `error` says why, and the instances made so far are returned.
std::vector<std::unique_ptr<engine>> compile_each(const engine_entry& entry, const std::vector<std::string>& patterns,
                                                  std::string& error) {
    std::vector<std::unique_ptr<engine>> instances;
    for (const std::string& pattern : patterns) {
        instances.push_back(entry.make());
        error = instances.back()->compile(pattern);
        if (!error.empty()) break;
    }
    return instances;
}

// count_all with each instance in turn, the tallies folded into one: the
// digest of the digests in order, so that it tells which pattern found
// what, and for one instance the matches, digest and first match of
// count_all.  Stops at the first search that fails.
tally search_in_turn(const std::vector<std::unique_ptr<engine>>& instances, const std::string& text, int groups,
                     bool only_first) {
    tally total;
    for (const std::unique_ptr<engine>& e : instances) {
        tally t = count_all(*e, text, groups, only_first);
        if (total.matches == 0) total.first_match = t.first_match;
        if (t.matches != 0) total.reach = std::max(total.reach, t.first_match.end);
        total.matches += t.matches;
        total.digest = total.digest * 1000003 + t.digest;
        total.last = t.last;
        if (t.last == outcome::failed) {
            total.error = t.error;
            break;
        }
    }
    return total;
}

// The verdict for one engine on one workload.
struct status {
    std::string refusal;  // why it is not timed; empty when it is
    std::string found;    // what it found, for the check table and the label
    std::string probe_time;  // how long the probe's search took, for the check table
};

using verdicts = std::map<std::string, std::map<std::string, status>>;  // workload → engine → status

// The first sentence of an engine's message: Boost's run to a paragraph.
std::string first_sentence(const std::string& message) {
    std::size_t stop = message.find(". ");
    return stop == std::string::npos ? message : message.substr(0, stop + 1);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

std::string describe(const tally& t, kind what) {
    if (what == kind::first) return t.matches == 0 ? "no match" : "match";
    return std::to_string(t.matches) + " matches";
}

void check_searches(const workload& w, const std::string& haystack, std::map<std::string, status>& result,
                    bool& agreed) {
    std::map<std::string, tally> tallies;
    std::string differing;
    std::vector<std::string> patterns = patterns_of(w);
    for (const engine_entry& entry : engines_in_use) {
        status& s = result[entry.name];
        std::string error;
        std::vector<std::unique_ptr<engine>> instances = compile_each(entry, patterns, error);
        if (!error.empty()) {
            s.refusal = "refused the pattern: " + error;
            if (patterns.size() > 1) s.refusal += " (" + patterns[instances.size() - 1] + ")";
            agreed = false;
            continue;
        }
        tally t = w.what == kind::per_line
                      ? search_lines(*instances.front(), access_log_lines(), w.groups)
                      : search_in_turn(instances, w.subject.empty() ? haystack : w.subject, w.groups, w.what != kind::count);
        if (w.what == kind::per_line) s.found = " of " + std::to_string(access_log_lines().lines.size()) + " lines";
        if (t.last == outcome::failed) {
            s.refusal = "search failed: " + first_sentence(t.error);
            continue;
        }
        s.found = describe(t, w.what) + s.found;
        if (w.what == kind::first && t.matches != 0) s.found += " at " + std::to_string(t.first_match.begin);
        if (w.what == kind::round_robin)
            s.found += " of " + std::to_string(patterns.size()) + " patterns, the furthest ending at " +
                       std::to_string(t.reach);
        tallies[entry.name] = t;
    }
    const tally& ours = tallies["regexp"];
    for (const engine_entry& entry : engines_in_use) {
        auto it = tallies.find(entry.name);
        if (it == tallies.end() || entry.make()->leftmost_longest()) continue;
        if (it->second.matches != ours.matches || it->second.digest != ours.digest)
            differing += " " + entry.name + ": " + result[entry.name].found + ";";
    }
    if (!differing.empty()) {
        agreed = false;
        std::string refusal = "not reported, engines differ (regexp: " + result["regexp"].found + ";" + differing + ")";
        for (auto& [name, s] : result)
            if (s.refusal.empty()) s.refusal = refusal;
    }
}

// Every engine with pattern sets compiles the workload's patterns as one
// set and says which match; the others are left out, not refused.
void check_set(const workload& w, const std::string& haystack, std::map<std::string, status>& result,
               bool& agreed) {
    std::map<std::string, std::vector<std::size_t>> found;
    for (const engine_entry& entry : engines_in_use) {
        status& s = result[entry.name];
        std::unique_ptr<engine> e = entry.make();
        std::string error = e->compile_set(w.patterns);
        if (error == engine::NO_SETS) {
            s.refusal = error;
            continue;
        }
        if (!error.empty()) {
            s.refusal = "refused the set: " + error;
            agreed = false;
            continue;
        }
        std::vector<std::size_t> matched;
        if (!e->search_set(haystack.c_str(), haystack.size(), matched, error)) {
            s.refusal = "search failed: " + first_sentence(error);
            continue;
        }
        s.found = std::to_string(matched.size()) + " of " + std::to_string(w.patterns.size()) + " patterns match";
        found[entry.name] = matched;
    }
    std::string differing;
    for (const auto& [name, matched] : found)
        if (matched != found["regexp"]) differing += " " + name + ": " + result[name].found + ";";
    if (!differing.empty()) {
        agreed = false;
        std::string refusal = "not reported, engines differ (regexp: " + result["regexp"].found + ";" + differing + ")";
        for (auto& [name, s] : result)
            if (s.refusal.empty()) s.refusal = refusal;
    }
}

// What the probe found, without its time; empty unless it answered.
std::string describe(const probe_result& p, const std::string& subject) {
    if (p.what != probe_result::answered) return {};
    if (p.found == outcome::no_match) return "no match";
    return "match " + std::to_string(p.match.begin) + ".." + std::to_string(p.match.end) +
           (p.match.begin == 0 && p.match.end == subject.size() ? " (all)" : "");
}

std::string refusal_of(const probe_result& p) {
    switch (p.what) {
    case probe_result::answered: return {};
    case probe_result::refused: return "refused: " + first_sentence(p.detail) + " (after " + seconds_text(p.seconds) + ")";
    case probe_result::crashed: return "crashed: " + p.detail;
    case probe_result::timed_out: return "timed out: " + p.detail;
    }
    return {};
}

void check_probed(const workload& w, double timeout, std::map<std::string, status>& result, bool& agreed) {
    std::map<std::string, probe_result> answers;
    for (const engine_entry& entry : engines_in_use) {
        probe_result p = probe_in_child(entry.make, w.pattern, w.subject, timeout);
        status& s = result[entry.name];
        s.found = describe(p, w.subject);
        s.refusal = refusal_of(p);
        if (p.what == probe_result::answered) {
            s.probe_time = " in " + seconds_text(p.seconds);
            answers[entry.name] = p;
        }
    }
    // The reference is this library's answer, or the first leftmost-first engine's.
    const probe_result* reference = nullptr;
    for (const engine_entry& entry : engines_in_use) {
        auto it = answers.find(entry.name);
        if (it != answers.end() && !entry.make()->leftmost_longest()) {
            reference = &it->second;
            break;
        }
    }
    if (reference == nullptr) return;
    for (const engine_entry& entry : engines_in_use) {
        auto it = answers.find(entry.name);
        if (it == answers.end() || entry.make()->leftmost_longest()) continue;
        const probe_result& p = it->second;
        if (p.found != reference->found ||
            (p.found == outcome::matched && (p.match.begin != reference->match.begin || p.match.end != reference->match.end))) {
            agreed = false;
            for (auto& [name, s] : result)
                if (s.refusal.empty()) s.refusal = "not reported, engines differ (" + entry.name + ": " + p.detail + ")";
            return;
        }
    }
}

void check_compile(const workload& w, std::map<std::string, status>& result, bool& agreed) {
    for (const engine_entry& entry : engines_in_use) {
        std::unique_ptr<engine> e = entry.make();
        std::string error = e->compile(w.pattern);
        status& s = result[entry.name];
        if (!error.empty()) {
            s.refusal = "refused the pattern: " + error;
            agreed = false;
            continue;
        }
        std::string unit;
        double size = e->compiled_size(unit);
        s.found = unit.empty() ? "size unknown" : std::to_string(static_cast<long long>(size)) + " " + unit;
    }
}

// Small searches that reach every rule of the translation (translate/translate.h):
// each engine must find the same match and groups as this library.  The
// POSIX engine takes part where leftmost-longest cannot choose otherwise
// and where its grammar has the construct.
struct translation_case {
    const char* pattern;
    const char* subject;
    bool posix_too;
};
const translation_case translation_cases[] = {
    {"a.c", "xa\nc", true},        {"^ab", "ab", true},          {"x^ab", "xab", true},
    {"b$", "ab\n", true},          {"b$", "ab", true},           {"[]a]+", "x]a]", true},
    {"[^]a]+", "]]bc", true},      {"[a-]+", "b-a-", true},      {"[-a]+", "x-a", true},
    {"[a-c-e]+", "xabcde", true},  {"[]-a]+", "x^_`a", true},    {"[a\\]+", "x\\a", true},
    {"a{2}", "aa a{2}", true},     {"a]b", "a]b", true},         {"a\\.b", "axb a.b", true},
    {"[.]", "a.b", true},          {"[[]", "a[b", true},         {"[^^]", "^^a", true},
    {"[\\^]+", "x^\\", true},      {"[-^]+", "x-^", true},       {"[a^]+", "x^a", true},
    {"[[.]+", "x[.", true},        {"\\{\\}", "{}", true},       {"}", "a}", true},
    {"[{}]+", "x{}", true},        {"\\|", "a|b", true},         {"[|*+?()]+", "x|*+?()", true},
    {"[<>'`]+", "<>'`", true},     {"\\<\\>", "<>", true},       {"\\'\\`", "'`", true},
    {"(a)|b", "b", true},          {"()", "x", true},            {"(|a)b", "ab", true},
    {"a|", "b", true},             {"#", "#", true},             {" ", "a b", true},
    {"[ ]", "a b", true},          {"(a|ab)(c|bcd)(d*)", "abcd", false},
    {"^?a", "ba", false},          {"$?a", "ba", false},
    // High bytes as literals, escaped or not, and a range across 0x80.
    {"\xe9\\\xff+", "a\xe9\xff\xff", true},  {"[a-\xe9]+", "`a\x80\xe9\xea", true},
};

// Runs the translation cases on every engine; false with the differences
// printed to `out` when an engine disagrees.
bool check_translations(std::FILE* out) {
    int differences = 0;
    for (const translation_case& c : translation_cases) {
        std::string subject = c.subject, reference;
        for (const engine_entry& entry : engines_in_use) {
            std::unique_ptr<engine> e = entry.make();
            if (e->leftmost_longest() && !c.posix_too) continue;
            std::string error = e->compile(c.pattern), found;
            if (!error.empty()) {
                found = "refused: " + error;
            } else {
                span spans[4];
                outcome o = e->search(subject.c_str(), subject.size(), 0, 3, spans, error);
                if (o == outcome::no_match) found = "no match";
                else if (o == outcome::failed) found = "failed: " + error;
                else
                    for (const span& s : spans) {
                        char text[48];
                        if (s.begin == npos) std::snprintf(text, sizeof text, "(?)");
                        else std::snprintf(text, sizeof text, "(%zu,%zu)", s.begin, s.end);
                        found += text;
                    }
            }
            if (entry.name == "regexp") reference = found;
            else if (found != reference) {
                ++differences;
                std::fprintf(out, "translation of %s on \"%s\": %s %s, regexp %s\n", c.pattern, c.subject,
                             entry.name.c_str(), found.c_str(), reference.c_str());
            }
        }
    }
    std::fprintf(out, "%-20s %s (%zu patterns)\n", "translations", differences == 0 ? "agreed" : "DIFFER",
                 std::size(translation_cases));
    return differences == 0;
}

// A byte value that the haystack does not hold, for the memchr baseline.
char absent_byte(const std::string& haystack) {
    bool present[256] = {};
    for (unsigned char c : haystack) present[c] = true;
    for (int c = 255; c > 0; --c)
        if (!present[c]) return static_cast<char>(c);
    return 0;
}

std::size_t memmem_count(const std::string& haystack, const char* needle) {
    std::size_t count = 0, length = std::strlen(needle);
    const char* p = haystack.data();
    const char* end = haystack.data() + haystack.size();
    while (const void* hit = memmem(p, static_cast<std::size_t>(end - p), needle, length)) {
        ++count;
        p = static_cast<const char*>(hit) + length;
    }
    return count;
}

// The private (anonymous) memory of this process, in bytes, from
// /proc/self/status: what a search adds to it beyond the subject's own
// pages, which a mapped file keeps in the page cache.
double anonymous_memory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) * 1024;
    return 0;
}

// A 64 MiB file of the haystack repeated, mapped read-only, for the range
// search: the file is unlinked at once and lives as long as the mapping.
struct mapped_file {
    const char* bytes = nullptr;
    std::size_t size = 0;
};

mapped_file map_file_of(const std::string& haystack, std::size_t size) {
    char path[] = "/tmp/regexp_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    unlink(path);
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += haystack.empty() ? std::string("x") : haystack;
    for (std::size_t written = 0; written < size;) {
        std::size_t n = std::min(block.size(), size - written);
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            close(fd);
            return {};
        }
        written += n;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return {};
    return {static_cast<const char*>(map), size};
}

// Workload 1 over 64 MiB of a mapped file: as a range, with no copy, and
// as a NUL-terminated string, which must first be copied to add the NUL.
// Each reports its matches and the private memory the search needed.
void register_file_searches(const std::string& haystack) {
    static const mapped_file file = map_file_of(haystack, std::size_t{64} << 20);
    if (file.bytes == nullptr) return;
    auto count_in_range = [](regexp* r, const char* text, std::size_t size) {
        std::size_t offset = 0, count = 0;
        while (regexec_range_next(r, text, size, &offset) == 1) ++count;
        return count;
    };
    auto count_in_copy = [](regexp* r, const char* text, std::size_t size, double* peak) {
        char* copy = static_cast<char*>(std::malloc(size + 1));
        if (copy == nullptr) return std::size_t{0};
        std::memcpy(copy, text, size);
        copy[size] = '\0';
        if (peak != nullptr) *peak = anonymous_memory();
        std::size_t offset = 0, count = 0;
        while (regexec_next(r, copy, &offset) == 1) ++count;
        std::free(copy);
        return count;
    };
    benchmark::RegisterBenchmark("b_file64/range", [count_in_range](benchmark::State& state) {
        regexp* r = regcomp("Sherlock Holmes");
        double before = anonymous_memory();
        std::size_t count = count_in_range(r, file.bytes, file.size);
        state.counters["private_mib"] = std::max(0.0, anonymous_memory() - before) / (1 << 20);
        for (auto _ : state) benchmark::DoNotOptimize(count = count_in_range(r, file.bytes, file.size));
        state.counters["matches"] = static_cast<double>(count);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
        std::free(r);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("b_file64/copy", [count_in_copy](benchmark::State& state) {
        regexp* r = regcomp("Sherlock Holmes");
        double before = anonymous_memory(), peak = before;
        std::size_t count = count_in_copy(r, file.bytes, file.size, &peak);
        state.counters["private_mib"] = std::max(0.0, peak - before) / (1 << 20);
        for (auto _ : state) benchmark::DoNotOptimize(count = count_in_copy(r, file.bytes, file.size, nullptr));
        state.counters["matches"] = static_cast<double>(count);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
        std::free(r);
    })->Unit(benchmark::kMillisecond);
}

// The first search of a program no search has seen: a literal of 32,000
// lower-case letters, its first bytes a count that changes at every
// iteration, so that no engine (this library included, which shares what
// it works out per program) can reuse what it derived for the one before.
// The compile is not timed; the search, of a subject that is the literal
// itself, is, with everything an engine does before its scan.
void register_first_searches() {
    for (const engine_entry& entry : engines_in_use) {
        const std::string id = "w21_first_search_literal_32000/" + entry.name;
        benchmark::RegisterBenchmark(id.c_str(), [&entry](benchmark::State& state) {
            std::string literal(32000, 'a');
            std::uint64_t mix = 0x9E3779B97F4A7C15u;
            for (char& c : literal) {
                mix = mix * 6364136223846793005u + 1442695040888963407u;
                c = static_cast<char>('a' + (mix >> 33) % 26);
            }
            std::uint64_t count = 0;
            span spans[10];
            std::string error;
            for (auto _ : state) {
                state.PauseTiming();
                ++count;
                for (int i = 0; i < 8; ++i) literal[static_cast<std::size_t>(i)] = static_cast<char>('a' + (count >> (3 * i)) % 8);
                std::unique_ptr<engine> e = entry.make();
                error = e->compile(literal);
                state.ResumeTiming();
                outcome found = error.empty() ? e->search(literal.c_str(), literal.size(), 0, 0, spans, error) : outcome::failed;
                state.PauseTiming();
                if (found != outcome::matched) {
                    state.SkipWithError(("no match: " + error).c_str());
                    break;
                }
                e.reset();
                state.ResumeTiming();
            }
        })->Unit(benchmark::kMicrosecond);
    }
}

void register_benchmarks(const std::vector<workload>& list, const verdicts& checked, const std::string& haystack) {
    for (const workload& w : list) {
        for (const engine_entry& entry : engines_in_use) {
            const status& s = checked.at(w.id).at(entry.name);
            auto run = [&w, &entry, &s, &haystack](benchmark::State& state) {
                if (!s.refusal.empty()) {
                    state.SkipWithError(s.refusal.c_str());
                    return;
                }
                std::string error;
                if (w.what == kind::set) {
                    std::unique_ptr<engine> e = entry.make();
                    e->compile_set(w.patterns);
                    std::vector<std::size_t> matched;
                    for (auto _ : state) {
                        e->search_set(haystack.c_str(), haystack.size(), matched, error);
                        benchmark::DoNotOptimize(matched.data());
                    }
                    state.counters["matches"] = static_cast<double>(matched.size());
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * haystack.size()));
                    state.SetLabel(s.found);
                    return;
                }
                std::vector<std::unique_ptr<engine>> instances = compile_each(entry, patterns_of(w), error);
                engine* e = instances.front().get();
                span spans[10];
                if (w.what == kind::round_robin) {
                    tally t;
                    for (auto _ : state) {
                        t = search_in_turn(instances, haystack, w.groups, true);
                        benchmark::DoNotOptimize(t.digest);
                    }
                    state.counters["matches"] = static_cast<double>(t.matches);
                    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * instances.size()));
                } else if (w.what == kind::count || w.what == kind::first) {
                    const std::string& text = w.subject.empty() ? haystack : w.subject;
                    tally t;
                    for (auto _ : state) {
                        t = count_all(*e, text, w.groups, w.what == kind::first);
                        benchmark::DoNotOptimize(t.digest);
                    }
                    state.counters["matches"] = static_cast<double>(t.matches);
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
                } else if (w.what == kind::per_line) {
                    const line_list& log = access_log_lines();
                    tally t;
                    for (auto _ : state) {
                        t = search_lines(*e, log, w.groups);
                        benchmark::DoNotOptimize(t.digest);
                    }
                    state.counters["matches"] = static_cast<double>(t.matches);
                    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.lines.size()));
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes.size()));
                } else if (w.what == kind::probed) {
                    for (auto _ : state) {
                        outcome found = e->search(w.subject.c_str(), w.subject.size(), 0, 0, spans, error);
                        benchmark::DoNotOptimize(found);
                    }
                } else {
                    for (auto _ : state) benchmark::DoNotOptimize(e->compile(w.pattern));
                    std::string unit;
                    double size = e->compiled_size(unit);
                    if (!unit.empty()) state.counters["size"] = size;
                }
                std::string label = s.found;
                if (e->leftmost_longest()) label = "leftmost-longest; " + label;
                state.SetLabel(label);
            };
            benchmark::RegisterBenchmark((w.id + "/" + entry.name).c_str(), run)->Unit(benchmark::kMicrosecond);
        }
    }
    char absent = absent_byte(haystack);
    benchmark::RegisterBenchmark("b_memchr/libc", [&haystack, absent](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(std::memchr(haystack.data(), absent, haystack.size()));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * haystack.size()));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("b_memmem/libc", [&haystack](benchmark::State& state) {
        std::size_t count = 0;
        for (auto _ : state) benchmark::DoNotOptimize(count = memmem_count(haystack, "Sherlock Holmes"));
        state.counters["matches"] = static_cast<double>(count);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * haystack.size()));
    })->Unit(benchmark::kMicrosecond);
    register_file_searches(haystack);
    register_first_searches();
}

// The processor's name as /proc/cpuinfo gives it, for the report.
std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown";
}

bool flag_value(const char* arg, const char* name, std::string& value) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
    value = arg + length + 1;
    return true;
}

int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string path, value;
    std::size_t generated_size = 1 << 20;
    double probe_timeout = 30;
    bool check_only = false;
    std::string engine_names;  // ",name,name," or empty for all
    if (const char* from_environment = std::getenv("REGEXP_BENCH_HAYSTACK")) path = from_environment;
    for (int i = 1; i < argc; ++i) {
        if (flag_value(argv[i], "--haystack", value)) path = value;
        else if (flag_value(argv[i], "--haystack-size", value)) generated_size = std::strtoul(value.c_str(), nullptr, 10);
        else if (flag_value(argv[i], "--probe-timeout", value)) probe_timeout = std::strtod(value.c_str(), nullptr);
        else if (flag_value(argv[i], "--engines", value)) engine_names = "," + value + ",";
        else if (flag_value(argv[i], "--log-lines", value)) log_lines = std::strtoul(value.c_str(), nullptr, 10);
        else if (std::strcmp(argv[i], "--check") == 0) check_only = true;
        else {
            std::fprintf(stderr, "regexp_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    for (const engine_entry& entry : available_engines())
        if (engine_names.empty() || engine_names.find("," + entry.name + ",") != std::string::npos)
            engines_in_use.push_back(entry);
    if (engines_in_use.empty() || engines_in_use.front().name != "regexp") {
        std::fprintf(stderr, "regexp_bench: --engines must name regexp, the engine the others are compared with\n");
        return 2;
    }

    std::string haystack, error, haystack_name;
    if (path.empty()) {
        haystack = generate_haystack(generated_size);
        haystack_name = "generated";
    } else {
        if (!read_haystack(path, haystack, error)) {
            std::fprintf(stderr, "regexp_bench: %s\n", error.c_str());
            return 2;
        }
        haystack_name = path.substr(path.find_last_of('/') + 1);
    }
    benchmark::AddCustomContext("haystack", haystack_name);
    benchmark::AddCustomContext("haystack_bytes", std::to_string(haystack.size()));
    benchmark::AddCustomContext("cpu_model", cpu_model());

    std::vector<workload> list = all_workloads();
    for (workload& w : word_workloads(haystack)) list.push_back(std::move(w));
    for (workload& w : set_workloads(haystack)) list.push_back(std::move(w));
    verdicts checked;
    bool agreed = true;
    std::FILE* out = check_only ? stdout : stderr;
    std::fprintf(out, "haystack: %s, %zu bytes\n", haystack_name.c_str(), haystack.size());
    for (const workload& w : list) {
        bool this_agreed = true;
        auto& result = checked[w.id];
        if (w.what == kind::count || w.what == kind::first || w.what == kind::round_robin || w.what == kind::per_line)
            check_searches(w, haystack, result, this_agreed);
        else if (w.what == kind::set) check_set(w, haystack, result, this_agreed);
        else if (w.what == kind::probed) check_probed(w, probe_timeout, result, this_agreed);
        else check_compile(w, result, this_agreed);
        agreed = agreed && this_agreed;
        std::fprintf(out, "%-20s %s\n", w.id.c_str(), this_agreed ? "agreed" : "DIFFER");
        for (const engine_entry& entry : engines_in_use) {
            const status& s = result[entry.name];
            std::string shown = s.found.empty() ? s.refusal : s.found + s.probe_time;
            if (!s.found.empty() && !s.refusal.empty()) shown += "; " + s.refusal;
            std::fprintf(out, "    %-10s %s\n", entry.name.c_str(), shown.c_str());
        }
    }
    if (!check_translations(out)) agreed = false;
    std::size_t literal_count = memmem_count(haystack, "Sherlock Holmes");
    std::fprintf(out, "%-20s %zu matches\n", "b_memmem", literal_count);
    if (checked["w01_literal"]["regexp"].found != std::to_string(literal_count) + " matches") {
        std::fprintf(out, "b_memmem             DIFFER from regexp on w01_literal\n");
        agreed = false;
    }
    if (check_only) {
        std::fprintf(out, agreed ? "all engines agree\n" : "engines disagree\n");
        return agreed ? 0 : 1;
    }

    register_benchmarks(list, checked, haystack);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
