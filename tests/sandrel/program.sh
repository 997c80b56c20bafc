# Sourced first by the setup program's test scripts, which pair.sh runs with
# the program's path as their argument: $sandrel, the scripts' folder $here,
# the scratch folder $T with fail (scratch_dir.sh), wait_for (listening.sh),
# and start.
sandrel=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
source "$here/../support/cannot_run.sh"
[ -n "${VEXO_PEER_NETNS:-}" ] || cannot_run "$0: run me through tests/netns/pair.sh"

source "$here/../support/scratch_dir.sh"
source "$here/../support/listening.sh"

# start NAME ARGS...: sandrel ARGS in the background, output in $T/NAME.out
# and $T/NAME.err, its process id in $pid.
start() {
    local name=$1
    shift
    "$sandrel" "$@" >"$T/$name.out" 2>"$T/$name.err" &
    pid=$!
    pids+=("$pid")
}

# till_key_of DATA_DIR NAME: the till key that the program started as NAME
# makes at start-up, right after it began to listen (waits at most 20 s).
till_key_of() {
    local file=$1/config/kassanyckel.txt
    for _ in $(seq 400); do [ -s "$file" ] && break; sleep 0.05; done
    [ -s "$file" ] || fail "no till key file within 20 s: $(cat "$T/$2.err")"
    cat "$file"
}
