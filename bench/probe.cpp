// SPDX-License-Identifier: MIT
// probe.cpp: probe_in_child.  The child sends one fixed-size record back
// through a pipe and leaves with _exit, so nothing of the parent's (its
// buffers, the benchmark library's state) runs twice.  The parent waits on
// the pipe with a deadline and kills only its own child when it passes.
#include "probe.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

// Crosses the pipe as raw bytes, so it holds plain values and no pointers or strings, which would
// mean nothing in the other process. A message longer than 239 characters is cut to fit `detail`.
struct child_report {
    int verdict;
    int found;
    std::size_t begin;
    std::size_t end;
    double seconds;
    char detail[240];
};

// Does not return: both branches lead to the _exit below, so the child never runs on into the
// parent's half of probe_in_child.
void run_child(int out, std::unique_ptr<engine> (*make)(), const std::string& pattern, const std::string& subject) {
    child_report report{};
    std::unique_ptr<engine> e = make();
    std::string error = e->compile(pattern);
    if (!error.empty()) {
        // `seconds` stays 0 here, since no search was run.
        report.verdict = probe_result::refused;
        std::snprintf(report.detail, sizeof report.detail, "compile: %s", error.c_str());
    } else {
        span spans[1]{};
        // The clock starts after the compile, so `seconds` covers the search alone.
        auto start = std::chrono::steady_clock::now();
        outcome found = e->search(subject.c_str(), subject.size(), 0, 0, spans, error);
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.verdict = found == outcome::failed ? probe_result::refused : probe_result::answered;
        report.found = static_cast<int>(found);
        report.begin = spans[0].begin;
        report.end = spans[0].end;
        std::snprintf(report.detail, sizeof report.detail, "%s", error.c_str());
    }
    ssize_t written = write(out, &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
}

}  // namespace

probe_result probe_in_child(std::unique_ptr<engine> (*make)(), const std::string& pattern, const std::string& subject,
                            double timeout_seconds) {
    // Starts as crashed, so the early returns and a child that ends without a whole report need to
    // set only `detail`.
    probe_result result{probe_result::crashed, outcome::no_match, {npos, npos}, 0, ""};
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        result.detail = "pipe failed";
        return result;
    }
    // Empties the stdio buffers before fork duplicates them, so the child holds no pending output
    // that could appear twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        result.detail = "fork failed";
        return result;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        run_child(pipe_ends[1], make, pattern, subject);
    }
    // While the parent held this end open, read would not see end of file after the child died,
    // and a crash would be taken for a timeout.
    close(pipe_ends[1]);

    child_report report{};
    std::size_t received = 0;
    bool late = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (received < sizeof report) {
        // Rounds down to whole milliseconds: with 0.9 ms left the count is 0 and the child is
        // late.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd waiting{pipe_ends[0], POLLIN, 0};
        // A poll that expires or is interrupted goes back to the deadline check. A hangup counts
        // as ready, so the read below returns 0 and ends the loop.
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(pipe_ends[0], reinterpret_cast<char*>(&report) + received, sizeof report - received);
        if (n <= 0) break;  // the child ended without a whole report
        received += static_cast<std::size_t>(n);
    }
    close(pipe_ends[0]);
    // Must come before waitpid, which would otherwise block until the search ended by itself. The
    // child is not yet reaped, so its pid cannot have passed to another process.
    if (late) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    if (late) {
        result.what = probe_result::timed_out;
        result.detail = "no answer within " + std::to_string(static_cast<int>(timeout_seconds)) + " s";
    } else if (received == sizeof report) {
        result.what = static_cast<probe_result::verdict>(report.verdict);
        result.found = static_cast<outcome>(report.found);
        result.match = {report.begin, report.end};
        result.seconds = report.seconds;
        result.detail = report.detail;
    } else if (WIFSIGNALED(status)) {
        result.detail = strsignal(WTERMSIG(status));
    } else {
        result.detail = "exited with status " + std::to_string(WEXITSTATUS(status)) + " without an answer";
    }
    return result;
}

}  // namespace bench
