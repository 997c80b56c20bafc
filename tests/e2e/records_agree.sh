#!/usr/bin/env bash
# The four records a shop is audited on tell one story, end to end: the
# receipts the control unit was sent (the simulator's record of frames), the
# journal, the X and Z reports, and the tax agency's journal export, read with
# an XML parser. morvane and sandrel on a copy of the sample data directory,
# the simulated control unit behind pellico's serial bridge.
#   - A receipt the unit took without answering (its header acknowledged, the
#     signature never sent): the operator gives up, removes a line, adds
#     another and pays by Swish. The second receipt goes under a number of
#     its own; the first number is journaled as unused and listed on the X
#     report; the export holds the signed receipt once, with its own lines.
#   - SIGKILL after the unit signed a payment and before its answer came
#     (the simulator holds the signature's answer): the next start sends the
#     receipt again under its number, journals the unit's answer and hands
#     it out; its lines are not sold again, and the export holds it once
#     with the unit's total.
#   - A product group removed while the period has sold it: the setup
#     program refuses (409); a groups file changed behind its back changes
#     nothing in X, Z and the voucher.
# Every number below the counter has a journal line; every number the unit
# was sent carries one receipt; every exported receipt is one the unit
# signed, with its total. Inside a network namespace of its own.
#
# Usage: records_agree.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
sandrel=$build/src/bin/sandrel/sandrel
export_journal=$build/tests/tools/export_journal
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

