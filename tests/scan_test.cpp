// Tests of the vector scans for start bytes: the ranges a byte set becomes,
// and the scans against the byte-at-a-time reference at every alignment,
// on subjects whose NUL is the last byte before a page that is not mapped.
#include <gtest/gtest.h>

#include <random>

#include "scan.h"
#include "test_support.h"

using namespace regexp_internal;

namespace {

byte_ranges ranges_for(const std::string& members_text, bool* fits = nullptr) {
    bool members[256] = {};
    for (unsigned char c : members_text) members[c] = true;
    byte_ranges ranges;
    bool ok = ranges_of(members, ranges);
    if (fits != nullptr) *fits = ok;
    return ranges;
}

std::string text_of(const byte_ranges& ranges) {
    std::string out;
    for (int i = 0; i < ranges.count; ++i)
        out += "[" + std::to_string(ranges.low[i]) + "-" + std::to_string(ranges.high[i]) + "]";
    return out;
}

TEST(Scan, RangesCoverTheSetExactly) {
    struct Case {
        std::string members;
        bool fits;
        const char* ranges;
    };
    const Case cases[] = {
        {"0123456789", true, "[48-57]"},
        {"zW", true, "[87-87][122-122]"},
        {std::string("\0a", 2), true, "[97-97]"},  // the NUL is never a member
        {"acegikmoqs", false, ""},                 // ten ranges
        {"", false, ""},
        {"\x80\xff\x7f", true, "[127-128][255-255]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        bool fits;
        byte_ranges ranges = ranges_for(c.members, &fits);
        EXPECT_EQ(fits, c.fits);
        if (fits) {
            EXPECT_EQ(text_of(ranges), c.ranges);
        }
    }
}

TEST(Scan, VectorFormsAgreeAtEveryAlignmentUpToAnUnmappedPage) {
    std::mt19937 random(7);
    const std::string sets[] = {"0123456789", "zW", "SJIP", "\x80\xfe", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                "a", "!#%')+-/", "\x01"};
    for (const std::string& set : sets) {
        byte_ranges ranges = ranges_for(set);
        ASSERT_GT(ranges.count, 0);
        for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200}) {
            for (int trial = 0; trial < 4; ++trial) {
                // The first trial holds no byte of the set, so the scan runs
                // to the NUL; the others hold random bytes.
                auto in_set = [&](char c) {
                    const char one[2] = {c, '\0'};
                    return scan_to_start_byte_plainly(ranges, one) == one;
                };
                std::string subject;
                for (std::size_t i = 0; i < length; ++i) {
                    char c;
                    do c = static_cast<char>(random() % 255 + 1);
                    while (trial == 0 && in_set(c));
                    subject += c;
                }
                GuardedText guarded(subject);
                // Every start inside the subject: every alignment of the
                // first byte, and the NUL at the page's last byte.
                for (std::size_t start = 0; start <= length; ++start) {
                    const char* p = guarded.get() + start;
                    ASSERT_EQ(scan_to_start_byte(ranges, p), scan_to_start_byte_plainly(ranges, p))
                        << "set " << text_of(ranges) << ", length " << length << ", start " << start;
                }
            }
        }
    }
}

