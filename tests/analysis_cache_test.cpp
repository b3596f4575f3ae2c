// SPDX-License-Identifier: MIT
// Tests of what a thread keeps of the programs it searched (analysis.h):
// many more patterns than it keeps, searched in turn and in a scrambled
// order, records freed and others compiled in their place (often at the
// same address), each search answered as its own program alone decides.
// A wrong entry found for a record, or one lost from the table when
// another is taken out, shows as a wrong match or, in the sanitizer
// build, as a use after free.  The plan an entry keeps for the next
// search of its program, chosen again when the record's hints, the policy
// or the memory limit change, and holding to a hand-made first_char in the
// _r forms, which look for that byte only where an engine reads it.  And the analyses shared between threads:
// many patterns searched in turn by several threads at once, each
// analysed once for all of them; the test script runs this under
// ThreadSanitizer, where a table published or read without order shows.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "scan.h"
#include "regexp.h"
#include "test_support.h"
#include "test_switches.h"

namespace {

// Pattern i matches "k<i>" followed by a letter; its subject begins with
// the match of pattern i + 1, which only a search that took another
// program's analysis would report.
std::string pattern_of(std::size_t i) { return "k" + std::to_string(i) + "[a-z]"; }
std::string subject_of(std::size_t i) { return "k" + std::to_string(i + 1) + "q k" + std::to_string(i) + "q"; }

// Searches the patterns in turn, then replaces one in four of them in a
// scrambled order, searching each replaced one and a few often searched
// ones; the analyses made besides the replaced patterns' count the
// programs the thread failed to keep.
// Every pattern is new to the thread: no program is searched twice under
// two records.
std::uint64_t search_in_turn_and_replace(std::size_t n, int rounds) {
    static std::size_t first_unused = 0;
    const std::uint64_t made_before = regexp_internal::analyses_made();
    std::uint64_t replaced = 0;
    std::vector<RecordPtr> records(n);
    std::vector<std::size_t> pattern(n);
    for (std::size_t i = 0; i < n; ++i) {
        pattern[i] = first_unused++;
        records[i] = compile(pattern_of(pattern[i]));
    }
    auto check = [&](std::size_t slot) {
        const std::string subject = subject_of(pattern[slot]);
        regslots m;
        ASSERT_EQ(regexec_r(records[slot].get(), subject.c_str(), 0, &m, 1), 1) << pattern[slot];
        EXPECT_EQ(m.start[0] - subject.c_str(), static_cast<std::ptrdiff_t>(subject.find(' ') + 1)) << pattern[slot];
    };
    std::uint64_t state = 12345;
    auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < n; ++i) check(i);
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t slot = next(n);
            if (next(4) == 0) {
                ++replaced;
                // Freed, and another pattern compiled, likely where it was.
                records[slot].reset();
                pattern[slot] = first_unused++;
                records[slot] = compile(pattern_of(pattern[slot]));
            }
            check(slot);
            check(next(64));  // a few searched often
        }
    }
    return regexp_internal::analyses_made() - made_before - replaced;
}

