#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the library both ways, static and shared, each into a temporary
# prefix; checks what was installed (the headers in include/regexp/, the
# license, the man page with the version of regexp.h and, for the shared
# library, its SONAME and that it exports the interface and nothing else,
# with C linkage for the rx_ names only); and builds and runs three small
# programs against each installed library, through find_package and
# through pkg-config: consumer.cpp as C++20 with regexp.hpp, consumer.cpp
# as C++17 with regexp.h alone, and consumer.c as C99.  Then it takes the
# source tree into the consumer project with add_subdirectory and with
# FetchContent, checks that such a build defines and builds the library
# alone, as position-independent code when asked, and runs the programs
# again.  The build under test gives one kind of library; the other is
# configured and built here from the same sources.  Run by CTest as
# install_and_consume (tests/CMakeLists.txt).
#
#   install_test.sh <build dir> <libdir> <c++ compiler> <c compiler> [extra compile and link flags]
set -euo pipefail
build=$1 libdir=$2 cxx=$3 cc=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

if ! command -v pkg-config >/dev/null; then echo "pkg-config is missing"; exit 77; fi
command -v "$cc" >/dev/null || { echo "no C compiler ('$cc')"; exit 1; }
version_part() { sed -n "s/^#define REGEXP_VERSION_$1 \([0-9]*\)$/\1/p" "$source_dir/regexp/regexp.h"; }
major=$(version_part MAJOR)
version=$major.$(version_part MINOR).$(version_part PATCH)

fail() { echo "$1"; exit 1; }
check_output() {  # check_output <what> <output> <expected>
    [ "$2" = "$3" ] || fail "$1 printed '$2', expected '$3'"
    echo "$1: ok"
}

# The C interface: every name a shared library exports with C linkage.
c_names="rx_regcomp rx_regexec rx_regexec_at rx_regexec_next rx_regexec_range rx_regexec_range_next
rx_regexec_whole rx_regexec_r rx_regexec_next_r rx_regexec_range_r rx_regexec_range_next_r rx_regexec_whole_r
rx_regsub rx_regsub_bounded rx_regsub_all rx_regsub_all_range rx_regsub_r rx_regsub_all_r rx_regsub_all_range_r
rx_regset_hook rx_regfail rx_reglast_failure rx_reglast_failure_offset rx_regset_memory_limit rx_regversion
rx_reglast_failure_index rx_regcomp_set rx_regfree_set rx_regexp_set_size rx_regexp_set_member rx_regexec_set
rx_regexec_set_range"

# The consumer project of tests/install, configured with the arguments
# given and built; leaves its build tree in <dir>.
build_consumer() {  # build_consumer <dir> [cmake arguments]
    local dir=$1
    shift
    cmake -S "$here/install" -B "$dir" "$@" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
          -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
          -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
}

run_consumers() {  # run_consumers <what> <consumer build dir>
    local program
    for program in consumer consumer_cxx17 consumer_c; do
        check_output "$1, $program" "$(LD_LIBRARY_PATH="${library_path:-}" "$2/$program")" xcybc
    done
}

