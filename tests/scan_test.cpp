// SPDX-License-Identifier: MIT
// Tests of the vector scans for start bytes and literal candidates: the
// ranges a byte set becomes, the filters literals become, and the scans,
// SSE2, AVX2 and AVX-512 forms all, against the byte-at-a-time reference at every
// alignment and on long subjects, with the subject placed where a read
// outside it shows: its end before a page that is not mapped, its start
// after one, and a heap block of its exact size, which valgrind watches
// (and the address sanitizer, for the scans of a range).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scan.h"
#include "test_support.h"

using namespace regexp_internal;

namespace {

// A copy of a text (with its NUL unless `terminated` is false) in each of
// the places where a scan that reads outside it fails: its last byte before
// a page that is not mapped (GuardedText), its first byte just after such a
// page, a heap block of its size, and after NULs and bytes of every set and
// pair the tests look for, in the aligned blocks that hold its first bytes.
// Reading outside it crashes in the first two places in every build, is
// reported in the third by valgrind and, for the scans of a range, by the
// address sanitizer, and in the fourth gives a wrong answer where a decision
// rests on a byte before the subject.
class PlacedText {
  public:
    static constexpr int PLACES = 4;
    static constexpr std::size_t BEFORE = 57;  // bytes before the fourth copy, not a multiple of 16

    explicit PlacedText(const std::string& text, bool terminated = true)
        : at_end_(text, terminated), size_(text.size() + (terminated ? 1 : 0)) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        pages_ = (size_ + page_ - 1) / page_ + 1;
        void* mapped = mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(mapped);
        if (mprotect(base_, page_, PROT_NONE) != 0) std::abort();
        std::memcpy(base_ + page_, text.c_str(), size_);
        heap_.reset(new char[size_]);
        std::memcpy(heap_.get(), text.c_str(), size_);
        const char filler[] = "SHhoJIrnPab 0123456789zWJP\x80\xfe!#%\x01";
        after_filler_.reset(new char[BEFORE + size_]);
        for (std::size_t i = 0; i < BEFORE; ++i) after_filler_[i] = i % 4 == 0 ? '\0' : filler[i % (sizeof filler - 1)];
        std::memcpy(after_filler_.get() + BEFORE, text.c_str(), size_);
    }
    PlacedText(const PlacedText&) = delete;
    PlacedText& operator=(const PlacedText&) = delete;
    ~PlacedText() { munmap(base_, pages_ * page_); }

    const char* get(int place) const {
        return place == 0 ? at_end_.get() : place == 1 ? base_ + page_ : place == 2 ? heap_.get() : after_filler_.get() + BEFORE;
    }
    static const char* name(int place) {
        return place == 0 ? "at a page's end" : place == 1 ? "at a page's start" : place == 2 ? "on the heap" : "after NULs and set bytes";
    }

  private:
    GuardedText at_end_;
    std::size_t size_, page_, pages_;
    char* base_;
    std::unique_ptr<char[]> heap_, after_filler_;
};

// Runs `check` with the best forms the processor has (AVX-512 where it has
// it), with the AVX2 forms at most, and with the SSE2 forms.
template <class Check>
void with_each_instruction_set(const Check& check) {
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form == 0 ? "best forms" : form == 1 ? "AVX2 at most" : "SSE2");
        use_sse2_scans_only(form == 2);
        use_avx2_forms_at_most(form == 1);
        check();
    }
    use_sse2_scans_only(false);
    use_avx2_forms_at_most(false);
}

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
    // The bytes from `low` to `high`, one range.
    auto span = [](int low, int high) {
        std::string bytes;
        for (int b = low; b <= high; ++b) bytes += static_cast<char>(b);
        return bytes;
    };
    // Besides ordinary sets, ranges at the edges of the signed test: one
    // across 0x7F and 0x80, where the biased bytes change sign, one up to
    // 0xFF, and all bytes but 0xFF.
    const std::string sets[] = {"0123456789", "zW", "SJIP", "\x80\xfe", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                "a", "!#%')+-/", "\x01", span(0x70, 0x8F), span(0xC0, 0xFF), span(0x01, 0xFE)};
    for (const std::string& set : sets) {
        byte_ranges ranges = ranges_for(set);
        ASSERT_GT(ranges.count, 0);
        for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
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
                // The same bytes as a range, with a NUL in it, which is then
                // an ordinary byte.
                std::string range_bytes = subject;
                if (length > 2) range_bytes[length / 2] = '\0';
                PlacedText terminated(subject), range(range_bytes, false);
                with_each_instruction_set([&] {
                    for (int place = 0; place < PlacedText::PLACES; ++place) {
                        // Every start inside the subject: every alignment of
                        // the first byte, and the NUL.
                        for (std::size_t start = 0; start <= length; ++start) {
                            const char* p = terminated.get(place) + start;
                            ASSERT_EQ(scan_to_start_byte(ranges, p), scan_to_start_byte_plainly(ranges, p))
                                << "set " << text_of(ranges) << ", length " << length << ", start " << start << ", "
                                << PlacedText::name(place);
                            // Told where the subject begins, the scan may take
                            // the aligned block that holds its start.
                            ASSERT_EQ(scan_to_start_byte(ranges, p, nullptr, terminated.get(place)),
                                      scan_to_start_byte_plainly(ranges, p))
                                << "set " << text_of(ranges) << ", length " << length << ", start " << start
                                << " after the subject's first byte, " << PlacedText::name(place);
                            const char* q = range.get(place) + start;
                            const char* end = range.get(place) + length;
                            ASSERT_EQ(scan_to_start_byte(ranges, q, end), scan_to_start_byte_plainly(ranges, q, end))
                                << "set " << text_of(ranges) << ", range of " << length << ", start " << start << ", "
                                << PlacedText::name(place);
                        }
                    }
                });
            }
        }
    }
}

