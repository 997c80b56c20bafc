# Sourced by a test script: `cannot_run REASON` ends a test that cannot run
# where it is. On a developer's machine it is skipped (status 77, the tests'
# SKIP_RETURN_CODE); under CI=true it fails with the reason, so that a CI run
# never passes with tests that did not run.
cannot_run() {
    if [ "${CI:-}" = "true" ]; then
        echo "FAIL: cannot run here (CI=true): $*" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
