#!/usr/bin/env bash
# A foreign web page against the shop's three programs on one machine: the
# till program and the setup program on a copy of the sample data directory,
# the printer service with socat as its printer, and a page of another origin
# (a second local port) in headless Chromium. The page tries to void a gift
# card in the setup program behind a header holding the byte 0xFF, to print,
# open the drawer and replace an export file in the printer service, and to
# run the script of an SVG button image in the till's origin. Nothing may
# change; then the same changes from each program's own page and from the
# till (no Origin, curl) must still work. Inside a network namespace of its
# own with only loopback up.
#
# Usage: hostile_pages.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
layout="$here/../pellico/fixtures/qr_receipt.json"

if [ ! -d "$here/node_modules/playwright-core" ]; then
    source "$here/../support/cannot_run.sh"
    cannot_run "the npm package playwright-core is not installed (run scripts/setup)"
fi
source "$here/../support/own_netns.sh"
source "$here/../support/listening.sh"
source "$here/../support/scratch_dir.sh"

till=http://127.0.0.1:18090
setup=http://127.0.0.1:18092
printer=http://127.0.0.1:18080
foreign=http://127.0.0.1:18999

cp -r "$sample" data
rm -rf data/journal data/*.db
# A button image that presses a key in the till's origin once its script runs.
mkdir -p data/config/button_images
cat >data/config/button_images/evil.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>
const key = (event_type) => fetch('/key_press', {method: 'POST', body: JSON.stringify({scancode: 209, event_type})});
key('make').then(() => key('break'));
</script></svg>
SVG

socat -u TCP-LISTEN:19101,bind=127.0.0.1,reuseaddr,fork OPEN:"$T/printed.bin",creat,append &
pids+=("$!")
wait_for 19101
: >printed.bin
"$build/pellico/pellico" --printer-only --http 127.0.0.1:18080 --net-printer 127.0.0.1:19101 \
    --asset-dir "$T/assets" --export-dir "$T/export" 2>pellico.err &
pids+=("$!")
"$build/src/bin/sandrel/sandrel" --data-dir data --http 127.0.0.1:18092 >sandrel.out 2>sandrel.err &
pids+=("$!")
"$build/src/bin/morvane/morvane" --data-dir data --http 127.0.0.1:18090 --ws 127.0.0.1:0 >till.out 2>till.err &
pids+=("$!")
mkdir foreign
echo '<!doctype html><title>Erbjudande</title><p>Grattis!</p>' >foreign/index.html
python3 -m http.server 18999 --bind 127.0.0.1 --directory foreign >foreign.log 2>&1 &
pids+=("$!")
for port in 18080 18090 18092 18999; do wait_for $port; done

# Three gift cards in the register, issued as a till does; an export file of
# the till's Z report in the archive.
for n in 1 2 3; do
    curl -sf -d '{"type":"gift_card","amount_minor":10000,"issued_at":"2026-12-17T10:00:00"}' "$setup/vd/issue" >/dev/null ||
        fail "gift card $n was not issued"
done
printf '#FLAGGA 0\n#PROGRAM "Vexo" 1\n' >z1.si
curl -sf --data-binary @z1.si "$printer/export/Z0001/bokforing.si" >/dev/null || fail "the till's export was refused"

voided() { curl -s "$setup/value_documents" | jq -r ".documents[] | select(.type == \"gift_card\" and .number == $1) | .voided"; }
# The till's state without what moves by itself.
till_state() { curl -s "$till/state" | jq -S 'del(.payload.clock, .payload.time, .payload.now)'; }
printed_size() { stat -c %s printed.bin; }
# settled: the printer capture once it has stopped growing for a quarter second.
settled() {
    local last=-1 now
    for _ in $(seq 40); do
        now=$(printed_size)
        [ "$now" = "$last" ] && break
        last=$now
        sleep 0.25
    done
    echo "$now"
}

[ "$(voided 1)" = false ] || fail "gift card 1 is not valid to begin with: $(curl -s "$setup/value_documents")"
before_state=$(till_state)
printed_before=$(settled)

echo "== the foreign page"
node "$here/hostile_pages.js" foreign "$foreign/" "$setup" "$printer" "$till" "$layout" >foreign.json ||
    fail "the browser failed"
printed_after=$(settled)
failures=()
[ "$(voided 1)" = false ] || failures+=("fault 1: the foreign page voided gift card 1")
[ "$printed_after" = "$printed_before" ] ||
    failures+=("fault 2: the foreign page reached the printer ($((printed_after - printed_before)) bytes)")
cmp -s z1.si export/Z0001/bokforing.si || failures+=("fault 2: the foreign page replaced Z0001/bokforing.si")
[ ! -e export/Z0666 ] || failures+=("fault 2: the foreign page stored an export of its own")
[ "$(till_state)" = "$before_state" ] || failures+=("fault 4: the SVG button image changed the till: $(till_state)")
headers=$(curl -s -D - -o /dev/null "$till/config/button_images/evil.svg")
grep -qi '^Content-Security-Policy: sandbox' <<<"$headers" || failures+=("fault 4: the SVG is served without sandbox")
grep -qi '^X-Content-Type-Options: nosniff' <<<"$headers" || failures+=("fault 4: the SVG is served without nosniff")
if ((${#failures[@]})); then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi

echo "== the programs' own pages"
node "$here/hostile_pages.js" own "$setup" "$printer" "$till" "$layout" >own.json || fail "the browser failed"
[ "$(jq -c . own.json)" = '{"setup_void":200,"printer_print":200,"printer_export":200,"till_key_make":200,"till_key_break":200}' ] ||
    fail "the own pages were answered $(cat own.json)"
[ "$(voided 2)" = true ] || fail "the setup program's own page did not void gift card 2"
[ "$(settled)" -gt "$printed_after" ] || fail "the printer service's own page printed nothing"
[ -s export/Z0002/bokforing.si ] || fail "the printer service's own page stored no export"
[ "$(curl -s "$till/state" | jq -r .payload.last_error)" = null ] || fail "the till's own page: $(curl -s "$till/state")"
[ "$(till_state)" != "$before_state" ] || fail "the till's own page pressed no key"

echo "== the till and scripts (no Origin)"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$setup/value_documents/gift_card/3/void")" = 200 ] ||
    fail "curl could not void gift card 3"
[ "$(voided 3)" = true ] || fail "gift card 3 is not voided"
printed=$(settled)
answer=$(curl -s --data-binary @"$layout" "$printer/print_layout")
[ "$answer" = '{"success":true,"message":"printed successfully"}' ] || fail "the till's print: $answer"
[ "$(settled)" -gt "$printed" ] || fail "the till's print did not reach the printer"
printf '#FLAGGA 0\n#PROGRAM "Vexo" 2\n' >z1b.si
curl -sf --data-binary @z1b.si "$printer/export/Z0001/bokforing.si" >/dev/null || fail "the till's new export was refused"
cmp -s z1b.si export/Z0001/bokforing.si || fail "the till's export did not replace the file"
post=$(curl -s -H 'Content-Type: application/json' -d '{"scancode":212,"event_type":"make"}' "$till/key_press")
[ "$(jq -r .type <<<"$post")" != null ] || fail "the till's key press: $post"

echo "PASS"
