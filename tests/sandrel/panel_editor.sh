#!/usr/bin/env bash
# The panel editor as the browser uses it: a real setup program on a copy of
# the sample data directory, curl for the requests, jq and the till's own
# reader of the files (till_config_check) after every accepted edit.
#
# Usage: panel_editor.sh SANDREL TILL_CONFIG_CHECK
set -euo pipefail
source "$(dirname "$0")/../support/own_netns.sh"

P=18094
source "$(dirname "$0")/editor_http.sh"
state_of() { call GET /panel_state && jq -c --arg id "$1" '.positions[] | select(.id == $id)' <<<"$body"; }

echo "== the functions"
call GET /functions
cmp <(printf '%s' "$body") "$here/golden/functions.json" || fail "/functions: $body"
[ "$(jq '.functions | length' <<<"$body")" = 19 ] || fail "not 19 functions"

echo "== routes not taken"
for request in "POST /functions" "GET /panel/unassign" "GET /panel_state?x=1" "GET /functions/" "PUT /panel/assign_function"; do
    call $request
    [ "$code" != 200 ] || fail "$request was answered: $body"
    [ "$body" != "$(error 'missing id')" ] || fail "$request reached the editor"
done

echo "== the fixed keys as listed"
call GET /panel_state
[ "$code" = 200 ] || fail "/panel_state: $code $body"
ids=$(jq -c '[.positions[].id]' <<<"$body")
expected_ids='["num0","num1","num2","num3","num4","num5","num6","num7","num8","num9","subtotal","pay","cancel","pay-card","pay-swish","yes","no","x-report","z-report","journal-print","receipt","tab-select","pos-c","pos-g2","pos-h3-1","pos-h3-2","pos-h3-3"]'
[ "$ids" = "$expected_ids" ] || fail "listed $ids"
[ "$(state_of num5)" = '{"id":"num5","label":"5","position":null,"scancode":205,"current":null,"concept":null}' ] ||
    fail "num5: $(state_of num5)"
[ "$(state_of pos-h3-1)" = '{"id":"pos-h3-1","label":"pos-h3-1","position":"h3","scancode":20004,"current":null,"concept":null}' ] ||
    fail "pos-h3-1: $(state_of pos-h3-1)"
[ "$(state_of pay)" = '{"id":"pay","label":"Kontant","position":"h1","scancode":211,"current":{"function":"pay","payload":null},"concept":"kontant"}' ] ||
    fail "pay: $(state_of pay)"
# A button's own concept comes before its function's; a placeholder's after.
printf '{"concepts": {"pay_card": "kort", "yes": "ja"}}' >"$cfg/function_concepts.json"
edit panel_positions.json '.positions += [{"widget_id": "yes", "position": "y1", "concept": "egen"}]'
[ "$(state_of pay-card | jq -r .concept)" = kort ] || fail "pay-card: $(state_of pay-card)"
[ "$(state_of yes | jq -r .concept)" = egen ] || fail "yes: $(state_of yes)"
till_ok

echo "== checks that need no file, with panel_layout.json gone"
mv "$cfg/panel_layout.json" "$T/layout.saved"
before=$(files_state)
expect 400 "$(error 'invalid JSON body')" POST /panel/assign_function 'not json'
expect 400 "$(error 'missing id')" POST /panel/assign_function '{}'
expect 400 "$(error 'missing id')" POST /panel/assign_function '{"id": 5, "function": "pay"}'
expect 400 "$(error 'missing function')" POST /panel/assign_function '{"id": "pay"}'
expect 400 "$(error 'unknown function "Pay"')" POST /panel/assign_function '{"id": "pay", "function": "Pay"}'
expect 400 "$(error 'unknown function "vgrp"')" POST /panel/assign_function '{"id": "pay", "function": "vgrp"}'
expect 400 "$(error '"decimal" has no fixed position scancode')" POST /panel/assign_function '{"id": "decimal", "function": "pay"}'
expect 400 "$(error 'missing id')" POST /panel/unassign '[]'
expect 400 "$(error '"title" has no fixed position scancode')" POST /panel/unassign '{"id": "title"}'
call POST /panel/assign_function '{"id": "pay", "function": "pay"}'
[ "$code" = 500 ] && [[ "$(jq -r .error <<<"$body")" == "$cfg/panel_layout.json: "* ]] || fail "no layout: $code $body"
call POST /panel/unassign '{"id": "pay"}'
[ "$code" = 500 ] || fail "unassign without a layout: $code $body"
[ "$(files_state)" = "$before" ] || fail "a refused request wrote a file"
mv "$T/layout.saved" "$cfg/panel_layout.json"

