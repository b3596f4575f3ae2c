// SPDX-License-Identifier: MIT
// Tests of pattern sets (regcomp_set, regexec_set, regexec_set_range and
// rx::pattern_set): the set's answer against each member searched alone,
// on random sets and subjects and on every engine path; the refusal of a
// bad pattern with its index; and a table of the cases where a one-pass
// answer could go wrong: anchors, offsets, empty matches, NUL bytes in a
// range, and members too large for the automaton.  Many threads searching
// one set are in tests/shared_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_patterns.h"
#include "regexp.hpp"
#include "test_support.h"

namespace {

using index_list = std::vector<std::size_t>;

// The indices of the members that regexec_r (end null) or regexec_range_r
// from `offset` find a match for, each searched alone.
index_list each_alone(const regexp_set* set, const std::string& subject, bool ranged, std::size_t offset) {
    index_list out;
    for (std::size_t i = 0; i < regexp_set_size(set); ++i) {
        regslots found;
        const int result = ranged ? regexec_range_r(regexp_set_member(set, i), subject.data(), subject.size(),
                                                    offset, &found, 1)
                                  : regexec_r(regexp_set_member(set, i), subject.c_str(), offset, &found, 1);
        EXPECT_NE(result, REGEXEC_FAILED);
        if (result == 1) out.push_back(i);
    }
    return out;
}

// The set's answer, and checks that the null-array form agrees with it.
// Under a small memory limit a member searched on its own may run out
// of it, which the set reports: `failed` then says so.
index_list of_set(const regexp_set* set, const std::string& subject, bool ranged, std::size_t offset,
                  bool* failed = nullptr) {
    index_list out(regexp_set_size(set) + 1, 99999);
    const int found = ranged ? regexec_set_range(set, subject.data(), subject.size(), offset, out.data())
                             : regexec_set(set, subject.c_str(), offset, out.data());
    if (found == REGEXEC_FAILED && failed != nullptr) {
        EXPECT_STREQ(reglast_failure(), "backtrack limit exceeded");
        *failed = true;
        return {};
    }
    EXPECT_NE(found, REGEXEC_FAILED) << reglast_failure();
    out.resize(found < 0 ? 0 : static_cast<std::size_t>(found));
    const int any = ranged ? regexec_set_range(set, subject.data(), subject.size(), offset, nullptr)
                           : regexec_set(set, subject.c_str(), offset, nullptr);
    EXPECT_EQ(any, out.empty() ? 0 : 1);
    return out;
}

std::string describe(const std::vector<std::string>& patterns, const std::string& subject, std::size_t offset) {
    std::string out = "patterns:";
    for (const std::string& p : patterns) out += " /" + p + "/";
    return out + "\nsubject: \"" + subject + "\" from " + std::to_string(offset);
}

// Random sets of generated patterns, now and then with a member too large
// for the automaton; subjects made of their samples, searched from the
// start and from an offset, NUL-terminated and as ranges, some with NUL
// bytes, under the default limit and one so small that the set clears its
// cache and gives up on it all the time (where a member searched alone
// may then run out of it too).  On every engine path.
TEST(PatternSet, AgreesWithEachMemberSearchedAlone) {
    random_patterns::generator gen(20261224);
    const std::string too_large = std::string(4200, 'q') + "|z";  // more vertices than the automaton takes
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> patterns;
        std::vector<std::string> samples;
        const int count = 1 + gen.below(round % 10 == 0 ? 40 : 8);
        for (int i = 0; i < count; ++i) {
            patterns.push_back(gen.pattern());
            for (int s = 0; s < 2; ++s) samples.push_back(gen.subject());
        }
        if (gen.chance(8)) patterns.insert(patterns.begin() + gen.below(count), too_large);
        rx::compiled_set compiled = rx::compile_set(patterns);
        ASSERT_TRUE(compiled) << compiled.error << " at " << compiled.index;
        const regexp_set* set = compiled.value.get();
        for (int s = 0; s < 4; ++s) {
            std::string subject = samples[static_cast<std::size_t>(gen.below(static_cast<int>(samples.size())))];
            const std::size_t offset =
                gen.chance(3) && !subject.empty() ? static_cast<std::size_t>(gen.below(static_cast<int>(subject.size()) + 1)) : 0;
            std::string with_nul = subject;
            for (int k = 0; k < 2 && !with_nul.empty(); ++k)
                with_nul[static_cast<std::size_t>(gen.below(static_cast<int>(with_nul.size())))] = '\0';
            on_every_path([&] {
                const index_list expected[] = {each_alone(set, subject, false, offset),
                                               each_alone(set, subject, true, offset),
                                               each_alone(set, with_nul, true, offset)};
                for (bool small : {false, true}) {
                    MemoryLimit bound(small ? std::size_t{4} << 10 : 0);
                    bool failed = false;
                    bool* may_fail = small ? &failed : nullptr;
                    const index_list found[] = {of_set(set, subject, false, offset, may_fail),
                                                of_set(set, subject, true, offset, may_fail),
                                                of_set(set, with_nul, true, offset, may_fail)};
                    if (failed) continue;
                    EXPECT_EQ(found[0], expected[0]) << "small " << small << "\n" << describe(patterns, subject, offset);
                    EXPECT_EQ(found[1], expected[1]) << "small " << small << " range\n" << describe(patterns, subject, offset);
                    EXPECT_EQ(found[2], expected[2]) << "small " << small << " with NUL\n" << describe(patterns, with_nul, offset);
                }
            });
        }
    }
}

