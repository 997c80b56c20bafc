#!/usr/bin/env bash
# A card sale on a Worldline terminal, end to end: morvane on a copy of the
# sample data directory with the devices scripts/run gives it, its card
# payment settings aimed at the scripted terminal, keys pressed with curl.
# The terminal gets the purchase with the sale's amount, answers "still
# running" once and then approves; the journal holds the card payment.
# Inside a network namespace of its own with only loopback up, so the sample
# data's fixed ports are free.
#
# Usage: card_sale_worldline.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
terminal=$build/tests/tools/samport_terminal
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

cat >script.json <<'JSON'
{"integration_key": "ik-butik", "secret_key": "hemlig-XYZ",
 "routes": {
   "POST /PaymentsAsync": [{"status": 200, "body": {}}],
   "GET /PaymentsAsync/*/status": [
     {"status": 204, "body": ""},
     {"status": 200, "body": {"transactionOutcome": "Approved", "receiptNumber": "4711",
                              "customData": "{operationId}",
                              "receipt": {"customer": {"plain": "VISA\r\nGODKÄNT\n"}}}}]}}
JSON
"$terminal" script.json port record.jsonl 2>terminal.err &
pids+=("$!")
for _ in $(seq 400); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || fail "the scripted terminal wrote no port: $(cat terminal.err)"
F=$(cat port)

cp -r "$sample" data
rm -rf data/journal data/*.db
printf '{"provider":"worldline","terminal":"http://127.0.0.1:%s/api/v2"}' "$F" >data/config/card_payment.json
printf '{"integration_key":"ik-butik","secret_key":"hemlig-XYZ"}' >data/config/worldline_keys.json
http_port=$(free_port)
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"

start_till "$morvane" data
grep -qxF "Kortterminal (Worldline) på http://127.0.0.1:$F/api/v2" out.log || fail "no terminal line: $(cat out.log err.log)"
! grep -qF hemlig out.log err.log || fail "the secret key was printed"

echo "== 25:00 on the coffee button, paid by card"
for code in 202 205 5000; do key "$code" >/dev/null; done
paid=$(key 214)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "after the card key: $paid"

[ "$(jq -s 'length' record.jsonl)" = 3 ] || fail "the terminal got: $(jq -c '[.method, .target]' record.jsonl)"
[ "$(jq -s -r '[.[].hash_accepted] | all' record.jsonl)" = true ] || fail "the terminal refused a hash"
purchase=$(jq -s -c '.[0]' record.jsonl)
[ "$(jq -r .target <<<"$purchase")" = /api/v2/PaymentsAsync ] || fail "first request: $purchase"
[ "$(jq -r '.body | fromjson | .amounts.base' <<<"$purchase")" = 2500 ] || fail "purchase body: $purchase"

journal=data/journal/journal_z000001.ndjson
[ -f "$journal" ] || fail "no journal file"
card=$(jq -c 'select(.event_type == "PAYMENT")' "$journal")
[ -n "$card" ] || fail "no PAYMENT in the journal: $(jq -r .event_type "$journal" | tr '\n' ' ')"
grep -qF '"method":"CARD"' <<<"$card" || fail "the payment is not by card: $card"

echo PASS