cp -r "$sample" data
rm -rf data/journal data/*.db
# Amounts are typed in öre, as this script's figures are.
jq '.amount_entry.decimal_places = 0' "$sample/config/logic_settings.json" >data/config/logic_settings.json
jq '.enabled = true' "$sample/config/chart_of_accounts.json" >data/config/chart_of_accounts.json
# The export names the register by its serial number.
jq '.serialno = "CC1234"' "$sample/config/control_unit.json" >data/config/control_unit.json

# The unit acknowledges the first receipt's header, then sends no signature;
# while hold_signature exists, it signs and keeps its answer.
CONTROL_UNIT_OPTIONS="--silent-once SQ --hold SQ=$T/hold_signature"
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
unit_pid=$shop_unit_pid

till_pid=
run_till() {
    http_port=$(free_port)
    start_till "$morvane" data
    till_pid=${pids[-1]}
    wait_for_control_unit
}
stop_till() {
    kill "$till_pid"
    for _ in $(seq 200); do kill -0 "$till_pid" 2>/dev/null || return 0; sleep 0.05; done
    fail "morvane did not stop"
}
# line AMOUNT GROUP_KEY: an open amount in öre on a group's key.
line() {
    local answer
    for digit in $(grep -o . <<<"$1"); do key $((200 + digit)) >/dev/null; done
    answer=$(key "$2")
    [ "$(payload last_error "$answer")" = "<null>" ] || fail "the line $1: $answer"
}
journal() { cat data/journal/journal_z*.ndjson; }
events() { journal | jq -c "select(.event_type == \"$1\")"; }
next_receipt() { sqlite3 data/counters.db "SELECT next_receipt_number FROM till_counters"; }
kaffe=5000 brod=5720 te=5040

# Every number below the counter is named by a journal line.
check_numbers_named() {
    local next
    next=$(next_receipt)
    for ((n = 1; n < next; n++)); do
        [ "$(journal | jq -s --argjson n "$n" 'any(.[]; .receipt_number == $n)')" = true ] ||
            fail "receipt number $n left the counter without a journal line: $(journal | jq -c '[.event_type, .receipt_number]' | tr '\n' ' ')"
    done
}
# Every number the unit was sent a receipt header under carries one receipt.
check_unit_numbers() {
    jq -rs '[.[] | select(.command == "RH") | {number: .fields[1], total: .fields[6]}]
        | group_by(.number)[] | select((map(.total) | unique | length) > 1)
        | "receipt \(.[0].number) sent with totals \(map(.total) | unique | join(" and "))"' \
        control_unit.ndjson >twice.txt
    [ ! -s twice.txt ] || fail "the unit got two receipts under one number: $(cat twice.txt)"
}

run_till

echo "== a receipt the unit took without answering, given up, then paid anew"
line 3000 $kaffe
line 2000 $brod
paid=$(key 211)
[ "$(payload prompt "$paid")" = "Kontrollenheten svarar inte - försök igen? (Ja/Nej)" ] ||
    fail "no control-unit question: $paid"
first=$(events PAYMENT | tail -1 | jq .receipt_number)
key 301 >/dev/null
[ "$(events RECEIPT_NUMBER_UNUSED | jq -s "map(select(.receipt_number == $first)) | length")" = 1 ] ||
    fail "receipt number $first not journaled as unused: $(journal | tail -3)"
key 20000 >/dev/null
line 1500 $te
paid=$(key 215)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "the Swish payment: $paid"
second=$(events PAYMENT | tail -1 | jq .receipt_number)
[ "$second" != "$first" ] || fail "the second receipt took the given-up number $first"
signed=$(events CONTROL_UNIT_VERIFICATION | jq -s "map(select(.success and .receipt_number == $second)) | length")
[ "$signed" = 1 ] || fail "receipt $second not signed"
key 403 >/dev/null
check_unit_numbers
check_numbers_named

echo "== the X report lists the unused number"
key 400 >/dev/null
[ "$(events X_REPORT | tail -1 | jq -c .unused_receipt_numbers)" = "[$first]" ] ||
    fail "the X report's unused numbers: $(events X_REPORT | tail -1)"
[ "$(events X_REPORT | tail -1 | jq .total_sales_minor)" = 4500 ] || fail "the X report's total"

echo "== SIGKILL after the unit signed the payment, before its answer came"
signatures() { jq -s 'map(select(.command == "SQ")) | length' control_unit.ndjson; }
touch "$T/hold_signature"
line 2500 $kaffe
asked=$(signatures)
key 211 >held.json &
held=$!
for _ in $(seq 400); do
    [ "$(signatures)" -gt "$asked" ] && break
    sleep 0.05
done
[ "$(signatures)" -gt "$asked" ] || fail "the unit was never asked to sign"
killed=$(events PAYMENT | tail -1 | jq .receipt_number)
[ "$killed" -gt "$second" ] || fail "no PAYMENT line before the unit was asked"
kill -KILL "$till_pid"
wait "$held" 2>/dev/null || true
# The answer the unit kept goes to no till.
rm "$T/hold_signature"
sleep 1
run_till
signed_at_start() {
    events CONTROL_UNIT_VERIFICATION | jq -s "map(select(.success and .receipt_number == $killed)) | length"
}
for _ in $(seq 400); do
    [ "$(signed_at_start)" = 1 ] && break
    sleep 0.05
done
[ "$(signed_at_start)" = 1 ] ||
    fail "receipt $killed, which the unit signed, was not finished at the start: $(journal | tail -4)"
[ "$(events RECEIPT_NUMBER_UNUSED | jq -s "map(select(.receipt_number == $killed)) | length")" = 0 ] ||
    fail "receipt $killed, which the unit signed, was journaled as unused"
handed=$(key 403)
[ "$(payload last_error "$handed")" = "<null>" ] || fail "the hand-out of receipt $killed: $handed"
line 1200 $te
paid=$(key 211)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "the payment after the restart: $paid"
again=$(events PAYMENT | tail -1 | jq .receipt_number)
[ "$again" -gt "$killed" ] || fail "the next receipt took number $again, not above $killed"
key 403 >/dev/null
check_unit_numbers
check_numbers_named

echo "== a product group the period has sold stays (setup program)"
# The Te button goes first, as the button editor would take it away.
jq '.bindings |= map(select(.payload.literal != 3))' data/config/key_bindings.json >bindings.json
cat bindings.json >data/config/key_bindings.json
setup_port=$(free_port)
"$sandrel" --data-dir data --http "127.0.0.1:$setup_port" >sandrel.out 2>sandrel.err &
pids+=("$!")
wait_for_port "$setup_port" || fail "sandrel did not start: $(cat sandrel.err)"
without_te=$(jq -c '{groups: [.groups[] | select(.number != 3)]}' data/config/extended_product_groups.json)
status=$(curl -s --max-time 10 -o answer.json -w '%{http_code}' -H 'Content-Type: application/json' \
    -d "$without_te" "http://127.0.0.1:$setup_port/product_groups")
[ "$status" = 409 ] || fail "group 3 removed while the period has sold it: $status $(cat answer.json)"
grep -q 'Te\|3' answer.json || fail "the refusal names no group: $(cat answer.json)"

echo "== a groups file changed behind the setup program's back changes no figure"
stop_till
echo "$without_te" >data/config/extended_product_groups.json
run_till
key 400 >/dev/null
x=$(events X_REPORT | tail -1)
x_total=$(jq .total_sales_minor <<<"$x")
x_paid=$(jq '[.sales_by_payment_method_minor[]] | add' <<<"$x")
[ "$x_total" = "$x_paid" ] || fail "X: total sales $x_total but payments $x_paid"
key 401 >/dev/null
z=$(events Z_REPORT | tail -1)
[ "$(jq .total_sales_minor <<<"$z")" = "$(jq '[.sales_by_payment_method_minor[]] | add' <<<"$z")" ] ||
    fail "Z: total sales and payments differ: $z"
[ "$(jq .grand_total_sales_minor <<<"$z")" = "$(jq .total_sales_minor <<<"$z")" ] || fail "the grand total: $z"
voucher=$(events BOOKKEEPING_VOUCHER | tail -1)
[ "$(jq '.imbalance_minor // 0' <<<"$voucher")" = 0 ] || fail "the voucher does not balance: $voucher"
stop_till

echo "== the export against the unit's record"
exported=$("$export_journal" data) || fail "the export failed"
# The receipt finished at the start holds its own line, the next one only its own.
python3 - "$exported" control_unit.ndjson "$killed=25.00" "$again=12.00" <<'EOF' || fail "the export and the unit disagree"
import json, sys
import xml.etree.ElementTree as ET
ns = {"k": "http://xmls.skatteverket.se/se/skatteverket/td/komponent/utredningsstod/1.0"}
sent = {}
for line in open(sys.argv[2]):
    frame = json.loads(line)
    if frame["command"] == "RH":
        sent.setdefault(frame["fields"][1], set()).add(frame["fields"][6].replace(",", "."))
numbers = []
for receipt in ET.parse(sys.argv[1]).getroot().iter("{%s}Kassakvitto" % ns["k"]):
    number = receipt.findtext("k:LopnummerForKassakvitto", namespaces=ns)
    total = receipt.findtext("k:TotaltForsaljningsbeloppISvenskaKronor", namespaces=ns)
    code = receipt.findtext("k:Kontrollkod", namespaces=ns)
    numbers.append(number)
    if code is None:
        sys.exit(f"receipt {number} exported without the unit's control code")
    if total not in sent.get(number, set()):
        sys.exit(f"receipt {number} exported for {total}, the unit was sent {sorted(sent.get(number, []))}")
if len(numbers) != len(set(numbers)):
    sys.exit(f"receipt numbers exported twice: {numbers}")
totals = {receipt.findtext("k:LopnummerForKassakvitto", namespaces=ns):
          receipt.findtext("k:TotaltForsaljningsbeloppISvenskaKronor", namespaces=ns)
          for receipt in ET.parse(sys.argv[1]).getroot().iter("{%s}Kassakvitto" % ns["k"])}
for expected in sys.argv[3:]:
    number, total = expected.split("=")
    if totals.get(number) != total:
        sys.exit(f"receipt {number} exported as {totals.get(number)}, not once for {total}")
EOF
echo "PASS"
