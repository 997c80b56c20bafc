#!/usr/bin/env bash
# The journal export started from the keyboard, end to end: morvane on a copy
# of the sample data directory with the fixture journal of tests/skvfs, a
# counters.db that has taken its first Z report, a serial number in
# control_unit.json and the service code 4711. Typing 4711 and pressing the
# subtotal key over HTTP writes skvfs_export_YYYYMMDDHHMMSS.xml into the
# journal folder, named in last_info (no error), and check_xml.sh passes it. Without
# the setting the same keys are an ordinary subtotal on an empty receipt and
# no file appears. Inside a network namespace of its own with only loopback.
#
# Usage: skvfs_export.sh MORVANE
set -euo pipefail

morvane=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
skvfs="$here/../skvfs"
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/till_http.sh"

# shop NAME [SERVICE_CODE]: the data directory, with the code when given.
shop() {
    cp -r "$sample" "$1"
    rm -rf "$1/journal" "$1"/*.db
    cp -r "$skvfs/data/journal" "$1/journal"
    sqlite3 "$1/counters.db" "CREATE TABLE till_counters (id INTEGER PRIMARY KEY CHECK (id = 1),
        next_receipt_number INTEGER NOT NULL DEFAULT 1, next_z_report_number INTEGER NOT NULL DEFAULT 1,
        grand_total_sales_minor INTEGER NOT NULL DEFAULT 0, grand_total_returns_minor INTEGER NOT NULL DEFAULT 0);
        INSERT INTO till_counters VALUES (1, 4, 2, 47500, 0);"
    jq '.serialno = "CC1234"' "$sample/config/control_unit.json" >"$1/config/control_unit.json"
    if [ $# -gt 1 ]; then
        jq --argjson code "$2" '. + {skvfs_export: {service_code: $code}}' "$sample/config/logic_settings.json" \
            >"$1/config/logic_settings.json"
    fi
}

# run_till NAME: morvane on ./NAME until the script ends or stop_till.
run_till() {
    http_port=$(free_port)
    start_till "$morvane" "$1"
    till_pid=${pids[-1]}
}
stop_till() {
    kill "$till_pid"
    for _ in $(seq 200); do kill -0 "$till_pid" 2>/dev/null || return 0; sleep 0.05; done
    fail "morvane did not stop"
}

echo "== 4711 and subtotal with the service code set"
shop with 4711
run_till with
for digit in 204 207 201 201; do key "$digit" >/dev/null; done
answer=$(key 210)
message=$(payload last_info "$answer")
[ "$(payload last_error "$answer")" = "<null>" ] || fail "the export said an error: $answer"
[[ "$message" =~ ^SKVFS-export\ skapad:\ (.*/journal/skvfs_export_[0-9]{14}\.xml)$ ]] ||
    fail "the export's message: $answer $(cat err.log)"
file=${BASH_REMATCH[1]}
[ "$(realpath "$(dirname "$file")")" = "$(realpath with/journal)" ] || fail "written to $file"
[ -s "$file" ] || fail "no file at $file"
bash "$skvfs/check_xml.sh" "$file" || fail "check_xml.sh refused $file"
grep -q '<utreko:TillverkningsnummerForKassaregistret>CC1234</utreko:TillverkningsnummerForKassaregistret>' "$file" ||
    fail "the serial number is not in the export"
[ "$(grep -o '<utreko:Kassakvitto>' "$file" | wc -l)" = 2 ] || fail "not the fixture's two receipts the unit closed"
stop_till

echo "== the same keys without the setting"
shop without
run_till without
for digit in 204 207 201 201; do key "$digit" >/dev/null; done
answer=$(key 210)
[ "$(payload last_error "$answer")" = "Inget att summera - kvittot har inga rader än" ] ||
    fail "without the code: $answer"
if ls without/journal/skvfs_export_* >/dev/null 2>&1; then fail "an export was written without the code"; fi
stop_till
echo "PASS"
