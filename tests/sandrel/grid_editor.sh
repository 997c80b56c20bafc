#!/usr/bin/env bash
# The grid editor as the browser uses it: a real setup program on a copy of
# the sample data directory, curl for the requests, jq and the till's own
# reader of the files (till_config_check) after every accepted edit.
#
# Usage: grid_editor.sh SANDREL TILL_CONFIG_CHECK
set -euo pipefail
source "$(dirname "$0")/../support/own_netns.sh"

P=18095
source "$(dirname "$0")/editor_http.sh"
last_binding() { jq -c '.bindings[-1]' "$cfg/key_bindings.json"; }
placement() { jq -c --arg id "$1" '[.placements[] | select(.button_id == $id)]' "$cfg/item_area_grid.json"; }
count_at() { jq --argjson s "$1" '[.bindings[] | select(.scancode == $s)] | length' "$cfg/key_bindings.json"; }

echo "== the grid state"
edit key_bindings.json '.bindings += [{"scancode": 4999, "function": "vgrp", "payload": {"literal": 9}}]
    | .bindings |= map(if .scancode == 5002 then . + {image: "latte.png"} else . end)'
call GET /grid_state
[ "$code" = 200 ] || fail "/grid_state: $code $body"
cmp <(printf '%s' "$body") "$here/golden/grid_state.json" || fail "/grid_state: $body"
for request in "GET /grid_state?x=1" "PUT /grid/add_button" "GET /grid/move_button" "GET /bindings/edit"; do
    call $request
    [ "$code" != 200 ] || fail "$request was answered: $body"
done

echo "== adding"
edit key_bindings.json '.bindings += [{"scancode": 5763, "function": "clear"}]'
expect 200 '{"ok":true,"button_id":"grid-1-3-2"}' POST /grid/add_button '{"group_number": 4, "tab_index": 1, "x": 3, "y": 2}'
[ "$(last_binding)" = '{"scancode":5763,"modifiers":[],"caps_lock":false,"function":"vgrp","payload":{"literal":4}}' ] ||
    fail "last binding: $(last_binding)"
[ "$(count_at 5763)" = 1 ] || fail "the plain binding put at 5763 first is still there"
[ "$(widget grid-1-3-2)" = '{"type":"button","id":"grid-1-3-2","label":"Kombo"}' ] || fail "widget: $(widget grid-1-3-2)"
till_ok
before=$(files_state)
expect 400 "$(error 'missing group_number or function')" POST /grid/add_button '{"group_number": "7", "tab_index": 1, "x": 4, "y": 2}'
expect 400 "$(error 'missing/invalid tab_index, x, y, width or height')" POST /grid/add_button '{"group_number": 4, "tab_index": 1, "x": 2.0, "y": 5}'
expect 400 "$(error 'no tab at index 5')" POST /grid/add_button '{"function": "pay", "tab_index": 5, "x": 0, "y": 5}'
call POST /grid/add_button '{"group_number": 4, "tab_index": 1, "x": 19, "y": 5, "width": 2}'
[ "$code" = 400 ] || fail "past column 20: $code $body"
[ "$(files_state)" = "$before" ] || fail "a refused addition wrote a file"

echo "== moving"
edit key_bindings.json '.bindings |= map(if .scancode == 5763 then . + {label: "Kombo!", note: "kept"} else . end)'
expect 200 "$ok" POST /grid/move_button '{"button_id": "grid-1-3-2", "tab_index": 1, "x": 5, "y": 2}'
[ "$(last_binding)" = '{"scancode":5765,"modifiers":[],"caps_lock":false,"function":"vgrp","payload":{"literal":4},"label":"Kombo!","note":"kept"}' ] ||
    fail "moved binding: $(last_binding)"
[ "$(placement grid-1-3-2)" = '[{"button_id":"grid-1-3-2","tab_index":1,"x":5,"y":2,"width":1,"height":1}]' ] ||
    fail "moved placement: $(placement grid-1-3-2)"
till_ok
before=$(files_state)
expect 400 "$(error 'button id "grid-1-3-2" already exists (pick a different cell)')" \
    POST /grid/add_button '{"group_number": 4, "tab_index": 1, "x": 3, "y": 2}'
expect 400 "$(error 'missing/invalid tab_index, x, y, width or height')" \
    POST /grid/move_button '{"button_id": "grid-1-3-2", "tab_index": 1, "x": 4294967299, "y": 2}'
