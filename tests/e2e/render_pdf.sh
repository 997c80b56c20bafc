#!/usr/bin/env bash
# The Z-day voucher as the till asks for it: pellico --printer-only renders a
# layout to a PDF and files it in its export archive, driven by curl. Inside a
# network namespace of its own with only loopback up, so the fixed port is free.
#
# Usage: render_pdf.sh PELLICO FIXTURES_DIR
set -euo pipefail

pellico=$(realpath "$1")
fixtures=$(realpath "$2")

source "$(dirname "$0")/../support/own_netns.sh"

source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"

base=127.0.0.1:18080
"$pellico" --printer-only --http "$base" --export-dir "$T/export" 2>"$T/pellico.err" &
pids+=("$!")
wait_for 18080

# header NAME FILE: the value of the first header of that name, without CR.
header() { tr -d '\r' <"$2" | grep -i "^$1: " | head -n1 | cut -d' ' -f2-; }

echo "== filed in the archive"
code=$(curl -s -o v.pdf -D h -w '%{http_code}' -H 'X-Export-Voucher: Z0042' -H 'X-Export-Name: verifikat.pdf' \
    --data-binary @"$fixtures/voucher.json" "$base/render_pdf")
[ "$code" = 200 ] || fail "render_pdf: $code $(cat v.pdf)"
order=$(tr -d '\r' <h | grep -io '^\(content-type\|x-pdf-overflowed\|x-pdf-archived\): .*' | sed 's/^[^:]*/\L&/' | tr '\n' '|')
[ "$order" = "content-type: application/pdf|x-pdf-overflowed: false|x-pdf-archived: true|" ] || fail "headers: $order"
cmp v.pdf "$T/export/Z0042/verifikat.pdf" || fail "the archived file differs from the answer"
qpdf --check v.pdf >/dev/null || fail "qpdf finds errors: $(qpdf --check v.pdf 2>&1)"
pdftotext -layout v.pdf - | grep -qF 'Pris (inkl. moms) 10\5' || fail "text: $(pdftotext -layout v.pdf -)"
grep -qxF "[RenderPdf] archived as $T/export/Z0042/verifikat.pdf" pellico.err || fail "log: $(cat pellico.err)"

echo "== without export headers"
code=$(curl -s -o skipped.pdf -D h -w '%{http_code}' --data-binary @"$fixtures/voucher.json" "$base/render_pdf")
[ "$code" = 200 ] || fail "without headers: $code"
[ "$(header x-pdf-archived h)" = skipped ] || fail "archived: $(header x-pdf-archived h)"
cmp skipped.pdf v.pdf || fail "the same layout rendered differently"
[ "$(find "$T/export" -type f | wc -l)" = 1 ] || fail "files written: $(find "$T/export" -type f)"

echo "== a voucher id the archive refuses"
code=$(curl -s -o refused.pdf -D h -w '%{http_code}' -H 'X-Export-Voucher: Z 1' -H 'X-Export-Name: verifikat.pdf' \
    --data-binary @"$fixtures/voucher.json" "$base/render_pdf")
[ "$code" = 200 ] || fail "refused voucher: $code"
[ "$(header x-pdf-archived h)" = "error: voucher id may only contain a-z, A-Z, 0-9, '_' and '-'" ] ||
    fail "archived: $(header x-pdf-archived h)"
cmp refused.pdf v.pdf || fail "a refused archive changed the PDF"
grep -qF "[RenderPdf] could not archive \"Z 1\"/\"verifikat.pdf\": voucher id may only contain" pellico.err ||
    fail "log: $(cat pellico.err)"

echo "== too long for the page"
code=$(curl -s -o long.pdf -D h -w '%{http_code}' --data-binary @"$fixtures/voucher_long.json" "$base/render_pdf")
[ "$code" = 200 ] || fail "long: $code"
[ "$(header x-pdf-overflowed h)" = true ] || fail "overflowed: $(header x-pdf-overflowed h)"
qpdf --check long.pdf >/dev/null || fail "qpdf finds errors in the long one"
! pdftotext -layout long.pdf - | grep -qF Sidfot || fail "the long one shows its footer"

echo "== a body over the limit"
head -c 2097153 /dev/zero | tr '\0' ' ' >big.json
code=$(curl -s -o /dev/null -w '%{http_code}' --data-binary @big.json "$base/render_pdf")
[ "$code" = 413 ] || fail "oversized body: $code"

echo "PASS"
