#!/usr/bin/env bash
# The till program started under umask 000 on a copy of the sample data
# directory without journal or databases: what it creates is no wider than
# the shop's data needs (journal folder 0750, journal file, counters.db and
# products.db with their SQLite side files 0640); started again, it leaves
# the modes of what is already there as they are. Then a day under umask 000
# on the shop scripts/run starts: what the till (the Z voucher's SIE file and
# PDF, the record of card terminals seen), the printer service (the export
# archive) and the setup program (settings files, button images) create is
# the owner's and the group's alone, folders 0750 and files 0640. In a
# network namespace of its own, since the till announces itself; it cannot
# run without the rights to make one.
#
# Usage: hostile_file_modes.sh MORVANE BUILD_DIR
set -euo pipefail

morvane=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"

source "$here/till_http.sh"
source "$here/../../scripts/shop_devices.sh"

# mode_is PATH MODE
mode_is() {
    local actual
    actual=$(stat -c %a "$1") || fail "$1 was not made"
    [ "$actual" = "$2" ] || fail "$1 is $actual, not $2"
}

cp -r "$sample" data
rm -rf data/journal data/*.db
journal=data/journal/journal_z000001.ndjson

# start_till IDENTITY_LINES: morvane under umask 000, until its till has
# journaled that many identity lines; then a scanner line, whose product
# lookup opens the register's write-ahead log.
start_till() {
    http_port=$(free_port)
    (umask 000 && exec "$morvane" --data-dir data --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log) &
    till_pid=$!
    pids+=("$till_pid")
    for _ in $(seq 400); do
        [ "$(grep -c CONTROL_UNIT_IDENTITY "$journal" 2>/dev/null)" = "$1" ] && break
        sleep 0.05
    done
    [ "$(grep -c CONTROL_UNIT_IDENTITY "$journal" 2>/dev/null)" = "$1" ] ||
        fail "the till did not journal its start: $(cat err.log)"
    curl -s --max-time 20 -H 'Content-Type: application/json' \
        -d '{"device_type":"scanner","value":"7310000000011"}' "http://127.0.0.1:$http_port/device_event" >/dev/null
}

echo "== made under umask 000"
start_till 1
mode_is data/journal 750
mode_is "$journal" 640
mode_is data/counters.db 640
mode_is data/products.db 640
for side in data/products.db-wal data/products.db-shm; do
    if [ -e "$side" ]; then mode_is "$side" 640; fi
done
kill -KILL "$till_pid"

echo "== modes set by hand stay"
chmod 0755 data/journal
chmod 0644 "$journal" data/counters.db data/products.db
start_till 2
mode_is data/journal 755
mode_is "$journal" 644
mode_is data/counters.db 644
mode_is data/products.db 644
kill -KILL "$till_pid"

echo "== a day under umask 000"
umask 000
rm -rf data
cp -r "$sample" data
rm -rf data/journal data/*.db
nets_port=$(free_port)
echo "{\"provider\": \"nets\", \"listen\": \"127.0.0.1:$nets_port\"}" >data/config/card_payment.json
mkdir shop
start_shop_devices "$build" "$T/shop" || fail "the devices did not start: $(cat shop/*.log)"
http_port=$(free_port)
"$morvane" --data-dir data --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log &
pids+=("$!")
for _ in $(seq 400); do grep -q "CleanCash kontrollenhet reachable" out.log && break; sleep 0.05; done
grep -q "CleanCash kontrollenhet reachable" out.log || fail "the till did not start: $(cat out.log err.log)"
# A terminal that connects is recorded.
exec 3<>"/dev/tcp/127.0.0.1/$nets_port"
for _ in $(seq 200); do [ -s data/card_terminals_seen.json ] && break; sleep 0.05; done
exec 3>&-
mode_is data/card_terminals_seen.json 640
for code in 202 205 5000 211 403 401; do key "$code" >/dev/null; done
archive=shop/export/kassa-1_voucher_z000001
for _ in $(seq 400); do
    [ -e "$archive/zrapport.pdf" ] && [ -e "$archive/verifikat.pdf" ] && [ -e data/journal/voucher_z000001.pdf ] &&
        grep -qs zrapport data/journal/voucher_z000001.arkiv && break
    sleep 0.05
done
vouchers=$(find data/journal -name 'voucher_z*' | sort)
[ "$vouchers" = "$(printf 'data/journal/voucher_z000001.arkiv\ndata/journal/voucher_z000001.pdf\ndata/journal/voucher_z000001.si')" ] ||
    fail "the Z report left $vouchers: $(tail -n 5 err.log)"
[ "$(cd "$archive" && ls | tr '\n' ' ')" = "bokforing.si verifikat.pdf zrapport.pdf " ] ||
    fail "the archive holds $(find shop/export)"
for file in $vouchers $(find shop/export -type f); do mode_is "$file" 640; done
for folder in shop/export $(find shop/export -mindepth 1 -type d); do mode_is "$folder" 750; done

setup_port=$(free_port)
"$build/src/bin/sandrel/sandrel" --data-dir data --http "127.0.0.1:$setup_port" >sandrel.log 2>&1 &
pids+=("$!")
wait_for_port "$setup_port" || fail "sandrel did not start: $(cat sandrel.log)"
post_setup() {
    curl -s --max-time 20 -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$setup_port$1"
}
answer=$(post_setup /grid/move_button '{"button_id": "te", "tab_index": 0, "x": 4, "y": 2}')
[ "$(jq -r .ok <<<"$answer")" = true ] || fail "move_button: $answer"
png=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==
answer=$(post_setup /button_images "{\"name\": \"kaffe.png\", \"data\": \"$png\"}")
[ -e data/config/button_images/kaffe.png ] || fail "button image upload: $answer"
mode_is data/config/item_area_grid.json 640
mode_is data/config/key_bindings.json 640
mode_is data/config/button_images 750
mode_is data/config/button_images/kaffe.png 640

echo "PASS"