struct set_case {
    std::vector<std::string> patterns;
    std::string subject;
    std::size_t offset;
    index_list range;  // regexec_set_range; the NUL-terminated search sees the subject up to its first NUL
};

TEST(PatternSet, AnchorsOffsetsEmptyMatchesAndNulBytes) {
    const std::string big = std::string(4200, 'q');
    const std::vector<set_case> cases = {
        {{"^a", "a$", "^$", "^b"}, "ab", 0, {0}},
        {{"^a", "b$", "^$", "ab"}, "ab", 1, {1}},  // "^" is the subject's first byte, not the offset
        {{"^$", "$", "x*", "^x*$"}, "", 0, {0, 1, 2, 3}},
        {{"^$", "$", "x*", "y"}, "abc", 3, {1, 2}},  // from the end
        {{"$^", "^$^"}, "", 0, {0, 1}},
        {{"a.b", "a[^x]b", "a[b\\x00]b"}, std::string("a\0b", 3), 0, {0, 1}},
        {{"a", "b", "c"}, std::string("xb\0a", 4), 0, {0, 1}},  // a NUL ends the NUL-terminated subject
        {{"(a|b)*c", "a+b+$", "(x|y)?z"}, "aabbb", 0, {1}},
        {{big + "|z", "q+z", "^q"}, big + "z", 0, {0, 1, 2}},
        {{big, "q"}, "qqq", 0, {1}},
        {{}, "anything", 0, {}},
    };
    for (const set_case& c : cases) {
        rx::compiled_set compiled = rx::compile_set(c.patterns);
        ASSERT_TRUE(compiled) << compiled.error;
        const regexp_set* set = compiled.value.get();
        EXPECT_EQ(of_set(set, c.subject, true, c.offset), c.range) << describe(c.patterns, c.subject, c.offset);
        const std::string up_to_nul = c.subject.c_str();
        if (c.offset <= up_to_nul.size()) {
            EXPECT_EQ(of_set(set, c.subject, false, c.offset), each_alone(set, up_to_nul, false, c.offset))
                << describe(c.patterns, c.subject, c.offset);
        }
    }
}

