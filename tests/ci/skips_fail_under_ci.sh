#!/usr/bin/env bash
# CI passes only when every test really ran. A small CTest project whose test
# sources a copy of tests/support/own_netns.sh that cannot make its namespace
# (unshare fails), and one whose test skips on its own (status 77), each run
# through scripts/ctest_tally as scripts/test runs the real tests: under
# CI=true both runs fail, with the reason; on a developer's machine both pass
# with the tests counted as skipped.
#
# Usage: skips_fail_under_ci.sh SOURCE_DIR
set -euo pipefail

source_dir=$(realpath "$1")
source "$source_dir/tests/support/scratch_dir.sh"

mkdir -p project/support bin
cp "$source_dir/tests/support/own_netns.sh" "$source_dir/tests/support/cannot_run.sh" project/support/
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > bin/unshare
chmod +x bin/unshare
cat > project/needs_netns.sh <<'SCRIPT'
source "$(dirname "$0")/support/own_netns.sh"
echo "ran inside a namespace"
SCRIPT
cat > project/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME needs_netns COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/needs_netns.sh)
add_test(NAME skips_itself COMMAND sh -c "echo 'SKIP: nothing to do here'; exit 77")
add_test(NAME runs COMMAND true)
set_tests_properties(needs_netns skips_itself PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S project -B build >/dev/null || fail "the small project does not configure"

# tally CI TEST_REGEX: the run's status, its output in out.txt.
tally() {
    local status=0
    (cd build && PATH="$T/bin:$PATH" CI="$1" "$source_dir/scripts/ctest_tally" --output-on-failure -R "$2") \
        >out.txt 2>&1 || status=$?
    echo "$status"
}
last_line() { tail -n 1 out.txt; }

[ "$(tally true '^(needs_netns|runs)$')" != 0 ] || fail "CI passed without its namespace test: $(cat out.txt)"
grep -q "cannot run here (CI=true): no network namespace" out.txt || fail "no reason given: $(cat out.txt)"
[ "$(last_line)" = "1 passed, 1 failed; 2 run, 0 skipped" ] || fail "summary: $(cat out.txt)"

[ "$(tally '' '^(needs_netns|runs)$')" = 0 ] || fail "a developer's run failed: $(cat out.txt)"
[ "$(last_line)" = "1 passed, 0 failed; 1 run, 1 skipped" ] || fail "summary: $(cat out.txt)"

[ "$(tally true '^(skips_itself|runs)$')" != 0 ] || fail "CI passed with a skipped test: $(cat out.txt)"
grep -q "FAIL: 1 tests did not run; see the list above (CI=true)" out.txt || fail "no reason given: $(cat out.txt)"
[ "$(last_line)" = "1 passed, 0 failed; 1 run, 1 skipped" ] || fail "summary: $(cat out.txt)"

[ "$(tally '' '^(skips_itself|runs)$')" = 0 ] || fail "a developer's run failed: $(cat out.txt)"

[ "$(tally true '^runs$')" = 0 ] || fail "CI failed with every test run: $(cat out.txt)"
[ "$(last_line)" = "1 passed, 0 failed; 1 run, 0 skipped" ] || fail "summary: $(cat out.txt)"
echo "ok"
