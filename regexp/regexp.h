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
// How a search runs: a lazy automaton, built from the program while
// searching, reads each subject byte once to find where the leftmost match
// ends, and reads the match backwards to find where it begins.  When the
// program has groups, they are then filled by the backtracker run from the
// match's start (a short match), or by an engine that advances all its
// threads through the match together, in memory that does not grow with
// the match (a match of 128 bytes or more).  The automaton's states are kept
// per thread and per program, for the last 64 programs a thread searched,
// in caches of about 1 MiB per program that are cleared when full; a
// search that would clear them too often for the bytes it reads hands the
// search to the backtracker, as do programs the automaton cannot run
// (damaged ones, and those of more than 4096 positions).  Whichever engine
// runs, the result and every slot are those of the backtracker.
//
// The backtracker keeps its points on a per-thread stack, never on the
// process stack; its memory is bounded (regset_memory_limit).  Two
// threads may search at the same time, each with its own record (a search
// writes the record's slots).
//
// Work: a search that works beyond a budget starts remembering which
// (node, position) pairs have failed and never tries them again, so the
// work of one regexec is at most proportional to the program's size times
// the subject's length, apart from the scans for the required text and the
// first character.  The budget counts the subject bytes that a repetition
// such as ".*" or "[^y]*" measures or gives back, not only the nodes
// entered, so patterns like "x.*y" on a long run of x stay linear too.  No
// pattern takes exponential time.  The memo takes one bit per remembered
// node and subject byte, counted toward the same limit.
//
// The bound is a product, and the largest programs pay it in full: a
// pattern of 4093 "a*" after a "." (a program of 32760 bytes) searches a
// run of a's at about 260 microseconds per subject byte on the machine
// the benchmark runs on.  Ordinary patterns cost a few nanoseconds per byte.
//
// Damaged programs: a record holds no size, so the program's own final
// OP_END (its last three bytes, all zero) bounds every read.  Before a
// search, the program is checked without reading past that OP_END: every
// opcode known, every link leading to a node of the program, each simple
// repetition over a single-byte node, and no loop of nodes that consume
// nothing.  A program that fails the check is run by a plain interpreter,
// which reads only the nodes it reaches and reports each fault it meets
// ("memory corruption", "corrupted pointers", "internal foulup") every time
// it meets it, as the plain node walk does; a loop that consumes nothing
// is reported as "corrupted pointers".  Without the memo, such a program
// can take exponential time.  Not detectable, since the record holds no
// size: a program whose final OP_END has been overwritten with another
// known node, and a link that leads past the end of the record's block;
// both make the search read outside the record.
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
// A range of 128 bytes or more is matched by the engine that fills the
// groups of long matches, in memory that does not grow with the range.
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
// its failure value) or not return at all.  The last message is also kept
// per thread, for callers that prefer to ask afterwards (reglast_failure).
using regfail_hook = void (*)(const char* message);

// Installs `hook` (null restores the default) and returns the previous one.
REGEXP_API regfail_hook regset_hook(regfail_hook hook);

// Reports `message` through the installed hook.
REGEXP_API void regfail(const char* message);

// The message of the last failure reported on this thread, or null when no
// failure was reported since the start of this thread's last regcomp,
// regexec, regexec_at, regexec_next, regexec_range, regexec_range_next,
// regexec_whole, regsub, regsub_bounded, regsub_all or regsub_all_range call.
REGEXP_API const char* reglast_failure();

// ---- Memory limit ------------------------------------------------------------
//
// The backtracker needs 16 bytes per pending backtracking point: about
// three per iteration of a repeated group, none per iteration of a
// repeated single character; and, once it memoizes, one bit per remembered
// node and subject byte.  The automaton's caches count toward the limit
// too: each takes at most half of it.  When a search would need more than
// the limit it fails with "backtrack limit exceeded".  The limit is one
// setting for the process.
constexpr std::size_t REGEXEC_DEFAULT_MEMORY_LIMIT = std::size_t{256} << 20;  // 256 MiB

// Sets the limit in bytes (0 restores the default) and returns the previous one.
REGEXP_API std::size_t regset_memory_limit(std::size_t bytes);

// The names the memory limit had before; they do the same.
constexpr std::size_t REGEXEC_DEFAULT_BACKTRACK_LIMIT = REGEXEC_DEFAULT_MEMORY_LIMIT;
[[deprecated("use regset_memory_limit")]] inline std::size_t regset_backtrack_limit(std::size_t bytes) {
    return regset_memory_limit(bytes);
}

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

// Substitution.
REGEXP_API void rx_regsub(const regexp* record, const char* template_text, char* dest);
REGEXP_API size_t rx_regsub_bounded(const regexp* record, const char* template_text, char* dest, size_t capacity);
REGEXP_API size_t rx_regsub_all(regexp* record, const char* subject, const char* template_text, char* dest,
                                size_t capacity);
REGEXP_API size_t rx_regsub_all_range(regexp* record, const char* subject, size_t length, const char* template_text,
                                      char* dest, size_t capacity);

// Failures, the memory limit, the version.
REGEXP_API regfail_hook rx_regset_hook(regfail_hook hook);
REGEXP_API void rx_regfail(const char* message);
REGEXP_API const char* rx_reglast_failure(void);
REGEXP_API size_t rx_regset_memory_limit(size_t bytes);
REGEXP_API int rx_regversion(void);

#ifdef __cplusplus
}  // extern "C"
#endif
