#!/bin/sh
# SPDX-License-Identifier: MIT
# check_output.sh: runs one example program and checks what it did: its
# standard output byte for byte against a file, its standard error against a
# text (compared without its final newlines) and its exit status against a
# number.  The add_test entries of examples/CMakeLists.txt run it; it prints
# each difference and exits with 1 when there is one, 0 otherwise.
#
#   check_output.sh <status> <expected output file> <expected error text> <program> [<argument>...]
set -u
expected_status=$1 expected_output=$2 expected_error=$3
shift 3

output=$(mktemp) error=$(mktemp)
trap 'rm -f "$output" "$error"' EXIT
"$@" >"$output" 2>"$error"
status=$?

failed=0
if ! cmp -s "$expected_output" "$output"; then
    echo "standard output differs from $expected_output (- expected, + actual):"
    diff -a -u "$expected_output" "$output"
    failed=1
fi
if [ "$(cat "$error")" != "$expected_error" ]; then
    echo "standard error differs:"
    echo "  expected: $expected_error"
    echo "  actual:   $(cat "$error")"
    failed=1
fi
if [ "$status" != "$expected_status" ]; then
    echo "exit status $status, expected $expected_status"
    failed=1
fi
exit $failed
