#!/usr/bin/env bash
# The card terminal list of the settings page on a network of its own: a
# Worldline terminal announcing itself, a Swedbank Pay terminal the till has
# recorded, and, searched for on port 11000, a silent host and another till.
# Runs inside the namespaces of tests/netns/pair.sh: ours is 198.18.5.17, the
# peer holds the fake till (.3), the silent listener (.200) and the recorded
# terminal (.50), whose listener logs every byte it gets.
#
# Usage: pair.sh -- card_terminals.sh SANDREL
set -euo pipefail

source "$(dirname "$0")/program.sh"

peer=$VEXO_PEER_NETNS
recorded=198.18.5.50
ip -n "$peer" addr add "$recorded/24" dev "$VEXO_PEER_LINK"

# in_peer NAME ARGS...: a socat in the peer namespace, its log in $T/NAME.log.
in_peer() {
    local name=$1
    shift
    ip netns exec "$peer" socat -d -d "$@" 2>"$T/$name.log" &
    pids+=("$!")
}
# The other till reads the request head and answers as the till's terminal
# listener does, marking its answer.
cat >"$T/till.sh" <<'SH'
while IFS= read -r line; do [ "$line" = "$(printf '\r')" ] && break; done
printf 'HTTP/1.0 200 OK\r\nX-VEXO: kassa\r\nContent-Length: 0\r\n\r\n'
SH
in_peer till TCP-LISTEN:11000,bind=198.18.5.3,reuseaddr,fork EXEC:"sh $T/till.sh"
in_peer silent TCP-LISTEN:11000,bind=198.18.5.200,reuseaddr,fork SYSTEM:"cat >/dev/null"
: >"$T/recorded.bytes"
in_peer recorded -u TCP-LISTEN:11000,bind=$recorded,reuseaddr,fork OPEN:"$T/recorded.bytes",append

for _ in $(seq 400); do
    [ "$(ip netns exec "$peer" ss -Hltn 'sport = :11000' | wc -l)" = 3 ] && break
    sleep 0.05
done
[ "$(ip netns exec "$peer" ss -Hltn 'sport = :11000' | wc -l)" = 3 ] || fail "the peer's three listeners did not start"

mkdir -p "$T/shop/config"
cat >"$T/shop/card_terminals_seen.json" <<JSON
{
  "sightings": {
    "swedbankpay:$recorded:11000": {
      "kind": "swedbankpay",
      "address": "$recorded:11000",
      "detail": "terminalen ringde kassan",
      "seen": "2026-03-02 08:00"
    }
  }
}
JSON
start shop --data-dir "$T/shop"
wait_for 8092

# connections NAME: how many connections the peer's listener NAME accepted.
connections() { grep -c 'accepting connection' "$T/$1.log" || true; }
terminals() { curl -sf --noproxy '*' --max-time 30 "http://127.0.0.1:8092$1"; }

announcement='{"WORLDLINE_TERMINAL":{"terminal":{"ipAddress":"198.18.5.3","protocolType":"EcrRestApi","terminalId":"T-77","identity":"Kassa 1","port":8080,"protocolVersion":"2.0"}}}'

echo "== the announced terminal and the recorded one, without a search"
listed=
for _ in $(seq 100); do
    printf '%s' "$announcement" | ip netns exec "$peer" socat -u STDIN UDP-SENDTO:198.18.5.17:8000
    listed=$(terminals /card_terminals) || fail "GET /card_terminals failed"
    [ "$(jq '[.terminals[] | select(.kind == "worldline")] | length' <<<"$listed")" = 1 ] && break
    sleep 0.2
done
expected=$(jq -c -n --arg r "$recorded:11000" '{terminals: [
    {kind: "worldline", address: "198.18.5.3:8080", url: "http://198.18.5.3:8080/api/v2",
     detail: "annonserar sig i nätet (terminal T-77)"},
    {kind: "swedbankpay", address: $r, url: ("http://" + $r), detail: "terminalen ringde kassan (2026-03-02 08:00)"}],
    own_address: "198.18.5.17"}')
[ "$listed" = "$expected" ] || fail "without a search: $listed"
for name in till silent recorded; do
    [ "$(connections $name)" = 0 ] || fail "the listing without a search connected to $name"
done

echo "== a search of the /24 network"
searched=$(terminals '/card_terminals?x=rescan=1') || fail "GET /card_terminals?x=rescan=1 failed"
silent_entry='{"kind":"swedbankpay","address":"198.18.5.200:11000","url":"http://198.18.5.200:11000","detail":"svarar på port 11000 - troligen en Swedbank Pay-terminal"}'
[ "$(jq -c '.terminals[:2]' <<<"$searched")" = "$(jq -c '.terminals' <<<"$expected")" ] || fail "search: $searched"
[ "$(jq -c '.terminals[2:]' <<<"$searched")" = "[$silent_entry]" ] || fail "search found: $searched"
[ "$(jq '[.terminals[] | select(.address | startswith("198.18.5.3:"))] | length' <<<"$searched")" = 1 ] ||
    fail "the other till is listed: $searched"
[ "$(jq --arg r "$recorded:11000" '[.terminals[] | select(.address == $r)] | length' <<<"$searched")" = 1 ] ||
    fail "the recorded terminal twice: $searched"
# The till was asked and told apart by its header; the recorded terminal was
# only found by the scan's connect, never sent a request.
[ "$(connections till)" -ge 2 ] || fail "the other till was not probed: $(cat "$T/till.log")"
[ "$(connections silent)" -ge 2 ] || fail "the silent host was not probed: $(cat "$T/silent.log")"
[ "$(connections recorded)" -ge 1 ] || fail "the scan passed the recorded terminal by: $(cat "$T/recorded.log")"
[ ! -s "$T/recorded.bytes" ] || fail "the recorded terminal got a request: $(cat "$T/recorded.bytes")"
echo "ok"
