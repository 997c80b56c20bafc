#!/usr/bin/env bash
# The receipt logo's picture from the setup program to the printer service and
# back: sandrel and pellico --printer-only, both on loopback inside a network
# namespace of its own, curl as the setup page.
#
# Usage: logo_upload.sh SANDREL PELLICO
set -euo pipefail

sandrel=$(realpath "$1")
pellico=$(realpath "$2")
png=$(realpath "$(dirname "$0")/fixtures/logo.png")

source "$(dirname "$0")/../support/own_netns.sh"
source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"

PRINTER=18081
SETUP=18095
mkdir -p a shop/config shop/web_client_setup
printf '{"printer_service":{"base_url":"http://127.0.0.1:%s"}}' $PRINTER >shop/config/printer_service.json
"$pellico" --printer-only --http "127.0.0.1:$PRINTER" --asset-dir "$T/a" 2>"$T/pellico.err" &
pids+=("$!")
"$sandrel" --data-dir "$T/shop" --http "127.0.0.1:$SETUP" 2>"$T/sandrel.err" &
pids+=("$!")
wait_for $PRINTER
wait_for $SETUP
setup=http://127.0.0.1:$SETUP
same() { [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"; }

echo "== nothing stored yet"
same "settings" "$(curl -s --max-time 10 "$setup/logo")" \
    '{"enabled":false,"source":"logo","align":"center","width_percent":40.0,"stored":false,"printer_error":null}'
same "preview" "$(curl -s --max-time 10 -w ' %{http_code}' "$setup/logo/preview")" '{"error":"ingen logga lagrad"} 404'

echo "== upload"
printf '{"data":"%s"}' "$(base64 -w0 "$png")" >upload.json
answer=$(curl -s --max-time 10 --data-binary @upload.json "$setup/logo/image")
same "success" "$(jq -c .success <<<"$answer")" true
same "size" "$(jq -c '[.width, .height]' <<<"$answer")" '[16,8]'
same "settings" "$(curl -s --max-time 10 "$setup/logo" | jq -c '[.stored, .printer_error]')" '[true,null]'

echo "== a body that is no Base64 PNG is the sender's fault"
for body in '{"data":"not Base64!"}' '{"data":"PNG"}'; do
    same "$body" "$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' -d "$body" "$setup/logo/image")" 400
done

echo "== preview"
curl -s --max-time 10 -o preview.png -w '%{http_code} %{content_type}\n' "$setup/logo/preview?t=1700000000" >preview.head
same "preview head" "$(cat preview.head)" "200 image/png"
curl -s --max-time 10 -o stored.png "http://127.0.0.1:$PRINTER/asset/logo"
cmp -s preview.png stored.png || fail "the preview differs from the printer service's picture"
[ -s preview.png ] || fail "an empty preview"
echo "PASS"
