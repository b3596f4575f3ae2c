// SPDX-License-Identifier: MIT
// regfail.cpp: the failure hook that every part of the library reports
// through, and the per-thread record of the last message.
//
// The hook is one process-wide setting, read atomically, so a program may
// install it once and then use the library from several threads.  The
// default hook does nothing: the library never prints and never exits.
// Every test that expects a failure goes through it (tests/test_support.h's
// RecordingHook); tests/rxdemo_test.cpp checks the tool's own hook.
#include <atomic>

#include "messages.h"
#include "program.h"

namespace {

void ignore_failure(const char*) {}

std::atomic<regfail_hook> installed_hook{ignore_failure};
// One record, so that every search's clear takes the thread's storage once
// (a lookup of its own per variable where the library is a shared object).
struct failure_record {
    const char* message = nullptr;  // last message reported on this thread, or null
    long offset = -1;               // where in its pattern the last regcomp failed, or -1
    long index = -1;                // which pattern of its set the last regcomp_set refused, or -1
};
thread_local failure_record last_failure;

}  // namespace

regfail_hook regset_hook(regfail_hook hook) {
    regfail_hook previous = installed_hook.exchange(hook != nullptr ? hook : ignore_failure);
    return previous == ignore_failure ? nullptr : previous;
}

void regfail(const char* message) {
    last_failure.message = message;
    installed_hook.load(std::memory_order_acquire)(message);
    // A hook that calls the library again clears the message at the start
    // of that call; the failure being reported is still this one.
    last_failure.message = message;
}

const char* reglast_failure() { return last_failure.message; }

long reglast_failure_offset() { return last_failure.offset; }

long reglast_failure_index() { return last_failure.index; }

void regexp_internal::clear_last_failure() {
    failure_record& f = last_failure;
    f.message = nullptr;
    f.offset = -1;
    f.index = -1;
}

void regexp_internal::set_failure_offset(long offset) { last_failure.offset = offset; }

void regexp_internal::set_failure_index(long index) { last_failure.index = index; }

void regexp_internal::report_out_of_space() { regfail(messages::OUT_OF_SPACE); }
