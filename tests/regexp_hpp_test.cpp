// SPDX-License-Identifier: MIT
// Tests of the C++ layer in regexp.hpp, one per operation: compile with
// its refusal message, the owning pattern, the match view, the range over
// all matches and replace-all into a std::string.
#include <gtest/gtest.h>

#include <iterator>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

#include "regexp.hpp"
#include "test_support.h"

namespace {

TEST(CppLayer, CompileGivesThePatternOrTheRefusal) {
    rx::compiled good = rx::compile("a(b)");
    ASSERT_TRUE(good);
    EXPECT_NE(good.value.get(), nullptr);
    EXPECT_EQ(good.error, "");

    RecordingHook hook;  // the program's own hook still sees the failure
    rx::compiled bad = rx::compile(std::string("(a"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.value.get(), nullptr);
    EXPECT_EQ(bad.error, "unmatched ()");
    EXPECT_EQ(hook.messages(), std::vector<std::string>{"unmatched ()"});
    EXPECT_EQ(bad.offset, 2);  // at the pattern's end
    rx::compiled nested = rx::compile("ab**");
    EXPECT_EQ(nested.error, "nested *?+");
    EXPECT_EQ(nested.offset, 3);  // at the second "*"
    EXPECT_EQ(good.offset, -1);
}

TEST(CppLayer, PatternOwnsItsRecordAndOnlyMoves) {
    static_assert(!std::is_copy_constructible_v<rx::pattern> && !std::is_copy_assignable_v<rx::pattern>);
    static_assert(std::is_nothrow_move_constructible_v<rx::pattern> && std::is_nothrow_move_assignable_v<rx::pattern>);
    rx::pattern first = rx::compile("a").value;
    regexp* record = first.get();
    rx::pattern second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), record);
    // Assigning over a pattern frees the record it held (the leak checker of
    // the sanitizer run would see it otherwise).
    second = rx::compile("b").value;
    EXPECT_NE(second.get(), nullptr);
    rx::pattern& alias = second;
    second = std::move(alias);  // a self-move keeps the record
    EXPECT_NE(second.get(), nullptr);
    RecordPtr released(second.release());
    EXPECT_FALSE(second);
    EXPECT_EQ(regexec(released.get(), "abc"), 1);
}

TEST(CppLayer, SearchGivesAMatchViewOfTheSlots) {
    rx::pattern p = rx::compile("(a)|(b)(x*)").value;
    const char* subject = "cb";
    std::optional<rx::match> m = rx::search(p, subject);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "b");
    EXPECT_EQ(m->position(), 1u);
    EXPECT_EQ((*m)[0], "b");
    EXPECT_EQ((*m)[1], std::nullopt);  // took no part
    EXPECT_EQ((*m)[2], "b");
    EXPECT_EQ((*m)[3], "");  // took part, matched nothing
    EXPECT_EQ((*m)[3]->data(), subject + 2);
    EXPECT_EQ((*m)[9], std::nullopt);

    // The view is a copy: a later search leaves it as it was.
    rx::search_result none = rx::search(p, "zzz");
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.failed());
    EXPECT_EQ(m->str(), "b");
    // The whole match alone: the groups stay unset.
    rx::search_result whole = rx::search(p, subject, 0, 1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->str(), "b");
    EXPECT_EQ((*whole)[2], std::nullopt);
    // From an offset, with "^" still at the subject's start.
    rx::pattern anchored = rx::compile("^a|b").value;
    EXPECT_EQ(rx::search(anchored, "aab", 1)->position(), 2u);
}

TEST(CppLayer, FindAllIsARangeOfEveryMatch) {
    static_assert(std::ranges::input_range<rx::match_range>);
    rx::pattern p = rx::compile("a*(b)?").value;
    std::vector<std::string> found;
    for (const rx::match& m : rx::find_all(p, "baac")) {
        found.push_back(std::to_string(m.position()) + ":" + std::string(m.str()) + ":" +
                        std::string(m[1].value_or("?")));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"0:b:b", "1:aa:?", "3::?", "4::?"}));

    rx::pattern none = rx::compile("x").value;
    rx::match_range empty = rx::find_all(none, "abc");
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_FALSE(empty.failed());
}

TEST(CppLayer, FindAllTellsAFailedSearchFromTheEnd) {
    // The first match is found; the second search runs out of memory.
    rx::pattern deep = rx::compile("(a)*b").value;
    std::string subject = "b" + std::string(400, 'a') + "b";
    MemoryLimit limit(1);
    rx::match_range all = rx::find_all(deep, subject.c_str());
    int seen = 0;
    for (const rx::match& m : all) seen += m.position() == 0;
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(all.failed());
    EXPECT_EQ(all.error(), "backtrack limit exceeded");
    // A single search tells its failure from no match the same way.
    rx::search_result failed = rx::search(deep, std::string(400, 'a') + "b");
    EXPECT_FALSE(failed);
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.error(), "backtrack limit exceeded");
}

TEST(CppLayer, ReplaceAllIntoAString) {
    rx::pattern p = rx::compile("(a+)").value;
    EXPECT_EQ(rx::replace_all(p, "baac", "<\\1>").text, "b<aa>c");  // longer than the subject
    EXPECT_EQ(rx::replace_all(p, "aXaaXa", "").text, "XX");        // shorter
    EXPECT_EQ(rx::replace_all(p, "xyz", "-").text, "xyz");
    EXPECT_EQ(rx::replace_all(p, "", "-").text, "");
    rx::pattern empty_matches = rx::compile("x*").value;
    EXPECT_EQ(rx::replace_all(empty_matches, "ab", "&-").text, "-a-b-");

    rx::pattern deep = rx::compile("(a)*b").value;
    std::string subject = "b" + std::string(400, 'a') + "b";
    MemoryLimit limit(1);
    rx::replaced failed = rx::replace_all(deep, subject.c_str(), "x");
    EXPECT_EQ(failed.text, "");
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.error, "backtrack limit exceeded");
}

TEST(CppLayer, SubjectsAreViewsOfTheirBytes) {
    using namespace std::string_literals;
    rx::pattern p = rx::compile("b.").value;
    const std::string buffer = "ab\0cab\0"s;
    // A view that is a prefix of a longer buffer, with a NUL in it.
    std::string_view prefix(buffer.data(), 4);
    std::optional<rx::match> m = rx::search(p, prefix);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "b\0"s);
    EXPECT_FALSE(rx::search(p, prefix, 2));  // the second "b" lies past the view
    std::vector<std::size_t> positions;
    for (const rx::match& each : rx::find_all(p, std::string_view(buffer))) positions.push_back(each.position());
    EXPECT_EQ(positions, (std::vector<std::size_t>{1, 5}));
    EXPECT_EQ(rx::replace_all(p, prefix, "<&>").text, "a<b\0>c"s);
    EXPECT_FALSE(rx::search(p, std::string_view()));  // an empty view, without data
}

TEST(CppLayer, FullMatchTakesTheWholeView) {
    rx::pattern p = rx::compile("a|ab").value;
    EXPECT_TRUE(rx::full_match(p, "ab"));
    EXPECT_TRUE(rx::full_match(p, "a"));
    EXPECT_FALSE(rx::full_match(p, "abc"));
    EXPECT_FALSE(rx::full_match(p, "xab"));
    EXPECT_FALSE(rx::full_match(p, std::string_view("abab", 3)));
    EXPECT_TRUE(rx::full_match(p, std::string_view("abab", 2)));
}

}  // namespace
