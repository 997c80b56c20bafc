#!/usr/bin/env bash
# Scanner lines to the till, end to end: the till program on a copy of the
# sample data directory, pellico --serial-only forwarding a socat pty pair
# (the test types into the far end) to it. Inside a network namespace of its
# own with only loopback up.
#
# Usage: device_forward.sh PELLICO BUILD_DIR
set -euo pipefail

pellico=$(realpath "$1")
build=$(realpath "$2")
morvane=$build/src/bin/morvane/morvane
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../support/pty_pair.sh"
source "$here/till_http.sh"

# wait_lines FILE TEXT COUNT: COUNT lines of FILE hold TEXT, within 10 s.
wait_lines() {
    for _ in $(seq 200); do [ "$(grep -cF "$2" "$1" || true)" -ge "$3" ] && return; sleep 0.05; done
    fail "$3 lines with \"$2\" awaited in $1: $(cat "$1")"
}

cp -r "$here/../../examples/data" data
rm -rf data/journal data/*.db
http_port=$(free_port)
start_till "$morvane" data
till_pid=${pids[-1]}

D=$T/dev
mkdir -p "$D"
pty_pair "$D/dev" "$D/far"

"$pellico" --serial-only --serial-port "$D/dev" --till-http "http://127.0.0.1:$http_port/" 2>pellico.err &
pellico_pid=$!
pids+=("$pellico_pid")
wait_lines pellico.err "[Serial] opened $D/dev" 1

echo "== a scanned code reaches the till"
# The forwarder subscribes just after the port opens: type again until it reads.
for _ in $(seq 20); do
    printf ' 12345 \r\n' >"$D/far"
    for _ in $(seq 10); do grep -qxF "[Device] read (scanner): 12345" pellico.err && break 2; sleep 0.05; done
done
wait_lines pellico.err "[Device] read (scanner): 12345" 1
for _ in $(seq 200); do
    [ "$(payload barcode "$(state)")" = 12345 ] && break
    sleep 0.05
done
now=$(state)
[ "$(payload mode "$now")" = registering_product ] || fail "the till's state: $now"
[ "$(payload barcode "$now")" = 12345 ] || fail "the till's state: $now"
! grep -qF "could not reach" pellico.err || fail "an event was lost: $(cat pellico.err)"

echo "== without the till, each line is dropped with its own line"
kill "$till_pid"
wait "$till_pid" 2>/dev/null || true
printf 'A\r\nB\n' >"$D/far"
wait_lines pellico.err "[Device] could not reach http://127.0.0.1:$http_port/device_event: " 2
sleep 0.5
[ "$(grep -cF "could not reach" pellico.err)" -eq 2 ] || fail "not one line per event: $(cat pellico.err)"

echo "== Ctrl-C"
kill -INT "$pellico_pid"
status=0
wait "$pellico_pid" || status=$?
[ "$status" -eq 0 ] || fail "pellico ended with $status: $(cat pellico.err)"
grep -qxF "Received interrupt, shutting down" pellico.err || fail "no interrupt line: $(cat pellico.err)"

echo "PASS"
