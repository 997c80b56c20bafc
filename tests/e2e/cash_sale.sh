#!/usr/bin/env bash
# A cash sale keyed in a browser, end to end, as scripts/run sets the shop up:
# morvane on a copy of the sample data directory, the simulated control unit
# behind pellico's serial bridge, and pellico's print server with socat as
# its printer. A WebSocket client of the npm package ws keys an amount and a
# group button, curl pays cash and presses the receipt key; the journal holds
# every step in order and the printer gets the receipt's raster. Then the
# control unit goes away: the next payment waits for Yes or No, and No returns
# to price entry. Inside a network namespace of its own with only loopback up,
# so the sample data's fixed ports are free.
#
# Usage: cash_sale.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/cannot_run.sh"
[ -d "$here/node_modules/ws" ] || cannot_run "the npm package ws is not installed (run scripts/setup)"
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"

source "$here/till_http.sh"

cp -r "$sample" data
rm -rf data/journal data/*.db
http_port=$(free_port)
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"

start_till "$morvane" data
grep -qxF "Operator display WebSocket -> ws://127.0.0.1:0" out.log || fail "no WebSocket line: $(cat out.log)"
wait_for_control_unit

echo "== the browser's files and the bound WebSocket port"
info=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/server_info.json")
ws_port=$(jq -r .ws_port <<<"$info")
[ "$ws_port" -gt 0 ] || fail "server_info.json names no bound port: $info"
[ "$info" = "{\"ws_port\":$ws_port,\"decimal_places\":2,\"key_sound\":{\"click\":true,\"error\":true,\"volume\":0.3}}" ] ||
    fail "server_info.json is $info"
for path in / /config/web_keymap.json; do
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$http_port$path")
    [ "$status" = 200 ] || fail "GET $path answered $status"
done

echo "== 25:00 on the coffee button (group 1)"
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 202 205 5000 >states.log || fail "the ws client failed"
first=$(head -n1 states.log)
[ "$(payload mode "$first")" = price ] || fail "the first state is $first"
line=$(tail -n1 states.log)
[ "$(jq -c '.payload.cart_lines' <<<"$line")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "after the group button: $line"

echo "== cash on 30:00 typed: the control unit signs, the receipt waits to be handed out"
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 203 200 >/dev/null || fail "the ws client failed"
post_key 211 make >/dev/null
paid=$(post_key 211 break)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "after cash: $paid"
[ "$(payload buffer "$paid")" = 0 ] || fail "the typed amount stayed in the buffer: $paid"
journal=data/journal/journal_z000001.ndjson
[ -f "$journal" ] || fail "no journal file"
jq -r .event_type "$journal" >events.txt
printf '%s\n' CONTROL_UNIT_IDENTITY LINE_ADDED PAYMENT CONTROL_UNIT_VERIFICATION RECEIPT_LAYOUT | cmp -s - events.txt ||
    fail "journal events: $(tr '\n' ' ' <events.txt)"
[ "$(jq -s -c '[.[] | select(.event_type | startswith("CONTROL_UNIT")) | .success]' "$journal")" = '[true,true]' ] ||
    fail "the control unit did not answer: $(grep CONTROL_UNIT "$journal")"
commands=$(jq -r .command control_unit.ndjson | tr '\n' ' ')
[[ "$commands" == *"ST RH SQ "* ]] || fail "the control unit got: $commands"
# The row after the receipt number is the minute the control unit registered the sale.
dated=$(jq -r 'select(.event_type == "RECEIPT_LAYOUT") | .rows as $r
    | ($r | map(.columns[0]) | index("Kvitto nr 1")) as $i | $r[$i + 1].columns[0]' "$journal")
[[ "$dated" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}$ ]] || fail "no date row after the receipt number: $dated"
signed=$(jq -r 'select(.event_type == "CONTROL_UNIT_VERIFICATION") | .timestamp' "$journal")
echo "the receipt is dated $dated; the control unit's answer was journaled at $signed"

echo "== the receipt key prints it"
post_key 403 make >/dev/null
printed=$(post_key 403 break)
[ "$(payload last_error "$printed")" = "<null>" ] || fail "after the receipt key: $printed"
[ "$(jq -r 'select(.event_type == "RECEIPT_DISTRIBUTION") | .status' "$journal")" = PAPER ] ||
    fail "no paper hand-out: $(tail -n1 "$journal")"
[ "$(head -c 2 printer.bin | od -An -tx1 | tr -d ' ')" = 1b40 ] || fail "the printer did not get ESC @ first"
od -An -tx1 -v printer.bin | tr -d '\n' | grep -q ' 1d 76 30 00' || fail "the printer got no raster band"

echo "== the control unit goes away: the next payment asks, No returns to price entry"
kill -KILL "$shop_bridge_pid"
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 202 205 5000 >/dev/null || fail "the ws client failed"
post_key 211 make >/dev/null
asked=$(post_key 211 break)
[ "$(payload mode "$asked")" = awaiting_confirmation ] || fail "after cash: $asked"
[ "$(payload last_error "$asked")" != "<null>" ] || fail "no reason given after cash: $asked"
echo "the till says: $(payload last_error "$asked")"
post_key 301 make >/dev/null
answered=$(post_key 301 break)
[ "$(payload mode "$answered")" = price ] || fail "after No: $answered"
[ "$(jq -s -c '[.[] | select(.event_type == "CONTROL_UNIT_VERIFICATION") | .success]' "$journal")" = '[true,false]' ] ||
    fail "the second verification: $(grep CONTROL_UNIT_VERIFICATION "$journal")"

echo "PASS"
