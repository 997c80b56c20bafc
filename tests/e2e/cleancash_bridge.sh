#!/usr/bin/env bash
# The control unit as the till reaches it: the simulator on one end of a socat
# pty pair, pellico's serial bridge on the other, and the real client
# registering a receipt over WebSocket. Inside a network namespace of its own
# with only loopback up, so the fixed port is free.
#
# Usage: cleancash_bridge.sh PELLICO SIMULATOR REGISTER
set -euo pipefail

pellico=$(realpath "$1")
simulator=$(realpath "$2")
register=$(realpath "$3")

source "$(dirname "$0")/../support/own_netns.sh"
source "$(dirname "$0")/../support/scratch_dir.sh"

socat pty,raw,echo=0,link="$T/cu" pty,raw,echo=0,link="$T/cu-far" &
pids+=("$!")
for _ in $(seq 100); do [ -e "$T/cu" ] && [ -e "$T/cu-far" ] && break; sleep 0.02; done
[ -e "$T/cu-far" ] || fail "socat made no pty pair"

"$simulator" "$T/cu-far" --record "$T/record.ndjson" >"$T/simulator.out" &
simulator_pid=$!
pids+=("$simulator_pid")
"$pellico" --serial-only --serial-port "$T/cu" --ws 127.0.0.1:18765 2>"$T/pellico.err" &
pids+=("$!")
for _ in $(seq 400); do
    [ -n "$(ss -Hltn 'sport = :18765')" ] && break
    sleep 0.05
done
[ -n "$(ss -Hltn 'sport = :18765')" ] || fail "the bridge does not listen: $(cat "$T/pellico.err")"

echo "== a receipt registered through the bridge"
url=ws://127.0.0.1:18765/ws
answer=$("$register" "$url" 2>"$T/register.err") || fail "register: $(cat "$T/register.err")"
[[ "$answer" =~ ^SIMULATOR-0001\ SIMULATOR-000001-[0-9A-F]{8}$ ]] || fail "unexpected answer: $answer"
commands=$(jq -r .command "$T/record.ndjson" | tr '\n' ' ')
[ "$commands" = "SIQ ST RH SQ " ] || fail "the unit got: $commands"
[ "$(jq -s '.[2].fields | length' "$T/record.ndjson")" = 13 ] || fail "RH: $(sed -n 3p "$T/record.ndjson")"
grep -qF "[CleanCash] SEND #!#" "$T/register.err" || fail "no SEND log line: $(cat "$T/register.err")"

echo "== the unit stops answering"
kill -STOP "$simulator_pid"
if "$register" "$url" >"$T/silent.out" 2>"$T/silent.err"; then fail "registered without a unit"; fi
tail -n1 "$T/silent.err" | grep -qxF "status check failed: timed out waiting for a response to SIQ" ||
    fail "silent unit: $(tail -n1 "$T/silent.err")"

echo "== noise on the line while the unit is silent"
# A byte of noise every half second from the unit's side of the line, each
# within the client's five-second read time-out: the request still ends at
# its deadline, with the time-out text, and the noise is logged once.
(while :; do printf '\377' >"$T/cu-far"; sleep 0.5; done) &
noise_pid=$!
pids+=("$noise_pid")
status=0
timeout 20 "$register" "$url" >"$T/noisy.out" 2>"$T/noisy.err" || status=$?
kill "$noise_pid"
[ "$status" != 124 ] || fail "a noisy line held the client beyond its time-out: $(tail -n3 "$T/noisy.err")"
[ "$status" != 0 ] || fail "registered without a unit"
tail -n1 "$T/noisy.err" | grep -qxF "status check failed: timed out waiting for a response to SIQ" ||
    fail "noisy line: $(tail -n1 "$T/noisy.err")"
[ "$(grep -c '^\[CleanCash\] NOISE [0-9]* bytes dropped while awaiting SIQ response$' "$T/noisy.err")" = 1 ] ||
    fail "the noise is not logged once: $(cat "$T/noisy.err")"
kill -CONT "$simulator_pid"
echo "PASS"