TEST(Scan, OneStartByteIsFoundAnywhereInALongSubject) {
    // A long subject, scanned in many windows, with one byte of the set at
    // each place in turn: the windows' ends must neither hide it nor move
    // it, and one before the scan's start is not found.
    const byte_ranges ranges = ranges_for("0123456789");
    const std::size_t length = 2600;
    std::string subject(length, 'x');
    with_each_instruction_set([&] {
        for (std::size_t digit = 0; digit < length; ++digit) {
            subject[digit] = '7';
            const char* const s = subject.c_str();
            for (std::size_t start : {0, 1, 255, 256, 257, 1000}) {
                const char* expected = s + (digit >= start ? digit : length);
                ASSERT_EQ(scan_to_start_byte(ranges, s + start), expected) << "digit at " << digit << ", start " << start;
                ASSERT_EQ(scan_to_start_byte(ranges, s + start, nullptr, s), expected)
                    << "subject's start given, digit at " << digit << ", start " << start;
                ASSERT_EQ(scan_to_start_byte(ranges, s + start, s + length), expected)
                    << "range, digit at " << digit << ", start " << start;
            }
            subject[digit] = 'x';
        }
    });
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

// Filters of each kind of test the candidate scans have: one pair far apart
// and one near, a few pairs, enough pairs for the packed test, and eight
// pairs as far apart as the filter reaches, past an offset.
std::vector<literal_filter> candidate_filters() {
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
    return filters;
}

TEST(Scan, CandidateScansAgreeAtEveryAlignmentUpToAnUnmappedPage) {
    std::mt19937 random(11);
    // Subjects over a small alphabet, so candidates are frequent.
    const char alphabet[] = "SHhoJIrnPab ";
    for (const literal_filter& filter : candidate_filters()) {
        for (std::size_t length : {0, 1, 2, 9, 10, 15, 16, 17, 31, 32, 33, 48, 64, 100, 160}) {
            for (int trial = 0; trial < 6; ++trial) {
                std::string subject;
                for (std::size_t i = 0; i < length; ++i) subject += alphabet[random() % (sizeof alphabet - 1)];
                std::string range_bytes = subject;
                if (length > 2) range_bytes[length / 3] = '\0';
                PlacedText terminated(subject), range(range_bytes, false);
                with_each_instruction_set([&] {
                    for (int place = 0; place < PlacedText::PLACES; ++place) {
                        for (std::size_t start = 0; start <= length; ++start) {
                            const char* p = terminated.get(place) + start;
                            ASSERT_EQ(scan_to_candidate(filter, p), scan_to_candidate_plainly(filter, p))
                                << "subject \"" << subject << "\", start " << start << ", " << PlacedText::name(place);
                            ASSERT_EQ(scan_to_candidate(filter, p, nullptr, terminated.get(place)),
                                      scan_to_candidate_plainly(filter, p))
                                << "subject \"" << subject << "\", start " << start
                                << " after the subject's first byte, " << PlacedText::name(place);
                            const char* q = range.get(place) + start;
                            const char* end = range.get(place) + length;
                            ASSERT_EQ(scan_to_candidate(filter, q, end), scan_to_candidate_plainly(filter, q, end))
                                << "range \"" << range_bytes << "\", start " << start << ", " << PlacedText::name(place);
                        }
                    }
                });
            }
        }
    }
}

TEST(Scan, OneCandidateIsFoundAnywhereInALongSubject) {
    // A long subject with one candidate's pair at each place in turn, its
    // two bytes on either side of a window's end at some places; one whose
    // anchor lies before the scan's start (plus the offset) is not found.
    const std::size_t length = 2600;
    for (const literal_filter& filter : candidate_filters()) {
        SCOPED_TRACE(text_of(filter));
        const auto first = static_cast<char>(filter.first[filter.count - 1]);
        const auto second = static_cast<char>(filter.second[filter.count - 1]);
        const auto distance = static_cast<std::size_t>(filter.distance), offset = static_cast<std::size_t>(filter.offset);
        std::string subject(length, '.');
        with_each_instruction_set([&] {
            for (std::size_t anchor = 0; anchor + distance < length; ++anchor) {
                subject[anchor] = first;
                subject[anchor + distance] = second;
                const char* const s = subject.c_str();
                for (std::size_t start : {0, 1, 255, 256, 257, 1000}) {
                    const char* expected = anchor >= start + offset ? s + anchor - offset : s + length;
                    ASSERT_EQ(scan_to_candidate(filter, s + start), expected) << "anchor " << anchor << ", start " << start;
                    ASSERT_EQ(scan_to_candidate(filter, s + start, nullptr, s), expected)
                        << "subject's start given, anchor " << anchor << ", start " << start;
                    ASSERT_EQ(scan_to_candidate(filter, s + start, s + length), expected)
                        << "range, anchor " << anchor << ", start " << start;
                }
                subject[anchor] = subject[anchor + distance] = '.';
            }
        });
    }
}

// Near a page's end the scan to the NUL reads what lies between its start
// and the page's end in fewer loads: a NUL anywhere there ends the scan,
// even where a pair's second byte stands past it on the page.  Each start
// within reach of the page's end, each place of the NUL after it, and a
// pair whose first byte is at the start and whose second byte lies past
// the NUL.
TEST(Scan, CandidateScanToTheNulEndsAtANulNearAPagesEnd) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const page_end = static_cast<char*>(mapped) + page;
    ASSERT_EQ(mprotect(page_end, page, PROT_NONE), 0);
    for (const literal_filter& filter : candidate_filters()) {
        const std::size_t distance = static_cast<std::size_t>(filter.distance);
        with_each_instruction_set([&] {
            for (std::size_t on_page = distance + 1; on_page <= 2 * distance + 130; ++on_page) {
                char* const anchor = page_end - on_page;
                for (std::size_t nul = 0; nul < distance; ++nul) {
                    std::fill(page_end - page, page_end, '.');
                    anchor[0] = static_cast<char>(filter.first[0]);
                    anchor[distance] = static_cast<char>(filter.second[0]);
                    anchor[nul] = nul == 0 ? anchor[0] : '\0';
                    page_end[-1] = '\0';
                    const char* p = anchor - filter.offset;
                    ASSERT_EQ(scan_to_candidate(filter, p), scan_to_candidate_plainly(filter, p))
                        << "distance " << distance << ", " << on_page << " bytes to the page's end, NUL at " << nul;
                }
            }
        });
    }
    munmap(mapped, 2 * page);
}

