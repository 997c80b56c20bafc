#!/usr/bin/env bash
# The print server as the till meets it: pellico --printer-only with socat as
# its network printer, driven by curl. Inside a network namespace of its own
# with only loopback up, so the fixed ports are free.
#
# Usage: print_server.sh PELLICO TOOLS_DIR FIXTURE
set -euo pipefail

pellico=$(realpath "$1")
tools=$(realpath "$2")
fixture=$(realpath "$3")

source "$(dirname "$0")/../support/own_netns.sh"

source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"
hex() { od -An -tx1 -v "$@" | tr -d '\n' | sed 's/^ //; s/  */ /g' | tr 'a-f' 'A-F'; }

base=127.0.0.1:18080
socat -u TCP-LISTEN:19100,bind=127.0.0.1,reuseaddr,fork OPEN:"$T/cap.bin",creat,append &
socat_pid=$!
pids+=("$socat_pid")
mkdir assets
"$pellico" --printer-only --http "$base" --net-printer 127.0.0.1:19100 --asset-dir assets 2>"$T/first.err" &
pids+=("$!")
wait_for 19100
wait_for 18080

grep -qxF "[HTTP] Print server listening on http://$base" first.err || fail "no listening line: $(cat first.err)"
! grep -qF "[HTTP] warning" first.err || fail "a loopback server warned: $(cat first.err)"

echo "== a layout, then feed and cut"
answer=$(curl -s --data-binary @"$fixture" "$base/print_layout")
[ "$answer" = '{"success":true,"message":"printed successfully"}' ] || fail "print_layout: $answer"
[ "$(head -c 11 cap.bin | hex)" = "1B 40 1B 61 01 1D 76 30 00 48 00" ] || fail "capture starts $(head -c 16 cap.bin | hex)"
"$tools/escpos_to_pbm" cap.bin o.pbm
[ "$(zbarimg --raw -q --nodbus -Sbinary o.pbm)" = "https://kvitto.example.se/v/000123?åäö=ÅÄÖ" ] || fail "QR unreadable"
size=$(stat -c %s cap.bin)
answer=$(curl -s -d '{"feed":3,"cut":true}' "$base/feed_cut")
[ "$answer" = '{"success":true,"message":"printed successfully"}' ] || fail "feed_cut: $answer"
for _ in $(seq 100); do [ "$(stat -c %s cap.bin)" -ge $((size + 7)) ] && break; sleep 0.05; done
[ "$(tail -c +$((size + 1)) cap.bin | hex)" = "1B 40 0A 0A 0A 1B 69" ] || fail "feed_cut sent $(tail -c +$((size + 1)) cap.bin | hex)"

echo "== without the printer"
kill "$socat_pid"
wait "$socat_pid" 2>/dev/null || true
curl -s -i "$base/status" | tr -d '\r' >status.txt
head -n1 status.txt | grep -q "^HTTP/1.1 503" || fail "status: $(head -n1 status.txt)"
keys=$(tail -n1 status.txt | grep -o '"[a-z_]*":' | tr -d '":' | tr '\n' ' ')
[ "$keys" = "healthy printer printer_connected usb_connected usb_vendor usb_product serial_connected serial_port ws_addr width asset_dir uptime_seconds " ] ||
    fail "status keys: $keys"
curl -s -I "$base/status" | tr -d '\r' >head.txt
head -n1 head.txt | grep -q "^HTTP/1.1 503" || fail "HEAD: $(head -n1 head.txt)"
[ "$(tail -n1 head.txt)" = "" ] || fail "HEAD has a body: $(cat head.txt)"
answer=$(curl -s -w ' %{http_code}' --data-binary @"$fixture" "$base/print_layout")
[[ "$answer" == '{"success":false,"message":'*' 500' ]] || fail "print_layout without printer: $answer"

echo "== a second instance on the same port"
status=0
"$pellico" --printer-only --http "$base" --net-printer 127.0.0.1:19100 2>second.err || status=$?
[ "$status" -ne 0 ] || fail "the second instance started"
grep -qF "127.0.0.1:18080 is already in use - another pellico (assets -> $T/assets) is answering on it." second.err ||
    fail "second instance: $(cat second.err)"
grep -qF "findstr :18080," second.err || fail "PORT not replaced: $(cat second.err)"

echo "PASS"