// Every program the thread keeps is analysed once, however many there are.
TEST(AnalysisCache, KeepsEveryProgramWithinItsBytes) {
    for (std::size_t n : {65, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(search_in_turn_and_replace(n, 3), n);
    }
}

// Past the bytes a thread keeps the least recently searched go, and every
// answer stays; the entries taken out leave a table where every one that
// stays is found.
TEST(AnalysisCache, ManyMorePatternsThanItKeeps) {
    // Each of these small programs takes an entry and an analysis, no more.
    const std::size_t kept = regexp_internal::ANALYSIS_BYTES_KEPT /
                             (sizeof(regexp_internal::analysis_entry) + sizeof(regexp_internal::program_analysis));
    EXPECT_GT(search_in_turn_and_replace(kept + 300, 2), kept);
    EXPECT_EQ(search_in_turn_and_replace(1000, 2), 1000u);
}

// A program changed in place after a search is analysed afresh, also by
// a replace-all, whose searches after its first take the program as that
// one checked it.
TEST(AnalysisCache, ProgramChangedInPlaceBeforeAReplaceAll) {
    RecordPtr r = compile("ab");
    char out[64];
    ASSERT_EQ(regsub_all(r.get(), "ab cd ab cd", "X", out, sizeof out), 9u);
    EXPECT_STREQ(out, "X cd X cd");
    // The literal's operand, and the hints that read it, become "cd".
    unsigned char* operand = static_cast<unsigned char*>(std::memchr(r->program, 'a', regexp_internal::program_length(r.get())));
    ASSERT_NE(operand, nullptr);
    ASSERT_EQ(operand[1], 'b');
    operand[0] = 'c';
    operand[1] = 'd';
    if (r->first_char != 0) r->first_char = 'c';
    ASSERT_EQ(regsub_all(r.get(), "ab cd ab cd", "X", out, sizeof out), 9u);
    EXPECT_STREQ(out, "ab X ab X");
}

// A byte changed in place anywhere in a program is seen by the next
// search, whichever block of the program's compare it falls in: the head
// before the first aligned block, the single blocks of 16 and of 64, the
// steps of 128 and of 512, and the tail, with the AVX-512 compare, the AVX2
// one and the SSE2 one; and, in a program short enough for the entry's
// image, its first block, its middle ones and its last, or its one block.
TEST(AnalysisCache, ByteChangedInPlaceAnywhereInALongProgram) {
    for (int length : {2, 9, 40, 200, 300, 1300}) {
        SCOPED_TRACE("a literal of " + std::to_string(length));
        std::string literal;
        for (int i = 0; i < length; ++i) literal += static_cast<char>('a' + i % 23);
        RecordPtr r = compile(literal);
        auto* operand = static_cast<unsigned char*>(
            memmem(r->program, regexp_internal::program_length(r.get()), literal.data(), literal.size()));
        ASSERT_NE(operand, nullptr);
        for (const char* forms : {"best forms", "AVX2 at most", "SSE2"}) {
            SCOPED_TRACE(forms);
            regexp_internal::use_sse2_scans_only(forms[0] == 'S');
            regexp_internal::use_avx2_forms_at_most(forms[0] != 'b');
            for (std::size_t at = 0; at < literal.size(); ++at) {
                std::string changed = literal;
                changed[at] = 'Z';
                ASSERT_EQ(regexec(r.get(), literal.c_str()), 1) << at;
                operand[at] = 'Z';
                if (at == 0) r->first_char = 'Z';
                EXPECT_EQ(regexec(r.get(), literal.c_str()), 0) << at;
                EXPECT_EQ(regexec(r.get(), changed.c_str()), 1) << at;
                operand[at] = static_cast<unsigned char>(literal[at]);
                if (at == 0) r->first_char = literal[0];
            }
        }
        regexp_internal::use_sse2_scans_only(false);
        regexp_internal::use_avx2_forms_at_most(false);
    }
}

// The plan a program's entry keeps from one search to the next is chosen
// again when what chose it changes: the record's hints, set by hand, the
// policy, and the memory limit.  A plan kept past such a change shows as
// the unanchored match of the plan from the end, as a search that the
// backtracker never makes, or as one the automaton still makes under a
// limit that leaves it no room.
TEST(AnalysisCache, KeptPlanFollowsWhatChoseIt) {
    RecordPtr r = compile("[a-z]+$");
    const char* subject = "12 ab";
    regslots m;
    ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
    EXPECT_EQ(m.start[0], subject + 3);
    ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);  // the kept plan
    r->anchored = 1;
    EXPECT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 0);
    ASSERT_EQ(regexec_r(r.get(), "ab", 0, &m, 1), 1);
    r->anchored = 0;
    ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
    EXPECT_EQ(m.start[0], subject + 3);

    regexp_internal::reset_backtracker_work();
    ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
    EXPECT_EQ(regexp_internal::backtracker_work(), 0u);
    {
        regexp_internal::search_policy backtracker;
        backtracker.engine = regexp_internal::engine_choice::backtracker;
        regexp_internal::scoped_policy policy(backtracker);
        ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
        EXPECT_GT(regexp_internal::backtracker_work(), 0u);
    }

    // Under a limit too small for any cache of the automaton, the search
    // is the backtracker's.
    regexp_internal::reset_backtracker_work();
    ASSERT_EQ(regexec_r(r.get(), subject, 0, &m, 1), 1);
    EXPECT_EQ(regexp_internal::backtracker_work(), 0u);
    const std::size_t before = regset_memory_limit(1);
    const int small = regexec_r(r.get(), subject, 0, &m, 1);
    regset_memory_limit(before);
    EXPECT_EQ(small, 1);
    EXPECT_GT(regexp_internal::backtracker_work(), 0u);
}