TEST(PatternSet, RefusesABadPatternWithItsIndexAndMessage) {
    RecordingHook hook;
    struct refusal {
        std::vector<const char*> patterns;
        const char* message;
        long index, offset;
    };
    const std::vector<refusal> refusals = {
        {{"a", "b(", "c"}, "unmatched ()", 1, 2},
        {{"a**"}, "nested *?+", 0, 2},
        {{"ok", "fine", nullptr}, "NULL argument", 2, -1},
    };
    for (const refusal& r : refusals) {
        RecordingHook::messages().clear();
        EXPECT_EQ(regcomp_set(r.patterns.data(), r.patterns.size()), nullptr);
        EXPECT_STREQ(reglast_failure(), r.message);
        EXPECT_EQ(reglast_failure_index(), r.index);
        EXPECT_EQ(reglast_failure_offset(), r.offset);
        EXPECT_EQ(RecordingHook::messages(), std::vector<std::string>{r.message});
    }
    // The C++ layer carries the same.
    rx::compiled_set bad = rx::compile_set({"x", "[a"});
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error, "unmatched []");
    EXPECT_EQ(bad.index, 1);
    // No array at all, for some patterns, is a null argument of no pattern.
    EXPECT_EQ(regcomp_set(nullptr, 2), nullptr);
    EXPECT_STREQ(reglast_failure(), "NULL argument");
    EXPECT_EQ(reglast_failure_index(), -1);
    // A set compiled after a refusal clears it.
    regexp_set* empty = regcomp_set(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(reglast_failure(), nullptr);
    EXPECT_EQ(reglast_failure_index(), -1);
    std::size_t matched[1];
    EXPECT_EQ(regexec_set(empty, "", 0, matched), 0);
    EXPECT_EQ(regexec_set(empty, "abc", 0, nullptr), 0);
    // Null arguments of the searches.
    EXPECT_EQ(regexec_set(nullptr, "abc", 0, matched), REGEXEC_FAILED);
    EXPECT_STREQ(reglast_failure(), "NULL parameter");
    EXPECT_EQ(regexec_set_range(empty, nullptr, 3, 0, matched), REGEXEC_FAILED);
    EXPECT_STREQ(reglast_failure(), "NULL parameter");
    EXPECT_EQ(regexp_set_member(empty, 0), nullptr);
    regfree_set(empty);
    regfree_set(nullptr);
}

// A member searched on its own that runs out of the memory limit fails
// the set's search, with the member's message; under so small a limit
// the pass has no room for one state and leaves every member to its own
// search.
TEST(PatternSet, AMemberOverTheLimitFailsTheSearch) {
    const char* patterns[] = {"(a)*b", "z"};
    regexp_set* set = regcomp_set(patterns, 2);
    ASSERT_NE(set, nullptr);
    const std::string deep = "b" + std::string(400, 'a') + "b";
    std::size_t matched[2];
    {
        MemoryLimit tiny(1);
        EXPECT_EQ(regexec_set(set, deep.c_str(), 1, matched), REGEXEC_FAILED);
        EXPECT_STREQ(reglast_failure(), "backtrack limit exceeded");
        EXPECT_EQ(regexec_set_range(set, deep.data(), deep.size(), 1, nullptr), REGEXEC_FAILED);
    }
    EXPECT_EQ(regexec_set(set, deep.c_str(), 1, matched), 1);
    EXPECT_EQ(matched[0], 0u);
    EXPECT_EQ(reglast_failure(), nullptr);
    regfree_set(set);
}

// The members give the match and the groups; the set only says which.
TEST(PatternSet, MembersGiveTheMatchAndGroups) {
    rx::compiled_set compiled = rx::compile_set({"([0-9]+)-([0-9]+)", "[a-z]+@([a-z]+)", "never"});
    ASSERT_TRUE(compiled);
    const rx::pattern_set& set = compiled.value;
    EXPECT_EQ(set.size(), 3u);
    const std::string text = "call 555-1234 or mail bob@example";
    rx::set_matches which = rx::matches(set, text);
    EXPECT_FALSE(which.failed());
    EXPECT_EQ(which.indices, (index_list{0, 1}));
    EXPECT_TRUE(rx::matches_any(set, text));
    EXPECT_FALSE(rx::matches_any(set, "nothing here"));
    rx::search_result m = rx::search(set, 1, text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "bob@example");
    EXPECT_EQ((*m)[1], "example");
    EXPECT_EQ(rx::search(set, 0, text)->position(), 5u);
    // From an offset past the first match.
    EXPECT_EQ(rx::matches(set, text, 14).indices, (index_list{1}));
}

}  // namespace
