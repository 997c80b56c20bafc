#!/usr/bin/env bash
# Runs a command inside a network namespace made for it, never on the real
# network. Two namespaces ("ours" and "peer", unique names, deleted on exit)
# joined by a veth pair; addresses in 198.18.5.0/24 (ours .17, the peer .3 and
# .200); lo and the links up with multicast on; 224.0.0.0/4 routed to the
# veth; a default route via the peer, so that a route lookup towards a public
# address finds our address. With --lo-only: one namespace with only lo.
#
#   pair.sh [--lo-only] -- command args...
#
# The command runs in "ours" with VEXO_NETNS, VEXO_PEER_NETNS, VEXO_PEER_LINK (the
# peer's end of the veth), VEXO_OWN_ADDRESS,
# VEXO_PEER_ADDRESSES and VEXO_HOST_NETNS_INODE set. When no namespace can be
# made the test is skipped (exit 77), except under CI=true, where it fails.
set -euo pipefail

lo_only=false
if [ "${1:-}" = "--lo-only" ]; then lo_only=true; shift; fi
[ "${1:-}" = "--" ] && shift

source "$(dirname "$0")/../support/cannot_run.sh"
unable() { cannot_run "pair.sh: cannot make network namespaces: $*"; }

[ "$(id -u)" -eq 0 ] || unable "not root"
command -v ip >/dev/null || unable "no ip command (iproute2)"

tag="vx$$$RANDOM"
ours="${tag}o"
peer="${tag}p"
cleanup() {
  ip netns del "$ours" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
}
trap cleanup EXIT

host_inode=$(stat -L -c %i /proc/self/ns/net)
ip netns add "$ours" || unable "ip netns add failed"
if $lo_only; then
  ip -n "$ours" link set lo up
else
  ip netns add "$peer" || unable "ip netns add failed"
  ip link add "${tag}a" netns "$ours" type veth peer name "${tag}b" netns "$peer" || unable "no veth pair"
  for ns in "$ours" "$peer"; do ip -n "$ns" link set lo up multicast on; done
  ip -n "$ours" link set "${tag}a" up multicast on
  ip -n "$peer" link set "${tag}b" up multicast on
  ip -n "$ours" addr add 198.18.5.17/24 dev "${tag}a"
  ip -n "$peer" addr add 198.18.5.3/24 dev "${tag}b"
  ip -n "$peer" addr add 198.18.5.200/24 dev "${tag}b"
  ip -n "$ours" route add 224.0.0.0/4 dev "${tag}a"
  ip -n "$peer" route add 224.0.0.0/4 dev "${tag}b"
  ip -n "$ours" route add default via 198.18.5.3
fi

# The namespace must differ from the one we started in before anything runs.
[ "$(ip netns exec "$ours" stat -L -c %i /proc/self/ns/net)" != "$host_inode" ] || unable "namespace not separate"

status=0
VEXO_NETNS="$ours" VEXO_PEER_NETNS="$peer" VEXO_PEER_LINK="${tag}b" VEXO_OWN_ADDRESS=198.18.5.17 \
  VEXO_PEER_ADDRESSES="198.18.5.3 198.18.5.200" VEXO_HOST_NETNS_INODE="$host_inode" \
  ip netns exec "$ours" "$@" || status=$?
exit "$status"