// A hand-made first_char that the program's matches need not begin with,
// searched by the _r forms, whose slots are null before the engines run:
// on every engine path, with the plan made and then with the one kept,
// only a match that begins with that byte is found, and a subject without
// one gives no match with every slot null, as the hint alone would.  (Row
// 7's automaton, whose match there begins at another byte, hands the
// search on to the engines that read the hint.)  By the start bytes and by
// the literal filter's candidates; with the byte in the subject and not.
TEST(AnalysisCache, KeptPlanHonoursAHandMadeFirstChar) {
    struct hint_case {
        const char* pattern;
        char first_char;
        const char* subject;
        int start;  // of the match, of two bytes; -1: none
    };
    const hint_case cases[] = {
        {"[a-z]b", 'x', "ab cb", -1}, {"[a-z]b", 'x', "ab xb", 3},  {"ab+c", 'z', "abbc abc", -1},
        {"ab+c", 'z', "zab abc", -1}, {"(a|b)c", 'b', "ac bc", 3},
    };
    for (const hint_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.subject);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        r->first_char = c.first_char;
        const std::size_t length = std::strlen(c.subject);
        on_every_path([&] {
            for (int round = 0; round < 2; ++round) {
                for (const char* form : {"regexec_r", "regexec_range_r", "regexec_next_r"}) {
                    SCOPED_TRACE(form);
                    regslots m;
                    for (int i = 0; i < MAX_GROUPS; ++i) m.start[i] = m.end[i] = c.subject;
                    std::size_t offset = 0;
                    const int result = form[8] == 'r'   ? regexec_range_r(r.get(), c.subject, length, 0, &m, MAX_GROUPS)
                                       : form[8] == 'n' ? regexec_next_r(r.get(), c.subject, &offset, &m, MAX_GROUPS)
                                                        : regexec_r(r.get(), c.subject, 0, &m, MAX_GROUPS);
                    ASSERT_EQ(result, c.start < 0 ? 0 : 1);
                    const int set = c.start < 0 ? 0 : 1 + (c.pattern[0] == '(' ? 1 : 0);
                    if (c.start >= 0) {
                        EXPECT_EQ(m.start[0], c.subject + c.start);
                        EXPECT_EQ(m.end[0], c.subject + c.start + 2);
                    }
                    for (int i = set; i < MAX_GROUPS; ++i) {
                        EXPECT_EQ(m.start[i], nullptr) << i;
                        EXPECT_EQ(m.end[i], nullptr) << i;
                    }
                }
            }
        });
    }
}

