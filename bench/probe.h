// SPDX-License-Identifier: MIT
// probe.h: one search run in a child process, for the workloads on which
// an engine may exhaust the stack or run for very long: the parent learns
// whether the engine answered, refused with one of its limits, crashed or
// ran past a time limit, and survives all four.
#pragma once

#include <string>

#include "engines.h"

namespace bench {

struct probe_result {
    enum verdict { answered, refused, crashed, timed_out } what;
    outcome found;       // when answered: matched or no_match
    span match;          // when matched
    double seconds;      // the search's own time, when answered or refused
    std::string detail;  // the engine's message, the signal's name, or the limit
};

// Compiles `pattern` with a fresh engine made by `make` in a child process
// and searches `subject` once from its start.
probe_result probe_in_child(std::unique_ptr<engine> (*make)(), const std::string& pattern, const std::string& subject,
                            double timeout_seconds);

}  // namespace bench