TEST(Scan, LiteralPrefixesOfEachShape) {
    struct Case {
        const char* pattern;
        std::vector<std::string> prefixes;
    };
    const Case cases[] = {
        {"Sherlock Holmes", {"Sherlock Holmes"}},
        {"zzzq|Walsall", {"zzzq", "Walsall"}},
        {"abc*d", {"ab"}},           // the star takes the c
        {"ab?", {"a"}},              // the question mark takes the b
        {"a(b)c", {"a"}},            // the group ends the literal
        {"x|y*", {}},                // an alternative that begins with a star
        {"(ab)", {}},                // a group first
        {"^ab", {}},                 // an anchor first
        {"[ab]c", {}},               // a set first
        {"\\.x", {"."}},            // an escape is a literal of its own
        {"a|b|c|d|e|f|g|h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"a|b|c|d|e|f|g|h|i", {}},  // more than the filter takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(literal_prefixes(r.get()), c.prefixes);
    }
}

TEST(Scan, LiteralFilterTakesTheRarestBytes) {
    const auto text = reinterpret_cast<const unsigned char*>("Sherlock Holmes");
    literal_filter filter = filter_for_literal(text, 15);
    EXPECT_EQ(filter.count, 1);
    EXPECT_EQ(filter.first[0], 'S');
    EXPECT_EQ(filter.second[0], 'H');
    EXPECT_EQ(filter.offset, 0);
    EXPECT_EQ(filter.distance, 9);
    // Further apart than the filter reaches: the rarest byte and the
    // rarest within reach of it.
    filter = filter_for_literal(reinterpret_cast<const unsigned char*>("XeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeQ"), 56);
    EXPECT_LE(filter.distance, MAX_FILTER_DISTANCE);
}

TEST(Scan, AFilterThatRetiresMidSearchFindsTheSameMatches) {
    // A candidate every two bytes: the filter retires after its trial and
    // the search goes on without it, in this search and the next ones.
    RecordPtr r = compile("abx|aby");
    std::string subject;
    for (int i = 0; i < 3000; ++i) subject += "ab";
    subject += "aby abx";
    for (bool filters : {true, false, true}) {
        set_filters(filters);
        std::size_t offset = 0;
        std::vector<std::string> found;
        while (regexec_next(r.get(), subject.c_str(), &offset) == 1) found.push_back(slots_of(r.get(), subject.c_str()));
        EXPECT_EQ(found, (std::vector<std::string>{"(6000,6003)", "(6004,6007)"}));
    }
    set_filters(true);
}

TEST(Scan, AChoiceOfLiteralsMatchesTheFirstThatStands) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* slots;
    };
    for (Case c : {Case{"ab|abc", "xxabc", "(2,4)"}, Case{"abc|ab", "xxabc", "(2,5)"}, Case{"abc|ab", "xxabd", "(2,4)"},
                   Case{"Sherlock", "Sherlo Sherlock", "(7,15)"}, Case{"ee|e", "e", "(0,1)"}, Case{"zz|yy", "zy", ""}}) {
        SCOPED_TRACE(c.pattern);
        RecordPtr r = compile(c.pattern);
        for (bool filters : {true, false}) {
            set_filters(filters);
            EXPECT_EQ(regexec(r.get(), c.subject), c.slots[0] != '\0');
            EXPECT_EQ(slots_of(r.get(), c.subject), c.slots);
        }
        set_filters(true);
    }
}

TEST(Scan, CandidateScansAgreeAtEveryAlignmentUpToAnUnmappedPage) {
    std::mt19937 random(11);
    std::vector<literal_filter> filters;
    filters.push_back(filter_for_literal(reinterpret_cast<const unsigned char*>("Sherlock Holmes"), 15));
    filters.push_back(filter_for_literal(reinterpret_cast<const unsigned char*>("ab"), 2));
    literal_filter choice;  // "Sh|Jo|Ir|In|Pr"
    choice.count = 5;
    const char* pairs[] = {"Sh", "Jo", "Ir", "In", "Pr"};
    for (int i = 0; i < 5; ++i) {
        choice.first[i] = static_cast<unsigned char>(pairs[i][0]);
        choice.second[i] = static_cast<unsigned char>(pairs[i][1]);
    }
    filters.push_back(choice);
    // Subjects over a small alphabet, so candidates are frequent.
    const char alphabet[] = "SHhoJIrnPab ";
    for (const literal_filter& filter : filters) {
        for (std::size_t length : {0, 1, 2, 9, 10, 15, 16, 17, 31, 32, 33, 48, 64, 100}) {
            for (int trial = 0; trial < 6; ++trial) {
                std::string subject;
                for (std::size_t i = 0; i < length; ++i) subject += alphabet[random() % (sizeof alphabet - 1)];
                GuardedText guarded(subject);
                for (std::size_t start = 0; start <= length; ++start) {
                    const char* p = guarded.get() + start;
                    ASSERT_EQ(scan_to_candidate(filter, p), scan_to_candidate_plainly(filter, p))
                        << "subject \"" << subject << "\", start " << start;
                }
            }
        }
    }
}

}  // namespace
