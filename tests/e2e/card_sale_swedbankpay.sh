#!/usr/bin/env bash
# A card sale on a Swedbank Pay terminal, end to end: morvane on a copy of the
# sample data directory with the devices scripts/run gives it, its card
# payment settings aimed at the scripted terminal (tests/tools/
# swedbankpay_terminal) with a listener for the terminal's own requests. The
# first payment is held by the terminal: a display text posted to the
# listener reaches the till's HTTP API, and the clear key aborts the payment.
# The second is approved; the journal holds the card payment and the
# terminal's contact is recorded. Inside a network namespace of its own with
# only loopback up, so the sample data's fixed ports are free.
#
# Usage: card_sale_swedbankpay.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
terminal=$build/tests/tools/swedbankpay_terminal
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/../support/listening.sh"
source "$here/till_http.sh"

recorded() { [ "$(jq -s --arg c "$1" '[.[] | select(.category == $c)] | length' record.jsonl)" -ge "$2" ]; }

response() { printf '<SaleToPOIResponse><MessageHeader MessageCategory="%s"/>%s</SaleToPOIResponse>' "$1" "$2"; }
login_ok=$(response Login '<LoginResponse><Response Result="Success"/></LoginResponse>')
aborted=$(response Payment '<PaymentResponse><Response Result="Failure" ErrorCondition="Aborted"/></PaymentResponse>')
approved=$(response Payment '<PaymentResponse><Response Result="Success"/><POIData><POITransactionID TransactionID="T1" TimeStamp="2026-03-01T09:05:00+01:00"/></POIData></PaymentResponse>')
jq -n --arg login "$login_ok" --arg aborted "$aborted" --arg approved "$approved" '{
  Login: [{body: $login}],
  Payment: [{body: $aborted, hold_until: "Abort"}, {body: $approved}],
  Abort: [{status: 200, body: ""}]}' >script.json
touch record.jsonl
"$terminal" script.json port record.jsonl 2>terminal.err &
pids+=("$!")
for _ in $(seq 400); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || fail "the scripted terminal wrote no port: $(cat terminal.err)"
F=$(cat port)
L=$(free_port)

cp -r "$sample" data
rm -rf data/journal data/*.db data/card_terminals_seen.json
printf '{"provider":"swedbankpay","terminal":"http://127.0.0.1:%s","poi_id":"P1","listen":"127.0.0.1:%s"}' "$F" "$L" \
    >data/config/card_payment.json
http_port=$(free_port)
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"

start_till "$morvane" data
grep -qxF "Kortterminal (Swedbank Pay) på http://127.0.0.1:$F, POIID P1, skärmtexter tas emot på 127.0.0.1:$L" out.log ||
    fail "no terminal line: $(cat out.log err.log)"

echo "== 25:00 on the coffee button, by card; the terminal holds the payment"
for code in 202 205 5000; do key "$code" >/dev/null; done
post_key 214 make >/dev/null
post_key 214 break >held.json &
pids+=("$!")
paying=$!
waits_for "the payment to reach the terminal" recorded Payment 1

display='<SaleToPOIRequest><MessageHeader MessageClass="Device" MessageCategory="Display" MessageType="Request" ServiceID="41" DeviceID="1" SaleID="VEXO1" POIID="P1"/><DisplayRequest><DisplayOutput ResponseRequiredFlag="true"><OutputContent><OutputText>Sätt i kortet</OutputText></OutputContent></DisplayOutput></DisplayRequest></SaleToPOIRequest>'
answer=$(curl -s --max-time 20 -H 'Content-Type: application/xml' --data-binary "$display" "http://127.0.0.1:$L/")
[[ "$answer" == *'<DisplayResponse>'*'Result="Success"'* ]] || fail "the display request was answered: $answer"
shown=$(curl -s --max-time 20 "http://127.0.0.1:$http_port/terminal_display")
[ "$shown" = '{"text":"Sätt i kortet"}' ] || fail "the terminal's text was not shown: $shown"

cancelled=$(post_key 212 make)
[ "$cancelled" = '{"cancelled":true}' ] || fail "the clear key did not cancel: $cancelled"
wait "$paying" || fail "the card key's request failed"
recorded Abort 1 || fail "the terminal got no abort: $(jq -c '[.category, .service_id]' record.jsonl)"
payment_id=$(jq -r -s '[.[] | select(.category == "Payment")][0].service_id' record.jsonl)
abort_body=$(jq -r -s '[.[] | select(.category == "Abort")][0].body' record.jsonl)
[[ "$abort_body" == *"<MessageReference MessageCategory=\"Payment\" ServiceID=\"$payment_id\""* ]] ||
    fail "the abort does not name the payment $payment_id: $abort_body"
held=$(cat held.json)
[[ "$(payload last_error "$held")" == *"köpet avbröts"* ]] || fail "after the abort: $held"
grep -qxF "[Swedbank Pay] avbryter kortköpet på kassörens begäran (C)" err.log || fail "no abort line: $(cat err.log)"
shown=$(curl -s --max-time 20 "http://127.0.0.1:$http_port/terminal_display")
[ "$shown" = '{"text":null}' ] || fail "the terminal's text stayed after the payment: $shown"
post_key 212 break >/dev/null

echo "== the card key again: approved"
paid=$(key 214)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "after the second card key: $paid"
journal=data/journal/journal_z000001.ndjson
[ -f "$journal" ] || fail "no journal file"
card=$(jq -c 'select(.event_type == "PAYMENT")' "$journal")
[[ "$card" == *'"method":"CARD"'* ]] || fail "no card payment in the journal: $(jq -r .event_type "$journal" | tr '\n' ' ')"
[ "$(jq -r '.sightings["swedbankpay:127.0.0.1:11000"].detail' data/card_terminals_seen.json)" = "skickar till kassan" ] ||
    fail "the terminal's contact was not recorded: $(cat data/card_terminals_seen.json)"

echo PASS
