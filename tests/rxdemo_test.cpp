// SPDX-License-Identifier: MIT
// Tests of the rxdemo tool, run as a process: one table of command lines
// with the exact standard output, standard error and exit status of each.
// The binary's path comes from the build (RXDEMO_PATH).
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Transcript {
    std::string out;
    std::string err;
    int status;  // the exit status, or -1 when the process did not exit normally
};

// Runs rxdemo with `args` and collects both output streams until it ends.
Transcript run_rxdemo(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) ADD_FAILURE() << "pipe failed";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> words{RXDEMO_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid;
    int spawned = posix_spawn(&pid, RXDEMO_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Transcript t{"", "", -1};
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << RXDEMO_PATH;
        close(out_pipe[0]);
        close(err_pipe[0]);
        return t;
    }

    // Both pipes are drained together, so a long output on one never
    // blocks the tool while the test waits on the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&t.out, &t.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

struct ToolCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

const std::string usage = "rxdemo <pattern> <string to search> <output>\n";
const std::string long_a(600, 'a'), long_b(700, 'b');

const std::vector<ToolCase> tool_cases = {
    // Fewer than two arguments: the usage line only.
    {{}, usage, "", 0},
    {{"-?"}, usage, "", 0},
    {{"a**"}, usage, "", 0},

    // A match with a group and a template.
    {{"b(c)", "abcd", "x\\1y&"}, "regexec returned 1: \"bc\" found at offset 1\n\\1  = \"c\"\noutput: \"xcybc\"\n", "", 0},
    {{"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi"},
     "regexec returned 1: \"abcdefghi\" found at offset 0\n\\1  = \"a\"\n\\2  = \"b\"\n\\3  = \"c\"\n\\4  = \"d\"\n"
     "\\5  = \"e\"\n\\6  = \"f\"\n\\7  = \"g\"\n\\8  = \"h\"\n\\9  = \"i\"\n",
     "", 0},

    // No match, with and without a template.
    {{"abc", "xyz"}, "regexec returned 0\n", "", 0},
    {{"abc", "xyz", "t&\\1"}, "regexec returned 0\noutput: \"t\"\n", "", 0},

    // The repeat count changes nothing in the output, whatever its value;
    // arguments after it are ignored.
    {{"b", "abc", "", "3"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"\"\n", "", 0},
    {{"b", "abc", "", "0"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"\"\n", "", 0},
    {{"b", "abc", "", "1"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"\"\n", "", 0},
    {{"b", "abc", "", "-4"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"\"\n", "", 0},
    {{"b", "abc", "", "x7"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"\"\n", "", 0},
    {{"b", "abc", "<&>", "3", "fifth", "sixth"}, "regexec returned 1: \"b\" found at offset 1\noutput: \"<b>\"\n", "", 0},

    // A refused pattern: nothing on standard output, one line on standard error.
    {{"a**", "x"}, "", "regexp: nested *?+\n", 1},
    {{"(a", "x", "&"}, "", "regexp: unmatched ()\n", 1},
    {{"x\\", "x"}, "", "regexp: trailing \\\n", 1},
    {{"[b-a]", "x"}, "", "regexp: invalid [] range\n", 1},

    // Empty matches and groups; a group not taken prints no line.
    {{"x*", "abc"}, "regexec returned 1: \"\" found at offset 0\n", "", 0},
    {{"$", "abc", "[&]"}, "regexec returned 1: \"\" found at offset 3\noutput: \"[]\"\n", "", 0},
    {{"a(x*)b", "ab"}, "regexec returned 1: \"ab\" found at offset 0\n\\1  = \"\"\n", "", 0},
    {{"(a)|b", "b", "<\\1>"}, "regexec returned 1: \"b\" found at offset 0\noutput: \"<>\"\n", "", 0},
    {{"(a)|(b)", "b"}, "regexec returned 1: \"b\" found at offset 0\n\\2  = \"b\"\n", "", 0},

    // Texts longer than 511 bytes are printed whole.
    {{"a+(b+)", "x" + long_a + long_b + "y", "&-\\1"},
     "regexec returned 1: \"" + long_a + long_b + "\" found at offset 1\n\\1  = \"" + long_b + "\"\noutput: \"" + long_a +
         long_b + "-" + long_b + "\"\n",
     "", 0},
    {{"c", "abc", long_a + "&"}, "regexec returned 1: \"c\" found at offset 2\noutput: \"" + long_a + "c\"\n", "", 0},

    // Bytes of 128 and above pass through unchanged.
    {{"\xE9(\xFF+)", "a\xE9\xFF\xFF", "<\\1>\xFE"},
     "regexec returned 1: \"\xE9\xFF\xFF\" found at offset 1\n\\1  = \"\xFF\xFF\"\noutput: \"<\xFF\xFF>\xFE\"\n", "", 0},
    {{"[\x80-\xFF]+", "ab\xC3\xA9z"}, "regexec returned 1: \"\xC3\xA9\" found at offset 2\n", "", 0},
};

TEST(Rxdemo, Transcripts) {
    for (const ToolCase& c : tool_cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a.substr(0, 40) + (a.size() > 40 ? "...'" : "'");
        SCOPED_TRACE("rxdemo" + shown);
        Transcript t = run_rxdemo(c.args);
        EXPECT_EQ(t.out, c.out);
        EXPECT_EQ(t.err, c.err);
        EXPECT_EQ(t.status, c.status);
    }
}

}  // namespace