check_install() {  # check_install <build dir> <static|shared>
    local tree=$1 kind=$2 prefix=$work/prefix-$2
    cmake --install "$tree" --prefix "$prefix" >/dev/null
    local library=$libdir/libregexp.a
    [ "$kind" = shared ] && library=$libdir/libregexp.so
    for f in bin/rxdemo include/regexp/regexp.h include/regexp/regexp.hpp "$library" share/man/man1/rxdemo.1 \
             share/doc/regexp/LICENSE "$libdir/pkgconfig/regexp.pc" "$libdir/cmake/regexp/regexpConfig.cmake" \
             "$libdir/cmake/regexp/regexpConfigVersion.cmake"; do
        [ -e "$prefix/$f" ] || fail "$kind: not installed: $f"
    done
    for f in include/regexp.h include/regexp.hpp include/program.h include/regexp/program.h; do
        if [ -e "$prefix/$f" ]; then fail "$kind: installed outside include/regexp/ or private: $f"; fi
    done
    grep -q "^\.TH RXDEMO 1 .* \"regexp $version\" " "$prefix/share/man/man1/rxdemo.1" ||
        fail "$kind: the man page does not say version $version: $(head -n 1 "$prefix/share/man/man1/rxdemo.1")"
    if [ "$kind" = shared ]; then
        local soname
        soname=$(readelf -d "$prefix/$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
        [ "$soname" = "libregexp.so.$major" ] || fail "shared: SONAME '$soname', expected libregexp.so.$major"
        [ -e "$prefix/$libdir/$soname" ] || fail "shared: $soname not installed"
        local exported
        exported=$(nm -DC --defined-only "$prefix/$library" | cut -d' ' -f3-)
        for name in regcomp regexec regexec_at regexec_next regexec_range regexec_range_next regexec_whole regsub \
                    regsub_bounded regsub_all regsub_all_range regset_hook regfail \
                    reglast_failure regset_memory_limit regversion regexec_r regexec_next_r regexec_range_r \
                    regexec_range_next_r regexec_whole_r regsub_r regsub_all_r regsub_all_range_r \
                    reglast_failure_offset reglast_failure_index regcomp_set regfree_set regexp_set_size \
                    regexp_set_member regexec_set regexec_set_range; do
            grep -q "^$name(" <<<"$exported" || fail "shared: $name is not exported"
        done
        if grep -E 'regexp_internal|anonymous namespace' <<<"$exported"; then fail "shared: exports internals"; fi
        # Names with C linkage are not mangled: those must be the rx_ names
        # exactly, so no regcomp, regexec or regsub shadows the C library's.
        local unmangled
        unmangled=$(nm -D --defined-only "$prefix/$library" | cut -d' ' -f3- | grep -v '^_Z' | sort)
        [ "$unmangled" = "$(tr -s ' \n' '\n' <<<"$c_names" | sort)" ] ||
            fail "shared: the names exported with C linkage are not the rx_ names: $(tr '\n' ' ' <<<"$unmangled")"
    fi

    library_path=$prefix/$libdir
    build_consumer "$prefix/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix"
    run_consumers "$kind, find_package" "$prefix/consumer-cmake"

    # These builds also show that the installed headers compile without a
    # warning in a consumer's strictest usual settings: regexp.h and
    # regexp.hpp as C++20 and C++17, regexp.h as C99.  A C program links
    # the static library through the pkg-config file's private libraries.
    local pc_static=""
    [ "$kind" = static ] && pc_static=--static
    local pc
    pc=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config $pc_static --cflags --libs regexp)
    local strict="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 $strict $flags "$here/install/consumer.cpp" -o "$work/consumer" $pc
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 $strict -DCONSUMER_CXX17 $flags "$here/install/consumer.cpp" -o "$work/consumer_cxx17" $pc
    # shellcheck disable=SC2086
    "$cc" -std=c99 $strict $flags "$here/install/consumer.c" -o "$work/consumer_c" $pc
    run_consumers "$kind, pkg-config" "$work"
    library_path=""

    check_output "$kind, installed rxdemo" "$("$prefix/bin/rxdemo" 'b(c)' abcd 'x\1y&')" \
                 $'regexec returned 1: "bc" found at offset 1\n\\1  = "c"\noutput: "xcybc"'
}

# The source tree taken into the consumer project: it must define and build
# the library alone, as position-independent code when the parent asks.
check_subproject() {  # check_subproject <mode> <binary dir of regexp inside the consumer's tree> [cmake arguments]
    local mode=$1 dir=$work/consumer-$1 sub=$2
    shift 2
    build_consumer "$dir" -DREGEXP_CONSUMER_MODE="$mode" -DREGEXP_SOURCE_DIR="$source_dir" \
                   -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
    [ -e "$dir/$sub/regexp/libregexp.a" ] || fail "$mode: the library is not in $dir/$sub/regexp"
    local others
    others=$(find "$dir/$sub" -name '*.o' ! -path '*/CMakeFiles/regexp.dir/*')
    [ -z "$others" ] || fail "$mode: built more than the library: $others"
    grep -q -- '-fPIC.*/regexp/compile\.cpp' "$dir/compile_commands.json" ||
        fail "$mode: the library was not built as position-independent code"
    [ -e "$dir/libconsumer_module.so" ] || fail "$mode: no shared object linked with the library"
    run_consumers "$mode" "$dir"
}

kind=static other=shared other_flag=ON
if [ -e "$build/regexp/libregexp.so" ]; then kind=shared other=static other_flag=OFF; fi
check_install "$build" "$kind"

cmake -S "$source_dir" -B "$work/$other" -DBUILD_SHARED_LIBS=$other_flag -DBUILD_TESTING=OFF -DREGEXP_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/$other" -j "$jobs" >/dev/null
check_install "$work/$other" "$other"

check_subproject subdirectory regexp -DCMAKE_POSITION_INDEPENDENT_CODE=ON
check_subproject fetchcontent _deps/regexp-build -DREGEXP_PIC=ON
