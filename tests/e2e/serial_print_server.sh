#!/usr/bin/env bash
# The serial print server as the till and the setup program meet it: pellico
# --serial-http with a socat pty pair as its serial receipt printer (the test
# reads the far end), driven by curl. Inside a network namespace of its own
# with only loopback up, so the fixed ports are free.
#
# Usage: serial_print_server.sh PELLICO FIXTURE
set -euo pipefail

pellico=$(realpath "$1")
fixture=$(realpath "$2")

source "$(dirname "$0")/../support/own_netns.sh"
source "$(dirname "$0")/../support/listening.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"
source "$(dirname "$0")/../support/pty_pair.sh"
hex() { od -An -tx1 -v "$@" | tr -d '\n' | sed 's/^ //; s/  */ /g' | tr 'a-f' 'A-F'; }
text_hex() { printf '%s' "$1" | hex; }

D=$T/dev
mkdir -p "$D" a e
P=18090
base=127.0.0.1:$P

# The printer's line, and everything that reaches its far end in far.bin.
plug() {
    pty_pair "$D/printer" "$D/far"
    cat "$D/far" >>far.bin 2>/dev/null &
    pids+=("$!")
}
# start NAME: the server on $base, its standard error in NAME.err.
start() {
    "$pellico" --serial-http --serial-port "$D/printer" --http "$base" --asset-dir "$T/a" --export-dir "$T/e" \
        2>"$1.err" &
    server_pid=$!
    pids+=("$server_pid")
    wait_for $P
}
# wait_bytes N: far.bin holds at least N bytes, within 10 s.
wait_bytes() {
    for _ in $(seq 200); do [ "$(stat -c %s far.bin)" -ge "$1" ] && return; sleep 0.05; done
    fail "the printer got $(stat -c %s far.bin) bytes, not $1"
}
# printed_since OFFSET: what reached the printer after OFFSET bytes, in hex.
printed_since() { tail -c +$(($1 + 1)) far.bin | hex; }
wait_log() {
    for _ in $(seq 200); do grep -qxF "$2" "$1" && return; sleep 0.05; done
    fail "no line \"$2\" in $1: $(cat "$1")"
}

touch far.bin
plug
start first
grep -qxF "[HTTP] Serial print server listening on http://$base" first.err || fail "no listening line: $(cat first.err)"
! grep -qF "[HTTP] warning" first.err || fail "a loopback server warned: $(cat first.err)"

echo "== the logo, stored and defined in the printer"
python3 - <<'PY'
import struct, zlib
w, h = 300, 100
raw = b"".join(b"\x00" + b"\x00" * w for _ in range(h))  # greyscale, all black
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open("logo.png", "wb").write(png)
PY
printf '{"data":"%s"}' "$(base64 -w0 logo.png)" >upload.json
answer=$(curl -s -w ' %{http_code}' --data-binary @upload.json "$base/asset/logo")
[ "$answer" = '{"success":true,"message":"stored logo","width":300,"height":100} 200' ] || fail "upload: $answer"
wait_bytes $((9 + 3952))
[ "$(head -c 9 far.bin | hex)" = "1B 40 1C 71 01 26 00 0D 00" ] || fail "NV definition starts $(head -c 9 far.bin | hex)"
[ "$(stat -c %s far.bin)" -eq $((9 + 3952)) ] || fail "the definition is $(stat -c %s far.bin) bytes"
grep -qxF "[Asset] logotypen lagrad i skrivarens NV-minne, plats 1 (304 punkter bred)" first.err ||
    fail "no NV line: $(cat first.err)"

echo "== a layout as text, the logo from NV memory"
qr_abc="1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 06 1D 28 6B 03 00 31 45 31 1D 28 6B 06 00 31 50 30 41 42 43 1D 28 6B 03 00 31 51 30"
expected="1B 40 1B 74 00 1B 61 01 1C 70 01 00 1B 61 00 0A $(text_hex Kvitto) 0A $qr_abc 0A $(text_hex 'Tack!') 0A 0A 0A 0A"
size=$(stat -c %s far.bin)
answer=$(curl -s -w ' %{http_code}' --data-binary @"$fixture" "$base/print_layout")
[ "$answer" = '{"success":true,"message":"printed successfully"} 200' ] || fail "print_layout: $answer"
wait_bytes $((size + ($(wc -w <<<"$expected"))))
[ "$(printed_since "$size")" = "$expected" ] || fail "print_layout sent $(printed_since "$size")"
grep -qxF "[SerialPrintLayout] job received: 3 row(s)" first.err || fail "no job line: $(cat first.err)"

