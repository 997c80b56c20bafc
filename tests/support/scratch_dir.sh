# Sourced by a test script: a scratch folder $T to work in, removed at exit
# together with every process whose id the script adds to pids (an id given
# as -ID stands for a whole process group), and fail. A recorded process's
# own children end with it: the id of a backgrounded function or subshell is
# the shell that runs it, not the program it started.
T=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        if [ "${pid#-}" != "$pid" ]; then
            kill -KILL -- "$pid" 2>/dev/null || true
            continue
        fi
        # Stopped first, so that it starts no child while its children go.
        kill -STOP "$pid" 2>/dev/null || continue
        pkill -KILL -P "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$T"
}
trap cleanup EXIT
cd "$T"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
