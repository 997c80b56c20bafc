#!/usr/bin/env bash
# README.md against the system: its commands, key codes, file places and the
# setup program's routes (readme_facts.py), the routes asked of a real
# sandrel on a scratch copy of the sample data. Inside a network namespace of
# its own with only loopback up.
#
# Usage: readme_facts.sh SANDREL
set -euo pipefail

sandrel=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

cp -r "$repo/examples/data" data
port=$(free_port)
"$sandrel" --data-dir data --http "127.0.0.1:$port" >sandrel.log 2>&1 &
pids+=("$!")
wait_for_port "$port" || fail "sandrel did not start: $(cat sandrel.log)"
# A button image for the route that serves one.
png=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==
curl -s --max-time 20 -H 'Content-Type: application/json' -d "{\"name\": \"kaffe.png\", \"data\": \"$png\"}" \
    "http://127.0.0.1:$port/button_images" >/dev/null
[ -e data/config/button_images/kaffe.png ] || fail "the button image was not stored"
python3 "$here/readme_facts.py" "$repo" "http://127.0.0.1:$port" || fail "README.md says what is not so"
echo "PASS"
