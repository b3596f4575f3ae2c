#!/bin/sh
# SPDX-License-Identifier: MIT
# run_sqlite_script.sh: the SQLite example's test.  Runs an SQL script in the
# sqlite3 shell, on an in-memory database, with the extension loaded under
# the entry point that SQLite derives from the file's name, and compares a
# transcript of the run (the standard output, then the standard error, then
# the exit status, which shows a crash) with an expected file.  The
# add_test entry of examples/CMakeLists.txt runs it; it prints the
# differences and exits with 1 when there are any, 0 otherwise.
#
#   run_sqlite_script.sh <sqlite3 shell> <extension> <script.sql> <expected transcript>
set -u
shell=$1 extension=$2 script=$3 expected=$4

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$shell" -batch -cmd ".load '$extension'" :memory: <"$script" >"$dir/output" 2>"$dir/error"
status=$?
{
    cat "$dir/output"
    echo "-- standard error"
    cat "$dir/error"
    echo "-- exit status $status"
} >"$dir/transcript"

if ! cmp -s "$expected" "$dir/transcript"; then
    echo "the transcript differs from $expected (- expected, + actual):"
    diff -a -u "$expected" "$dir/transcript"
    exit 1
fi
