#!/usr/bin/env bash
# The till's money and tax records against a careless setup edit and a failing
# machine, end to end: morvane and sandrel on a copy of the sample data
# directory with bookkeeping on, the simulated control unit behind pellico's
# serial bridge, and a printer service that records what it is sent and can
# be told to hold a request (fake_printer_service.py).
#   - A product group still used is refused by the setup program (409); a
#     product whose group the till does not know is refused at the scanner,
#     nothing journaled.
#   - A full disk in the middle of a Z close (the data directory is a small
#     tmpfs, filled while the printer holds the Z report): the grand total
#     cannot be stored, the till asks, and no later Z report prints less, also
#     after a restart.
#   - SIGKILL while the voucher of a Z close is being printed: the next start,
#     with the printer service first away, then back, delivers bokforing.si,
#     verifikat.pdf and zrapport.pdf to the archive once each.
# Every Z report's total sales equal its payments, the grand totals never
# fall, and every Z report has its SIE file in the archive.
# Needs root: it runs in a mount and a network namespace of its own; skipped
# (77) otherwise, failed under CI=true.
#
# Usage: fiscal_faults.sh BUILD_DIR
set -euo pipefail

if [ -z "${VEXO_OWN_MOUNTS:-}" ]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        source "$(dirname "$0")/../support/cannot_run.sh"
        cannot_run "no mount namespace (unshare -m needs root)"
    fi
    exec unshare -m --propagation private env VEXO_OWN_MOUNTS=1 bash "$0" "$@"
fi

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
sandrel=$build/src/bin/sandrel/sandrel
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

