#!/usr/bin/env bash
# The till program started under umask 000 on a copy of the sample data
# directory without journal or databases: what it creates is no wider than
# the shop's data needs (journal folder 0750, journal file, counters.db and
# products.db with their SQLite side files 0640); started again, it leaves
# the modes of what is already there as they are. In a network namespace of its own, since the
# till announces itself; it cannot run without the rights to make one.
#
# Usage: hostile_file_modes.sh MORVANE
set -euo pipefail

morvane=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"

source "$here/till_http.sh"

# mode_is PATH MODE
mode_is() {
    local actual
    actual=$(stat -c %a "$1") || fail "$1 was not made"
    [ "$actual" = "$2" ] || fail "$1 is $actual, not $2"
}

cp -r "$sample" data
rm -rf data/journal data/*.db
journal=data/journal/journal_z000001.ndjson

# start_till IDENTITY_LINES: morvane under umask 000, until its till has
# journaled that many identity lines; then a scanner line, whose product
# lookup opens the register's write-ahead log.
start_till() {
    http_port=$(free_port)
    (umask 000 && exec "$morvane" --data-dir data --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >out.log 2>err.log) &
    till_pid=$!
    pids+=("$till_pid")
    for _ in $(seq 400); do
        [ "$(grep -c CONTROL_UNIT_IDENTITY "$journal" 2>/dev/null)" = "$1" ] && break
        sleep 0.05
    done
    [ "$(grep -c CONTROL_UNIT_IDENTITY "$journal" 2>/dev/null)" = "$1" ] ||
        fail "the till did not journal its start: $(cat err.log)"
    curl -s --max-time 20 -H 'Content-Type: application/json' \
        -d '{"device_type":"scanner","value":"7310000000011"}' "http://127.0.0.1:$http_port/device_event" >/dev/null
}

echo "== made under umask 000"
start_till 1
mode_is data/journal 750
mode_is "$journal" 640
mode_is data/counters.db 640
mode_is data/products.db 640
for side in data/products.db-wal data/products.db-shm; do
    if [ -e "$side" ]; then mode_is "$side" 640; fi
done
kill -KILL "$till_pid"

echo "== modes set by hand stay"
chmod 0755 data/journal
chmod 0644 "$journal" data/counters.db data/products.db
start_till 2
mode_is data/journal 755
mode_is "$journal" 644
mode_is data/counters.db 644
mode_is data/products.db 644

echo "PASS"
