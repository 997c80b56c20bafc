#!/usr/bin/env bash
# The setup program's product register under load, in a network namespace of
# its own, on 100,000 products with 1 to 3 barcodes each:
#  - GET /products against sqlite3 -json selecting the same rows and barcodes
#    (target: at most 3 times its time), and the program's peak memory
#    (VmHWM, target: under 150 MB);
#  - 10,000 GET /products/barcode/{code} from 4 curl clients against the same
#    lookups in one process, the register opened per lookup (target: at least
#    half its rate).
#   bench/products_register.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${VEXO_OWN_NETNS:-}" ]; then
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_TESTS=OFF -DVEXO_BENCH=ON >/dev/null
    cmake --build build/bench --target sandrel vexo_bench -j3 >/dev/null
fi
source tests/support/own_netns.sh
source tests/support/listening.sh
source tests/support/scratch_dir.sh

sandrel=$root/build/bench/src/bin/sandrel/sandrel
bench=$root/build/bench/bench/vexo_bench
P=18096
base=http://127.0.0.1:$P
db=$T/shop/products.db
mkdir -p shop/config shop/web_client_setup
"$sandrel" --data-dir "$T/shop" --http "127.0.0.1:$P" >"$T/sandrel.out" 2>"$T/sandrel.err" &
pid=$!
pids+=("$pid")
wait_for $P
[ "$(curl -s --max-time 10 "$base/products")" = '{"products":[]}' ] || fail "the new register is not empty"

sqlite3 "$db" <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products SELECT printf('SKU%06d', i), 1 + i % 7, 'Vara nummer ' || i, 1000 + i % 5000, 700 + i % 3000,
    30.0, 0.12, i % 2 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000),
     k(j) AS (VALUES (0), (1), (2))
INSERT INTO product_barcodes SELECT printf('73%07d%d', i, j), printf('SKU%06d', i) FROM n, k WHERE j <= i % 3;
COMMIT;
SQL

# ms COMMAND...: the best wall time of three runs, in milliseconds.
ms() {
    local best=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        local took=$(((end - start) / 1000000))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}
list_sql="select sku, product_group_number, name, sale_price_minor, purchase_price_minor, margin_percent, vat_rate,
    discountable, (select json_group_array(barcode) from (select barcode from product_barcodes b where b.sku = p.sku
    order by barcode)) as barcodes from products p order by sku"

echo "== GET /products"
[ "$(curl -s --max-time 60 "$base/products" | jq '[.products | length, (map(.barcodes | length) | add)]' -c)" = "[100000,200000]" ] ||
    fail "the list does not hold every product and barcode"
ours=$(ms curl -s --max-time 60 -o /dev/null "$base/products")
tool=$(ms sqlite3 -json "$db" "$list_sql")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
echo "GET /products: $ours ms, sqlite3 -json: $tool ms (target: at most 3 times); VmHWM: $((hwm / 1024)) MB (target: under 150)"

echo "== 10,000 barcode lookups"
sqlite3 "$db" "select barcode from product_barcodes order by random() limit 10000" >barcodes.txt
split -n l/4 -d barcodes.txt client.
for c in client.0*; do
    while read -r code; do printf 'url = "%s/products/barcode/%s"\noutput = "/dev/null"\n' "$base" "$code"; done <"$c" >"$c.curl"
done
http_lookups() {
    local running=()
    for c in client.0*.curl; do
        curl -s --max-time 120 -K "$c" &
        running+=("$!")
    done
    for p in "${running[@]}"; do wait "$p"; done
}
http=$(ms http_lookups)
floor=$(VEXO_PRODUCTS_DB=$db VEXO_BARCODES=$T/barcodes.txt "$bench" --benchmark_filter='^products_register_in_process' \
    --benchmark_repetitions=3 --benchmark_format=json |
    jq '[.benchmarks[] | select(.run_type == "iteration") | .real_time] | min | round')
echo "over HTTP (4 clients): $http ms, in process: $floor ms (target: at most 2 times, i.e. half the rate or better)"

ok=true
[ $((ours)) -le $((3 * tool)) ] || { echo "GET /products is over 3 times sqlite3 -json" >&2; ok=false; }
[ "$hwm" -lt $((150 * 1024)) ] || { echo "VmHWM is 150 MB or more" >&2; ok=false; }
[ $((http)) -le $((2 * floor)) ] || { echo "the lookups over HTTP are under half the in-process rate" >&2; ok=false; }
$ok