# The data directory on a tmpfs of 4 MB that a test can fill; the journal
# folder on the scratch disk, so that the Z report's lines are still written.
mkdir data journal
mount -t tmpfs -o size=4m fiscal-faults data
cp -r "$sample"/. data/
# Amounts are typed in öre, as this script's figures are.
jq '.amount_entry.decimal_places = 0' "$sample/config/logic_settings.json" >data/config/logic_settings.json
rm -rf data/journal data/*.db
mkdir data/journal
mount --bind journal data/journal
# The scratch folder's clean-up cannot remove what is mounted.
unmount_and_clean() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    umount "$T/data/journal" "$T/data" 2>/dev/null || true
    cleanup
}
trap unmount_and_clean EXIT
"$build/tests/tools/voucher_sie" data probe.si >/dev/null || fail "no chart of accounts"
jq '.enabled = true' data/config/chart_of_accounts.json >chart.json && cat chart.json >data/config/chart_of_accounts.json

mkdir printer_service
printer_port=$(free_port)
python3 "$here/fake_printer_service.py" "$printer_port" printer_service 2>printer_service.log &
pids+=("$!")
wait_for_port "$printer_port" || fail "the fake printer service did not start: $(cat printer_service.log)"
printf '{"printer_service": {"base_url": "http://127.0.0.1:%s"}}\n' "$printer_port" >data/config/printer_service.json
requests=printer_service/requests.ndjson

# run_till: the till program on ./data at a new port; its logs are the
# latest start's.
till_pid=
run_till() {
    http_port=$(free_port)
    start_till "$morvane" data
    till_pid=${pids[-1]}
}
# sell DIGIT-CODES: an amount on group 1's key, paid in cash.
sell() {
    local paid
    for code in "$@" 5000 211; do paid=$(key "$code"); done
    [ "$(payload last_error "$paid")" = "<null>" ] || fail "the sale: $paid"
}
# requests_so_far: how many requests the printer service has recorded.
requests_so_far() { [ -e "$requests" ] && wc -l <"$requests" || echo 0; }
# held_request TEXT SINCE: until the printer service holds a request with
# TEXT, among those after the first SINCE; an earlier day's report with the
# same heading does not count.
held_request() {
    for _ in $(seq 400); do
        for body in $(tail -n +"$(($2 + 1))" "$requests" 2>/dev/null | jq -r .body_file); do
            grep -qF "$1" "printer_service/$body" && return 0
        done
        sleep 0.05
    done
    fail "the printer service was never sent $1"
}
z_lines() { cat data/journal/journal_z*.ndjson | jq -c 'select(.event_type == "Z_REPORT")'; }

echo "== a product group still in use stays (setup program)"
setup_port=$(free_port)
"$sandrel" --data-dir data --http "127.0.0.1:$setup_port" >sandrel.out 2>sandrel.err &
pids+=("$!")
wait_for_port "$setup_port" || fail "sandrel did not start: $(cat sandrel.err)"
setup() { curl -s --max-time 10 -o answer.json -w '%{http_code}' -H 'Content-Type: application/json' "$@"; }
product='{"sku":"K4","product_group_number":4,"name":"Kombo","sale_price_minor":4500,"purchase_price_minor":3000,
  "margin_percent":30.0,"vat_rate":0.12,"discountable":true,"barcodes":["7300000000004"]}'
[ "$(setup -d "$product" "http://127.0.0.1:$setup_port/products")" = 200 ] || fail "the product: $(cat answer.json)"
groups_before=$(cat data/config/extended_product_groups.json)
without_four=$(jq -c '{groups: [.groups[] | select(.number != 4)]}' data/config/extended_product_groups.json)
[ "$(setup -d "$without_four" "http://127.0.0.1:$setup_port/product_groups")" = 409 ] ||
    fail "group 4 removed: $(cat answer.json)"
grep -qF 'product group 4 is still used by products \"K4\"' answer.json || fail "the refusal: $(cat answer.json)"
[ "$(cat data/config/extended_product_groups.json)" = "$groups_before" ] || fail "the groups file changed"
# As an older setup program left it: the group gone, its product still there.
echo "$without_four" >data/config/extended_product_groups.json

start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
run_till
wait_for_control_unit

echo "== the till refuses a product whose group it does not know"
lines_before=$(wc -l <data/journal/journal_z000001.ndjson)
scanned=$(curl -s --max-time 20 -H 'Content-Type: application/json' \
    -d '{"device_type":"scanner","value":"7300000000004"}' "http://127.0.0.1:$http_port/device_event")
[ "$(payload last_error "$scanned")" = "Okänd varugrupp 4" ] || fail "the scan: $scanned"
[ "$(wc -l <data/journal/journal_z000001.ndjson)" = "$lines_before" ] || fail "the refused scan was journaled"

echo "== day 1: a sale of 25:00 and a Z report"
sell 202 205 200 200
closed=$(key 401)
[ "$(payload last_error "$closed")" = "<null>" ] || fail "Z 1: $closed"

echo "== day 2: the disk fills while the Z report prints"
sell 202 205 200 200
echo Z-DAGRAPPORT >printer_service/hold
since=$(requests_so_far)
key 401 >z2.json &
z2=$!
held_request Z-DAGRAPPORT "$since"
dd if=/dev/zero of=data/filler bs=64k 2>/dev/null || true
rm printer_service/hold
wait "$z2"
[ "$(payload prompt "$(cat z2.json)")" = "Grand total kunde inte sparas - försök igen? (Ja/Nej)" ] ||
    fail "no question after the full disk: $(cat z2.json)"
[[ "$(payload last_error "$(cat z2.json)")" == "Grand total kunde inte höjas till 5000 öre: "* ]] ||
    fail "the reason: $(cat z2.json)"
yes_full=$(key 300)
[ "$(payload prompt "$yes_full")" = "Grand total kunde inte sparas - försök igen? (Ja/Nej)" ] ||
    fail "Yes on a full disk did not ask again: $yes_full"
key 301 >/dev/null
rm data/filler
[ "$(sqlite3 data/counters.db 'SELECT grand_total_sales_minor FROM till_counters')" = 2500 ] ||
    fail "counters.db: $(sqlite3 data/counters.db 'SELECT * FROM till_counters')"

echo "== day 3: no sales; the Z report still prints 50:00"
closed=$(key 401)
[ "$(payload last_error "$closed")" = "<null>" ] || fail "Z 3: $closed"
[ "$(sqlite3 data/counters.db 'SELECT grand_total_sales_minor FROM till_counters')" = 5000 ] ||
    fail "not caught up: $(sqlite3 data/counters.db 'SELECT * FROM till_counters')"

echo "== a restart on counters.db put back from before day 2"
kill "$till_pid"
wait "$till_pid" 2>/dev/null || true
sqlite3 data/counters.db 'UPDATE till_counters SET grand_total_sales_minor = 2500, next_receipt_number = 2'
run_till
wait_for_control_unit
grep -qF "Grand total höjd från 2500 till 5000 öre" err.log || fail "no catch-up said: $(cat err.log)"
grep -qF "Nästa kvittonummer höjt från 2 till 3 enligt journalen" err.log || fail "no receipt catch-up: $(cat err.log)"

echo "== day 4: killed while the voucher prints"
sell 205 200 200 200
# The voucher's printout, not its SIE file (whose text also names Z4).
voucher_print='"Verifikat","Z4"'
echo "$voucher_print" >printer_service/hold
since=$(requests_so_far)
key 401 >/dev/null &
pids+=("$!")
held_request "$voucher_print" "$since"
kill -KILL "$till_pid"
wait "$till_pid" 2>/dev/null || true
rm printer_service/hold
[ -f data/journal/voucher_z000004.si ] || fail "no local SIE file of Z 4"
grep -q '"event_type":"Z_REPORT"' data/journal/journal_z000004.ndjson || fail "no Z line of Z 4"

echo "== the next start, with the printer service away, then back"
touch printer_service/down
run_till
wait_for_control_unit
sleep 1
jq -r .path "$requests" | grep -qF /export/kassa-1_voucher_z000004/bokforing.si &&
    fail "delivered with the service away"
rm printer_service/down
for _ in $(seq 1200); do
    [ "$(jq -r 'select(.headers["X-Export-Voucher"] == "kassa-1_voucher_z000004" or (.path | contains("voucher_z000004"))) | .path' "$requests" | wc -l)" -ge 3 ] && break
    sleep 0.05
done

echo "== every Z report's voucher in the archive, once"
for z in 1 2 3 4; do
    name=kassa-1_voucher_z00000$z
    [ "$(jq -r "select(.path == \"/export/$name/bokforing.si\") | .path" "$requests" | wc -l)" = 1 ] ||
        fail "bokforing.si of Z $z: $(jq -c "select(.path | contains(\"$name\"))" "$requests")"
    for pdf in verifikat.pdf zrapport.pdf; do
        [ "$(jq -r "select(.headers[\"X-Export-Voucher\"] == \"$name\" and .headers[\"X-Export-Name\"] == \"$pdf\") | .path" "$requests" | wc -l)" = 1 ] ||
            fail "$pdf of Z $z: $(jq -c "select(.headers[\"X-Export-Voucher\"] == \"$name\")" "$requests")"
    done
done

echo "== the Z reports: sales equal payments, grand totals never fall"
z_lines | jq -r '"\(.z_report_sequence_number) \(.total_sales_minor) \([.sales_by_payment_method_minor[]] | add // 0) \(.grand_total_sales_minor)"' >z.txt
[ "$(cat z.txt)" = "1 2500 2500 2500
2 2500 2500 5000
3 0 0 5000
4 5000 5000 10000" ] || fail "the Z reports: $(cat z.txt)"

echo "PASS"
