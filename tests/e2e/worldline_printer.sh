#!/usr/bin/env bash
# The printer service printing on a Worldline terminal's printer: pellico
# --printer-only --worldline with its keys aimed at the scripted terminal,
# driven by curl as the till: a feed, the sample receipt (which must reach the
# terminal exactly as the renderer's golden holds it) and a printer out of
# paper. Inside a network namespace of its own.
#
# Usage: worldline_printer.sh PELLICO SAMPORT_TERMINAL
set -euo pipefail

pellico=$(realpath "$1")
terminal=$(realpath "$2")
samples=$(cd "$(dirname "$0")/../pellico" && pwd)

source "$(dirname "$0")/../support/own_netns.sh"

source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"
hex() { od -An -tx1 -v | tr -d '\n' | sed 's/^ //; s/  */ /g' | tr 'a-f' 'A-F'; }

cat >script.json <<'JSON'
{"integration_key": "ik-1", "secret_key": "hemlig-XYZ",
 "answers": [{"status": 200, "body": {"printResult": "Success"}},
             {"status": 200, "body": {"printResult": "Success"}},
             {"status": 200, "body": {"printResult": "OutOfPaper"}}]}
JSON
"$terminal" script.json port record.jsonl &
pids+=("$!")
for _ in $(seq 400); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || fail "the scripted terminal wrote no port"
F=$(cat port)
printf '{"terminal_url":"http://127.0.0.1:%s/api/v2/","integration_key":"ik-1","secret_key":"hemlig-XYZ"}' "$F" >keys.json

P=18081
"$pellico" --printer-only --http "127.0.0.1:$P" --worldline "$T/keys.json" 2>"$T/pellico.err" &
pids+=("$!")
wait_for "$P"
grep -qxF "Print server only: http://127.0.0.1:$P (Worldline-terminalen http://127.0.0.1:$F/api/v2)" pellico.err ||
    fail "no start line: $(cat pellico.err)"

echo "== feed on the terminal's printer"
answer=$(curl -s -w ' %{http_code}' -d '{"feed":2,"cut":true}' "127.0.0.1:$P/feed_cut")
[ "$answer" = '{"success":true,"message":"printed successfully"} 200' ] || fail "feed_cut: $answer"
[ "$(wc -l <record.jsonl)" = 1 ] || fail "requests: $(cat record.jsonl)"
[ "$(jq -r .target record.jsonl)" = /api/v2/Prints ] || fail "target: $(jq -r .target record.jsonl)"
[ "$(jq -r .hash_accepted record.jsonl)" = true ] || fail "the terminal refused the hash"
[ "$(jq -r '.body | fromjson | .receiptData' record.jsonl | base64 -d | hex)" = "0A 0A" ] ||
    fail "receiptData: $(jq -r .body record.jsonl)"

echo "== the sample receipt, as the renderer makes it"
answer=$(curl -s -w ' %{http_code}' --data-binary @"$samples/fixtures/qr_receipt.json" "127.0.0.1:$P/print_layout")
[ "$answer" = '{"success":true,"message":"printed successfully"} 200' ] || fail "print_layout: $answer"
[ "$(wc -l <record.jsonl)" = 2 ] || fail "requests: $(cat record.jsonl)"
sed -n 2p record.jsonl | jq -r '.body | fromjson | .receiptData' | base64 -d >printed.bin
cmp printed.bin "$samples/golden/qr_receipt_terminal.bin" ||
    fail "the terminal got other bytes than the renderer makes: $(hex <printed.bin)"

echo "== out of paper"
answer=$(curl -s -w ' %{http_code}' -d '{"feed":2,"cut":true}' "127.0.0.1:$P/feed_cut")
[ "$answer" = '{"success":false,"message":"terminalens skrivare har slut på papper"} 500' ] ||
    fail "feed_cut out of paper: $answer"

echo "== the keys are never shown"
! grep -qF hemlig pellico.err || fail "the secret key was printed: $(cat pellico.err)"

echo "== without secret_key"
printf '{"terminal_url":"http://127.0.0.1:%s/api/v2","integration_key":"ik-1"}' "$F" >keys.json
status=0
"$pellico" --printer-only --http "127.0.0.1:$((P + 1))" --worldline "$T/keys.json" 2>missing.err || status=$?
[ "$status" = 2 ] || fail "exit status $status: $(cat missing.err)"
grep -qxF -- "--worldline: $T/keys.json: secret_key saknas" missing.err || fail "message: $(cat missing.err)"

echo PASS
