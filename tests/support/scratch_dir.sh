# Sourced by a test script: a scratch folder $T to work in, removed at exit
# together with every process whose id the script adds to pids, and fail.
T=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$T"
}
trap cleanup EXIT
cd "$T"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
