# Sourced by a test script that starts servers: waits, bounded, for their
# ports. Needs `fail` (scratch_dir.sh).
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# wait_for PORT: fails the test when nothing listens on PORT within 20 s.
wait_for() {
    for _ in $(seq 400); do
        listening "$1" && return
        sleep 0.05
    done
    fail "nothing listens on $1"
}
