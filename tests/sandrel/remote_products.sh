#!/usr/bin/env bash
# A till on another machine uses the product register of the main till's
# setup program through its own client: it reads without credentials and is
# refused every change; the shop's administrator changes products with the
# password. products.db is checked with sqlite3.
#
# A product migrated from the register's older form, whose SKU is its old
# 25-character barcode, sells at a till program on the other machine.
#
# Usage: pair.sh -- remote_products.sh SANDREL PRODUCT_REGISTER_CLIENT MORVANE
set -euo pipefail

source "$(dirname "$0")/program.sh"
client=$(realpath "$2")
morvane=$(realpath "$3")

P=18094
shop=$T/shop
mkdir -p "$shop/config" "$shop/web_client_setup"
printf pw | sha256sum | cut -c1-64 >"$shop/config/sandrel_losen.txt"
printf '%s' '{"groups":[{"number":1,"name":"Kaffe","vat_rate_index":2},{"number":2,"name":"Böcker","vat_rate_index":3}]}' \
    >"$shop/config/extended_product_groups.json"
start main --data-dir "$shop" --http "198.18.5.17:$P"
wait_for $P
base=http://198.18.5.17:$P

# till ARGS...: the client on the other machine.
till() { ip netns exec "$VEXO_PEER_NETNS" "$client" "$base" "$@"; }
# admin ARGS...: curl on the other machine; the status code, then the body on the next line.
admin() {
    ip netns exec "$VEXO_PEER_NETNS" curl -s --noproxy '*' --max-time 10 -w '\n%{http_code}' "$@" |
        { body=$(cat); printf '%s\n%s' "${body##*$'\n'}" "${body%$'\n'*}"; }
}
same() { [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"; }
count() { sqlite3 "$shop/products.db" "select count(*) from $1"; }

kaffe='{"sku":"K1","product_group_number":1,"name":"Bryggkaffe","sale_price_minor":2500,"purchase_price_minor":1900,"margin_percent":31.5,"vat_rate":0.12,"discountable":false,"barcodes":["7310","7311"]}'
bok='{"sku":"B-7","product_group_number":2,"name":"Kokbok","sale_price_minor":29900,"purchase_price_minor":23000,"margin_percent":30.0,"vat_rate":0.06,"discountable":true,"barcodes":["978"]}'
refused="varor läggs upp och ändras i huvudkassans inställningar"

echo "== writing needs the password"
same "the new register" "$(till list)" ""
same "no password" "$(admin -X POST -H 'Content-Type: application/json' -d "$kaffe" "$base/products" | head -n1)" 401
same "products after the refusal" "$(count products)" 0
same "wrong password" "$(admin -u admin:wrong -X POST -d "$kaffe" "$base/products" | head -n1)" 401
same "create" "$(admin -u admin:pw -X POST -d "$kaffe" "$base/products")" "200
$kaffe"
same "create" "$(admin -u admin:pw -X POST -d "$bok" "$base/products")" "200
$bok"
same "rows" "$(sqlite3 "$shop/products.db" 'select sku, name from products order by sku')" "B-7|Kokbok
K1|Bryggkaffe"

echo "== the till reads without credentials"
same "list" "$(till list)" "$bok
$kaffe"
same "barcode" "$(till barcode 7311)" "$kaffe"
same "unknown barcode" "$(till barcode 0000)" none

echo "== the till is refused every change"
printf '%s' "$kaffe" >"$T/kaffe.json"
code=0
out=$(till create "$T/kaffe.json") || code=$?
same "create" "$out ($code)" "$refused (1)"
code=0
out=$(till delete K1) || code=$?
same "delete" "$out ($code)" "$refused (1)"
same "products after the till's attempts" "$(count products)" 2

echo "== the administrator deletes"
same "barcodes before" "$(count "product_barcodes where sku = 'K1'")" 2
same "delete" "$(admin -u admin:pw -X DELETE "$base/products/K1")" '200
{"ok":true}'
same "barcodes after" "$(count "product_barcodes where sku = 'K1'")" 0
same "list after" "$(till list)" "$bok"

echo "== a migrated product with a 25-character code sells at the other machine's till"
old_shop=$T/old_shop
code=7310865004703000000000001
mkdir -p "$old_shop/config"
sqlite3 "$old_shop/products.db" "create table products (barcode text primary key, product_group_number integer,
    name text, sale_price_minor integer, purchase_price_minor integer, vat_rate real, discountable integer);
    insert into products values ('$code', 1, 'Gammal bryggare', 1500, 1000, 0.12, 1);"
start old --data-dir "$old_shop" --http "198.18.5.17:$((P + 1))"
wait_for $((P + 1))
old_base=http://198.18.5.17:$((P + 1))
migrated=$(ip netns exec "$VEXO_PEER_NETNS" "$client" "$old_base" barcode "$code")
same "the migrated product" "$(jq -r '[.sku, .name, (.barcodes | join(","))] | join("|")' <<<"$migrated")" \
    "$code|Gammal bryggare|$code"

remote=$T/remote_till
cp -r "$here/../../examples/data" "$remote"
rm -rf "$remote/journal" "$remote"/*.db "$remote/config/printer_service.json"
printf '{"product_lookup": {"endpoint": "%s"}}' "$old_base" >"$remote/config/logic_settings.json"
till_port=18096
ip netns exec "$VEXO_PEER_NETNS" "$morvane" --data-dir "$remote" --http "127.0.0.1:$till_port" \
    --ws 127.0.0.1:0 >"$T/remote_till.out" 2>"$T/remote_till.err" &
pids+=("$!")
at_till() { ip netns exec "$VEXO_PEER_NETNS" curl -s --noproxy '*' --max-time 20 "$@"; }
for _ in $(seq 400); do
    grep -qxF "Static client + config -> http://127.0.0.1:$till_port" "$T/remote_till.out" && break
    sleep 0.05
done
grep -qxF "Static client + config -> http://127.0.0.1:$till_port" "$T/remote_till.out" ||
    fail "the remote till did not start: $(cat "$T/remote_till.err")"
sold=$(at_till -H 'Content-Type: application/json' -d "{\"device_type\":\"scanner\",\"value\":\"$code\"}" \
    "http://127.0.0.1:$till_port/device_event")
same "the till's message" "$(jq -r '.payload.last_error // "none"' <<<"$sold")" none
same "the sale line" "$(jq -c '[.payload.cart_lines[].amount_minor]' <<<"$sold")" "[1500]"
journal=$(cat "$remote"/journal/journal_z*.ndjson)
same "the journaled line" "$(jq -r 'select(.event_type == "LINE_ADDED") | .amount_minor' <<<"$journal")" 1500
echo "PASS"
