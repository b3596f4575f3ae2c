// test_support.h: helpers shared by the library's tests: a hook that
// records every reported message, and hex dumps of compiled programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "program.h"
#include "test_switches.h"
#include "regexp.h"

// Installs itself as the failure hook for its lifetime and records every
// message reported on any thread.
class RecordingHook {
  public:
    RecordingHook() { previous_ = regset_hook(record); }
    ~RecordingHook() {
        regset_hook(previous_);
        messages().clear();
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> recorded;
        return recorded;
    }

  private:
    static void record(const char* message) {
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        messages().push_back(message);
    }
    regfail_hook previous_;
};

struct FreeRecord {
    void operator()(regexp* r) const { std::free(r); }
};
using RecordPtr = std::unique_ptr<regexp, FreeRecord>;

inline RecordPtr compile(const std::string& pattern) { return RecordPtr(regcomp(pattern.c_str())); }

// Bytes as "9C 06 00 08", upper-case hex separated by blanks.
inline std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buffer;
    }
    return out;
}

// The program of a compiled record.
inline std::string program_hex(const regexp* r) { return hex(r->program, regexp_internal::program_length(r)); }

// The slots as "(0,2)(1,2)", "?" for an unset slot, trailing unset slots left out.
inline std::string slots_of(const regexp* r, const char* subject) {
    std::string out, pending;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        if (r->match_start[i] == nullptr || r->match_end[i] == nullptr) {
            pending += "?";
            continue;
        }
        out += pending;
        pending.clear();
        out += "(" + std::to_string(r->match_start[i] - subject) + "," + std::to_string(r->match_end[i] - subject) + ")";
    }
    return out;
}
