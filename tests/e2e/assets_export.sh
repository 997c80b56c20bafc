#!/usr/bin/env bash
# The logo store and the export archive as the setup program and the till meet
# them: pellico --printer-only driven by curl, then --migrate-export on a flat
# archive. Inside a network namespace of its own with only loopback up.
#
# Usage: assets_export.sh PELLICO
set -euo pipefail

pellico=$(realpath "$1")

source "$(dirname "$0")/../support/own_netns.sh"
source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"

# A black 300 x 100 PNG, written by zlib with no help from the program under test.
python3 - logo.png <<'PY'
import struct, sys, zlib
w, h = 300, 100
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + b"\0" * w for _ in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

P=18080
base=127.0.0.1:$P
mkdir a
"$pellico" --printer-only --http "$base" --asset-dir "$T/a" --export-dir "$T/e" 2>"$T/server.err" &
pids+=("$!")
wait_for $P

echo "== the logo"
printf '{"data":"%s\\n"}' "$(base64 -w0 logo.png)" >upload.json
answer=$(curl -s -w ' %{http_code}' --data-binary @upload.json "$base/asset/logo")
[ "$answer" = '{"success":true,"message":"stored logo","width":300,"height":100} 200' ] || fail "upload: $answer"
grep -qF "[Asset] lagrade \"logo\" (300x100 px, $(stat -c %s logo.png) byte) -> $T/a/logo.png" server.err ||
    fail "no stored line: $(cat server.err)"
! grep -qF "NV-minne" server.err || fail "the print server defined an NV logo: $(cat server.err)"
curl -s -D fetched.head -o fetched.png "$base/asset/logo"
cmp fetched.png logo.png || fail "the fetched logo differs"
tr -d '\r' <fetched.head | grep -i -A1 '^content-type: image/png$' | tail -n1 | grep -qix 'cache-control: no-store' ||
    fail "fetch headers: $(cat fetched.head)"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$base/asset/logo")" = 200 ] || fail "first DELETE"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$base/asset/logo")" = 404 ] || fail "second DELETE"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/asset/..%2Flogo")" = 400 ] || fail "a climbing id"

echo "== the export archive"
head -c 1200 /dev/urandom >bokforing.si
answer=$(curl -s -w ' %{http_code}' --data-binary @bokforing.si "$base/export/Z0042/bokforing.si")
[ "$answer" = "{\"success\":true,\"message\":\"stored Z0042/bokforing.si\",\"path\":\"$T/e/Z0042/bokforing.si\"} 200" ] ||
    fail "store: $answer"
grep -qxF "[Export] stored $T/e/Z0042/bokforing.si (1200 bytes)" server.err || fail "no export line: $(cat server.err)"
cmp "$T/e/Z0042/bokforing.si" bokforing.si || fail "the stored SIE file differs"
curl -s -o fetched.si "$base/export/Z0042/bokforing.si"
cmp fetched.si bokforing.si || fail "the fetched SIE file differs"
[ "$(curl -s "$base/export")" = '{"vouchers":["Z0042"]}' ] || fail "list: $(curl -s "$base/export")"
[ "$(curl -s "$base/export/Z0042")" = '{"voucher":"Z0042","sie":"bokforing.si","attachments":[],"other":[]}' ] ||
    fail "voucher: $(curl -s "$base/export/Z0042")"
head -c 2097153 /dev/zero >big.bin
[ "$(curl -s -o /dev/null -w '%{http_code}' --data-binary @big.bin "$base/export/Z0043/bokforing.si")" = 413 ] ||
    fail "an oversized body was not refused"
[ ! -e "$T/e/Z0043" ] || fail "the refused body left a folder"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/export/Z1/..%2F..%2Fx.si")" = 404 ] || fail "a climbing name"

echo "== the migration of a flat archive"
mkdir -p flat/Z9
for name in Z7.si Z7.pdf Z8.se readme.txt "bad name.pdf"; do echo "$name" >"flat/$name"; done
"$pellico" --migrate-export --export-dir "$T/flat" >migrate.out 2>migrate.err || fail "migration: $(cat migrate.err)"
[ "$(cat migrate.out)" = "2 verifikat flyttade till egna kataloger i $T/flat." ] || fail "migration said: $(cat migrate.out)"
[ "$(cat flat/Z7/bokforing.si flat/Z7/verifikat.pdf flat/Z8/bokforing.si)" = $'Z7.si\nZ7.pdf\nZ8.se' ] ||
    fail "moved files: $(ls -R flat)"
"$pellico" --migrate-export --export-dir "$T/flat" >again.out
[ "$(cat again.out)" = "Inga platta filer att flytta i $T/flat." ] || fail "second run said: $(cat again.out)"

echo "== a migration that would overwrite"
mkdir -p taken/Z5
echo flat >taken/Z5.pdf
echo new >taken/Z5/verifikat.pdf
cp taken/Z5.pdf z5-flat.pdf
cp taken/Z5/verifikat.pdf z5-new.pdf
"$pellico" --migrate-export --export-dir "$T/taken" >taken.out 2>taken.err || fail "migration: $(cat taken.err)"
cmp taken/Z5.pdf z5-flat.pdf && cmp taken/Z5/verifikat.pdf z5-new.pdf || fail "a file was overwritten"
[ "$(cat taken.out)" = "Inga platta filer att flytta i $T/taken." ] || fail "said: $(cat taken.out)"
[ "$(cat taken.err)" = "$T/taken/Z5.pdf lämnas kvar: $T/taken/Z5/verifikat.pdf finns redan" ] ||
    fail "skip report: $(cat taken.err)"

echo "PASS"
