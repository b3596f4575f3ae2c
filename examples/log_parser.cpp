// SPDX-License-Identifier: MIT
// log_parser.cpp: reads a web server's access log and prints, for each
// request, its client address, method, path, status and size, then a
// summary: the number of requests, of malformed lines and of bytes sent,
// and the count of each status.
//
//     log_parser <access log>
//
// Each line is matched with the C++ layer (regexp.hpp) against one pattern
// anchored at the line's start, which takes the common log format and the
// combined one (whose referrer and user agent follow).  A line that does not
// match is reported on standard error by its number and left out.  Exits
// with 0, or with 1 when the log cannot be read or a search fails.  Tested by
// examples/CMakeLists.txt (tests example_log_parser_*) on the made-up log
// tests/access.log.
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <regexp/regexp.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: log_parser <access log>\n";
        return EXIT_FAILURE;
    }
    std::ifstream log(argv[1]);
    if (!log) {
        std::cerr << "log_parser: cannot read " << argv[1] << "\n";
        return EXIT_FAILURE;
    }

    // Groups: 1 the client's address, 2 the time, 3 the method, 4 the path,
    // 5 the status, 6 the bytes sent ("-" for none).
    rx::compiled compiled = rx::compile(R"re(^([0-9.]+) [^ ]+ [^ ]+ \[([^]]+)\] "([A-Z]+) ([^ "]+) [^"]*" ([0-9]+) ([0-9]+|-))re");
    if (!compiled) {
        std::cerr << "log_parser: " << compiled.error << "\n";
        return EXIT_FAILURE;
    }
    rx::pattern entry = std::move(compiled.value);

    std::map<std::string, int> requests_by_status;
    int requests = 0;
    int malformed = 0;
    unsigned long long bytes_sent = 0;
    std::string line;
    for (int number = 1; std::getline(log, line); ++number) {
        const std::optional<rx::match> found = rx::search(entry, line);
        if (!found) {
            // No match, or a search that failed, which leaves a message.
            if (const char* failure = reglast_failure()) {
                std::cerr << "log_parser: line " << number << ": " << failure << "\n";
                return EXIT_FAILURE;
            }
            std::cerr << "log_parser: line " << number << ": not an access-log line\n";
            ++malformed;
            continue;
        }
        // Every group but the time's is printed; each took part in the match.
        const rx::match& fields = *found;
        const std::string_view status = *fields[5];
        const std::string_view bytes = *fields[6];
        std::cout << *fields[1] << " " << *fields[3] << " " << *fields[4] << " " << status << " " << bytes << "\n";

        ++requests;
        ++requests_by_status[std::string(status)];
        unsigned long long size = 0;  // stays 0 for "-"
        std::from_chars(bytes.data(), bytes.data() + bytes.size(), size);
        bytes_sent += size;
    }

    std::cout << requests << " requests, " << malformed << " malformed lines, " << bytes_sent << " bytes sent\n";
    for (const auto& [status, count] : requests_by_status) std::cout << "status " << status << ": " << count << "\n";
    return EXIT_SUCCESS;
}