echo "== no such widget, and a widget of another kind"
expect 404 "$(error 'no widget with id "pay-invoice"')" POST /panel/assign_function '{"id": "pay-invoice", "function": "pay_invoice"}'
expect 404 "$(error 'no widget with id "pay-invoice"')" POST /panel/unassign '{"id": "pay-invoice"}'
cp "$cfg/panel_layout.json" "$T/layout.saved"
edit panel_layout.json '.widgets += [{"type": "clock", "id": "pay-invoice"}]'
before=$(files_state)
expect 400 "$(error '"pay-invoice" is not a button or placeholder')" POST /panel/assign_function '{"id": "pay-invoice", "function": "pay"}'
expect 400 "$(error '"pay-invoice" is not a button or placeholder')" POST /panel/unassign '{"id": "pay-invoice"}'
state_of pay-invoice | grep -q . && fail "a clock is listed as a fixed key"
[ "$(files_state)" = "$before" ] || fail "a refused request wrote a file"
mv "$T/layout.saved" "$cfg/panel_layout.json"
# A button of the grid is no fixed key, whatever its id.
cp "$cfg/panel_layout.json" "$T/layout.saved"
cp "$cfg/item_area_grid.json" "$T/grid.saved"
edit panel_layout.json '.widgets += [{"type": "button", "id": "pay-invoice", "label": "F"}]'
edit item_area_grid.json '.placements += [{"button_id": "pay-invoice", "tab_index": 1, "x": 10, "y": 10, "width": 1, "height": 1}]'
call GET /panel_state
[ "$code" = 200 ] || fail "/panel_state with a grid button: $code $body"
state_of pay-invoice | grep -q . && fail "a grid button is listed as a fixed key"
mv "$T/layout.saved" "$cfg/panel_layout.json"
mv "$T/grid.saved" "$cfg/item_area_grid.json"

echo "== a payload the till would refuse writes nothing"
before=$(files_state)
expect 400 "$(error 'ogiltigt värde: payload: "payload.literal" must be an integer')" \
    POST /panel/assign_function '{"id": "pos-h3-1", "function": "z_report", "payload": {"literal": "5"}}'
expect 400 "$(error 'ogiltigt värde: payload: "payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."}')" \
    POST /panel/assign_function '{"id": "pos-h3-1", "function": "z_report", "payload": "5"}'
[ "$(files_state)" = "$before" ] || fail "a refused payload wrote a file"

echo "== without panel_positions.json only unassigning works"
mv "$cfg/panel_positions.json" "$T/positions.saved"
call GET /panel_state
[ "$code" = 500 ] && [ "$(jq -r .error <<<"$body")" = "$cfg/panel_positions.json: No such file or directory" ] ||
    fail "/panel_state without positions: $code $body"
before=$(files_state)
call POST /panel/assign_function '{"id": "pos-h3-1", "function": "z_report"}'
[ "$code" = 500 ] || fail "assign without positions: $code $body"
[ "$(files_state)" = "$before" ] || fail "a failed assignment wrote a file"
layout_inode=$(inode panel_layout.json)
bindings_inode=$(inode key_bindings.json)
expect 200 "$ok" POST /panel/unassign '{"id": "pos-h3-1"}'
[ "$(inode panel_layout.json)" != "$layout_inode" ] || fail "unassigning a placeholder did not rewrite the layout"
[ "$(inode key_bindings.json)" != "$bindings_inode" ] || fail "unassigning a placeholder did not rewrite the bindings"
[ "$(widget pos-h3-1)" = '{"type":"placeholder","id":"pos-h3-1"}' ] || fail "pos-h3-1: $(widget pos-h3-1)"
mv "$T/positions.saved" "$cfg/panel_positions.json"
till_ok

