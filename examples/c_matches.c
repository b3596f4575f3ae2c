// SPDX-License-Identifier: MIT
/* c_matches: prints every match of a pattern in a file, with its offset and
 * its first group, from C, through the rx_ functions of regexp.h.
 *
 *   c_matches <pattern> <file>
 *
 * The file is read whole and searched as one range of bytes (a NUL in it is
 * an ordinary byte), each match written into a regslots of the program's
 * own, so the compiled record is never written and could be shared.  A bad
 * pattern is reported with where in the pattern it was found.  Tested by
 * examples/CMakeLists.txt. */
#include <regexp/regexp.h>

#include <stdio.h>
#include <stdlib.h>

static void print_text(const char* start, const char* end) {
    fwrite(start, 1, (size_t)(end - start), stdout);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: c_matches <pattern> <file>\n");
        return 2;
    }
    regexp* r = rx_regcomp(argv[1]);
    if (r == NULL) {
        fprintf(stderr, "c_matches: %s at offset %ld\n", rx_reglast_failure(), rx_reglast_failure_offset());
        return 2;
    }
    FILE* file = fopen(argv[2], "rb");
    if (file == NULL) {
        fprintf(stderr, "c_matches: cannot read %s\n", argv[2]);
        free(r);
        return 2;
    }
    size_t length = 0, capacity = 4096;
    char* text = malloc(capacity);
    size_t got;
    while (text != NULL && (got = fread(text + length, 1, capacity - length, file)) > 0) {
        length += got;
        if (length == capacity) text = realloc(text, capacity *= 2);
    }
    fclose(file);
    if (text == NULL) {
        free(r);
        return 2;
    }

    regslots m;
    size_t offset = 0;
    long count = 0;
    int found;
    while ((found = rx_regexec_range_next_r(r, text, length, &offset, &m, 2)) == 1) {
        printf("%ld: ", (long)(m.start[0] - text));
        print_text(m.start[0], m.end[0]);
        if (m.start[1] != NULL) {
            printf(" (");
            print_text(m.start[1], m.end[1]);
            printf(")");
        }
        printf("\n");
        ++count;
    }
    if (found == REGEXEC_FAILED) fprintf(stderr, "c_matches: %s\n", rx_reglast_failure());
    printf("%ld matches\n", count);
    free(text);
    free(r);
    return found == REGEXEC_FAILED ? 1 : 0;
}
