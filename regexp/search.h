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

int search_at(const regexp* record, const char* subject, std::size_t offset, match_slots out);
int search_range(const regexp* record, const char* subject, std::size_t length, std::size_t offset,
                 match_slots out);
int search_next(const regexp* record, const char* subject, std::size_t* offset, match_slots out);
int search_range_next(const regexp* record, const char* subject, std::size_t length, std::size_t* offset,
                      match_slots out);
int search_whole(const regexp* record, const char* subject, std::size_t length, match_slots out);

// The memory limit of regset_memory_limit, as a search reads it.
std::size_t search_memory_limit();

// The record's own slots, where the classic calls (regexec, regsub_all, ...)
// write their match.
inline match_slots record_slots(regexp* record) {
    if (record == nullptr) return {nullptr, nullptr, MAX_GROUPS};
    return {record->match_start, record->match_end, MAX_GROUPS};
}

}  // namespace regexp_internal
