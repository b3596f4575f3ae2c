// SPDX-License-Identifier: MIT
// c_interface.cpp: the C interface of regexp.h, the rx_ functions with C
// linkage, each a plain call of the C++ function of the same name without
// the prefix.  It owns no state and adds no behaviour: the hook, the last
// failure and the memory limit are those of the C++ functions.  A shared
// build exports these names unmangled.  Checked from C by
// tests/install/consumer.c, against the installed static and shared
// libraries, and for the exported names by tests/install_test.sh.
#include "regexp.h"

// Forwards C calls to the C++ library unchanged, so argument checks and failure reports are the
// callee's. A caller compiles a pattern first, which gives null on failure, then hands the record
// to searches and substitutions. Searches that take a non-const record have no output parameter
// for the match positions; their _r forms take a const record and an output for the slots instead.
// Sets have their own compile, search and release calls.
regexp* rx_regcomp(const char* pattern) { return regcomp(pattern); }

int rx_regexec(regexp* record, const char* subject) { return regexec(record, subject); }

int rx_regexec_at(regexp* record, const char* subject, size_t offset) { return regexec_at(record, subject, offset); }

// The offset goes by pointer, so the callee can move the caller's position; rx_regexec_at takes a
// copy and leaves it alone.
int rx_regexec_next(regexp* record, const char* subject, size_t* offset) {
    return regexec_next(record, subject, offset);
}

// Length and offset are both size_t, so swapping them would compile without complaint.
int rx_regexec_range(regexp* record, const char* subject, size_t length, size_t offset) {
    return regexec_range(record, subject, length, offset);
}

int rx_regexec_range_next(regexp* record, const char* subject, size_t length, size_t* offset) {
    return regexec_range_next(record, subject, length, offset);
}

int rx_regexec_whole(regexp* record, const char* subject, size_t length) {
    return regexec_whole(record, subject, length);
}

// No capacity is passed, so the caller must make dest large enough beforehand.
void rx_regsub(const regexp* record, const char* template_text, char* dest) { regsub(record, template_text, dest); }

size_t rx_regsub_bounded(const regexp* record, const char* template_text, char* dest, size_t capacity) {
    return regsub_bounded(record, template_text, dest, capacity);
}

size_t rx_regsub_all(regexp* record, const char* subject, const char* template_text, char* dest, size_t capacity) {
    return regsub_all(record, subject, template_text, dest, capacity);
}

size_t rx_regsub_all_range(regexp* record, const char* subject, size_t length, const char* template_text, char* dest,
                           size_t capacity) {
    return regsub_all_range(record, subject, length, template_text, dest, capacity);
}

regfail_hook rx_regset_hook(regfail_hook hook) { return regset_hook(hook); }

// regcomp reports its pattern errors through this same regfail.
void rx_regfail(const char* message) { regfail(message); }

// regcomp clears the last failure before anything else, so read the message before compiling
// again.
const char* rx_reglast_failure(void) { return reglast_failure(); }

size_t rx_regset_memory_limit(size_t bytes) { return regset_memory_limit(bytes); }

int rx_regversion(void) { return regversion(); }

int rx_regexec_r(const regexp* record, const char* subject, size_t offset, regslots* out, int slots) {
    return regexec_r(record, subject, offset, out, slots);
}

int rx_regexec_next_r(const regexp* record, const char* subject, size_t* offset, regslots* out, int slots) {
    return regexec_next_r(record, subject, offset, out, slots);
}

int rx_regexec_range_r(const regexp* record, const char* subject, size_t length, size_t offset, regslots* out,
                       int slots) {
    return regexec_range_r(record, subject, length, offset, out, slots);
}

int rx_regexec_range_next_r(const regexp* record, const char* subject, size_t length, size_t* offset,
                            regslots* out, int slots) {
    return regexec_range_next_r(record, subject, length, offset, out, slots);
}

int rx_regexec_whole_r(const regexp* record, const char* subject, size_t length, regslots* out, int slots) {
    return regexec_whole_r(record, subject, length, out, slots);
}

// Takes the slots of an earlier _r search in place of the record.
size_t rx_regsub_r(const regslots* match, const char* template_text, char* dest, size_t capacity) {
    return regsub_r(match, template_text, dest, capacity);
}

size_t rx_regsub_all_r(const regexp* record, const char* subject, const char* template_text, char* dest,
                       size_t capacity) {
    return regsub_all_r(record, subject, template_text, dest, capacity);
}

size_t rx_regsub_all_range_r(const regexp* record, const char* subject, size_t length, const char* template_text,
                             char* dest, size_t capacity) {
    return regsub_all_range_r(record, subject, length, template_text, dest, capacity);
}

// regcomp sets the offset to where its parser stopped: "a**" gives 2, the second star. A null
// pattern or a failed allocation sets none.
long rx_reglast_failure_offset(void) { return reglast_failure_offset(); }

long rx_reglast_failure_index(void) { return reglast_failure_index(); }

regexp_set* rx_regcomp_set(const char* const* patterns, size_t count) { return regcomp_set(patterns, count); }

// Releases a set; a record from rx_regcomp is instead one malloc block, with its required text
// pointing inside it.
void rx_regfree_set(regexp_set* set) { regfree_set(set); }

size_t rx_regexp_set_size(const regexp_set* set) { return regexp_set_size(set); }

// The member is const, so it suits the _r searches, while rx_regexec would need a cast.
const regexp* rx_regexp_set_member(const regexp_set* set, size_t index) { return regexp_set_member(set, index); }

// The offset goes by value and sets have no _next form here, so a loop over matches must keep its
// own position.
int rx_regexec_set(const regexp_set* set, const char* subject, size_t offset, size_t* matched) {
    return regexec_set(set, subject, offset, matched);
}

int rx_regexec_set_range(const regexp_set* set, const char* subject, size_t length, size_t offset,
                         size_t* matched) {
    return regexec_set_range(set, subject, length, offset, matched);
}
