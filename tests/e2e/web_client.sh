#!/usr/bin/env bash
# The sample till page (examples/data/web_client) in headless Chromium, on
# the shop scripts/run starts: morvane on a copy of the sample data, the
# simulated control unit behind pellico's serial bridge, pellico's print
# server, and sandrel on the same data directory. The card terminal is Nets
# on an address the till cannot bind, so the card key must say why card
# payment is off. web_client.js drives the page; for what the browser cannot
# do itself it writes an action into ask and waits for done:
#   kill_bridge   the control unit goes away (the next payment asks Yes/No);
#   stop_till     the till is killed;
#   start_till    the till is started again on the same ports.
# Inside a network namespace of its own with only loopback up.
#
# Usage: web_client.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

[ -d "$here/node_modules/playwright-core" ] || fail "the npm package playwright-core is not installed (run scripts/setup)"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || fail "no Chromium at ${CHROMIUM:-/usr/bin/chromium} (run scripts/setup)"

cp -r "$sample" data
rm -rf data/journal data/*.db
# TEST-NET-1: no interface of this namespace has it, so the listen fails.
echo '{"provider": "nets", "listen": "192.0.2.1:9999"}' >data/config/card_payment.json
http_port=$(free_port)
setup_port=$(free_port)
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
start_till "$morvane" data
till_pid=${pids[-1]}
wait_for_control_unit
"$build/src/bin/sandrel/sandrel" --data-dir data --http "127.0.0.1:$setup_port" >sandrel.log 2>&1 &
pids+=("$!")
wait_for_port "$setup_port" || fail "sandrel did not start: $(cat sandrel.log)"

node "$here/web_client.js" "http://127.0.0.1:$http_port" "http://127.0.0.1:$setup_port" "$T" &
browser=$!
pids+=("$browser")
while kill -0 "$browser" 2>/dev/null; do
    if [ -s ask ]; then
        action=$(cat ask)
        rm ask
        case $action in
            kill_bridge) kill -KILL "$shop_bridge_pid" ;;
            stop_till)
                kill -KILL "$till_pid" 2>/dev/null || true
                wait "$till_pid" 2>/dev/null || true
                ;;
            start_till)
                start_till "$morvane" data
                till_pid=${pids[-1]}
                ;;
            *) fail "web_client.js asked for $action" ;;
        esac
        echo "$action" >done
    fi
    sleep 0.05
done
wait "$browser" || fail "the page failed: $(tail -n 20 err.log)"
echo "PASS"