echo "== a placeholder made by hand gets its function back"
edit panel_layout.json '.widgets |= map(if .id == "pay" then {type: "placeholder", id: "pay"} else . end)'
edit panel_positions.json '.positions |= map(if .widget_id == "pay" then . + {colour: "green"} else . end)'
edit key_bindings.json '{comment: "hand-made"} + . | .bindings[1].note = "kept"'
printf '%s' "$(cat "$cfg/key_bindings.json")" >"$T/b" && mv "$T/b" "$cfg/key_bindings.json"
[ "$(jq -c '.bindings[] | select(.scancode == 211)' "$cfg/key_bindings.json")" = '{"scancode":211,"function":"pay","note":"kept"}' ] ||
    fail "the hand edit went wrong"
[ "$(state_of pay | jq -c '[.label, .concept]')" = '["pay","kontant"]' ] || fail "placeholder pay: $(state_of pay)"
positions_inode=$(inode panel_positions.json)
expect 200 "$ok" POST /panel/assign_function '{"id": "pay", "function": "pay"}'
[ "$(widget pay)" = '{"type":"button","id":"pay","label":"Kontant","scancode":211}' ] || fail "pay: $(widget pay)"
[ "$(jq -c '.bindings[-1]' "$cfg/key_bindings.json")" = '{"scancode":211,"modifiers":[],"caps_lock":false,"function":"pay"}' ] ||
    fail "last binding: $(jq -c '.bindings[-1]' "$cfg/key_bindings.json")"
[ "$(jq '[.bindings[] | select(.scancode == 211)] | length' "$cfg/key_bindings.json")" = 1 ] || fail "two bindings at 211"
[ "$(jq -c '.positions[] | select(.widget_id == "pay")' "$cfg/panel_positions.json")" = '{"widget_id":"pay","position":"h1"}' ] ||
    fail "pay's entry: $(jq -c '.positions[] | select(.widget_id == "pay")' "$cfg/panel_positions.json")"
[ "$(inode panel_positions.json)" != "$positions_inode" ] || fail "the positions were not rewritten"
# What the editor does not know stays where it was, in raw bytes.
[ "$(jq -c 'keys_unsorted' "$cfg/key_bindings.json")" = '["comment","bindings"]' ] || fail "top-level keys moved"
[ "$(jq -c '.bindings[0]' "$cfg/key_bindings.json")" = '{"scancode":210,"function":"subtotal"}' ] || fail "first binding changed"
[ "$(tail -c1 "$cfg/key_bindings.json")" = "}" ] || fail "the bindings file ends in $(tail -c1 "$cfg/key_bindings.json" | od -c)"
[ "$(tail -c1 "$cfg/panel_layout.json")" = "}" ] || fail "the layout file does not end with its brace"
till_ok
# A button keeps its positions entry's concept: assigning again writes no positions.
positions_inode=$(inode panel_positions.json)
expect 200 "$ok" POST /panel/assign_function '{"id": "pay", "function": "pay", "payload": null}'
[ "$(inode panel_positions.json)" = "$positions_inode" ] || fail "the positions were rewritten for a button"
[ "$(jq -c '.bindings[-1]' "$cfg/key_bindings.json")" = '{"scancode":211,"modifiers":[],"caps_lock":false,"function":"pay"}' ] ||
    fail "a null payload was written: $(jq -c '.bindings[-1]' "$cfg/key_bindings.json")"
till_ok

