#!/usr/bin/env bash
# A test that leaves a process of its own running fails the run, and the
# process is ended. A small CTest project run through scripts/ctest_tally as
# scripts/test runs the real tests: a test that leaves a background job, and
# one that leaves a process in a session of its own, each fail the run (on a
# developer's machine too) with the process named, and neither process runs
# after it; a run whose tests leave nothing passes.
#
# Usage: left_processes_fail.sh SOURCE_DIR
set -euo pipefail

source_dir=$(realpath "$1")
source "$source_dir/tests/support/scratch_dir.sh"

mkdir project
cat > project/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(leaves NONE)
enable_testing()
add_test(NAME leaves_a_job COMMAND sh -c "sleep 301 >/dev/null 2>&1 & echo \\\$! > $T/job.pid")
add_test(NAME leaves_a_session COMMAND sh -c "setsid sh -c 'echo \\\$\\\$ > $T/session.pid; exec sleep 302' >/dev/null 2>&1 &")
add_test(NAME runs COMMAND true)
CMAKE
cmake -S project -B build >/dev/null || fail "the small project does not configure"

# tally TEST_REGEX: the run's status, its output in out.txt.
tally() {
    local status=0
    (cd build && CI= "$source_dir/scripts/ctest_tally" --output-on-failure -R "$1") >out.txt 2>&1 || status=$?
    echo "$status"
}

while IFS="|" read -r test program pid_file; do
    rm -f "$pid_file"
    status=$(tally "^($test|runs)\$")
    pid=$(cat "$pid_file")
    case $(ps -o stat= -p "$pid") in "" | Z*) ;; *) kill -KILL "$pid"; fail "$test: $program still runs: $(cat out.txt)" ;; esac
    [ "$status" != 0 ] || fail "$test: the run passed: $(cat out.txt)"
    grep -q "FAIL: the tests left 1 processes running" out.txt || fail "$test: no reason given: $(cat out.txt)"
    grep -q "^ *[0-9]* $program\$" out.txt || fail "$test: $program is not named: $(cat out.txt)"
    [ "$(tail -n 1 out.txt)" = "2 passed, 0 failed; 2 run, 0 skipped" ] || fail "$test: summary: $(cat out.txt)"
done <<ROWS
leaves_a_job|sleep 301|$T/job.pid
leaves_a_session|sleep 302|$T/session.pid
ROWS

[ "$(tally '^runs$')" = 0 ] || fail "a run that left nothing failed: $(cat out.txt)"
[ "$(tail -n 1 out.txt)" = "1 passed, 0 failed; 1 run, 0 skipped" ] || fail "summary: $(cat out.txt)"
echo "ok"
