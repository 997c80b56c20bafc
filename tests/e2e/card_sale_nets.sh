#!/usr/bin/env bash
# A card sale on a Nets terminal, end to end: morvane on a copy of the sample
# data directory set to the provider "nets", and the scripted terminal
# (tests/tools/nets_terminal) connecting to it. Keys go in with curl: an
# amount, the coffee group and the card key; the terminal shows a text, which
# the till serves while the terminal holds, then approves. There is no control
# unit, so the till asks; No has the terminal void the charge and the receipt
# is open and unpaid again. The terminal's contact is recorded in
# card_terminals_seen.json. Inside a network namespace of its own with only
# loopback up.
#
# Usage: card_sale_nets.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
terminal=$build/tests/tools/nets_terminal
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../support/listening.sh"
source "$here/till_http.sh"

# logged FILE TEXT WHAT: until a line of FILE holds TEXT, at most 20 s.
logged() { within_20s grep -qF -- "$2" "$1" || fail "waited 20 s for $3: $(cat "$1")"; }

cp -r "$sample" data
rm -rf data/journal data/*.db
http_port=$(free_port)
nets_port=$(free_port)
printf '{"provider":"nets","listen":"127.0.0.1:%s"}\n' "$nets_port" >data/config/card_payment.json

"$morvane" --data-dir data --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log &
pids+=("$!")
logged out.log "Static client + config -> http://127.0.0.1:$http_port" "morvane to start"
grep -qxF "Kortterminal (Nets) lyssnar på 127.0.0.1:$nets_port (20 tecken/rad)" out.log ||
    fail "no Nets line: $(cat out.log err.log)"

zeros24=000000000000000000000000
zeros26=${zeros24}00
spaces11='           '
cat >script.json <<JSON
{"connect": "127.0.0.1:$nets_port",
 "steps": [
  {"send": ""}, {"expect": ""},
  {"expect": "Q${zeros26}000000025000${spaces11}0${spaces11}"},
  {"send": "A0 0S\u00e4tt i kortet"}, {"expect": "[00]"},
  {"wait_for_file": "$T/go"},
  {"send": "B   KORTKVITTO\nVISA ************3456"}, {"expect": "[00]"},
  {"send": "D 000 1234567890123456;1200;x;y;AUTH42"}, {"expect": "[00]"},
  {"expect": "S${zeros24}14\u001c"},
  {"send": "D 000 ;;;;"}, {"expect": "[00]"}
 ]}
JSON
"$terminal" script.json >terminal.log 2>&1 &
pids+=("$!")
logged err.log "[Nets] kortterminal ansluten från 127.0.0.1:" "the terminal's connection"
for _ in $(seq 400); do
    [ -s data/card_terminals_seen.json ] && break
    sleep 0.05
done
seen=$(jq -c '.sightings | to_entries[] | select(.key == "nets:127.0.0.1") | .value | [.kind, .detail]' \
    data/card_terminals_seen.json 2>/dev/null || true)
[ "$seen" = '["nets","ansluten till kassan"]' ] ||
    fail "the terminal's contact was not recorded: $(cat data/card_terminals_seen.json 2>&1)"

echo "== 25:00 on the coffee group, then the card key"
for scancode in 202 205 5000; do key "$scancode" >/dev/null; done
post_key 214 make >/dev/null
post_key 214 break >paid.json &
pids+=("$!")
paying=$!
for _ in $(seq 400); do
    shown=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/terminal_display")
    [ "$shown" = '{"text":"Sätt i kortet"}' ] && break
    sleep 0.05
done
[ "$shown" = '{"text":"Sätt i kortet"}' ] || fail "the terminal's text was not shown: $shown"
touch "$T/go"
wait "$paying" || fail "the card key's request failed"
paid=$(cat paid.json)
shown=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/terminal_display")
[ "$shown" = '{"text":null}' ] || fail "the terminal's text stayed after the result: $shown"
journal=data/journal/journal_z000001.ndjson
payment=$(jq -c 'select(.event_type == "PAYMENT")' "$journal")
[[ "$payment" == *'"method":"CARD"'* ]] || fail "no card payment in the journal: $(cat "$journal")"
grep -qF '[Nets] resultat: GODKÄNT pan="************3456" tid="1200" stan_auth="AUTH42"' err.log ||
    fail "no approved result in the log: $(cat err.log)"
[ "$(payload mode "$paid")" = awaiting_confirmation ] || fail "without a control unit the till did not ask: $paid"

echo "== No: the terminal voids the charge, the receipt is open again"
post_key 301 make >/dev/null
answered=$(post_key 301 break)
[ "$(payload mode "$answered")" = price ] || fail "after No: $answered"
[ "$(jq -c '.payload.cart_lines' <<<"$answered")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "the receipt's lines after No: $answered"
logged terminal.log "script done" "the terminal's script (the void) to end"

echo "PASS"
