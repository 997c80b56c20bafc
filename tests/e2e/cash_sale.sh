#!/usr/bin/env bash
# A cash sale keyed in a browser, end to end: morvane on a copy of the sample
# data directory, a WebSocket client of the npm package ws keying an amount and
# a group button, curl paying cash; the journal holds every step in order.
# The control unit is away, so the paid receipt waits for the operator's Yes
# or No on the control unit's question, and No returns to price entry.
#
# Usage: cash_sale.sh MORVANE
set -euo pipefail

morvane=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

if [ ! -d "$here/node_modules/ws" ]; then
    echo "SKIP: the npm package ws is not installed (run scripts/setup)"
    exit 77
fi
source "$here/../support/scratch_dir.sh"

# A loopback port that nobody listens on.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
payload() { jq -r ".payload.$1 // \"<null>\"" <<<"$2"; }
post_key() {
    curl -s --max-time 20 -H 'Content-Type: application/json' \
        -d "{\"scancode\":$1,\"event_type\":\"$2\"}" "http://127.0.0.1:$http_port/key_press"
}

cp -r "$sample" data
rm -rf data/journal data/*.db
http_port=$(free_port)
cleancash_port=$(free_port)
printf '{"cleancash": {"websocketUrl": "ws://127.0.0.1:%s/ws"}}\n' "$cleancash_port" >data/config/cleancash.json

"$morvane" --data-dir data --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log &
pids+=("$!")
for _ in $(seq 400); do
    grep -qxF "Static client + config -> http://127.0.0.1:$http_port" out.log && break
    sleep 0.05
done
grep -qxF "Static client + config -> http://127.0.0.1:$http_port" out.log || fail "morvane did not start: $(cat err.log)"
grep -qxF "Operator display WebSocket -> ws://127.0.0.1:0" out.log || fail "no WebSocket line: $(cat out.log)"

echo "== the browser's files and the bound WebSocket port"
info=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/server_info.json")
ws_port=$(jq -r .ws_port <<<"$info")
[ "$ws_port" -gt 0 ] || fail "server_info.json names no bound port: $info"
[ "$info" = "{\"ws_port\":$ws_port,\"decimal_places\":0,\"key_sound\":{\"click\":true,\"error\":true,\"volume\":0.3}}" ] ||
    fail "server_info.json is $info"
for path in / /config/web_keymap.json; do
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$http_port$path")
    [ "$status" = 200 ] || fail "GET $path answered $status"
done

echo "== 25:00 on the coffee button (group 1)"
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 202 205 200 200 5000 >states.log || fail "the ws client failed"
first=$(head -n1 states.log)
[ "$(payload mode "$first")" = price ] || fail "the first state is $first"
line=$(tail -n1 states.log)
# Until the till's sale and control-unit steps are all built, the first one
# missing says so; the rest cannot be checked.
skip_unbuilt() {
    if payload last_error "$1" | grep -q "^Inte tillgängligt ännu"; then
        echo "SKIP: not built yet in the till: $(payload last_error "$1")"
        exit 77
    fi
}
skip_unbuilt "$line"
[ "$(jq -c '.payload.cart_lines' <<<"$line")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "after the group button: $line"

echo "== cash: the control unit is away, so the till asks"
post_key 211 make >/dev/null
paid=$(post_key 211 break)
skip_unbuilt "$paid"
[ "$(payload mode "$paid")" = awaiting_confirmation ] || fail "after cash: $paid"
[ "$(payload last_error "$paid")" != "<null>" ] || fail "no reason given after cash: $paid"
echo "the till says: $(payload last_error "$paid")"

echo "== No gives up and returns to price entry"
post_key 301 make >/dev/null
answered=$(post_key 301 break)
[ "$(payload mode "$answered")" = price ] || fail "after No: $answered"

echo "== the journal, in order"
journal=data/journal/journal_z000001.ndjson
[ -f "$journal" ] || fail "no journal file"
jq -r .event_type "$journal" | grep -xE 'CONTROL_UNIT_IDENTITY|LINE_ADDED|PAYMENT|CONTROL_UNIT_VERIFICATION' |
    awk '!seen[$0]++' >order.txt
printf '%s\n' CONTROL_UNIT_IDENTITY LINE_ADDED PAYMENT CONTROL_UNIT_VERIFICATION | cmp -s - order.txt ||
    fail "journal events: $(tr '\n' ' ' <order.txt)"
[ "$(jq -s '[.[] | select(.event_type == "CONTROL_UNIT_IDENTITY")][0].success' "$journal")" = false ] ||
    fail "the identity event does not say the unit was away"

echo "PASS"