expect 404 "$(error 'no placement for button_id "borta"')" POST /grid/move_button '{"button_id": "borta", "tab_index": 1, "x": 6, "y": 6}'
[ "$(files_state)" = "$before" ] || fail "a refused request wrote a file"

echo "== removing"
edit key_bindings.json '.bindings += [{"scancode": 5765, "function": "clear"}]'
expect 200 "$ok" POST /grid/remove_button '{"button_id": "grid-1-3-2"}'
[ "$(placement grid-1-3-2)" = '[]' ] && [ -z "$(widget grid-1-3-2)" ] || fail "grid-1-3-2 is left"
[ "$(jq -c '[.bindings[] | select(.scancode == 5765)]' "$cfg/key_bindings.json")" = '[{"scancode":5765,"function":"clear"}]' ] ||
    fail "bindings at 5765: $(jq -c '[.bindings[] | select(.scancode == 5765)]' "$cfg/key_bindings.json")"
till_ok
expect 200 "$ok" POST /grid/remove_button '{"button_id": "kaffe-och-bulle"}'
[ "$(placement kaffe-och-bulle)" = '[{"button_id":"kaffe-och-bulle","tab_index":1,"x":0,"y":2,"width":2,"height":1}]' ] ||
    fail "kaffe-och-bulle: $(placement kaffe-och-bulle)"
[ -n "$(widget kaffe-och-bulle)" ] || fail "the widget still placed on tab 1 went"
[ "$(count_at 5042)" = 0 ] || fail "the binding at 5042 is left"
till_ok

echo "== a new tab"
layout_inode=$(inode panel_layout.json)
grid_inode=$(inode item_area_grid.json)
bindings_inode=$(inode key_bindings.json)
expect 200 '{"ok":true,"tab_index":2}' POST /grid/add_tab '{"label": "Kaffe"}'
[ "$(inode panel_layout.json)" != "$layout_inode" ] || fail "the layout was not rewritten"
[ "$(inode item_area_grid.json)" = "$grid_inode" ] && [ "$(inode key_bindings.json)" = "$bindings_inode" ] ||
    fail "a tab without ten keys to copy rewrote the grid or the bindings"
till_ok
edit panel_layout.json '.widgets += [{"type": "button", "id": "sju", "label": "7"}]'
edit item_area_grid.json '.placements += [{"button_id": "sju", "tab_index": 0, "x": 16, "y": 0, "width": 1, "height": 1}]'
edit key_bindings.json '.bindings += [{"scancode": 5016, "modifiers": [], "caps_lock": false, "function": "tenkey_digit", "payload": {"literal": 7}, "concept": "siffra"}]'
expect 200 '{"ok":true,"tab_index":3}' POST /grid/add_tab '{"label": ""}'
[ "$(widget grid-3-16-0)" = '{"type":"button","id":"grid-3-16-0","label":"7"}' ] || fail "copied widget: $(widget grid-3-16-0)"
[ "$(last_binding)" = '{"scancode":7176,"modifiers":[],"caps_lock":false,"function":"tenkey_digit","payload":{"literal":7},"concept":"siffra"}' ] ||
    fail "copied binding: $(last_binding)"
till_ok
# The layout back to two tabs, so that tab 2 gets its digit at 6456.
edit panel_layout.json '(.widgets[] | select(.type == "itemarea") | .tabs) |= .[0:2]
    | .widgets |= map(select(.id | startswith("grid-3-") | not))'
edit item_area_grid.json '.placements |= map(select(.tab_index < 2))'
edit key_bindings.json '.bindings |= map(select(.scancode != 7176))'
till_ok
expect 200 '{"ok":true,"tab_index":2}' POST /grid/add_tab '{"label": "Kaffe"}'
[ "$(placement grid-2-16-0)" = '[{"button_id":"grid-2-16-0","tab_index":2,"x":16,"y":0,"width":1,"height":1}]' ] ||
    fail "copied placement: $(placement grid-2-16-0)"
[ "$(last_binding)" = '{"scancode":6456,"modifiers":[],"caps_lock":false,"function":"tenkey_digit","payload":{"literal":7},"concept":"siffra"}' ] ||
    fail "copied binding: $(last_binding)"
expect 400 "$(error 'missing label')" POST /grid/add_tab '{"label": 5}'

echo "== button images"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >"$T/bild.png"
expect 200 '{"name":"kaffe_latte.png"}' POST /button_images \
    "$(jq -cn --arg d "data:image/png;base64,$(base64 -w0 "$T/bild.png")" '{name: "Kaffe Latte.PNG", data: $d}')"
