// SPDX-License-Identifier: MIT
// search.h: every search kind with its match written to slots given by
// the caller, as search.cpp makes them; the public calls of regexp.h, and
// replace-all in substitute.cpp, are thin forms of these.  Each returns 1,
// 0 or REGEXEC_FAILED and reports as the public call of its kind does.
// Private to the library; tested through the public calls.
#pragma once

#include <cstddef>

#include "engine.h"

namespace regexp_internal {

// `cleared`: every slot is null already (the _r calls clear them on
// entry), so the search need not clear them before the engines run.
int search_at(const regexp* record, const char* subject, std::size_t offset, match_slots out, bool cleared = false);
int search_range(const regexp* record, const char* subject, std::size_t length, std::size_t offset,
                 match_slots out, bool cleared = false);
int search_next(const regexp* record, const char* subject, std::size_t* offset, match_slots out,
                bool cleared = false);
int search_range_next(const regexp* record, const char* subject, std::size_t length, std::size_t* offset,
                      match_slots out, bool cleared = false);
int search_whole(const regexp* record, const char* subject, std::size_t length, match_slots out,
                 bool cleared = false);

// For the duration of a loop the library drives over one record
// (replace-all), on this thread: the loop's first search checks the
// record's program, the others take it as checked, since nothing but the
// library runs between them.  A search the failure hook makes is not one
// of the loop's.
class one_program_loop {
  public:
    explicit one_program_loop(const regexp* record);
    ~one_program_loop();
    one_program_loop(const one_program_loop&) = delete;
    one_program_loop& operator=(const one_program_loop&) = delete;

  private:
    const regexp* previous_;
    bool held_;
};

// The memory limit of regset_memory_limit, as a search reads it.
std::size_t search_memory_limit();

// The record's own slots, where the classic calls (regexec, regsub_all, ...)
// write their match.
inline match_slots record_slots(regexp* record) {
    if (record == nullptr) return {nullptr, nullptr, MAX_GROUPS};
    return {record->match_start, record->match_end, MAX_GROUPS};
}

}  // namespace regexp_internal
