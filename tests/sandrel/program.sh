# Sourced first by the setup program's test scripts, which pair.sh runs with
# the program's path as their argument: $sandrel, the scripts' folder $here,
# the scratch folder $T with fail (scratch_dir.sh), wait_for (listening.sh),
# and start.
sandrel=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
[ -n "${VEXO_PEER_NETNS:-}" ] || { echo "$0: run me through tests/netns/pair.sh" >&2; exit 77; }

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