// A scan to the NUL that loads bytes past the NUL on its page ahead of
// need (the AVX-512 form loads two steps at once) ends at the NUL all the
// same: a pair whose second byte stands at or past the NUL, or one wholly
// past it, is no candidate.  Each place of the NUL in the first 150 bytes,
// at several alignments of the start.
TEST(Scan, CandidateScanToTheNulTakesNoPairPastTheNul) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const base = static_cast<char*>(mapped);
    for (const literal_filter& filter : candidate_filters()) {
        SCOPED_TRACE(text_of(filter));
        const auto first = static_cast<char>(filter.first[filter.count - 1]);
        const auto second = static_cast<char>(filter.second[filter.count - 1]);
        const std::size_t distance = static_cast<std::size_t>(filter.distance);
        const std::size_t offset = static_cast<std::size_t>(filter.offset);
        with_each_instruction_set([&] {
            for (std::size_t align : {0, 1, 7, 31, 32, 63}) {
                char* const p = base + 64 + align;
                for (std::size_t nul = 0; nul <= 150; ++nul) {
                    // Anchors whose second byte is past the NUL (straddling
                    // it), then ones wholly past it.
                    std::vector<std::size_t> anchors;
                    for (std::size_t j = 1; j < distance; ++j)
                        if (nul + j >= distance + offset) anchors.push_back(nul + j - distance);
                    for (std::size_t k : {1, 2, 30, 63, 64, 65, 100}) anchors.push_back(nul + k);
                    for (std::size_t anchor : anchors) {
                        std::fill(base, base + page, '.');
                        p[anchor] = first;
                        p[anchor + distance] = second;
                        p[nul] = '\0';
                        ASSERT_EQ(scan_to_candidate(filter, p), p + nul) << "NUL at " << nul << ", anchor " << anchor;
                        ASSERT_EQ(scan_to_candidate(filter, p, nullptr, p), p + nul) << "NUL at " << nul << ", anchor " << anchor;
                    }
                }
            }
        });
    }
    munmap(mapped, page);
}

}  // namespace
