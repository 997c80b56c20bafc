#!/usr/bin/env bash
# The codes of a document that the store issued, recomputed by openssl from
# the key that sqlite3 reads out of values.db; and the file's mode.
#   value_document_openssl.sh <vd_writer>
# The key itself is never printed.
set -euo pipefail
writer="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
db="$dir/new/values.db"

fail() { echo "value_document_openssl: $*" >&2; exit 1; }

mapfile -t issued < <("$writer" codes "$db" gift_card 25000 "2026-03-05T14:22:10")
[ "${#issued[@]}" -eq 3 ] || fail "vd_writer printed ${#issued[@]} lines, wanted 3"
number="${issued[0]}" qr="${issued[1]}" manual="${issued[2]}"
echo "issued: $number, QR $qr, manual code $manual"

mode="$(stat -c %a "$db")"
[ "$mode" = 600 ] || fail "values.db has mode $mode, wanted 600"
for side in "$db-wal" "$db-shm"; do
  if [ -e "$side" ]; then
    side_mode="$(stat -c %a "$side")"
    [ "$side_mode" = 600 ] || fail "$side has mode $side_mode, wanted 600"
  fi
done

[ "$(sqlite3 "$db" 'select count(*), length(key) from value_document_key')" = "1|32" ] ||
  fail "wanted one key row of 32 bytes"
key_hex="$(sqlite3 "$db" 'select lower(hex(key)) from value_document_key where id = 1')"
hmac_hex() { printf '%s' "$1" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key_hex" | awk '{print $NF}'; }

date_digits="20260305"
qr_digest="$(hmac_hex "VQ|gift_card|$number|25000|$date_digits")"
manual_digest="$(hmac_hex "VMC|gift_card|$number|25000")"

python3 - "$qr" "$manual" "$number" "$qr_digest" "$manual_digest" "$date_digits" <<'PY'
import json, sys
qr_text, manual, number, qr_digest, manual_digest, date = sys.argv[1:]
qr = json.loads(qr_text)
expected_qr = {"t": "gift_card", "n": int(number), "a": 25000, "d": date, "h": qr_digest[:16]}
if qr != expected_qr or list(qr) != ["t", "n", "a", "d", "h"]:
    sys.exit(f"QR text {qr_text} differs from openssl's {json.dumps(expected_qr)}")
check = int(manual_digest[:16], 16) % 10000
expected_manual = f"{number} {check:04d}"
if manual != expected_manual:
    sys.exit(f"manual code {manual!r} differs from openssl's {expected_manual!r}")
print(f"openssl agrees: h={qr['h']}, manual check {check:04d}")
PY
