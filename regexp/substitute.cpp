// SPDX-License-Identifier: MIT
// substitute.cpp: template expansion from the slots of a match, for
// regsub and regsub_bounded (the record's slots) and regsub_r (a caller's),
// and replace-all (regsub_all, regsub_all_range and their _r forms).
//
// The public calls are thin wrappers over expand_template, which reads the
// template once, writes what fits into a destination of a given capacity and
// returns the length of the whole expansion; regsub is that with an
// unlimited capacity, and replace-all runs it once per match found by the
// find-all searches (search.h), at the end of the text written so far.  The
// expansion reads only the slots that the template names (and a record's
// magic byte), and writes nothing but `dest`.  Tested by
// tests/substitute_test.cpp, tests/findall_test.cpp, tests/shared_test.cpp
// and, through the tool, rxdemo_test.cpp.
#include <cstdint>

#include "messages.h"
#include "program.h"
#include "search.h"

using regexp_internal::match_slots;
using regexp_internal::record_slots;

namespace {

// Bytes are written at the positions [0, limit) and the terminating NUL at
// a position <= limit; `limit` is capacity - 1, so nothing lands past the
// capacity.  Every position is counted whether it is written or not, so
// `length` ends as the size of the whole expansion.
struct bounded_output {
    char* dest;
    std::size_t limit;
    std::size_t length;

    void put(char c) {
        if (length < limit) dest[length] = c;
        ++length;
    }
};

// The substitutions' one check of their arguments: `source` stands for
// the record or the slots the call reads, `subject` for its subject (any
// non-null text for an expansion, which has none).
bool check_substitution_arguments(const void* source, const char* subject, const char* template_text, char* dest,
                                  std::size_t capacity) {
    if (source == nullptr || subject == nullptr || template_text == nullptr || (dest == nullptr && capacity != 0)) {
        regfail(regexp_internal::messages::NULL_SUBSTITUTION_ARGUMENT);
        return false;
    }
    return true;
}

// Whether the record's program has its magic byte, as an expansion from
// its slots asks.
bool check_record(const regexp* record) {
    if (record->program[0] == regexp_internal::PROGRAM_MAGIC) return true;
    regfail(regexp_internal::messages::DAMAGED_RECORD);
    return false;
}

// Expands `template_text` from the slots `match` into `dest`, at most
// `capacity` bytes; the arguments are checked.  Returns the length of the
// whole expansion without its NUL, or REGSUB_FAILED after a failure.
// With a capacity of 0 nothing is written and `dest` may be null.
//
// A slot is copied as a bounded strncpy would copy it: its bytes up to the
// first NUL, then NULs for the rest of its length.  A slot that holds a NUL
// is not what the search saw (the subject was changed after it), so the
// expansion stops there, and the copy's own NUL ends the destination.  A
// slot into a range (`ranged`), where a NUL is an ordinary byte, is copied
// as it is.
std::size_t expand_template(const char* const* starts, const char* const* ends, const char* template_text,
                            char* dest, std::size_t capacity, bool ranged) {
    bounded_output out{.dest = dest, .limit = capacity == 0 ? 0 : capacity - 1, .length = 0};
    for (const char* read = template_text;;) {
        char c = *read++;
        if (c == '\0') break;
        int slot;
        if (c == '&') {
            slot = 0;
        } else if (c == '\\' && *read >= '0' && *read <= '9') {
            slot = *read++ - '0';  // one digit only: "\10" is group 1, then "0"
        } else {
            if (c == '\\' && (*read == '\\' || *read == '&')) c = *read++;
            out.put(c);
            continue;
        }
        const char* start = starts[slot];
        const char* end = ends[slot];
        if (start == nullptr || end == nullptr) continue;  // an unset slot expands to nothing
        const std::size_t n = static_cast<std::size_t>(end - start);
        std::size_t text = 0;  // bytes before the slot's first NUL
        if (ranged)
            text = n;
        else
            while (text < n && start[text] != '\0') ++text;
        const std::size_t nul_at = out.length + text;
        for (std::size_t i = 0; i < n; ++i) out.put(i < text ? start[i] : '\0');
        if (text < n) {
            // The unbounded form has already written this NUL; a cut
            // destination gets it at its last byte instead.
            if (capacity != 0) dest[nul_at < out.limit ? nul_at : out.limit] = '\0';
            regfail(regexp_internal::messages::DAMAGED_MATCH);
            return REGSUB_FAILED;
        }
    }
    if (capacity != 0) dest[out.length < out.limit ? out.length : out.limit] = '\0';
    return out.length;
}

// An expansion from the record's slots.
std::size_t expand_from_record(const regexp* record, const char* template_text, char* dest, std::size_t capacity) {
    regexp_internal::clear_last_failure();
    if (!check_substitution_arguments(record, "", template_text, dest, capacity) || !check_record(record))
        return REGSUB_FAILED;
    return expand_template(record->match_start, record->match_end, template_text, dest, capacity, false);
}

}  // namespace

