// SPDX-License-Identifier: MIT
// regexp.h: the public interface of the regular-expression library.
//
// A pattern is compiled once with regcomp into one heap block, a `regexp`
// record followed by its node program.  regexec searches a NUL-terminated
// subject with it and records the leftmost match and its groups in the
// record's capture slots; regsub expands a template from those slots.
// Every failure is reported through one hook (see "Failures" below); the
// library itself never prints and never ends the process.
//
// The functions have C++ linkage, so they never collide with the C
// library's POSIX functions of the same names in a program that uses both
// (tests/posix_test.cpp).  Every test in tests/ goes through this header.
//
// The header is also C99: a C program sees the record, the constants and
// the C interface at the end, the same functions under the names rx_regcomp,
// rx_regexec and so on (regexp/c_interface.cpp; tests/install/consumer.c).
#pragma once

// <stddef.h> and <stdint.h> give size_t, SIZE_MAX and int32_t to both
// languages, <cstddef> and <cstdint> the std:: names to C++.
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#endif

// The version of this header.  regversion() returns the version of the
// library actually linked, so a program can tell the two apart.  It is
// written here alone: CMake reads it from these lines for the package, the
// shared library's SONAME, the pkg-config file and the man page.
#define REGEXP_VERSION_MAJOR 0
#define REGEXP_VERSION_MINOR 3
#define REGEXP_VERSION_PATCH 0
#define REGEXP_VERSION (REGEXP_VERSION_MAJOR * 10000 + REGEXP_VERSION_MINOR * 100 + REGEXP_VERSION_PATCH)

// Marks the library's interface.  A shared build hides every other symbol,
// so that only these functions are exported.
#if defined(__GNUC__)
#define REGEXP_API __attribute__((visibility("default")))
#else
#define REGEXP_API
#endif

// Capture slots per record: slot 0 is the whole match, 1 to 9 the groups
// numbered by the order of their opening parentheses.
#ifdef __cplusplus
constexpr int MAX_GROUPS = 10;
#else
enum { MAX_GROUPS = 10 };
#endif

