# Sourced by the end-to-end scripts that drive the till program over HTTP at
# 127.0.0.1:$http_port with curl; jq reads its state messages.

# A loopback port that nobody listens on, taken below the range the system
# hands out for ports of 0 and for outgoing connections: a port from that
# range, once let go, may go to the till's own WebSocket listener or to a
# connection it opens before it binds this one.
free_port() {
    python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, low) if low > 11000 else 0
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(s.getsockname()[1])
        break
    except OSError:
        pass
    finally:
        s.close()
'
}
# payload KEY STATE: one field of a state message, "<null>" for null.
payload() { jq -r ".payload.$1 // \"<null>\"" <<<"$2"; }
# post_key SCANCODE make|break: the state the till answers.
post_key() {
    curl -s --max-time 20 -H 'Content-Type: application/json' \
        -d "{\"scancode\":$1,\"event_type\":\"$2\"}" "http://127.0.0.1:$http_port/key_press"
}
# key SCANCODE: pressed and released; the state after the release.
key() {
    post_key "$1" make >/dev/null
    post_key "$1" break
}
state() { curl -s --max-time 20 "http://127.0.0.1:$http_port/state"; }
# start_till MORVANE DATA_DIR: the till program at 127.0.0.1:$http_port (its
# WebSocket on a port of the system's choosing), writing out.log and err.log;
# fails the test when it is not serving within 20 s.
start_till() {
    "$1" --data-dir "$2" --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log &
    pids+=("$!")
    for _ in $(seq 400); do
        grep -qxF "Static client + config -> http://127.0.0.1:$http_port" out.log && return
        sleep 0.05
    done
    fail "morvane did not start: $(cat err.log)"
}
# wait_for_control_unit: the till thread asks the control unit after the
# listeners are up; fails the test when out.log has no answer within 10 s.
wait_for_control_unit() {
    local reachable='^CleanCash kontrollenhet reachable \(ws://127\.0\.0\.1:8765/ws\): chain_length=[0-9]+$'
    for _ in $(seq 200); do
        grep -qE "$reachable" out.log && return
        sleep 0.05
    done
    fail "no control unit line: $(cat out.log err.log)"
}