echo "== labels: a function's text is replaced, the user's own is kept"
expect 200 "$ok" POST /panel/assign_function '{"id": "receipt", "function": "z_report"}'
[ "$(widget receipt | jq -r .label)" = Z ] || fail "receipt: $(widget receipt)"
till_ok
edit key_bindings.json '.bindings += [{"scancode": 20000, "function": "clear"}]'
[ "$(plain_at 20000)" = '["void_line","clear"]' ] || fail "the hand edit at 20000: $(plain_at 20000)"
expect 200 "$ok" POST /panel/assign_function '{"id": "pos-c", "function": "z_report", "payload": {"literal": -3}}'
[ "$(widget pos-c | jq -r .label)" = Makulera ] || fail "pos-c: $(widget pos-c)"
[ "$(plain_at 20000)" = '["z_report"]' ] || fail "plain bindings at 20000: $(plain_at 20000)"
[ "$(jq -c '[.bindings[] | select(.scancode == 20000 and .modifiers == ["shift"]) | .function]' "$cfg/key_bindings.json")" = '["card_reconciliation"]' ] ||
    fail "the shift binding at 20000 was lost"
[ "$(jq -c '.bindings[-1].payload' "$cfg/key_bindings.json")" = '{"literal":-3}' ] || fail "payload not kept"
[ "$(state_of pos-c | jq -c .current)" = '{"function":"z_report","payload":{"literal":-3}}' ] || fail "pos-c: $(state_of pos-c)"
till_ok

echo "== unassigning a button"
layout_inode=$(inode panel_layout.json)
bindings_inode=$(inode key_bindings.json)
expect 200 "$ok" POST /panel/unassign '{"id": "pos-c"}'
[ "$(widget pos-c)" = '{"type":"placeholder","id":"pos-c"}' ] || fail "pos-c: $(widget pos-c)"
[ "$(plain_at 20000)" = '[]' ] || fail "a plain binding is left at 20000: $(plain_at 20000)"
[ "$(jq '[.bindings[] | select(.scancode == 20000)] | length' "$cfg/key_bindings.json")" = 1 ] || fail "the shift binding went"
[ "$(inode panel_layout.json)" != "$layout_inode" ] && [ "$(inode key_bindings.json)" != "$bindings_inode" ] ||
    fail "unassign did not rewrite both files"
till_ok

echo "== ten edits at once on different keys"
keys=(num0 num1 num2 num3 num4 num5 num6 num7 num8 num9)
for i in "${!keys[@]}"; do
    if ((i % 2)); then
        request=(POST /panel/unassign "{\"id\": \"${keys[$i]}\"}")
    else
        request=(POST /panel/assign_function "{\"id\": \"${keys[$i]}\", \"function\": \"x_report\"}")
    fi
    curl -s --noproxy '*' --max-time 20 -o "$T/c$i" -w '%{http_code}' -X "${request[0]}" \
        -H 'Content-Type: application/json' --data-binary "${request[2]}" "http://127.0.0.1:$P${request[1]}" >"$T/s$i" &
    waiting+=($!)
done
for w in "${waiting[@]}"; do wait "$w" || fail "a concurrent request failed: curl $?"; done
for i in "${!keys[@]}"; do
    [ "$(cat "$T/s$i")" = 200 ] && [ "$(cat "$T/c$i")" = "$ok" ] || fail "${keys[$i]}: $(cat "$T/s$i") $(cat "$T/c$i")"
    scancode=$((200 + i))
    type=$(widget "${keys[$i]}" | jq -r .type)
    plain=$(plain_at $scancode)
    if ((i % 2)); then
        [ "$type" = placeholder ] && [ "$plain" = '[]' ] || fail "${keys[$i]} lost its unassignment: $type $plain"
    else
        [ "$type" = button ] && [ "$plain" = '["x_report"]' ] || fail "${keys[$i]} lost its assignment: $type $plain"
    fi
done
till_ok
ls "$cfg" | grep -q '\.tmp$' && fail "temporary files left: $(ls "$cfg")"
echo "PASS"
