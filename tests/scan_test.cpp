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
    for (int i = 0; i < ranges.count; ++i) {
        out += '[';
        out += std::to_string(ranges.low[i]);
        out += '-';
        out += std::to_string(ranges.high[i]);
        out += ']';
    }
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
                // The same bytes as a range that ends at the page's end,
                // with a NUL in it, which is then an ordinary byte.
                if (length > 2) subject[length / 2] = '\0';
                GuardedText range(subject, false);
                const char* end = range.get() + length;
                for (std::size_t start = 0; start <= length; ++start) {
                    const char* p = range.get() + start;
                    ASSERT_EQ(scan_to_start_byte(ranges, p, end), scan_to_start_byte_plainly(ranges, p, end))
                        << "set " << text_of(ranges) << ", range of " << length << ", start " << start;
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

literal_filter filter_for(const std::vector<std::string>& literals) {
    std::vector<const unsigned char*> texts;
    std::vector<std::size_t> lengths;
    for (const std::string& l : literals) {
        texts.push_back(reinterpret_cast<const unsigned char*>(l.c_str()));
        lengths.push_back(l.size());
    }
    return filter_for_literals(texts.data(), lengths.data(), static_cast<int>(literals.size()));
}

std::string text_of(const literal_filter& filter) {
    std::string out = std::to_string(filter.offset) + "+" + std::to_string(filter.distance) + ":";
    for (int i = 0; i < filter.count; ++i) out += std::string(" ") + char(filter.first[i]) + char(filter.second[i]);
    return out;
}

TEST(Scan, LiteralFiltersTakeTheRarestPairOfPlaces) {
    struct Case {
        std::vector<std::string> literals;
        const char* filter;  // offset+distance: the byte pairs
    };
    const Case cases[] = {
        {{"Sherlock Holmes"}, "0+9: SH"},
        // Further apart than the filter reaches: the best pair within reach.
        {{"XeeeeeeeeeeeeeeeeeeeQ"}, "0+1: Xe"},
        {{"Sherlock Holmes", "John Watson", "Irene Adler", "Inspector Lestrade", "Professor Moriarty"},
         "0+10: So Jn Ir IL PM"},
        {{"zzzq", "Walsall"}, "0+2: zz Wl"},
        {{"abx", "aby"}, "1+1: bx by"},
        {{"abc", "abc"}, "1+1: bc"},  // the same pair once
        {{"ab", "c"}, "0+1:"},        // a literal of one byte: no filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literals[0]);
        EXPECT_EQ(text_of(filter_for(c.literals)), c.filter);
    }
}

TEST(Scan, AFilterThatRetiresMidSearchFindsTheSameMatches) {
    // A candidate every two bytes (the filter looks for "bx" and "by"): the
    // filter retires after its trial and the search goes on without it, in
    // this search and the next ones.
    RecordPtr r = compile("abx|aby");
    std::string subject;
    for (int i = 0; i < 3000; ++i) subject += "bx";
    subject += "aby abx";
    for (bool filters : {true, false, true}) {
        scoped_policy take({.filters = filters});
        std::size_t offset = 0;
        std::vector<std::string> found;
        while (regexec_next(r.get(), subject.c_str(), &offset) == 1) found.push_back(slots_of(r.get(), subject.c_str()));
        EXPECT_EQ(found, (std::vector<std::string>{"(6000,6003)", "(6004,6007)"}));
    }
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
            scoped_policy take({.filters = filters});
            EXPECT_EQ(regexec(r.get(), c.subject), c.slots[0] != '\0');
            EXPECT_EQ(slots_of(r.get(), c.subject), c.slots);
        }
    }
}

TEST(Scan, CandidateScansAgreeAtEveryAlignmentUpToAnUnmappedPage) {
    std::mt19937 random(11);
    std::vector<literal_filter> filters;
    filters.push_back(filter_for({"Sherlock Holmes"}));
    filters.push_back(filter_for({"ab"}));
    literal_filter choice;  // "Sh|Jo|Ir|In|Pr"
    choice.count = 5;
    const char* pairs[] = {"Sh", "Jo", "Ir", "In", "Pr"};
    for (int i = 0; i < 5; ++i) {
        choice.first[i] = static_cast<unsigned char>(pairs[i][0]);
        choice.second[i] = static_cast<unsigned char>(pairs[i][1]);
    }
    filters.push_back(choice);
    filters.push_back(filter_for({"Sherlock Holmes", "John Watson", "Irene Adler"}));
    literal_filter wide;  // eight pairs, as far apart as the filter reaches
    wide.count = 8;
    wide.offset = 2;
    wide.distance = MAX_FILTER_DISTANCE;
    for (int i = 0; i < 8; ++i) {
        wide.first[i] = static_cast<unsigned char>("SHhoJIrn"[i]);
        wide.second[i] = static_cast<unsigned char>("nrIJohHS"[i]);
    }
    filters.push_back(wide);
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
                if (length > 2) subject[length / 3] = '\0';
                GuardedText range(subject, false);
                const char* end = range.get() + length;
                for (std::size_t start = 0; start <= length; ++start) {
                    const char* p = range.get() + start;
                    ASSERT_EQ(scan_to_candidate(filter, p, end), scan_to_candidate_plainly(filter, p, end))
                        << "range \"" << subject << "\", start " << start;
                }
            }
        }
    }
}

}  // namespace
