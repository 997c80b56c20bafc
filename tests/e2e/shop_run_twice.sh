#!/usr/bin/env bash
# scripts/run started twice on one run folder: the second refuses before it
# touches anything, so the first shop's printer output and data stay; one
# started on another folder finds the first shop's ports taken and names them.
# The shop runs on a copy of the sample data, never on the sample itself.
# Inside a network namespace of its own, so the fixed ports are free.
#
# Usage: shop_run_twice.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/shop_run_setup.sh"
sample_before=$(cd "$repo/examples/data" && find . -type f | sort | xargs sha256sum)

# run ROOT ARGS...: scripts/run on the programs of the build.
run() {
    local root=$1
    shift
    VEXO_RUN_ROOT=$root VEXO_BUILD=$build bash "$repo/scripts/run" "$@"
}

echo "== the first shop starts on a copy of the sample data"
# In a session of its own, so that the whole shop can be stopped at once;
# setsid runs in place here, so $! is the script itself.
VEXO_RUN_ROOT=$T/first VEXO_BUILD=$build setsid bash "$repo/scripts/run" >first.log 2>&1 &
first=$!
pids+=("-$first")
started="Static client + config -> http://127.0.0.1:8090"
for _ in $(seq 600); do
    grep -qxF "$started" first.log && break
    kill -0 "$first" 2>/dev/null || break
    sleep 0.05
done
grep -qxF "$started" first.log || fail "the first shop did not start: $(cat first.log)"
[ "$(cat "$T/first/shop.lock")" = "$first" ] || fail "the lock file names $(cat "$T/first/shop.lock"), not $first"
for _ in $(seq 200); do
    [ -s "$T/first/data/journal/journal_z000001.ndjson" ] && break
    sleep 0.05
done
[ -s "$T/first/data/journal/journal_z000001.ndjson" ] || fail "the till journals nowhere in the copy"
echo "receipt bytes" | socat -u - TCP:127.0.0.1:9100
for _ in $(seq 100); do [ -s "$T/first/shop/printer.bin" ] && break; sleep 0.05; done
[ "$(cat "$T/first/shop/printer.bin")" = "receipt bytes" ] || fail "the test printer wrote no printer.bin"
# What a second run could clobber: the printer's output, the settings copy and
# the list of files (the live shop itself goes on appending to its journal and
# databases, so their bytes are not compared).
first_shop() {
    (cd "$T/first" && find shop data -type f | sort && sha256sum shop/printer.bin && find data/config -type f | sort | xargs sha256sum)
}
shop_before=$(first_shop)

echo "== a second shop on the same folder"
status=0
run "$T/first" --fresh >second.log 2>&1 || status=$?
[ "$status" = 1 ] || fail "the second run ended with $status: $(cat second.log)"
[ "$(cat second.log)" = "a shop started by scripts/run is already running (pid $first); stop it with Ctrl-C first" ] ||
    fail "the second run said: $(cat second.log)"
[ "$(first_shop)" = "$shop_before" ] ||
    fail "the second run changed the first shop's files"
kill -0 "$first" || fail "the first shop is gone"

echo "== a shop on another folder finds the ports taken"
status=0
run "$T/other" >other.log 2>&1 || status=$?
[ "$status" = 1 ] || fail "the run on another folder ended with $status: $(cat other.log)"
grep -qxF "port 9100 (the test printer) is in use" other.log || fail "the other run said: $(cat other.log)"
[ ! -e "$T/other/shop" ] && [ ! -e "$T/other/data" ] || fail "the other run started a shop"

[ "$(cd "$repo/examples/data" && find . -type f | sort | xargs sha256sum)" = "$sample_before" ] ||
    fail "the sample data directory changed"
echo "PASS"
