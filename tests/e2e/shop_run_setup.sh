# Sourced first thing by the tests of scripts/run, with their arguments (the
# build folder): sets build and repo, runs the test in a network namespace of
# its own (so the fixed ports are free) and a scratch folder, and fails unless
# the build has every program scripts/run starts.
build=$(realpath "$1")
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$repo/tests/support/own_netns.sh"
source "$repo/tests/support/scratch_dir.sh"

for program in src/bin/morvane/morvane src/bin/sandrel/sandrel pellico/pellico tests/tools/control_unit_simulator; do
    [ -x "$build/$program" ] || fail "$build/$program is not built"
done
