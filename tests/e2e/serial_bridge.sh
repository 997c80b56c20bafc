#!/usr/bin/env bash
# The serial bridge end to end: pellico relays a socat pty pair to two
# WebSocket clients of the npm package ws; the device is unplugged and plugged
# back in; the settings file's CleanCash service serves the same bridge; a
# bridge on all interfaces warns. Runs inside a network namespace of its own
# with only loopback up, so that binding 0.0.0.0 reaches no real network.
#
# Usage: serial_bridge.sh PELLICO
set -euo pipefail

pellico=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../support/cannot_run.sh"
[ -d "$here/node_modules/ws" ] || cannot_run "the npm package ws is not installed (run scripts/setup)"
source "$here/../support/own_netns.sh"
source "$here/../support/pty_pair.sh"

D=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$D"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$D"/*.err; do [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
    exit 1
}

# has FILE TEXT [COUNT]: FILE holds the line TEXT exactly COUNT times (default 1).
has() {
    local n
    n=$(grep -cxF -- "$2" "$1" || true)
    [ "$n" -eq "${3:-1}" ] || fail "$1 holds the line '$2' $n times, wanted ${3:-1}"
}
# soon FILE TEXT: waits until FILE holds the line TEXT.
soon() {
    for _ in $(seq 200); do
        grep -qxF -- "$2" "$1" && return 0
        sleep 0.05
    done
    fail "$1 never got the line '$2'"
}

plug() {
    pty_pair "$D/dev" "$D/far"
    exec 3<>"$D/far"  # the device's side of the cable, held open by the test
}
unplug() {
    exec 3>&-
    kill -TERM "$pty_pid"
    wait "$pty_pid" || true
}

# start NAME ARGS...: pellico ARGS in the background, standard error in $D/NAME.err.
start() {
    local name=$1
    shift
    "$pellico" "$@" 2>"$D/$name.err" &
    pellico_pid=$!
    pids+=("$pellico_pid")
}
stop() {
    kill -TERM "$pellico_pid"
    wait "$pellico_pid" || true
}

# Two ws clients as a co-process, once the bridge of the log FILE has
# subscribed them both; ask LINE sends a command and checks the answer.
clients() {
    local before
    before=$(grep -cxF "[WS] client connected" "$2" || true)
    coproc WS { node "$here/ws_pair.js" "ws://127.0.0.1:$1/ws"; }
    answer ready
    for _ in $(seq 200); do
        [ "$(grep -cxF "[WS] client connected" "$2" || true)" -ge $((before + 2)) ] && return 0
        sleep 0.05
    done
    fail "the bridge did not take both clients"
}
answer() {
    local line
    read -r -t 10 -u "${WS[0]}" line || fail "the ws clients said nothing (wanted '$1')"
    [ "$line" = "$1" ] || fail "the ws clients said '$line', wanted '$1'"
}
ask() {
    echo "$1" >&"${WS[1]}"
    answer "$2"
}
quit_clients() {
    local pid=$WS_PID
    echo quit >&"${WS[1]}"
    wait "$pid" || true
}

# far_reads TEXT: the device receives exactly TEXT.
far_reads() {
    local got
    got=$(timeout 5 head -c "${#1}" <&3 || true)
    [ "$got" = "$1" ] || fail "the device got '$got', wanted '$1'"
}

P=18765
echo "== the bridge alone, two clients"
plug
start bridge --serial-only --serial-port "$D/dev" --ws "127.0.0.1:$P"
soon "$D/bridge.err" "[WS] WebSocket bridge listening on ws://127.0.0.1:$P/ws"
has "$D/bridge.err" "Serial bridge only: $D/dev -> ws://127.0.0.1:$P"
has "$D/bridge.err" "[Serial] opened $D/dev @ 9600 baud"
! grep -qF "[WS] warning" "$D/bridge.err" || fail "a loopback bridge warned"

clients "$P" "$D/bridge.err"
printf hello >&3
ask "expect hello" "got hello"
ask "send ABC" "sent"
far_reads ABC
printf Z >&3
ask "expect Z" "got Z"  # nothing echoed: the ABC came back to no client

echo "== a page of another site is refused"
# origin_gets ORIGIN ANSWER: a ws client sending that Origin is answered so.
origin_gets() {
    local got
    got=$(NODE_PATH="$here/node_modules" timeout 10 node -e '
        const ws = new (require("ws"))(process.argv[1], { origin: process.argv[2] });
        ws.on("open", () => { console.log("open"); process.exit(0); });
        ws.on("unexpected-response", (req, res) => { console.log("status " + res.statusCode); process.exit(0); });
        ws.on("error", (e) => { console.log("error " + e.message); process.exit(0); });
    ' "ws://127.0.0.1:$P/ws" "$1" || true)
    [ "$got" = "$2" ] || fail "a client from $1 got '$got', wanted '$2'"
}
origin_gets "http://evil.example" "status 403"
origin_gets "http://127.0.0.1:$P" "open"

echo "== unplugged and plugged back in"
unplug
soon "$D/bridge.err" "[Serial] read error: Input/output error - retrying in 2s"
plug
soon "$D/bridge.err" "[Serial] reopened $D/dev"
printf again >&3
ask "expect again" "got again"
ask "send back" "sent"
far_reads back
has "$D/bridge.err" "[Serial] read error: Input/output error - retrying in 2s"
has "$D/bridge.err" "[Serial] reopened $D/dev"
quit_clients
stop

echo "== the CleanCash service of the settings file"
cat >"$D/p.json" <<JSON
{
  "printer": "usb",
  "cleancash": { "enabled": true, "port": "$D/dev", "baud": 19200, "ws": "127.0.0.1:$P" },
  "scanner": { "enabled": false }
}
JSON
start services --config "$D/p.json" --http 127.0.0.1:18080
soon "$D/services.err" "[WS] WebSocket bridge listening on ws://127.0.0.1:$P/ws"
has "$D/services.err" "[Serial] opened $D/dev @ 19200 baud"
clients "$P" "$D/services.err"
printf cc >&3
ask "expect cc" "got cc"
ask "send SIQ" "sent"
far_reads SIQ
quit_clients
stop

echo "== a bridge on all interfaces says whom it takes, and warns of the tills let in"
start everywhere --serial-only --serial-port "$D/dev" --ws ":$P"
soon "$D/everywhere.err" "[WS] WebSocket bridge listening on ws://0.0.0.0:$P/ws"
grep -A1 -xF "[WS] WebSocket bridge listening on ws://0.0.0.0:$P/ws" "$D/everywhere.err" | tail -n1 |
    grep -qxF "[WS] 0.0.0.0:$P takes programs of this machine only (--ws-allow names tills on other machines)" ||
    fail "no notice after the listening line"
stop
start allowing --serial-only --serial-port "$D/dev" --ws ":$P" --ws-allow "192.0.2.7, 192.0.2.8"
soon "$D/allowing.err" "[WS] WebSocket bridge listening on ws://0.0.0.0:$P/ws"
grep -A1 -xF "[WS] WebSocket bridge listening on ws://0.0.0.0:$P/ws" "$D/allowing.err" | tail -n1 |
    grep -qxF "[WS] warning: 0.0.0.0:$P relays the serial port without a login to 192.0.2.7, 192.0.2.8" ||
    fail "no warning after the listening line"
stop
unplug

echo "PASS"