void regsub(const regexp* record, const char* template_text, char* dest) {
    expand_from_record(record, template_text, dest, SIZE_MAX);
}

std::size_t regsub_bounded(const regexp* record, const char* template_text, char* dest, std::size_t capacity) {
    return expand_from_record(record, template_text, dest, capacity);
}

std::size_t regsub_r(const regslots* match, const char* template_text, char* dest, std::size_t capacity) {
    regexp_internal::clear_last_failure();
    if (!check_substitution_arguments(match, "", template_text, dest, capacity)) return REGSUB_FAILED;
    return expand_template(match->start, match->end, template_text, dest, capacity, false);
}

namespace {

// The slots a template names: 1 for the whole match alone, up to
// MAX_GROUPS, so that the searches of a replace-all fill no group that the
// expansion will not read.
int slots_named(const char* template_text) {
    int slots = 1;
    for (const char* read = template_text; *read != '\0'; ++read) {
        if (*read != '\\') continue;
        ++read;
        if (*read >= '1' && *read <= '9' && *read - '0' + 1 > slots) slots = *read - '0' + 1;
        if (*read == '\0') break;
    }
    return slots;
}


// Replace-all, of a NUL-terminated subject (`end` null) or of a range up
// to `end`, each match written to `match`.  Everything, the text between
// the matches and each expansion, goes through one count of the result's
// length, so a cut destination still learns the size of the whole result.
// Any failure leaves an empty result: a text with some matches left
// unreplaced would pass for a finished one.
std::size_t replace_all(const regexp* record, const char* subject, const char* end, const char* template_text,
                        char* dest, std::size_t capacity, match_slots match) {
    regexp_internal::clear_last_failure();
    if (!check_substitution_arguments(record, subject, template_text, dest, capacity)) return REGSUB_FAILED;
    bounded_output out{.dest = dest, .limit = capacity == 0 ? 0 : capacity - 1, .length = 0};
    const char* copied = subject;  // the subject up to here is in the result
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - subject) : 0;
    std::size_t offset = 0;
    int found;
    const regexp_internal::one_program_loop loop(record);
    while ((found = end != nullptr ? regexp_internal::search_range_next(record, subject, length, &offset, match)
                                   : regexp_internal::search_next(record, subject, &offset, match)) == 1) {
        for (; copied != match.starts[0]; ++copied) out.put(*copied);
        copied = match.ends[0];
        // The expansion's own bound: the bytes and the NUL that fit from here on.
        const bool room = out.length < out.limit;
        std::size_t expanded = expand_template(match.starts, match.ends, template_text, room ? dest + out.length : nullptr,
                                               room ? out.limit - out.length + 1 : 0, end != nullptr);
        if (expanded == REGSUB_FAILED) break;
        out.length += expanded;
    }
    if (found != 0) {
        if (capacity != 0) dest[0] = '\0';
        return REGSUB_FAILED;
    }
    if (end != nullptr)
        for (; copied != end; ++copied) out.put(*copied);
    else
        for (; *copied != '\0'; ++copied) out.put(*copied);
    if (capacity != 0) dest[out.length < out.limit ? out.length : out.limit] = '\0';
    return out.length;
}

}  // namespace

std::size_t regsub_all(regexp* record, const char* subject, const char* template_text, char* dest,
                       std::size_t capacity) {
    return replace_all(record, subject, nullptr, template_text, dest, capacity, record_slots(record));
}

std::size_t regsub_all_range(regexp* record, const char* subject, std::size_t length, const char* template_text,
                             char* dest, std::size_t capacity) {
    return replace_all(record, subject, subject == nullptr ? nullptr : subject + length, template_text, dest, capacity,
                       record_slots(record));
}

std::size_t regsub_all_r(const regexp* record, const char* subject, const char* template_text, char* dest,
                         std::size_t capacity) {
    regslots match{};
    const int slots = template_text != nullptr ? slots_named(template_text) : 1;
    return replace_all(record, subject, nullptr, template_text, dest, capacity, {match.start, match.end, slots});
}

std::size_t regsub_all_range_r(const regexp* record, const char* subject, std::size_t length,
                               const char* template_text, char* dest, std::size_t capacity) {
    regslots match{};
    const int slots = template_text != nullptr ? slots_named(template_text) : 1;
    return replace_all(record, subject, subject == nullptr ? nullptr : subject + length, template_text, dest, capacity,
                       {match.start, match.end, slots});
}
