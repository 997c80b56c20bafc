#!/usr/bin/env bash
# The setup program from its command line: what it prints at start-up, its
# refusals, the till key file it keeps, and its mDNS announcement as a peer on
# the network sees it. Runs inside the namespaces of tests/netns/pair.sh (the
# program browses mDNS even when it serves only loopback).
#
# Usage: pair.sh -- startup.sh SANDREL
set -euo pipefail

source "$(dirname "$0")/program.sh"

# wait_line FILE TEXT: FILE gets the whole line TEXT within 20 s.
wait_line() {
    for _ in $(seq 400); do
        grep -qxF -- "$2" "$1" && return
        sleep 0.05
    done
    fail "$1 never held the line '$2':"$'\n'"$(cat "$1")"
}

# status_of URL ARGS...: the HTTP status a local curl gets.
status_of() { curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' "$@"; }

echo "== no arguments, in a folder without a static client"
mkdir "$T/plain"
cd "$T/plain"
start plain
cd "$T"
wait_for 8092
wait_line "$T/plain.out" "Kassanyckel för andra kassor: ./config/kassanyckel.txt"
sleep 0.5  # anything printed after the key line would be a fault
cmp "$T/plain.out" "$here/golden/startup.txt" || fail "start-up output differs:"$'\n'"$(cat "$T/plain.out")"
[ "$(cat "$T/plain.err")" = "Note: static client directory not found at ./web_client_setup - the API still works, but no UI will be served." ] ||
    fail "stderr: $(cat "$T/plain.err")"
key_file=$T/plain/config/kassanyckel.txt
[ "$(stat -c %a "$key_file")" = 600 ] || fail "key file mode $(stat -c %a "$key_file")"
grep -qxE '[0-9a-f]{32}' "$key_file" || fail "key file: $(cat "$key_file")"
keys=("$(cat "$key_file")")

echo "== a connection closed before its request line gets no answer"
answer=$(timeout 10 socat -t 5 - TCP:127.0.0.1:8092 </dev/null) || fail "socat: $?"
[ -z "$answer" ] || fail "an answer to no request: $answer"
[ "$(status_of http://127.0.0.1:8092/)" = 404 ] || fail "no 404 for / without a static client"

echo "== the key file removed while running: the next /vd/ request makes one"
rm "$key_file"
[ "$(status_of http://127.0.0.1:8092/vd/list/all)" != 401 ] || fail "a local caller was refused"
[ -f "$key_file" ] || fail "no key file after a /vd/ request"
[ "$(cat "$key_file")" != "${keys[0]}" ] || fail "the new key is the old one"
keys+=("$(cat "$key_file")")

echo "== the port taken"
code=0
"$sandrel" >"$T/taken.out" 2>"$T/taken.err" || code=$?
[ "$code" = 1 ] || fail "second program on 8092: status $code"
[ "$(tail -n1 "$T/taken.err")" = "Failed to bind 127.0.0.1:8092: Address already in use" ] || fail "bind: $(cat "$T/taken.err")"
[ ! -s "$T/taken.out" ] || fail "printed before binding: $(cat "$T/taken.out")"

echo "== refusals"
code=0
"$sandrel" --HELP >"$T/help.out" 2>"$T/help.err" || code=$?
[ "$code" = 2 ] || fail "--HELP: status $code"
[ "$(cat "$T/help.err")" = "Unknown argument: --HELP" ] || fail "--HELP: $(cat "$T/help.err")"
code=0
"$sandrel" --http 0.0.0.0:9 -h >"$T/help.out" 2>"$T/help.err" || code=$?
[ "$code" = 0 ] && [ "$(cat "$T/help.out")" = "Usage: sandrel [--data-dir <dir>] [--http <addr>]" ] ||
    fail "-h: status $code, $(cat "$T/help.out")"

echo "== a folder in place of the key file"
mkdir -p "$T/folder/config/kassanyckel.txt" "$T/folder/web_client_setup"
start folder --data-dir "$T/folder" --http 127.0.0.1:18092
wait_for 18092
wait_line "$T/folder.err" "Kassanyckel: $T/folder/config/kassanyckel.txt: Is a directory"
[ "$(status_of http://127.0.0.1:18092/vd/list/all)" = 200 ] || fail "not serving after the key message"
[ -d "$T/folder/config/kassanyckel.txt" ] || fail "the folder was replaced"
grep -qF "Kassanyckel för andra kassor" "$T/folder.out" && fail "a key path printed without a key"

echo "== announced on the shop network"
mkdir -p "$T/shop/web_client_setup"
export COMPUTERNAME=setup1
start shop --data-dir "$T/shop" --http 198.18.5.17:28092
wait_line "$T/shop.out" "Annonseras på mDNS som _vexo-setup._tcp.local."
keys+=("$(cat "$T/shop/config/kassanyckel.txt")")
timeout 20 ip netns exec "$VEXO_PEER_NETNS" node "$here/../netns/peer.js" query _vexo-setup._tcp.local 3000 \
    >"$T/peer.out" || fail "peer.js query failed"
grep -qF '"type":"TXT"' "$T/peer.out" || fail "the peer saw no TXT record: $(cat "$T/peer.out")"
grep -F '"type":"TXT"' "$T/peer.out" | grep -qF '"data":["version=0.1.0"]' || fail "TXT: $(cat "$T/peer.out")"
grep -qF '"data":"setup1-28092._vexo-setup._tcp.local"' "$T/peer.out" || fail "PTR: $(cat "$T/peer.out")"
[ "$(tail -n1 "$T/shop.out")" = "Annonseras på mDNS som _vexo-setup._tcp.local." ] || fail "$(cat "$T/shop.out")"

echo "== no output holds a key"
for key in "${keys[@]}"; do
    for f in "$T"/*.out "$T"/*.err; do
        ! grep -qF -- "$key" "$f" || fail "$f holds a till key"
    done
done

echo "PASS"
