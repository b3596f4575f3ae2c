// SPDX-License-Identifier: MIT
// line_filter.cpp: prints the lines of a file that a pattern matches, in
// the order of the file, each line once however often it matches.
//
//     line_filter <pattern> <file>
//
// The file is mapped into memory, not copied, and each line is searched as
// a range of bytes with regexec_range: it needs no NUL after it, a NUL byte
// inside it is an ordinary byte, and "^" and "$" match at the start and the
// end of the line.  A last line without a newline is printed with one.
// Exits with 0 when a line matched, 1 when none did, and 2 after an error
// (a pattern that does not compile, a file that cannot be read, a failed
// search), which it reports in one line on standard error.  Tested by
// examples/CMakeLists.txt (tests example_line_filter_*), which compares the
// output with expected files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <regexp/regexp.hpp>

namespace {

// Prints each line of `text` that `record` matches.  Returns 0 when a line
// matched, 1 when none did, 2 when a search failed.
int print_matching_lines(regexp* record, std::string_view text) {
    int status = 1;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);

        const int found = regexec_range(record, line.data(), line.size(), 0);
        if (found == REGEXEC_FAILED) {
            std::fprintf(stderr, "line_filter: %s\n", reglast_failure());
            return 2;
        }
        if (found == 1) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            status = 0;
        }
        start = end + 1;
    }
    return status;
}

int fail(const char* path) {
    std::fprintf(stderr, "line_filter: %s: %s\n", path, std::strerror(errno));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: line_filter <pattern> <file>\n", stderr);
        return 2;
    }
    rx::compiled pattern = rx::compile(argv[1]);
    if (!pattern) {
        std::fprintf(stderr, "line_filter: %s\n", pattern.error.c_str());
        return 2;
    }

    const char* path = argv[2];
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return fail(path);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int status = fail(path);
        close(fd);
        return status;
    }
    // An empty file has no lines, and cannot be mapped.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        close(fd);
        return 1;
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);  // the mapping stays valid without the descriptor
    if (mapped == MAP_FAILED) return fail(path);

    const int status = print_matching_lines(pattern.value.get(), std::string_view(static_cast<const char*>(mapped), size));
    munmap(mapped, size);
    return status;
}
