#!/usr/bin/env bash
# The setup page's network search against an independent mDNS peer: run by
# pair.sh inside its namespaces (the peer publishes a raw-port printer with a
# name that is markup, and a till); curl and headless Chromium ask pellico.
#
# Usage: pair.sh -- bash setup_network.sh PELLICO
set -euo pipefail

pellico=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${VEXO_PEER_NETNS:-}" ] || { echo "setup_network.sh: run me through pair.sh" >&2; exit 2; }

source "$here/../support/listening.sh"
source "$here/../support/scratch_dir.sh"

name='<img src=x onerror=alert(1)>'
# The installation's initial password, in a file only its owner reads.
password="startlösen"
printf '%s\n' "$password" >initial.txt
chmod 600 initial.txt
export VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt
settings=()

services=$(jq -cn --arg name "$name" '[
  {type: "_pdl-datastream._tcp.local", instance: $name, host: "bon.local", port: 9100,
   txt: {ty: "Bon"}, address: "198.18.5.3"},
  {type: "_vexo-kassa._tcp.local", instance: "kassa9-8090", host: "kassa9.local", port: 8090,
   txt: {version: "0.1.0", ws_port: "8091"}, address: "198.18.5.200"}]')
mkfifo peer.in
ip netns exec "$VEXO_PEER_NETNS" node "$here/peer.js" publish "$services" <peer.in >peer.out &
pids+=("$!")
exec 8>peer.in  # the peer runs until this closes
for _ in $(seq 200); do grep -qx ready peer.out && break; sleep 0.05; done
grep -qx ready peer.out || fail "the mDNS peer did not start"

base=127.0.0.1:18080
"$pellico" --printer-only --http "$base" "${settings[@]}" 2>pellico.err &
pids+=("$!")
wait_for 18080

echo "== /setup/network"
started=$(date +%s%N)
curl -sf --max-time 30 -u "kassa:$password" "$base/setup/network" >network.json || fail "GET /setup/network"
echo "answered after $(( ($(date +%s%N) - started) / 1000000 )) ms"
jq -e --arg name "$name" '.services | map(select(.kind == "natverksskrivare" and .name == $name)) | length == 1' \
    network.json >/dev/null || fail "the printer is not listed: $(cat network.json)"
jq -e '.services | map(select(.kind == "kassa" or .kind == "installningar")) | length == 0' network.json >/dev/null ||
    fail "a till is listed: $(cat network.json)"

echo "== Sök i nätet in Chromium"
node "$here/../e2e/setup_page.js" network "http://$base" "$password" "$name" || fail "browser"

echo "PASS"
