#!/usr/bin/env bash
# Installs the library both ways, static and shared, each into a temporary
# prefix; checks what was installed (the man page with the version of
# regexp.h and, for the shared library, its
# SONAME and that it exports the interface and nothing else); and builds
# and runs a tiny program against each installed library twice: once
# through find_package, once through pkg-config.  The build under test
# gives one kind; the other is configured and built here from the same
# sources.
#
#   install_test.sh <build dir> <libdir> <c++ compiler> [extra compile and link flags]
set -euo pipefail
build=$1 libdir=$2 cxx=$3 flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v pkg-config >/dev/null; then echo "pkg-config is missing"; exit 77; fi
version_part() { sed -n "s/^#define REGEXP_VERSION_$1 \([0-9]*\)$/\1/p" "$source_dir/regexp/regexp.h"; }
major=$(version_part MAJOR)
version=$major.$(version_part MINOR).$(version_part PATCH)

fail() { echo "$1"; exit 1; }
check_output() {  # check_output <what> <output> <expected>
    [ "$2" = "$3" ] || fail "$1 printed '$2', expected '$3'"
    echo "$1: ok"
}

check_install() {  # check_install <build dir> <static|shared>
    local tree=$1 kind=$2 prefix=$work/prefix-$2
    cmake --install "$tree" --prefix "$prefix" >/dev/null
    local library=$libdir/libregexp.a
    [ "$kind" = shared ] && library=$libdir/libregexp.so
    for f in bin/rxdemo include/regexp/regexp.h include/regexp/regexp.hpp "$library" share/man/man1/rxdemo.1 share/doc/regexp/LICENSE \
             "$libdir/pkgconfig/regexp.pc" "$libdir/cmake/regexp/regexpConfig.cmake" \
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
                    reglast_failure regset_memory_limit regversion; do
            grep -q "^$name(" <<<"$exported" || fail "shared: $name is not exported"
        done
        if grep -E 'regexp_internal|anonymous namespace' <<<"$exported"; then fail "shared: exports internals"; fi
    fi

    cmake -S "$here/install" -B "$prefix/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    cmake --build "$prefix/consumer-cmake" >/dev/null
    check_output "$kind, find_package" "$("$prefix/consumer-cmake/consumer")" xcybc

    # This build also shows that the installed headers compile without a
    # warning in a consumer's strictest usual settings.
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror $flags "$here/install/consumer.cpp" \
           -o "$prefix/consumer-pc" \
           $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs regexp)
    check_output "$kind, pkg-config" "$(LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/consumer-pc")" xcybc

    check_output "$kind, installed rxdemo" "$("$prefix/bin/rxdemo" 'b(c)' abcd 'x\1y&')" \
                 $'regexec returned 1: "bc" found at offset 1\n\\1  = "c"\noutput: "xcybc"'
}

kind=static other=shared other_flag=ON
if [ -e "$build/regexp/libregexp.so" ]; then kind=shared other=static other_flag=OFF; fi
check_install "$build" "$kind"

cmake -S "$source_dir" -B "$work/$other" -DBUILD_SHARED_LIBS=$other_flag -DBUILD_TESTING=OFF -DREGEXP_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/$other" -j "$(nproc)" >/dev/null
check_install "$work/$other" "$other"
