# Sourced by a test script, first thing: runs the script again inside a
# network namespace of its own with only loopback up, so that nothing it binds
# reaches the real network and every port is free. Without the rights to make
# one, the test cannot run (cannot_run.sh: skipped, or failed under CI=true).
if [ -z "${VEXO_OWN_NETNS:-}" ]; then
    source "$(dirname "${BASH_SOURCE[0]}")/cannot_run.sh"
    if ! unshare -n true 2>/dev/null; then
        cannot_run "no network namespace (unshare -n needs root)"
    fi
    exec unshare -n env VEXO_OWN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