curl -s --noproxy '*' --max-time 10 -D "$T/head" -o "$T/served" "http://127.0.0.1:$P/button_image/kaffe_latte.png" ||
    fail "GET the image: curl $?"
cmp "$T/served" "$T/bild.png" || fail "the image served is not the one uploaded"
grep -qi '^content-type: image/png' "$T/head" && grep -qi '^content-security-policy: sandbox' "$T/head" &&
    grep -qi '^x-content-type-options: nosniff' "$T/head" || fail "image headers: $(cat "$T/head")"
ln -s "$cfg/panel_layout.json" "$shop/config/button_images/ut.png"
for path in /button_image/..%2Fpanel_layout.json /button_image/ut.png; do
    code=$(curl -s --noproxy '*' --max-time 10 --path-as-is -o /dev/null -w '%{http_code}' "http://127.0.0.1:$P$path")
    [ "$code" = 404 ] || fail "$path: $code"
done
rm "$shop/config/button_images/"*
for name in b.png A.png a.png; do cp "$T/bild.png" "$shop/config/button_images/$name"; done
mkdir "$shop/config/button_images/x"
expect 200 '{"images":["A.png","a.png","b.png"]}' GET /button_images
code=$(curl -s --noproxy '*' --max-time 10 -X PUT -o "$T/body" -w '%{http_code}' "http://127.0.0.1:$P/button_images")
[ "$code" = 405 ] && [ "$(cat "$T/body")" = "Method Not Allowed" ] || fail "PUT /button_images: $code $(cat "$T/body")"

echo "== a binding's face"
expect 200 "$ok" POST /bindings/edit \
    '{"scancode": 5000, "binding_label": "  Bryggkaffe  ", "concept": "kaffe", "image": "a.png", "widget_id": "bryggkaffe", "label": " Brygg "}'
[ "$(jq -c '.bindings[] | select(.scancode == 5000)' "$cfg/key_bindings.json")" = \
    '{"scancode":5000,"function":"vgrp","payload":{"literal":1},"label":"Bryggkaffe","concept":"kaffe","image":"a.png"}' ] ||
    fail "binding 5000: $(jq -c '.bindings[] | select(.scancode == 5000)' "$cfg/key_bindings.json")"
[ "$(widget bryggkaffe | jq -r .label)" = Brygg ] || fail "bryggkaffe: $(widget bryggkaffe)"
till_ok
before=$(files_state)
expect 400 "$(error 'okänd färg "Blue"')" POST /bindings/edit '{"scancode": 5000, "payload": {"literal": 2}, "concept": "Blue"}'
expect 400 "$(error 'bilden "../a.png" finns inte - ladda upp den först')" POST /bindings/edit '{"scancode": 5000, "image": "../a.png"}'
expect 400 "$(error '"title" har ingen etikett')" POST /bindings/edit '{"scancode": 5000, "widget_id": "title", "label": "x"}'
[ "$(files_state)" = "$before" ] || fail "a refused binding edit wrote a file"

echo "== twenty additions at once"
for i in $(seq 0 19); do
    curl -s --noproxy '*' --max-time 30 -o "$T/c$i" -w '%{http_code}' -H 'Content-Type: application/json' \
        --data-binary "{\"group_number\": 2, \"tab_index\": 1, \"x\": $((i % 10)), \"y\": $((10 + i / 10))}" \
        "http://127.0.0.1:$P/grid/add_button" >"$T/s$i" &
    waiting+=($!)
done
for w in "${waiting[@]}"; do wait "$w" || fail "a concurrent request failed: curl $?"; done
for i in $(seq 0 19); do
    id="grid-1-$((i % 10))-$((10 + i / 10))"
    [ "$(cat "$T/s$i")" = 200 ] && [ "$(cat "$T/c$i")" = "{\"ok\":true,\"button_id\":\"$id\"}" ] ||
        fail "$id: $(cat "$T/s$i") $(cat "$T/c$i")"
    [ -n "$(widget "$id")" ] && [ "$(placement "$id" | jq length)" = 1 ] &&
        [ "$(count_at $((5720 + 20 * (10 + i / 10) + i % 10)))" = 1 ] || fail "$id is missing from a file"
done
till_ok
ls "$cfg" | grep -q '\.tmp$' && fail "temporary files left: $(ls "$cfg")"
echo "PASS"
