#!/usr/bin/env bash
# The terminal keyed hash recomputed with openssl: for each row the tool's
# hash must equal SHA-256 over the key, each part after a line feed, a line
# feed and the key, in Base64.
#
# Usage: keyed_hash_openssl.sh KEYED_HASH_TOOL
set -euo pipefail
tool=$1

h() { k=$1; shift; { printf %s "$k"; for p; do printf '\n%s' "$p"; done; printf '\n%s' "$k"; } | openssl dgst -sha256 -binary | base64; }

failed=0
check() {
    local want got
    want=$(h "$@")
    got=$("$tool" "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: keyed_hash $*: got $got, openssl says $want" >&2
        failed=1
    fi
}

check hemlig
check hemlig one
check hemlig 2026-03-01T09:05:07.042Z POST /api/v2/Prints '{"receiptData":"CgoK"}'
check hemlig 2026-03-01T09:05:07.042Z POST /api/v2/Prints 200 '{"printResult":"Success"}'
check 'nyckel med blank' 'Åäö'
check hemlig 2026-03-01T09:05:07.042Z POST /api/v2/Prints '{"a":"\"citat\" och \\ snedstreck"}'
check hemlig '' '' 'tom del emellan' ''

[ "$failed" = 0 ] && echo PASS
exit "$failed"
