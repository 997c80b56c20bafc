#!/usr/bin/env bash
# A day closed at the till, end to end: morvane on a copy of the sample data
# directory with bookkeeping switched on, the simulated control unit behind
# pellico's serial bridge, and a printer service that only records what it is
# sent (fake_printer_service.py). A cash sale, then the Z report key by curl:
# the report is printed, the period file ends with Z_REPORT, the next one
# starts with the voucher, the SIE file lies beside the journal and went to
# the export archive byte for byte, and counters.db has moved on. Inside a
# network namespace of its own with only loopback up.
#
# Usage: day_close.sh BUILD_DIR
# With DAY_CLOSE_KEEP naming a folder, journal/ and the SIE file the printer
# service received (bokforing.si) are copied there before the clean-up.
set -euo pipefail

build=$(realpath "$1")
morvane=$build/src/bin/morvane/morvane
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
keep=${DAY_CLOSE_KEEP:+$(realpath -m "$DAY_CLOSE_KEEP")}

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

# What DAY_CLOSE_KEEP asks for, kept before the scratch folder goes.
keep_day() {
    mkdir -p "$keep"
    cp -r data/journal "$keep"/ 2>/dev/null || true
    local body
    body=$(jq -r 'select(.path | endswith("/bokforing.si")) | .body_file' printer_service/requests.ndjson 2>/dev/null |
        head -n1) || true
    [ -z "$body" ] || cp "printer_service/$body" "$keep/bokforing.si"
}
if [ -n "$keep" ]; then trap 'keep_day; cleanup' EXIT; fi

cp -r "$sample" data
rm -rf data/journal data/*.db
# The chart of accounts as the till would create it, then switched on.
"$build/tests/tools/voucher_sie" data probe.si >/dev/null || fail "no chart of accounts"
jq '.enabled = true' data/config/chart_of_accounts.json >chart.json && mv chart.json data/config/chart_of_accounts.json

mkdir printer_service
printer_port=$(free_port)
python3 "$here/fake_printer_service.py" "$printer_port" printer_service 2>printer_service.log &
pids+=("$!")
wait_for_port "$printer_port" || fail "the fake printer service did not start: $(cat printer_service.log)"
printf '{"printer_service": {"base_url": "http://127.0.0.1:%s"}}\n' "$printer_port" >data/config/printer_service.json

http_port=$(free_port)
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
start_till "$morvane" data
wait_for_control_unit

echo "== a cash sale of 25:00"
for code in 202 205 5000 211; do paid=$(key "$code"); done
[ "$(payload last_error "$paid")" = "<null>" ] || fail "after cash: $paid"

echo "== the Z report"
closed=$(key 401)
[ "$(payload last_error "$closed")" = "<null>" ] || fail "after the Z report: $closed"

echo "== the period files"
closed_file=data/journal/journal_z000001.ndjson
next_file=data/journal/journal_z000002.ndjson
# The sample shop has no card terminal, so there is no terminal report.
[ "$(jq -r .event_type "$closed_file" | tail -n3 | tr '\n' ' ')" = "RECEIPT_DISTRIBUTION Z_REPORT_PRINT_ATTEMPT Z_REPORT " ] ||
    fail "the closed period ends: $(jq -r .event_type "$closed_file" | tr '\n' ' ')"
[ "$(jq -r 'select(.event_type == "Z_REPORT") | "\(.z_report_sequence_number) \(.total_sales_minor)"' "$closed_file")" = "1 2500" ] ||
    fail "the Z report: $(tail -n1 "$closed_file")"
[ "$(jq -r 'select(.event_type == "Z_REPORT_PRINT_ATTEMPT") | .success' "$closed_file")" = true ] ||
    fail "the print attempt: $(grep Z_REPORT_PRINT_ATTEMPT "$closed_file")"
[ "$(jq -c '[.event_id, .event_type, .success, .sie_file]' "$next_file" | head -n1)" = '[1,"BOOKKEEPING_VOUCHER",true,"voucher_z000001.si"]' ] ||
    fail "the new period starts: $(head -n1 "$next_file")"

echo "== what the printer service was sent"
requests=printer_service/requests.ndjson
jq -r '"\(.method) \(.path)"' "$requests" >paths.txt
for path in /print_layout /feed_cut /export/kassa-1_voucher_z000001/bokforing.si; do
    grep -qxF "POST $path" paths.txt || fail "no POST $path: $(tr '\n' ' ' <paths.txt)"
done
[ "$(grep -cxF 'POST /render_pdf' paths.txt)" = 2 ] || fail "not two PDFs rendered: $(tr '\n' ' ' <paths.txt)"
[ "$(jq -r 'select(.path == "/render_pdf") | .headers["X-Export-Name"]' "$requests" | sort | tr '\n' ' ')" = "verifikat.pdf zrapport.pdf " ] ||
    fail "the PDFs' names: $(grep render_pdf "$requests")"
[ "$(jq -r 'select(.path == "/render_pdf") | .headers["X-Export-Voucher"]' "$requests" | sort -u)" = kassa-1_voucher_z000001 ] ||
    fail "the PDFs' folder: $(grep render_pdf "$requests")"
posted=printer_service/$(jq -r 'select(.path | endswith("/bokforing.si")) | .body_file' "$requests")
cmp "$posted" data/journal/voucher_z000001.si || fail "the exported SIE differs from the local one"
bash "$here/../tools/sie_check.sh" "$posted" || fail "the SIE file does not check"
[ "$(head -c 8 data/journal/voucher_z000001.pdf)" = "%PDF-1.4" ] || fail "no local copy of the voucher PDF"

echo "== the counters"
[ "$(sqlite3 data/counters.db 'SELECT next_z_report_number, grand_total_sales_minor FROM till_counters')" = "2|2500" ] ||
    fail "counters.db: $(sqlite3 data/counters.db 'SELECT * FROM till_counters')"

echo "PASS"