// A byte changed in place in a long choice of literals, between the
// searches of a find-all, is seen by the next search, wherever the record
// lies against the blocks of 64 and whichever part of the compare the
// byte falls in: the blocks of 16 before the program's first 64-aligned
// byte, the blocks of 64, the blocks of 16 after the last of them.  Each
// word of the subject is matched by its own literal alone, so a literal
// whose byte became '#' loses one match; unchanged, the record is taken
// as the program analysed, with no analysis made again.  Programs of 700
// and 1800 bytes: below and above the length compared against a copy at
// the record's place in its blocks of 64, the analysis's or the entry's.
TEST(AnalysisCache, ByteChangedInPlaceBetweenTheSearchesOfAFindAll) {
    for (int words : {60, 150}) {
        SCOPED_TRACE(std::to_string(words) + " words");
        std::string pattern;
        std::string subject;
        std::vector<std::string> literals;
        for (int i = 0; i < words; ++i) {
            literals.push_back("w" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i));
            pattern += (i == 0 ? "" : "|") + literals.back();
            subject += literals.back() + " ";
        }
        RecordPtr compiled = compile(pattern);
        const std::size_t header = offsetof(regexp, program);
        const std::size_t length = regexp_internal::program_length(compiled.get());
        // The program's offsets of the literals' bytes: the head's and the
        // tail's, and some of those between.
        std::vector<std::size_t> offsets;
        for (const std::string& literal : literals) {
            const auto* operand = static_cast<const unsigned char*>(
                memmem(compiled->program, length, literal.c_str(), literal.size() + 1));
            ASSERT_NE(operand, nullptr);
            for (std::size_t k = 0; k < literal.size(); ++k) {
                const auto at = static_cast<std::size_t>(operand - compiled->program) + k;
                if (at < 96 || at + 96 >= length || at % 37 == 0) offsets.push_back(at);
            }
        }
        std::vector<unsigned char> buffer(header + length + 128);
        auto find_all = [&subject](const regexp* r) {
            int count = 0;
            regslots m;
            for (std::size_t from = 0; regexec_r(r, subject.c_str(), from, &m, 1) == 1; ++count)
                from = static_cast<std::size_t>(m.end[0] - subject.c_str());
            return count;
        };
        for (const char* forms : {"best forms", "AVX2 at most", "SSE2"}) {
            SCOPED_TRACE(forms);
            regexp_internal::use_sse2_scans_only(forms[0] == 'S');
            regexp_internal::use_avx2_forms_at_most(forms[0] != 'b');
            for (std::size_t shift = 0; shift < 64; shift += alignof(regexp)) {
                SCOPED_TRACE("shifted by " + std::to_string(shift));
                const std::size_t place = (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64 + shift;
                ASSERT_LE(place + header + length, buffer.size());
                auto* record = reinterpret_cast<regexp*>(buffer.data() + place);
                std::memcpy(static_cast<void*>(record), compiled.get(), header + length);
                record->first_char = 0;
                record->required_text = nullptr;
                record->required_len = 0;
                ASSERT_EQ(find_all(record), words);
                // Unchanged, it is the program analysed, at any place.
                const std::uint64_t made = regexp_internal::analyses_made();
                EXPECT_EQ(find_all(record), words);
                EXPECT_EQ(regexp_internal::analyses_made(), made);
                for (std::size_t at : offsets) {
                    const unsigned char byte = record->program[at];
                    record->program[at] = '#';
                    EXPECT_EQ(find_all(record), words - 1) << at;
                    record->program[at] = byte;
                    EXPECT_EQ(find_all(record), words) << at;
                }
            }
        }
        regexp_internal::use_sse2_scans_only(false);
        regexp_internal::use_avx2_forms_at_most(false);
    }
}

// A record made by hand is replaced at its address by a shorter one that
// agrees with it up to a byte just before a page that is not mapped,
// where the shorter one ends: the compare that tells them apart reads
// nothing of that page, however the program lies against the blocks and
// steps of the compare, in each of its forms.  A long program (its edges
// in the entry's image, the blocks of 64 between them compared against a
// copy), and one short enough for the image to hold it whole, in blocks
// of 32, the fence falling in each of its last blocks.
TEST(AnalysisCache, ShorterRecordEndingBeforeAnUnmappedPage) {
    struct shape {
        std::size_t literal;  // the long record's literal
        std::size_t reach;    // from the record to the fence, less the shift
        std::size_t shifts;   // the shifts tried, below this
    };
    const std::size_t header = offsetof(regexp, program);
    for (const shape& how : {shape{3000, 2048, 512}, shape{250, (header + 150) / alignof(regexp) * alignof(regexp), 96}}) {
        SCOPED_TRACE("a literal of " + std::to_string(how.literal));
        RecordPtr compiled = compile(std::string(how.literal, 'q'));
        const std::size_t size = header + regexp_internal::program_length(compiled.get());
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page + 2;
        void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* base = static_cast<unsigned char*>(mapped);
        // The page after the shorter record is `fence`; the long one, which
        // reaches past it, fits in the pages after it.
        unsigned char* const fence = base + page;
        for (const char* forms : {"best forms", "AVX2 at most", "SSE2"}) {
            SCOPED_TRACE(forms);
            regexp_internal::use_sse2_scans_only(forms[0] == 'S');
            regexp_internal::use_avx2_forms_at_most(forms[0] != 'b');
            for (std::size_t before : {std::size_t{0}, std::size_t{13}}) {
                for (std::size_t shift = 0; shift < how.shifts; shift += alignof(regexp)) {
                    auto* record = reinterpret_cast<regexp*>(fence - how.reach - shift);
                    unsigned char* program = record->program;
                    ASSERT_LT(static_cast<std::size_t>(fence - program) + 4, size - header) << shift;
                    std::memcpy(static_cast<void*>(record), compiled.get(), size);
                    ASSERT_TRUE(regexp_internal::is_well_formed(record)) << shift;
                    // The literal ends `before` bytes before the fence and the
                    // final OP_END's three zero bytes follow it.
                    std::memset(program + (fence - program) - 4 - before, 0, 4);
                    ASSERT_EQ(mprotect(fence, page, PROT_NONE), 0);
                    EXPECT_FALSE(regexp_internal::is_well_formed(record)) << shift;
                    ASSERT_EQ(mprotect(fence, page, PROT_READ | PROT_WRITE), 0);
                }
            }
        }
        regexp_internal::use_sse2_scans_only(false);
        regexp_internal::use_avx2_forms_at_most(false);
        munmap(mapped, pages * page);
    }
}