echo "== feed and cut"
size=$(stat -c %s far.bin)
answer=$(curl -s -w ' %{http_code}' -d '{"feed":3,"cut":true}' "$base/feed_cut")
[ "$answer" = '{"success":true,"message":"fed/cut successfully"} 200' ] || fail "feed_cut: $answer"
wait_bytes $((size + 9))
[ "$(printed_since "$size")" = "0A 0A 0A 0A 0A 0A 0A 1B 69" ] || fail "feed_cut sent $(printed_since "$size")"

echo "== four jobs at once, each whole"
size=$(stat -c %s far.bin)
tills=()
for n in 1 2 3 4; do
    sed "s/\"Kvitto\"/\"Jobb $n\"/" "$fixture" >"job$n.json"
    curl -s -o "answer$n.txt" -w '%{http_code}' --data-binary @"job$n.json" "$base/print_layout" >"status$n.txt" &
    tills+=("$!")
done
wait "${tills[@]}"
job_bytes=$(wc -w <<<"$expected")
wait_bytes $((size + 4 * job_bytes))
all=$(printed_since "$size")
for n in 1 2 3 4; do
    [ "$(cat "status$n.txt")" = 200 ] || fail "job $n: $(cat "status$n.txt") $(cat "answer$n.txt")"
    job="${expected/$(text_hex Kvitto)/$(text_hex "Jobb $n")}"
    grep -qF "$job" <<<"$all" || fail "job $n did not reach the printer whole: $all"
done

echo "== a restart defines the stored logo again"
kill -INT "$server_pid"
wait "$server_pid" 2>/dev/null || true
size=$(stat -c %s far.bin)
start second
wait_bytes $((size + 9 + 3952))
[ "$(tail -c +$((size + 1)) far.bin | head -c 9 | hex)" = "1B 40 1C 71 01 26 00 0D 00" ] ||
    fail "restart sent $(tail -c +$((size + 1)) far.bin | head -c 9 | hex)"
wait_log second.err "[Asset] logotypen återställd till skrivarens NV-minne (304 punkter bred)"

echo "== only the print, logo and export routes"
for path in /status /print /render_pdf /setup; do
    status=$(curl -s -o /dev/null -w '%{http_code}' "$base$path")
    [ "$status" = 404 ] || fail "$path answered $status"
done
answer=$(curl -s -w ' %{http_code}' --data-binary 'SIE 4' "$base/export/V12/bok.se")
[[ "$answer" == *' 200' ]] || fail "export store: $answer"
[ "$(curl -s "$base/export/V12/bok.se")" = "SIE 4" ] || fail "export fetch: $(curl -s "$base/export/V12/bok.se")"

echo "== a second instance on the same address"
status=0
"$pellico" --serial-http --serial-port "$D/printer" --http "$base" --asset-dir "$T/a" --export-dir "$T/e" \
    2>third.err || status=$?
[ "$status" -ne 0 ] || fail "the second instance started"
grep -qF "$base is already in use - " third.err || fail "second instance: $(cat third.err)"

echo "== without the printer"
kill "$pty_pid"
wait "$pty_pid" 2>/dev/null || true
answer=$(curl -s -w ' %{http_code}' --data-binary @"$fixture" "$base/print_layout")
[[ "$answer" == '{"success":false,"message":"open '"$D/printer"': '*'"} 500' ]] || fail "without printer: $answer"
grep -qF "[SerialPrintLayout] error: open $D/printer: " second.err || fail "no error line: $(cat second.err)"

echo "== on every interface: the warning"
"$pellico" --serial-http --serial-port "$D/printer" --http ":18091" --asset-dir "$T/a" --export-dir "$T/e" \
    2>open.err &
pids+=("$!")
wait_for 18091
wait_log open.err "[HTTP] warning: 0.0.0.0:18091 accepts print jobs from the whole network without a login"
[ "$(grep -n '' open.err | grep -F 'listening on http://0.0.0.0:18091' | cut -d: -f1)" -lt \
  "$(grep -n '' open.err | grep -F '[HTTP] warning' | cut -d: -f1)" ] || fail "the warning came first: $(cat open.err)"

echo "PASS"
