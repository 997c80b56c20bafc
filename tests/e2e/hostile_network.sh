#!/usr/bin/env bash
# The shop's programs against another machine on its network (the peer
# namespace of tests/netns/pair.sh, at 198.18.5.3): the till, the simulated
# control unit behind pellico's serial bridge and pellico's print server with
# socat as its printer, the bridge and the print server listening on every
# interface. From the peer: requests that name another site's host (DNS
# rebinding) are refused and the bridge takes no client, so the control
# unit's count does not move. Under floods from the peer (idle connections,
# clients that never read a large export, silent sockets on the till's
# WebSocket port) a sale keyed on this machine is registered and printed.
# Last, a noisy control-unit line: the operator gets the unit's Yes/No
# question instead of a frozen till.
#
# Usage: pair.sh -- hostile_network.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/cannot_run.sh"
[ -n "${VEXO_PEER_NETNS:-}" ] || cannot_run "run through tests/netns/pair.sh"
[ -d "$here/node_modules/ws" ] || cannot_run "the npm package ws is not installed (run scripts/setup)"
source "$here/../support/scratch_dir.sh"
source "$here/till_http.sh"

own=$VEXO_OWN_ADDRESS
peer() { ip netns exec "$VEXO_PEER_NETNS" "$@"; }
wait_for_port() {
    for _ in $(seq 400); do
        [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
        sleep 0.05
    done
    fail "nothing listens on port $1"
}
count() { cat control_unit_count 2>/dev/null || echo 0; }

echo "== the devices: the control unit behind the bridge, the printer behind the print server"
socat pty,raw,echo=0,link="$T/cu" pty,raw,echo=0,link="$T/cu-far" &
pids+=("$!")
for _ in $(seq 100); do [ -e "$T/cu" ] && [ -e "$T/cu-far" ] && break; sleep 0.02; done
"$build/tests/tools/control_unit_simulator" "$T/cu-far" --record control_unit.ndjson --count control_unit_count \
    >control_unit.log 2>&1 &
simulator_pid=$!
pids+=("$simulator_pid")
"$build/pellico/pellico" --serial-only --serial-port "$T/cu" --ws 0.0.0.0:8765 2>bridge.log &
pids+=("$!")
socat -u TCP-LISTEN:9100,bind=127.0.0.1,reuseaddr,fork OPEN:"$T/printer.bin",creat,append &
pids+=("$!")
wait_for_port 9100
mkdir -p export/Z1
head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >export/Z1/stor.pdf
"$build/pellico/pellico" --printer-only --http 0.0.0.0:8080 --net-printer 127.0.0.1:9100 --export-dir export \
    --asset-dir assets 2>printer_service.log &
pids+=("$!")
wait_for_port 8765
wait_for_port 8080
grep -qxF "[WS] 0.0.0.0:8765 takes programs of this machine only (--ws-allow names tills on other machines)" \
    bridge.log || fail "the bridge says: $(cat bridge.log)"

cp -r "$sample" data
rm -rf data/journal data/*.db
http_port=$(free_port)
ws_port=$(free_port)
"$build/src/bin/morvane/morvane" --data-dir data --http "127.0.0.1:$http_port" --ws "0.0.0.0:$ws_port" \
    >out.log 2>err.log &
pids+=("$!")
for _ in $(seq 400); do
    grep -qxF "Static client + config -> http://127.0.0.1:$http_port" out.log && break
    sleep 0.05
done
wait_for_control_unit
before=$(count)

echo "== from the peer: a rebinding page's requests are refused"
rebind() { # METHOD PATH HOST [BODY]: the status the print server answers the peer
    peer curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X "$1" -H "Host: $3" -H "Origin: http://$3" \
        -H 'Content-Type: application/json' --data-binary "${4:-}" "http://$own:8080$2"
}
layout='{"receipt_width":"flexible","document_number":1,"rows":[{"kind":"text","style":"header","align":"center","columns":["1 000 000 kr"]}]}'
for host in rebind.example:8080 "rebind.example"; do
    for request in "POST /print_layout $layout" "POST /export/Z9/falsk.si #FLAGGA" "GET /export" "GET /export/Z1"; do
        read -r method path body <<<"$request"
        status=$(rebind "$method" "$path" "$host" "$body")
        [ "$status" = 403 ] || fail "$method $path for Host $host answered $status"
    done
done
[ ! -e export/Z9 ] || fail "the rebinding page wrote the archive"
[ ! -s printer.bin ] || fail "the rebinding page printed"
upgrade() { # HOST: the status line of a WebSocket upgrade of the bridge from the peer
    peer curl -s -i --http1.1 --max-time 5 -H "Host: $1" -H 'Connection: Upgrade' -H 'Upgrade: websocket' \
        -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "http://$own:8765/ws" |
        head -n1 | tr -d '\r' || true
}
for host in rebind.example:8765 "$own:8765"; do
    line=$(upgrade "$host")
    [ "$line" = "HTTP/1.1 403 Forbidden" ] || fail "the bridge's upgrade for Host $host from the peer: $line"
done
if peer "$build/tests/tools/cleancash_register" "ws://$own:8765/ws" >forged.out 2>forged.err; then
    fail "a forged registration from the peer was signed: $(cat forged.out)"
fi
[ "$(count)" = "$before" ] || fail "the control unit's count moved from $before to $(count)"
# This machine's own names are served as before.
[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:8080/export")" = 200 ] ||
    fail "the till's own request for the archive was refused"

echo "== the floods from the peer"
# flood.py KIND HOST PORT N: opens N connections and keeps them until killed;
# "idle" sends nothing, "export" asks the large export and never reads it.
cat >flood.py <<'PY'
import socket, sys, time
kind, host, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
held = []
for _ in range(n):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        s.connect((host, port))
    except OSError:
        continue
    if kind == "export":
        s.sendall(b"GET /export/Z1/stor.pdf HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (host.encode(), port))
    held.append(s)
print("holding", len(held), flush=True)
time.sleep(3600)
PY
floods=()
flood() { # NAME KIND PORT N
    peer bash -c "ulimit -n 8192; exec python3 flood.py $2 $own $3 $4" >"flood_$1.out" 2>&1 &
    pids+=("$!")
    floods+=("$!")
}
flood idle idle 8080 1100
flood export export 8080 40
flood silent idle "$ws_port" 200
for name in idle export silent; do
    for _ in $(seq 400); do grep -q '^holding' "flood_$name.out" && break; sleep 0.05; done
    grep -q '^holding' "flood_$name.out" || fail "the $name flood did not start: $(cat "flood_$name.out")"
done
echo "flood: $(cat flood_idle.out flood_export.out flood_silent.out | tr '\n' ' ')"

echo "== a sale under the floods: a new page connects, the sale is registered and printed"
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 202 205 5000 >states.log || fail "the page could not key: $(cat states.log)"
[ "$(jq -c '.payload.cart_lines' <<<"$(tail -n1 states.log)")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "after the group button: $(tail -n1 states.log)"
post_key 211 make >/dev/null
paid=$(post_key 211 break)
[ "$(payload last_error "$paid")" = "<null>" ] || fail "after cash: $paid"
[ "$(count)" = $((before + 1)) ] || fail "the control unit's count is $(count), not $((before + 1))"
post_key 403 make >/dev/null
printed=$(post_key 403 break)
[ "$(payload last_error "$printed")" = "<null>" ] || fail "after the receipt key: $printed"
od -An -tx1 -v printer.bin | tr -d '\n' | grep -q ' 1d 76 30 00' || fail "the printer got no raster band"
[ "$(jq -r 'select(.event_type == "RECEIPT_DISTRIBUTION") | .status' data/journal/journal_z000001.ndjson)" = PAPER ] ||
    fail "no paper hand-out"
kill -KILL "${floods[@]}" 2>/dev/null || true
wait "${floods[@]}" 2>/dev/null || true

echo "== a noisy control-unit line: the operator gets the unit's question"
kill -STOP "$simulator_pid"
# A noise byte every half second on the unit's side of the line, never a frame.
bash -c 'while sleep 0.5; do printf "\377" >"$1"; done' noise "$T/cu-far" &
pids+=("$!")
node "$here/till_keys.js" "ws://127.0.0.1:$ws_port/" 202 205 5000 >/dev/null || fail "the page could not key"
post_key 211 make >/dev/null
asked=$(curl -s --max-time 60 -H 'Content-Type: application/json' -d '{"scancode":211,"event_type":"break"}' \
    "http://127.0.0.1:$http_port/key_press") || fail "the till did not answer the payment within 60 s"
[ "$(payload mode "$asked")" = awaiting_confirmation ] || fail "after cash on a noisy line: $asked"
echo "the till asks: $(payload last_error "$asked")"

echo "== from the peer: print jobs of a million values are refused unread"
# A print job of 1,040,000 numbers (2 MB) was read whole into some 150 MB;
# sixteen at once took the print server past a gigabyte.
python3 -c 'import sys; sys.stdout.write("[" + ",".join(["0"] * 1040000) + "]")' >million.json
big_post() { # PATH OUT: the status and body the print server answers the peer's million values
    exec ip netns exec "$VEXO_PEER_NETNS" curl -s -o "$2" -w '%{http_code}' --max-time 60 \
        -H 'Content-Type: application/json' --data-binary @million.json "http://$own:8080$1"
}
printer_pid=$(ss -Hltnp 'sport = :8080' | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2)
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$printer_pid/status"; }
peak_before=$(peak_kib)
status=$(big_post /print_layout million.out)  # exec ends the command substitution's own shell
[ "$status" = 413 ] || fail "a million values on /print_layout answered $status: $(head -c 200 million.out)"
[ "$(jq -r .message million.out)" = "request body too large: too many values" ] ||
    fail "a million values were refused with: $(cat million.out)"
posters=()
for i in $(seq 16); do
    (big_post /print "million_$i.out" >"million_$i.status") &
    pids+=("$!")
    posters+=("$!")
done
wait "${posters[@]}"
for i in $(seq 16); do
    [ "$(cat "million_$i.status")" = 413 ] || fail "one of sixteen at once answered $(cat "million_$i.status")"
done
grown=$(( ($(peak_kib) - peak_before) / 1024 ))
echo "the print server's peak grew by $grown MiB under sixteen jobs of a million values"
[ "$grown" -lt 256 ] || fail "the print server's peak grew by $grown MiB"

echo "PASS"
