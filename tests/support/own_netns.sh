# Sourced by a test script, first thing: runs the script again inside a
# network namespace of its own with only loopback up, so that nothing it binds
# reaches the real network and every port is free. Without the rights to make
# one, the test is skipped (status 77).
if [ -z "${VEXO_OWN_NETNS:-}" ]; then
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: no network namespace (unshare -n needs root)"
        exit 77
    fi
    exec unshare -n env VEXO_OWN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