// Patterns of every engine's shape, each its own program: the automaton
// with the lock-step engine or the backtracker for the groups, the
// one-pass engine, the literal automaton.  The subject holds a match of
// each, some longer than the lock-step engine's threshold.
std::vector<std::string> patterns_of_every_shape(std::size_t n) {
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = "k" + std::to_string(i);
        switch (i % 4) {
        case 0: patterns.push_back("(" + k + ")([a-z]+)"); break;
        case 1: patterns.push_back("^(q*)" + k + "|x(" + k + ")[a-z]*"); break;
        case 2: patterns.push_back("([a-z]*)" + k + "(y)"); break;
        default: {
            std::string choice = k + "a";
            for (int j = 0; j < 12; ++j) choice += "|" + k + std::string(1, static_cast<char>('b' + j));
            patterns.push_back(choice);
        }
        }
    }
    return patterns;
}

// The record's answer on the subject: its result and slots.
std::string answer(regexp* r, const std::string& subject) {
    const int result = regexec(r, subject.c_str());
    return std::to_string(result) + (result == 1 ? " " + slots_of(r, subject.c_str()) : std::string());
}

// Several threads search the same patterns in turn, each from its own
// records (compiled from the same patterns, so the same programs), in an
// order of its own, and each answer is the one this thread got alone.
// The programs were analysed once, by this thread, whose entries keep
// the analyses alive; the others take them.
TEST(SharedAnalysis, ManyPatternsInTurnFromSeveralThreads) {
    const std::size_t n = 120;
    const std::vector<std::string> patterns = patterns_of_every_shape(n);
    std::string subject = "qq";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = "k" + std::to_string(i);
        subject += " " + k + std::string(i % 8 == 0 ? 150 : 3, 'm') + " x" + k + "zz abc" + k + "y " + k + "e";
    }
    const std::uint64_t published_before = regexp_internal::analyses_published();
    std::vector<RecordPtr> records;
    std::vector<std::string> expected;
    for (const std::string& pattern : patterns) {
        records.push_back(compile(pattern));
        ASSERT_NE(records.back(), nullptr) << pattern;
        expected.push_back(answer(records.back().get(), subject));
    }
    const std::uint64_t published = regexp_internal::analyses_published() - published_before;
    EXPECT_EQ(published, n);

    const int threads = 4;
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            std::vector<RecordPtr> own;
            for (const std::string& pattern : patterns) own.push_back(compile(pattern));
            for (int round = 0; round < 3; ++round) {
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t i = (j * 7 + static_cast<std::size_t>(t) * 31) % n;
                    if (answer(own[i].get(), subject) != expected[i]) failures[t].push_back(patterns[i]);
                }
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    EXPECT_EQ(regexp_internal::analyses_published() - published_before, published);
}

}  // namespace
