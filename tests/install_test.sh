#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what was
# installed, and builds and runs a tiny program against the installed
# library twice: once through find_package, once through pkg-config.
#
#   install_test.sh <build dir> <libdir> <c++ compiler> [extra compile and link flags]
set -euo pipefail
build=$1 libdir=$2 cxx=$3 flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/rxdemo include/regexp.h include/regexp.hpp "$libdir/libregexp.a" share/man/man1/rxdemo.1 \
         "$libdir/pkgconfig/regexp.pc" "$libdir/cmake/regexp/regexpConfig.cmake"; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ -e "$prefix/include/program.h" ]; then echo "the private header was installed"; exit 1; fi

expected=xcybc
check() {  # check <what> <output>
    if [ "$2" != "$expected" ]; then echo "$1 printed '$2', expected '$expected'"; exit 1; fi
    echo "$1: ok"
}

cmake -S "$here/install" -B "$prefix/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$prefix/consumer-cmake" >/dev/null
check find_package "$("$prefix/consumer-cmake/consumer")"

if ! command -v pkg-config >/dev/null; then echo "pkg-config is missing"; exit 77; fi
# This build also shows that the installed headers compile without a
# warning in a consumer's strictest usual settings.
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror $flags "$here/install/consumer.cpp" \
       -o "$prefix/consumer-pc" \
       $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs regexp)
check pkg-config "$("$prefix/consumer-pc")"

expected=$'regexec returned 1: "bc" found at offset 1\n\\1  = "c"\noutput: "xcybc"'
check "installed rxdemo" "$("$prefix/bin/rxdemo" 'b(c)' abcd 'x\1y&')"
