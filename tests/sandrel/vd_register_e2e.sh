#!/usr/bin/env bash
# A till on another machine keeps its value documents in the register of the
# main till's setup program: the register client (vd_writer remote) in the
# peer namespace, the setup program in ours, and values.db read by sqlite3.
#
# Usage: pair.sh -- vd_register_e2e.sh SANDREL VD_WRITER
set -euo pipefail

source "$(dirname "$0")/program.sh"
vd_writer=$(realpath "$2")

P=18093
shop=$T/shop
mkdir -p "$shop/web_client_setup"
start main --data-dir "$shop" --http "198.18.5.17:$P"
wait_for $P
key=$(till_key_of "$shop" main)

# till OPERATION ARGS...: one operation of the remote till; its output.
till() { ip netns exec "$VEXO_PEER_NETNS" "$vd_writer" remote "http://198.18.5.17:$P" "$key" "$@"; }
# row KIND NUMBER: the document's row as sqlite3 prints it.
row() {
    sqlite3 "$shop/values.db" "select doc_type, number, amount_minor, issued_at, coalesce(redeemed_at, '-'),
        voided from value_documents where doc_type = '$1' and number = $2"
}
# same WHAT GOT WANT
same() { [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"; }

doc() {
    printf '{"type":"%s","number":%s,"amount_minor":%s,"issued_at":"%s","issued_on_receipt":null,"redeemed_at":%s,"redeemed_on_receipt":null,"replaces_number":null,"valid_until":null,"voided":%s}' "$@"
}

echo "== issue, find, redeem, void"
same "issue" "$(till issue credit 1000 2026-12-16T10:00:00)" "$(doc credit 1 1000 2026-12-16T10:00:00 null false)"
same "row" "$(row credit 1)" "credit|1|1000|2026-12-16T10:00:00|-|0"
same "issue" "$(till issue gift_card 2500 2026-12-16T10:05:00)" "$(doc gift_card 1 2500 2026-12-16T10:05:00 null false)"
same "find" "$(till find credit 1)" "$(doc credit 1 1000 2026-12-16T10:00:00 null false)"
same "find a missing one" "$(till find credit 9)" "none"
same "redeem" "$(till redeem credit 1 2026-12-17T09:00:00)" \
    "$(doc credit 1 1000 2026-12-16T10:00:00 '"2026-12-17T09:00:00"' false)"
same "row" "$(row credit 1)" "credit|1|1000|2026-12-16T10:00:00|2026-12-17T09:00:00|0"
code=0
again=$(till redeem credit 1 2026-12-17T09:01:00) || code=$?
same "redeeming twice: status" "$code" 1
[[ "$again" == "error: TILLGODOKVITTO 1 "* ]] || fail "redeeming twice: $again"
same "row after the second redemption" "$(row credit 1)" "credit|1|1000|2026-12-16T10:00:00|2026-12-17T09:00:00|0"
same "void" "$(till void gift_card 1)" "voided"
same "row" "$(row gift_card 1)" "gift_card|1|2500|2026-12-16T10:05:00|-|1"

echo "== list and totals"
same "issue" "$(till issue credit 300 2026-12-16T11:00:00)" "$(doc credit 2 300 2026-12-16T11:00:00 null false)"
same "outstanding" "$(till outstanding credit)" 300
same "outstanding" "$(till outstanding gift_card)" 0
listed=$(till list all)
same "list" "$(jq -c '[.[] | [.type, .number]]' <<<"$listed")" '[["credit",1],["gift_card",1],["credit",2]]'
same "list credit" "$(till list credit | jq -c '[.[] | .number]')" '[1,2]'
same "rows" "$(sqlite3 "$shop/values.db" 'select count(*) from value_documents')" 3

echo "== codes, checked by openssl"
mapfile -t codes < <(till codes credit 2)
qr=${codes[0]}
manual=${codes[1]}
key_hex=$(sqlite3 "$shop/values.db" "select hex(key) from value_document_key")
date_digits=$(jq -r .d <<<"$qr")
same "date" "$date_digits" 20261216
mac=$(printf '%s' "VQ|credit|2|300|$date_digits" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key_hex" | awk '{print $NF}')
same "h" "$(jq -r .h <<<"$qr")" "${mac:0:16}"
same "verify_qr" "$(till verify_qr "$qr")" "ok credit 2 300"
changed=$(jq -c '.a = 400' <<<"$qr")
[[ "$(till verify_qr "$changed")" == "refused "* ]] || fail "a changed amount was not refused"
same "verify_manual" "$(till verify_manual credit 300 "$manual")" "ok credit 2 300"
[[ "$(till verify_manual credit 301 "$manual")" == "refused "* ]] || fail "a wrong amount was not refused"
code=0
gone=$(till codes credit 1) || code=$?
same "codes of a redeemed one" "$gone" "error: TILLGODOKVITTO 1 är inte längre giltig"

echo "== the endpoint with a slash, and a wrong key"
same "slash" "$(ip netns exec "$VEXO_PEER_NETNS" "$vd_writer" remote "http://198.18.5.17:$P/" "$key" outstanding credit)" 300
code=0
wrong=$(ip netns exec "$VEXO_PEER_NETNS" "$vd_writer" remote "http://198.18.5.17:$P" "${key:1}x" outstanding credit) ||
    code=$?
same "wrong key" "$wrong" 'error: huvudkassan godtog inte kassanyckeln ("key" under "value_documents")'

echo "== no output holds the key"
for f in "$T"/*.out "$T"/*.err; do ! grep -qF -- "$key" "$f" || fail "$f holds the till key"; done
echo "PASS"
