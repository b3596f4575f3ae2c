// SPDX-License-Identifier: MIT
// sqlite_regexp.cpp: a loadable SQLite extension that gives SQL two
// functions over this library:
//
//     regexp(pattern, text)                  1 when the pattern matches the text, else 0;
//                                            SQLite's operator "text REGEXP pattern" calls it
//     regexp_replace(text, pattern, template)  the text with every match replaced by the
//                                            template's expansion ("&", "\1" to "\9")
//
// Built as libsqlite_regexp.so, it loads with ".load ./libsqlite_regexp" in
// the sqlite3 shell or sqlite3_load_extension(db, path, nullptr, &error):
// SQLite derives the entry point's name, sqlite3_sqliteregexp_init, from the
// file's name.  A NULL argument gives NULL.  SQLite's text has a length, so
// each text is searched as a range of bytes, NUL bytes included.  Each
// pattern is compiled once per statement while it stays the same: the
// compiled record is kept as the argument's auxiliary data, which SQLite
// frees with free().  A pattern that does not compile and a failed search
// are SQL errors carrying the library's message ("regexp: unmatched ()").
// Tested by examples/tests/sqlite_regexp.sql, run in the sqlite3 shell.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cstdlib>

#include <regexp/regexp.h>

namespace {

void free_record(void* record) { std::free(record); }

void report_failure(sqlite3_context* context) {
    const char* message = reglast_failure();
    char* text = sqlite3_mprintf("regexp: %s", message != nullptr ? message : "failed");
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_error(context, text, -1);  // SQLite copies the message
    sqlite3_free(text);
}

// The compiled pattern of argument `index` for this call: the one kept from
// an earlier call of the statement, or a new one that `fresh` owns (null
// after an error, already reported).  The caller keeps a fresh record with
// keep_pattern once it is done with it, since SQLite may free it at once.
regexp* pattern_argument(sqlite3_context* context, sqlite3_value** arguments, int index, regexp*& fresh) {
    fresh = nullptr;
    if (void* kept = sqlite3_get_auxdata(context, index)) return static_cast<regexp*>(kept);
    const unsigned char* text = sqlite3_value_text(arguments[index]);
    if (text == nullptr) {  // the argument is not NULL, so the conversion ran out of memory
        sqlite3_result_error_nomem(context);
        return nullptr;
    }
    fresh = regcomp(reinterpret_cast<const char*>(text));
    if (fresh == nullptr) report_failure(context);
    return fresh;
}

void keep_pattern(sqlite3_context* context, int index, regexp* fresh) {
    if (fresh != nullptr) sqlite3_set_auxdata(context, index, fresh, free_record);
}

bool any_null(int count, sqlite3_value** arguments) {
    for (int i = 0; i < count; ++i) {
        if (sqlite3_value_type(arguments[i]) == SQLITE_NULL) return true;
    }
    return false;
}

// regexp(pattern, text)
void regexp_function(sqlite3_context* context, int count, sqlite3_value** arguments) {
    if (any_null(count, arguments)) {
        sqlite3_result_null(context);
        return;
    }
    regexp* fresh;
    regexp* record = pattern_argument(context, arguments, 0, fresh);
    if (record == nullptr) return;

    const unsigned char* text = sqlite3_value_text(arguments[1]);
    const int length = sqlite3_value_bytes(arguments[1]);  // after sqlite3_value_text, in the same encoding
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
    } else {
        const int found = regexec_range(record, reinterpret_cast<const char*>(text), static_cast<std::size_t>(length), 0);
        if (found == REGEXEC_FAILED)
            report_failure(context);
        else
            sqlite3_result_int(context, found);
    }
    keep_pattern(context, 0, fresh);
}

// regexp_replace(text, pattern, template)
void regexp_replace_function(sqlite3_context* context, int count, sqlite3_value** arguments) {
    if (any_null(count, arguments)) {
        sqlite3_result_null(context);
        return;
    }
    regexp* fresh;
    regexp* record = pattern_argument(context, arguments, 1, fresh);
    if (record == nullptr) return;

    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const std::size_t length = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
    const char* template_text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[2]));
    if (text == nullptr || template_text == nullptr) {
        sqlite3_result_error_nomem(context);
        keep_pattern(context, 1, fresh);
        return;
    }
    // A first call measures the result, a second writes it.
    const std::size_t needed = regsub_all_range(record, text, length, template_text, nullptr, 0);
    char* result = nullptr;
    if (needed == REGSUB_FAILED) {
        report_failure(context);
    } else if ((result = static_cast<char*>(sqlite3_malloc64(needed + 1))) == nullptr) {
        sqlite3_result_error_nomem(context);
    } else if (regsub_all_range(record, text, length, template_text, result, needed + 1) == REGSUB_FAILED) {
        sqlite3_free(result);
        report_failure(context);
    } else {
        sqlite3_result_text64(context, result, needed, sqlite3_free, SQLITE_UTF8);  // SQLite frees it
    }
    keep_pattern(context, 1, fresh);
}

}  // namespace

// The entry point SQLite looks for in libsqlite_regexp.so.
extern "C" __attribute__((visibility("default"))) int sqlite3_sqliteregexp_init(sqlite3* db, char** /*error*/,
                                                                                const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    // The same arguments always give the same result, and the functions
    // have no side effects, so SQLite may use them in indexes and views.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function(db, "regexp", 2, flags, nullptr, regexp_function, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "regexp_replace", 3, flags, nullptr, regexp_replace_function, nullptr, nullptr);
    return rc;
}
