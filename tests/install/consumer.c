// SPDX-License-Identifier: MIT
/* consumer.c: a C99 program built against the installed library, through
 * the CMake package and through pkg-config, static and shared, by
 * tests/install_test.sh.  It goes through the C interface of regexp.h only
 * (the rx_ functions, the record's slots, the C constants): searches of
 * every form, substitutions, the memory limit and failures through the
 * hook, pattern sets, each checked here.  On success it prints the one line "xcybc";
 * otherwise it names the first check that failed and exits with 1. */
#include <regexp/regexp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "consumer.c:%d: failed: %s\n", __LINE__, #condition); \
            exit(1);                                                       \
        }                                                                  \
    } while (0)

/* Whether slot i of r holds exactly the `length` bytes at subject + start. */
static int slot_is(const regexp* r, int i, const char* subject, long start, long length) {
    return r->match_start[i] == subject + start && r->match_end[i] == subject + start + length;
}

static char heard[64];
static int heard_count;

static void record_failure(const char* message) {
    strncpy(heard, message, sizeof heard - 1);
    heard_count++;
}

static regexp* compile(const char* pattern) {
    regexp* r = rx_regcomp(pattern);
    CHECK(r != NULL);
    return r;
}

int main(void) {
    CHECK(rx_regversion() == REGEXP_VERSION);
    CHECK(MAX_GROUPS == 10);

    /* One search with a group, and its expansion, bounded and not. */
    regexp* r = compile("b(c)");
    const char* subject = "abcd";
    char out[16];
    CHECK(rx_regexec(r, subject) == 1);
    CHECK(slot_is(r, 0, subject, 1, 2) && slot_is(r, 1, subject, 2, 1));
    CHECK(r->match_start[2] == NULL);
    rx_regsub(r, "x\\1y&", out);
    CHECK(strcmp(out, "xcybc") == 0);
    CHECK(rx_regsub_bounded(r, "x\\1y&", out, 3) == 5 && strcmp(out, "xc") == 0);
    CHECK(rx_regexec_at(r, subject, 2) == 0);
    free(r);

    /* Every match, of a NUL-terminated subject and of a range holding a NUL. */
    r = compile("[0-9]+");
    subject = "a1 b22 c333";
    size_t offset = 0;
    CHECK(rx_regexec_next(r, subject, &offset) == 1 && slot_is(r, 0, subject, 1, 1));
    CHECK(rx_regexec_next(r, subject, &offset) == 1 && slot_is(r, 0, subject, 4, 2));
    CHECK(rx_regexec_next(r, subject, &offset) == 1 && slot_is(r, 0, subject, 8, 3));
    CHECK(rx_regexec_next(r, subject, &offset) == 0);
    CHECK(rx_regsub_all(r, subject, "<&>", out, sizeof out) == 17 && strcmp(out, "a<1> b<22> c<33") == 0);

    static const char bytes[] = {'7', '\0', '8', '8', 'x'};
    offset = 0;
    CHECK(rx_regexec_range_next(r, bytes, 4, &offset) == 1 && slot_is(r, 0, bytes, 0, 1));
    CHECK(rx_regexec_range_next(r, bytes, 4, &offset) == 1 && slot_is(r, 0, bytes, 2, 2));
    CHECK(rx_regexec_range_next(r, bytes, 4, &offset) == 0);
    CHECK(rx_regexec_range(r, bytes, 4, 1) == 1 && slot_is(r, 0, bytes, 2, 2));
    CHECK(rx_regsub_all_range(r, bytes, 5, "#", out, sizeof out) == 4 && memcmp(out, "#\0#x", 5) == 0);
    CHECK(rx_regexec_whole(r, bytes + 2, 2) == 1 && rx_regexec_whole(r, bytes + 2, 3) == 0);
    free(r);

    /* Searches of a const record into results of the caller's. */
    const regexp* shared = compile("([a-z]+)=([0-9]+)");
    regslots m;
    subject = "x=1 yy=22";
    CHECK(rx_regexec_r(shared, subject, 1, &m, MAX_GROUPS) == 1);
    CHECK(m.start[0] == subject + 4 && m.end[2] == subject + 9);
    CHECK(rx_regexec_r(shared, subject, 0, &m, 1) == 1 && m.end[0] == subject + 3 && m.start[1] == NULL);
    CHECK(rx_regsub_r(&m, "[&]", out, sizeof out) == 5 && strcmp(out, "[x=1]") == 0);
    offset = 0;
    CHECK(rx_regexec_next_r(shared, subject, &offset, &m, MAX_GROUPS) == 1 && offset == 3);
    CHECK(rx_regexec_range_next_r(shared, subject, 9, &offset, &m, 2) == 1 && m.start[2] == NULL);
    CHECK(rx_regexec_range_r(shared, subject, 3, 1, &m, 1) == 0);
    CHECK(rx_regexec_whole_r(shared, subject, 3, &m, MAX_GROUPS) == 1);
    CHECK(rx_regsub_all_r(shared, subject, "\\2", out, sizeof out) == 4 && strcmp(out, "1 22") == 0);
    CHECK(rx_regsub_all_range_r(shared, subject, 3, "\\1", out, sizeof out) == 1 && strcmp(out, "x") == 0);
    CHECK(shared->match_start[0] == NULL);
    free((void*)shared);

    /* Failures reach the installed hook and the last failure. */
    CHECK(rx_regset_hook(record_failure) == NULL);
    CHECK(rx_regcomp("a**") == NULL);
    CHECK(heard_count == 1 && strcmp(heard, "nested *?+") == 0);
    CHECK(strcmp(rx_reglast_failure(), "nested *?+") == 0);
    CHECK(rx_reglast_failure_offset() == 2);
    CHECK(rx_regexec_r(NULL, "a", 0, &m, 1) == REGEXEC_FAILED && strcmp(heard, "NULL parameter") == 0);
    heard_count = 1;
    CHECK(rx_regsub_all(NULL, "a", "x", out, sizeof out) == REGSUB_FAILED);
    CHECK(strcmp(heard, "NULL parm to regsub") == 0);
    rx_regfail("from the caller");
    CHECK(heard_count == 3 && strcmp(rx_reglast_failure(), "from the caller") == 0);

    /* A search beyond the memory limit fails; the default comes back with 0. */
    r = compile("(a)*b");
    char deep[403];
    memset(deep, 'a', sizeof deep);
    deep[0] = 'b';
    deep[401] = 'b';
    deep[402] = '\0';
    CHECK(rx_regset_memory_limit(1) == REGEXEC_DEFAULT_MEMORY_LIMIT);
    offset = 0;
    CHECK(rx_regexec_next(r, deep, &offset) == 1);
    CHECK(rx_regexec_next(r, deep, &offset) == REGEXEC_FAILED && offset == 1);
    CHECK(strcmp(heard, "backtrack limit exceeded") == 0);
    CHECK(rx_regset_memory_limit(0) == 1);
    CHECK(rx_regexec_next(r, deep, &offset) == 1 && slot_is(r, 0, deep, 1, 401));
    free(r);

    /* A pattern set: which members match, in one pass; a refused member by its index. */
    static const char* const patterns[] = {"[0-9]+", "^x", "y$", "z"};
    regexp_set* set = rx_regcomp_set(patterns, 4);
    CHECK(set != NULL && rx_regexp_set_size(set) == 4);
    size_t which[4];
    CHECK(rx_regexec_set(set, "x1y", 0, which) == 3 && which[0] == 0 && which[1] == 1 && which[2] == 2);
    CHECK(rx_regexec_set_range(set, "x\0z", 3, 1, which) == 1 && which[0] == 3);
    CHECK(rx_regexec_set(set, "none", 0, NULL) == 0);
    CHECK(rx_regexec_r(rx_regexp_set_member(set, 0), "ab12", 0, &m, 1) == 1 && m.start[0] != NULL);
    rx_regfree_set(set);
    static const char* const bad[] = {"a", "(b"};
    CHECK(rx_regcomp_set(bad, 2) == NULL && rx_reglast_failure_index() == 1);
    CHECK(heard_count == 5 && strcmp(heard, "unmatched ()") == 0);

    CHECK(rx_regset_hook(NULL) == record_failure);
    rx_regfail("unheard");
    CHECK(heard_count == 5);

    puts("xcybc");
    return 0;
}
