// substitute.cpp: template expansion from the capture slots of the last
// search, for regsub and regsub_bounded, and replace-all (regsub_all, and
// regsub_all_range over a range of bytes).
//
// The public calls are thin wrappers over expand_template, which reads the
// template once, writes what fits into a destination of a given capacity and
// returns the length of the whole expansion; regsub is that with an
// unlimited capacity, and replace-all runs it once per match found by
// regexec_next or regexec_range_next, at the end of the text written so far.  The expansion
// reads only the program's magic byte and the slots that the template
// names, and writes nothing but `dest`.  Tested by tests/substitute_test.cpp,
// tests/findall_test.cpp and, through the tool, rxdemo_test.cpp.
#include <cstdint>

#include "messages.h"
#include "program.h"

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

// Expands `template_text` into `dest`, at most `capacity` bytes.  Returns
// the length of the whole expansion without its NUL, or REGSUB_FAILED
// after a failure.
// With a capacity of 0 nothing is written and `dest` may be null.
//
// A slot is copied as a bounded strncpy would copy it: its bytes up to the
// first NUL, then NULs for the rest of its length.  A slot that holds a NUL
// is not what the search saw (the subject was changed after it), so the
// expansion stops there, and the copy's own NUL ends the destination.  A
// slot into a range (`ranged`), where a NUL is an ordinary byte, is copied
// as it is.
// The substitutions' one check of their arguments; `record_needed` is
// false for regsub_all, whose searches check the record themselves.
bool check_substitution_arguments(const regexp* record, const char* subject, const char* template_text, char* dest,
                                  std::size_t capacity, bool record_needed) {
    if (record == nullptr || subject == nullptr || template_text == nullptr || (dest == nullptr && capacity != 0)) {
        regfail(regexp_internal::messages::NULL_SUBSTITUTION_ARGUMENT);
        return false;
    }
    if (record_needed && record->program[0] != regexp_internal::PROGRAM_MAGIC) {
        regfail(regexp_internal::messages::DAMAGED_RECORD);
        return false;
    }
    return true;
}

std::size_t expand_template(const regexp* record, const char* template_text, char* dest, std::size_t capacity,
                            bool ranged) {
    // The expansion has no subject of its own; any non-null text stands in.
    if (!check_substitution_arguments(record, "", template_text, dest, capacity, true)) return REGSUB_FAILED;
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
        const char* start = record->match_start[slot];
        const char* end = record->match_end[slot];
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

}  // namespace

void regsub(const regexp* record, const char* template_text, char* dest) {
    regexp_internal::clear_last_failure();
    expand_template(record, template_text, dest, SIZE_MAX, false);
}

std::size_t regsub_bounded(const regexp* record, const char* template_text, char* dest, std::size_t capacity) {
    regexp_internal::clear_last_failure();
    return expand_template(record, template_text, dest, capacity, false);
}

namespace {

// Replace-all, of a NUL-terminated subject (`end` null) or of a range up
// to `end`.  Everything, the text between the matches and each expansion,
// goes through one count of the result's length, so a cut destination
// still learns the size of the whole result.  Any failure leaves an empty
// result: a text with some matches left unreplaced would pass for a
// finished one.
std::size_t replace_all(regexp* record, const char* subject, const char* end, const char* template_text, char* dest,
                        std::size_t capacity) {
    regexp_internal::clear_last_failure();
    if (!check_substitution_arguments(record, subject, template_text, dest, capacity, false)) return REGSUB_FAILED;
    bounded_output out{.dest = dest, .limit = capacity == 0 ? 0 : capacity - 1, .length = 0};
    const char* copied = subject;  // the subject up to here is in the result
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - subject) : 0;
    std::size_t offset = 0;
    int found;
    while ((found = end != nullptr ? regexec_range_next(record, subject, length, &offset)
                                   : regexec_next(record, subject, &offset)) == 1) {
        for (; copied != record->match_start[0]; ++copied) out.put(*copied);
        copied = record->match_end[0];
        // The expansion's own bound: the bytes and the NUL that fit from here on.
        const bool room = out.length < out.limit;
        std::size_t expanded = expand_template(record, template_text, room ? dest + out.length : nullptr,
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
    return replace_all(record, subject, nullptr, template_text, dest, capacity);
}

std::size_t regsub_all_range(regexp* record, const char* subject, std::size_t length, const char* template_text,
                             char* dest, std::size_t capacity) {
    return replace_all(record, subject, subject == nullptr ? nullptr : subject + length, template_text, dest, capacity);
}
