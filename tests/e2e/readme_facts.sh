#!/usr/bin/env bash
# README.md against the system, as a new shop follows it (readme_facts.py):
# its set-up commands, key codes and file places, and every command it gives
# run as written on the shop scripts/run --shop-network starts on a fresh
# copy of the sample data. Inside a network namespace of its own with
# loopback and one made-up interface standing in for the shop's network.
#
# Usage: readme_facts.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/shop_run_setup.sh"
ip link add shop0 type veth peer name shop1 || fail "cannot make the stand-in for the shop's network"
ip address add 198.18.7.2/24 dev shop0
ip link set shop1 up
ip link set shop0 up
python3 "$repo/tests/e2e/readme_facts.py" "$repo" "$build" "$T/run" || fail "README.md says what is not so"
echo "PASS"
