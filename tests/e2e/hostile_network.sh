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
    # Started directly, not through the function peer, so that the id kept is
    # python's own (ip and bash each hand over to the next) and the kill ends it.
    ip netns exec "$VEXO_PEER_NETNS" bash -c "ulimit -n 8192; exec python3 $T/flood.py $2 $own $3 $4" \
        >"flood_$1.out" 2>&1 &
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
left=$(pgrep -af "$T/flood.py" || true)
[ -z "$left" ] || fail "floods still running after they were killed: $left"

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

echo "== one address's share never holds up a server: the terminal's burst, trickled requests, idle WebSockets"
# A till of its own listening on the network, with its Swedbank Pay terminal
# at the peer's first address, and the setup program on the same data, also
# on the network. The peer gets four more addresses for the WebSockets.
terminal_host=${VEXO_PEER_ADDRESSES%% *}
trickler=${VEXO_PEER_ADDRESSES##* }
wide_data=$T/wide_data
cp -r "$sample" "$wide_data"
rm -rf "$wide_data"/journal "$wide_data"/*.db
printf pw | sha256sum | cut -c1-64 >"$wide_data/config/sandrel_losen.txt"
# No control unit: the till thread must not wait on the noisy line above.
printf '{"cleancash":{"websocketUrl":"ws://127.0.0.1:%s/ws"}}' "$(free_port)" >"$wide_data/config/cleancash.json"
wide_http=$(free_port)
wide_ws=$(free_port)
wide_terminal=$(free_port)
wide_setup=$(free_port)
printf '{"provider":"swedbankpay","terminal":"http://%s:11000","poi_id":"P1","listen":"0.0.0.0:%s"}' \
    "$terminal_host" "$wide_terminal" >"$wide_data/config/card_payment.json"
"$build/src/bin/morvane/morvane" --data-dir "$wide_data" --http "0.0.0.0:$wide_http" --ws "0.0.0.0:$wide_ws" \
    >wide_till.out 2>wide_till.err &
pids+=("$!")
"$build/src/bin/sandrel/sandrel" --data-dir "$wide_data" --http "0.0.0.0:$wide_setup" >wide_setup.out 2>wide_setup.err &
pids+=("$!")
for port in "$wide_http" "$wide_ws" "$wide_terminal" "$wide_setup"; do wait_for_port "$port"; done

# The scripted terminal's burst: twice as many messages as the listener has places.
peer "$build/tests/tools/swedbankpay_terminal" --send "$own:$wide_terminal" 32 >burst.out 2>&1 ||
    fail "the terminal's burst: $(cat burst.out)"
echo "terminal: $(cat burst.out)"

# trickle.py FROM HOST PORT N REQUEST_HEAD: N requests whose heads come whole
# and whose bodies (1000 bytes promised) come one byte every 2 s.
cat >trickle.py <<'PY'
import socket, sys, time
source, host, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
head = sys.argv[5].replace("\\r\\n", "\r\n")
held = []
for _ in range(n):
    s = socket.socket()
    s.bind((source, 0))
    try:
        s.connect((host, port))
        s.sendall(head.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
    except OSError:
        continue
    held.append(s)
print("holding", len(held), flush=True)
while True:
    time.sleep(2)
    for s in held:
        try:
            s.send(b" ")
        except OSError:
            pass
PY
trickles=()
trickle() { # NAME PORT N REQUEST_HEAD
    # Started directly, as the floods are, so that the id kept is python's and the kill ends it.
    ip netns exec "$VEXO_PEER_NETNS" python3 "$T/trickle.py" "$trickler" "$own" "$2" "$3" "$4" \
        >"trickle_$1.out" 2>&1 &
    pids+=("$!")
    trickles+=("$!")
    for _ in $(seq 400); do grep -q '^holding' "trickle_$1.out" && break; sleep 0.05; done
    grep -q '^holding' "trickle_$1.out" || fail "the $1 trickle did not start: $(cat "trickle_$1.out")"
}
trickle till "$wide_http" 200 "POST /device_event HTTP/1.1\r\nHost: 127.0.0.1:$wide_http"
trickle setup "$wide_setup" 40 "POST /vat_rates HTTP/1.1\r\nHost: $own:$wide_setup\r\nAuthorization: Basic a2Fzc2E6cHc="
state=$(curl -s --max-time 2 "http://127.0.0.1:$wide_http/state") || fail "the till's state took over 2 s"
[ "$(jq -r .type <<<"$state")" = state ] || fail "the till's state: $state"
rates=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$wide_setup/vat_rates") ||
    fail "the setup program took over 2 s"
[ "$rates" = 200 ] || fail "the setup program answered $rates"
kill -KILL "${trickles[@]}" 2>/dev/null || true
wait "${trickles[@]}" 2>/dev/null || true
left=$(pgrep -af "$T/trickle.py" || true)
[ -z "$left" ] || fail "trickles still running after they were killed: $left"

# Sixteen upgraded, idle WebSockets from each of four addresses: a share each,
# and this machine's page still connects.
mkfifo ws_hold
sockets=()
for i in 1 2 3 4; do
    peer ip addr add "198.18.5.10$i/24" dev "$VEXO_PEER_LINK"
    peer node "$here/ws_flood.js" "ws://$own:$wide_ws/" 16 "198.18.5.10$i" "127.0.0.1:$wide_ws" \
        <ws_hold >"ws_$i.out" 2>&1 &
    pids+=("$!")
    sockets+=("$!")
done
exec 7>ws_hold
for i in 1 2 3 4; do
    for _ in $(seq 400); do grep -q '^open' "ws_$i.out" && break; sleep 0.05; done
    grep -q '^open' "ws_$i.out" || fail "the WebSockets from 198.18.5.10$i did not settle: $(cat "ws_$i.out")"
done
opened=$(cat ws_[1-4].out | awk '{ n += $2 } END { print n }')
echo "WebSockets from the peer: $(cat ws_[1-4].out | tr '\n' ' ')"
[ "$opened" -le 48 ] || fail "other machines hold $opened of the till's 64 WebSocket places"
node "$here/till_keys.js" "ws://127.0.0.1:$wide_ws/" >wide_states.log ||
    fail "this machine's page could not connect: $(cat wide_states.log)"
exec 7>&-
kill -KILL "${sockets[@]}" 2>/dev/null || true
wait "${sockets[@]}" 2>/dev/null || true

echo "== 1,040 clients of the peer that never read a large export: pellico's memory stays bounded"
# The peer takes 40 more addresses (a /24 of its own, reached through our
# default route), so that the clients are spread over many machines, each
# within its share, and every one of them is answered and held.
for i in $(seq 40); do peer ip addr add "198.18.6.$i/24" dev "$VEXO_PEER_LINK"; done
cat >never_read.py <<'PY'
import socket, sys, time
host, n, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
held = []
for i in range(n):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((sources[i % len(sources)], 0))
    try:
        s.connect((host, 8080))
    except OSError:
        continue
    s.sendall(b"GET /export/Z1/stor.pdf HTTP/1.1\r\nHost: %s:8080\r\n\r\n" % host.encode())
    held.append(s)
print("holding", len(held), flush=True)
time.sleep(3600)
PY
printer_service_rss_kib() { # pellico's resident memory (VmRSS of /proc/PID/status), in KiB
    awk '/^VmRSS:/ { print $2 }' "/proc/$printer_service_pid/status"
}
printer_service_pid=$(ss -Hltnp 'sport = :8080' | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2)
[ -n "$printer_service_pid" ] || fail "no process listens on port 8080"
idle_kib=$(printer_service_rss_kib)
ip netns exec "$VEXO_PEER_NETNS" bash -c \
    "ulimit -n 8192; exec python3 never_read.py $own 1040 $(echo 198.18.6.{1..40})" >never_read.out 2>&1 &
pids+=("$!")
never_read_pid=$!
for _ in $(seq 600); do grep -q '^holding' never_read.out && break; sleep 0.05; done
grep -q '^holding 1040$' never_read.out || fail "the never-reading clients did not all connect: $(cat never_read.out)"
most_kib=$idle_kib
for _ in $(seq 40); do # the answers are begun at once; the most memory they take over 2 s
    now_kib=$(printer_service_rss_kib)
    [ "$now_kib" -gt "$most_kib" ] && most_kib=$now_kib
    sleep 0.05
done
[ "$most_kib" -lt $((idle_kib + 100 * 1024)) ] ||
    fail "pellico grew from $idle_kib KiB to $most_kib KiB under 1,040 never-reading clients"
before_print=$(stat -c %s printer.bin)
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'Content-Type: application/json' \
    --data-binary @"$here/../pellico/fixtures/qr_receipt.json" "http://127.0.0.1:8080/print_layout")
[ "$status" = 200 ] || fail "the till's receipt under the never-reading clients answered $status"
[ "$(stat -c %s printer.bin)" -gt "$before_print" ] || fail "the receipt did not reach the printer"
kill -KILL "$never_read_pid"
wait "$never_read_pid" 2>/dev/null || true
for _ in $(seq 100); do # until pellico has seen them go
    [ "$(ss -Htn state established "sport = :8080" | wc -l)" -lt 10 ] && break
    sleep 0.05
done
echo "pellico's VmRSS: idle $idle_kib KiB, under the clients at most $most_kib KiB, after they closed $(printer_service_rss_kib) KiB"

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
