# Sourced by a test script that starts servers or waits on them: bounded
# waits. Needs `fail` (scratch_dir.sh).
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# within_20s COMMAND...: until the command succeeds, at most 20 s; its status.
within_20s() {
    for _ in $(seq 400); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# waits_for WHAT COMMAND...: fails the test when the command does not
# succeed within 20 s.
waits_for() {
    local what=$1
    shift
    within_20s "$@" || fail "waited 20 s for $what"
}

# wait_for PORT: fails the test when nothing listens on PORT within 20 s.
wait_for() { within_20s listening "$1" || fail "nothing listens on $1"; }