// The compiled expression.  One malloc block; release it with free().
//
// A slot i is set when both match_start[i] and match_end[i] are non-null;
// it then covers the subject bytes [match_start[i], match_end[i]).  The
// slots point into the subject of the last search, which must stay alive
// and unchanged for as long as they are read.  Only regexec writes them.
//
// `program` is a flexible array member, which ISO C++ lacks but every
// compiler that builds this library has; the pragmas keep a consumer's
// -Wpedantic build quiet about it.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
struct regexp {
    const char* match_start[MAX_GROUPS];
    const char* match_end[MAX_GROUPS];
    char first_char;            // every match begins with this byte; 0 = no hint
    char anchored;              // nonzero: a match can only start at the subject's first byte
    const char* required_text;  // a literal every match contains, inside `program`; null = none
    int32_t required_len;       // length of required_text (0 when there is none)
    unsigned char program[];    // the node program; its format is private to the library
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The slots of one match, in memory the caller owns: what the _r searches
// below write instead of the record's slots.  Slot i is set when both
// start[i] and end[i] are non-null, as in the record.
struct regslots {
    const char* start[MAX_GROUPS];
    const char* end[MAX_GROUPS];
};

#ifdef __cplusplus

// Pattern syntax, byte by byte (every other byte, 0x80-0xFF included, is literal):
//   a|b    alternatives, tried in pattern order
//   (re)   capturing group, at most nine per pattern
//   x* x+ x?   zero or more, one or more, zero or one of the atom x, longest first
//   .      any byte except the end of the subject
//   ^ $    the subject's first position / its end, wherever they stand
//   [set]  one byte of the set; [^set] one byte outside it; a-z ranges compare
//          unsigned; "]" or "-" first are members; no escapes inside a set
//   \c     the byte c itself, whatever it is
//
// Returns the compiled record, or null after reporting why.
REGEXP_API regexp* regcomp(const char* pattern);

// Finds the leftmost match of `record` in `subject` (the first one at that
// position in the order: alternatives left to right, repetitions longest
// first).  Returns 1 with slot 0 and the groups on the matching path set,
// or 0 when there is no match or after a failure was reported (the
// library's own extensions below tell the two apart; regexec keeps the
// classic 0).
//
// Whichever engine the library chooses for a search (docs/internals.md
// tells how it chooses), the result and every slot are those of that order.
//
// Work and memory: no pattern takes exponential time.  The work of one
// search is at most proportional to the program's size times the
// subject's length, apart from the scans for the required text and the
// first character; ordinary patterns cost a few nanoseconds per byte, and
// the largest programs pay the product in full.  Nothing a search keeps
// is on the process stack, and its memory is bounded by
// regset_memory_limit.
//
// Threads: regexec writes the record's slots, so two threads must not
// search one record with it at once; regexec_r and the other _r forms
// below take the record as const, write the match into a result the caller
// owns, and may search one record from any number of threads at once.
//
// Damaged programs: a record holds no size, so the program's own final
// OP_END (its last three bytes, all zero) bounds every read.  Before a
// search, the program is checked without reading past that OP_END: every
// opcode known, every link leading to a node of the program, each simple
// repetition over a single-byte node, and no loop of nodes that consume
// nothing.  A program that fails the check is run by a plain interpreter,
// which reads only the nodes it reaches, in the order a walk of the nodes
// reads them, and reports each fault it meets ("memory corruption",
// "corrupted pointers", "internal foulup") every time it meets it; a loop
// that consumes nothing is reported as "corrupted pointers".  Such a
// program can take exponential time.  Not detectable, since the record
// holds no size: a program whose final OP_END has been overwritten with
// another known node, and a link that leads past the end of the record's
// block; both make the search read outside the record.
REGEXP_API int regexec(regexp* record, const char* subject);

// The failure value of regexec_at and regexec_next, which no result has.
constexpr int REGEXEC_FAILED = -1;

// As regexec, but the search begins at subject + offset, while "^" still
// means the subject's first byte.  `offset` must not exceed strlen(subject).
// Returns 1 for a match, 0 for none, REGEXEC_FAILED after a failure.
REGEXP_API int regexec_at(regexp* record, const char* subject, std::size_t offset);

// Finds every match, left to right, one per call.  Start with *offset = 0;
// each call searches from *offset on as regexec_at does, and on a match
// moves *offset to where the next search begins: the match's end, or one
// byte further after an empty match (so x* on "abc" matches empty at 0, 1,
// 2 and 3).  Returns 1 per match, then 0 when there are no more; after a
// failure it returns REGEXEC_FAILED and leaves *offset as it was, so a loop
// must stop on anything but 1:
//
//   std::size_t offset = 0;
//   int found;
//   while ((found = regexec_next(record, subject, &offset)) == 1) use(record->match_start[0], record->match_end[0]);
//   if (found == REGEXEC_FAILED) ...  // reglast_failure() says why
REGEXP_API int regexec_next(regexp* record, const char* subject, std::size_t* offset);

// Searches a range of bytes: the `length` bytes at `subject`, which need no
// NUL after them, from subject + offset on, as regexec_at searches a
// NUL-terminated subject.  A NUL byte inside the range is an ordinary byte,
// which "." and "[^...]" match (a pattern still cannot hold one); "$"
// matches at subject + length only and "^" at `subject`; the slots point
// into the range.  Nothing at or past subject + length is read.  Returns 1
// for a match, 0 for none (also when offset exceeds length), REGEXEC_FAILED
// after a failure.
REGEXP_API int regexec_range(regexp* record, const char* subject, std::size_t length, std::size_t offset);

// Find-all over a range, as regexec_next finds them in a NUL-terminated
// subject; the empty match at the range's end is the last one.
REGEXP_API int regexec_range_next(regexp* record, const char* subject, std::size_t length, std::size_t* offset);

// Whether the whole range is one match: 1 when the pattern can match
// exactly the `length` bytes at `subject`, as if it were anchored at both
// ends, with the slots of the first such match in the pattern's order ("a|ab"
// matches all of "ab"); 0 when it cannot; REGEXEC_FAILED after a failure.
// A long range takes memory that grows with the program, not the range.
REGEXP_API int regexec_whole(regexp* record, const char* subject, std::size_t length);

// Expands `template_text` from the slots of the last search into `dest`:
//   &  or \0   the whole match        \1 .. \9   group 1 .. 9 (one digit only)
//   \\         a backslash            \&         an ampersand
//   a backslash before anything else is copied as it stands.
// A reference to an unset slot expands to nothing.  `dest` must have room
// for the whole expansion and its NUL; regsub_bounded never needs that.
REGEXP_API void regsub(const regexp* record, const char* template_text, char* dest);

// The failure value of regsub_bounded and regsub_all, which no length has.
constexpr std::size_t REGSUB_FAILED = SIZE_MAX;

// The bounded form: writes at most `capacity` bytes into `dest`, always
// NUL-terminated when capacity is not 0, and returns the length the whole
// expansion needs without its NUL (as snprintf does), so a return value of
// `capacity` or more means the text was cut; a first call with capacity 0
// (where `dest` may be null) sizes the destination for a second one.
// Returns REGSUB_FAILED after a failure.
//
// A referenced slot whose text holds a NUL (the subject was changed after
// the search) fails with "damaged match string"; `dest` then holds the
// expansion up to that NUL.
REGEXP_API std::size_t regsub_bounded(const regexp* record, const char* template_text, char* dest, std::size_t capacity);

// Replace-all: writes `subject` into `dest` with every match that
// regexec_next finds replaced by the expansion of `template_text` for that
// match (the syntax of regsub), the text between matches copied unchanged.
// Bounded, terminated and sized as regsub_bounded: returns the length of
// the whole result without its NUL.  Returns REGSUB_FAILED after a
// failure: a null argument leaves `dest` untouched, a failed search or
// expansion leaves it an empty text.  `dest` overlaps neither `subject` nor
// `template_text`; the searches rewrite the record's slots.
REGEXP_API std::size_t regsub_all(regexp* record, const char* subject, const char* template_text, char* dest,
                                  std::size_t capacity);

// Replace-all over a range: the `length` bytes at `subject`, as regsub_all
// replaces in a NUL-terminated subject, with the matches regexec_range_next
// finds.  A slot's bytes are written as they are, NUL bytes included: the
// "damaged match string" rule is for the NUL-terminated searches, whose
// slots cannot hold a NUL unless the subject changed after the search.  The
// result may thus hold NUL bytes; its length is the return value.
// Bounded, terminated and sized as regsub_all.
REGEXP_API std::size_t regsub_all_range(regexp* record, const char* subject, std::size_t length,
                                        const char* template_text, char* dest, std::size_t capacity);

// ---- Results the caller owns ---------------------------------------------------
//
// Each search kind has a form that takes the record as const and never
// writes it: it writes its match into `*out` instead, so any number of
// threads may search one record at once, each with its own regslots.  Of
// the slots, the first `slots` are filled (1 to MAX_GROUPS; 1 asks for the
// whole match only, which spares the work of the groups); the others, and
// all of them when there is no match, are left null.  Results, offsets,
// failure values and messages are those of the form without _r; a null
// `out` is reported as "NULL parameter".  Each thread keeps its own
// analysis of the programs it searches, so no search waits for another.
REGEXP_API int regexec_r(const regexp* record, const char* subject, std::size_t offset, regslots* out, int slots);
REGEXP_API int regexec_next_r(const regexp* record, const char* subject, std::size_t* offset, regslots* out,
                              int slots);
REGEXP_API int regexec_range_r(const regexp* record, const char* subject, std::size_t length, std::size_t offset,
                               regslots* out, int slots);
REGEXP_API int regexec_range_next_r(const regexp* record, const char* subject, std::size_t length,
                                    std::size_t* offset, regslots* out, int slots);
REGEXP_API int regexec_whole_r(const regexp* record, const char* subject, std::size_t length, regslots* out,
                               int slots);

// regsub_bounded from the slots of `match` (a null `match` is "NULL parm
// to regsub").
REGEXP_API std::size_t regsub_r(const regslots* match, const char* template_text, char* dest, std::size_t capacity);

// regsub_all and regsub_all_range with the record as const: the matches
// go to a result of the call's own, and only the slots the template names
// are filled.
REGEXP_API std::size_t regsub_all_r(const regexp* record, const char* subject, const char* template_text,
                                    char* dest, std::size_t capacity);
REGEXP_API std::size_t regsub_all_range_r(const regexp* record, const char* subject, std::size_t length,
                                          const char* template_text, char* dest, std::size_t capacity);

// ---- Pattern sets -------------------------------------------------------------
//
// A set compiles `count` patterns, each in the syntax above, and tells in
// one pass over a subject which of them match anywhere in it: member i
// matches when regexec_r (or regexec_range_r) of member i alone from the
// same offset would return 1.  For the match itself and its groups, search
// the member on its own (regexp_set_member).  The set owns its members;
// release it with regfree_set, not free().  Searches take the set as const
// and write only what the caller owns, so any number of threads may search
// one set at once.
//
// The work of one search is one pass over the subject from `offset`, which
// ends early once every member has matched; a member the one pass cannot
// run (a program too large for the automaton) is searched on its own.
// Between searches a set keeps the states the pass made, up to 8 caches
// (one per thread searching it at once), each within 8 MiB, half the
// memory limit, and kept only when within a quarter of it.
struct regexp_set;

// Compiles patterns[0] to patterns[count - 1].  Returns the set, or null
// after reporting why: a refused pattern reports regcomp's message, and
// reglast_failure_index() then gives its index, reglast_failure_offset()
// the place in it.  A set of no patterns (count 0; `patterns` may then be
// null) is valid and matches nothing.
REGEXP_API regexp_set* regcomp_set(const char* const* patterns, std::size_t count);

// Releases the set and its members; a null set is ignored.
REGEXP_API void regfree_set(regexp_set* set);

// The number of patterns in the set (0 for a null set).
REGEXP_API std::size_t regexp_set_size(const regexp_set* set);

// Member `index`, compiled from patterns[index], for the _r searches (a
// classic search would write its slots, which the set shares); null when
// `index` is out of range.  It lives as long as the set.
REGEXP_API const regexp* regexp_set_member(const regexp_set* set, std::size_t index);

// Which members match in the NUL-terminated `subject` from `offset` on
// ("^" still means the subject's first byte; an offset past the NUL finds
// nothing).  Writes their indices, in increasing order, to `matched`,
// which has room for regexp_set_size(set) of them, and returns how many
// there are; 0 when none matches.  With a null `matched`, returns 1 as
// soon as some member matches, else 0.  REGEXEC_FAILED after reporting a
// failure, as regexec_r reports it ("NULL parameter" for a null set or
// subject; a member searched on its own may report "backtrack limit
// exceeded"), and "out of space" when the heap has no room for the pass.
REGEXP_API int regexec_set(const regexp_set* set, const char* subject, std::size_t offset, std::size_t* matched);

// The same over the `length` bytes at `subject`, as regexec_range_r
// searches them (a NUL is an ordinary byte, "$" matches at the end); an
// offset past the end finds nothing.
REGEXP_API int regexec_set_range(const regexp_set* set, const char* subject, std::size_t length,
                                 std::size_t offset, std::size_t* matched);

// ---- Failures ---------------------------------------------------------------
//
// At every failure the library calls regfail(message) with one of these
// fixed texts, then returns its failure value (null from regcomp, 0 from
// regexec, REGEXEC_FAILED and REGSUB_FAILED from the extensions, nothing
// from regsub):
//
//   regcomp:  "NULL argument"  "regexp too big"  "out of space"
//             "too many ()"  "unmatched ()"  "junk on end"
//             "*+ operand could be empty"  "nested *?+"  "invalid [] range"
//             "unmatched []"  "internal urp"  "?+* follows nothing"
//             "trailing \\"  "internal disaster"
//   regexec:  "NULL parameter"  "corrupted program"  "memory corruption"
//             "corrupted pointers"  "internal foulup"
//             "backtrack limit exceeded" (the search needed more memory
//             than regset_memory_limit allows)
//             "out of space" (the heap had no room for the search)
//   regsub:   "NULL parm to regsub"  "damaged regexp fed to regsub"
//             "damaged match string"
//   regexec_at, regexec_next, regexec_range, regexec_range_next and
//   regexec_whole report as regexec does; regsub_all and regsub_all_range as regexec and regsub do.
//
// regfail passes the message to the installed hook.  The default hook does
// nothing; a program installs its own with regset_hook, for example:
//
//   static void print_and_exit(const char* message) {
//       std::fprintf(stderr, "regexp: %s\n", message);
//       std::exit(1);
//   }
//   ...
//   regset_hook(print_and_exit);
//
// The hook is one setting for the whole process; install it before other
// threads use the library.  It may return (the failing call then returns
// its failure value) or not return at all.  It may call the library: a
// compile or a search made from inside the hook works, and leaves the call
// that reported the failure exactly as it would be without it.  The last
// message is also kept per thread, for callers that prefer to ask
// afterwards (reglast_failure).
using regfail_hook = void (*)(const char* message);

// Installs `hook` (null restores the default) and returns the previous one.
REGEXP_API regfail_hook regset_hook(regfail_hook hook);

// Reports `message` through the installed hook.
REGEXP_API void regfail(const char* message);

// The message of the last failure reported on this thread, or null when no
// failure was reported since the start of this thread's last regcomp,
// regexec, regexec_at, regexec_next, regexec_range, regexec_range_next,
// regexec_whole, regsub, regsub_bounded, regsub_all or regsub_all_range
// call, or of the _r forms of these, or of the pattern-set calls.
REGEXP_API const char* reglast_failure();

// Where in its pattern the last regcomp of this thread found the error it
// reported: the offset of the pattern byte it had reached ("a**" gives 2,
// at the second "*"; "(a" gives 2, at the pattern's end).  -1 when the
// last failure on this thread was not a compile error at a place in the
// pattern ("NULL argument", "out of space"), or there was none.
REGEXP_API long reglast_failure_offset();

// Which pattern the last regcomp_set of this thread refused: its index in
// the array given.  -1 when the last failure on this thread was not a
// refused member of a set, or there was none.
REGEXP_API long reglast_failure_index();

// ---- Memory limit ------------------------------------------------------------
//
// The limit bounds the memory one search may take for its subject: the
// backtracking stack (16 bytes per pending point: about three per
// iteration of a repeated group, none per iteration of a repeated single
// character), the memo of failed branches (one bit per remembered node and
// subject byte), the automaton's caches (each within half the limit), and
// the lock-step engine's tables and thread lists.  When a search would
// need more, it fails with "backtrack limit exceeded".  The same search
// under the same limit gives the same answer whatever the thread searched
// before.
//
// Between searches a thread keeps its stack, its memo table, and its
// programs' automaton caches, lock-step tables and literal automata, each
// of the three within a quarter of the limit.  Outside the limit, growing
// with the program and never with the subject: each thread's analyses of
// up to 4096 programs it searched lately, within 32 MiB (a copy of the
// program and tables a few times its size), and the program's graph.  The limit is one setting for the
// process.
constexpr std::size_t REGEXEC_DEFAULT_MEMORY_LIMIT = std::size_t{256} << 20;  // 256 MiB

// Sets the limit in bytes (0 restores the default) and returns the previous one.
REGEXP_API std::size_t regset_memory_limit(std::size_t bytes);

// ---- Version -------------------------------------------------------------------

// REGEXP_VERSION of the library this program is linked with.
REGEXP_API int regversion();

#endif  // __cplusplus

// ---- C interface -------------------------------------------------------------
//
// For C programs, and any other language that calls C: each rx_ function
// below has C linkage and does exactly what the C++ function whose name
// follows "rx_" does, with the same arguments, results, failure values and
// messages, and the same hook and last failure.  In C, the record is the
// type `regexp`, and MAX_GROUPS, REGEXEC_FAILED, REGSUB_FAILED and
// REGEXEC_DEFAULT_MEMORY_LIMIT have their C++ values.
//
//   regexp* r = rx_regcomp("b(c)");
//   if (r != NULL && rx_regexec(r, "abcd") == 1) {
//       char out[16];
//       rx_regsub(r, "x\\1y&", out);  // "xcybc"
//   }
//   free(r);
#ifndef __cplusplus
typedef struct regexp regexp;
typedef struct regslots regslots;
typedef struct regexp_set regexp_set;
typedef void (*regfail_hook)(const char* message);
enum { REGEXEC_FAILED = -1 };
#define REGSUB_FAILED SIZE_MAX
#define REGEXEC_DEFAULT_MEMORY_LIMIT ((size_t)256 << 20)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Compiling and searching.
REGEXP_API regexp* rx_regcomp(const char* pattern);
REGEXP_API int rx_regexec(regexp* record, const char* subject);
REGEXP_API int rx_regexec_at(regexp* record, const char* subject, size_t offset);
REGEXP_API int rx_regexec_next(regexp* record, const char* subject, size_t* offset);
REGEXP_API int rx_regexec_range(regexp* record, const char* subject, size_t length, size_t offset);
REGEXP_API int rx_regexec_range_next(regexp* record, const char* subject, size_t length, size_t* offset);
REGEXP_API int rx_regexec_whole(regexp* record, const char* subject, size_t length);

// Searches into results the caller owns.
REGEXP_API int rx_regexec_r(const regexp* record, const char* subject, size_t offset, regslots* out, int slots);
REGEXP_API int rx_regexec_next_r(const regexp* record, const char* subject, size_t* offset, regslots* out, int slots);
REGEXP_API int rx_regexec_range_r(const regexp* record, const char* subject, size_t length, size_t offset,
                                  regslots* out, int slots);
REGEXP_API int rx_regexec_range_next_r(const regexp* record, const char* subject, size_t length, size_t* offset,
                                       regslots* out, int slots);
REGEXP_API int rx_regexec_whole_r(const regexp* record, const char* subject, size_t length, regslots* out, int slots);

// Pattern sets.
REGEXP_API regexp_set* rx_regcomp_set(const char* const* patterns, size_t count);
REGEXP_API void rx_regfree_set(regexp_set* set);
REGEXP_API size_t rx_regexp_set_size(const regexp_set* set);
REGEXP_API const regexp* rx_regexp_set_member(const regexp_set* set, size_t index);
REGEXP_API int rx_regexec_set(const regexp_set* set, const char* subject, size_t offset, size_t* matched);
REGEXP_API int rx_regexec_set_range(const regexp_set* set, const char* subject, size_t length, size_t offset,
                                    size_t* matched);

// Substitution.
REGEXP_API void rx_regsub(const regexp* record, const char* template_text, char* dest);
REGEXP_API size_t rx_regsub_bounded(const regexp* record, const char* template_text, char* dest, size_t capacity);
REGEXP_API size_t rx_regsub_all(regexp* record, const char* subject, const char* template_text, char* dest,
                                size_t capacity);
REGEXP_API size_t rx_regsub_all_range(regexp* record, const char* subject, size_t length, const char* template_text,
                                      char* dest, size_t capacity);
REGEXP_API size_t rx_regsub_r(const regslots* match, const char* template_text, char* dest, size_t capacity);
REGEXP_API size_t rx_regsub_all_r(const regexp* record, const char* subject, const char* template_text, char* dest,
                                  size_t capacity);
REGEXP_API size_t rx_regsub_all_range_r(const regexp* record, const char* subject, size_t length,
                                        const char* template_text, char* dest, size_t capacity);

// Failures, the memory limit, the version.
REGEXP_API regfail_hook rx_regset_hook(regfail_hook hook);
REGEXP_API void rx_regfail(const char* message);
REGEXP_API const char* rx_reglast_failure(void);
REGEXP_API long rx_reglast_failure_offset(void);
REGEXP_API long rx_reglast_failure_index(void);
REGEXP_API size_t rx_regset_memory_limit(size_t bytes);
REGEXP_API int rx_regversion(void);

#ifdef __cplusplus
}  // extern "C"
#endif
