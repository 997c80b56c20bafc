#!/usr/bin/env bash
# The till program with a journal it cannot write, on a copy of the sample
# data directory: the journal folder made read-only under the running till (a
# read-only bind mount), and full from the start (a small tmpfs with no room
# left). Each time the operator's state names the system's reason in
# last_error, standard error has it as a "VARNING: " line, the question is
# "Försök igen? (Y/N)", a payment is refused with the question's text while
# the held line waits, and once the disk is back Yes writes what waited.
# Then starts the till refuses, each ending with status 1, naming what is
# wrong, and changing nothing in the data folder: a journal line overwritten,
# or one deleted, while the till was stopped (the file and the line are
# named), and receipt numbers counters.db handed out that the journal lacks.
# And a power cut's NUL bytes at the end of the journal: the till starts,
# sells, and starts again after each stop, the NUL bytes left as they were.
# Needs root: it runs in a mount and a network namespace of its own (so the
# mounts vanish with it and nothing it binds or announces leaves loopback);
# it cannot run otherwise (skipped, or failed under CI=true).
#
# Usage: hostile_journal.sh MORVANE
set -euo pipefail

if [ -z "${VEXO_OWN_MOUNTS:-}" ]; then
    source "$(dirname "$0")/../support/cannot_run.sh"
    if ! unshare -m --propagation private true 2>/dev/null; then
        cannot_run "no mount namespace (unshare -m needs root)"
    fi
    exec unshare -m --propagation private env VEXO_OWN_MOUNTS=1 bash "$0" "$@"
fi

morvane=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/till_http.sh"

# start_till NAME: morvane on ./NAME, once its till has journaled the control
# unit's identity or said it could not.
start_till() {
    http_port=$(free_port)
    "$morvane" --data-dir "$1" --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >"$1.out" 2>"$1.err" &
    till_pid=$!
    pids+=("$till_pid")
    for _ in $(seq 400); do
        { grep -q CONTROL_UNIT_IDENTITY "$1/journal/journal_z000001.ndjson" 2>/dev/null ||
            grep -q '^VARNING: Journalen kunde inte skrivas' "$1.err"; } && break
        sleep 0.05
    done
    grep -qxF "Static client + config -> http://127.0.0.1:$http_port" "$1.out" ||
        fail "morvane did not start: $(cat "$1.err")"
}

# restart_till NAME: morvane again on ./NAME, once its till has journaled one
# more control unit identity; fails when the program ends first.
restart_till() {
    local journal="$1/journal/journal_z000001.ndjson" before
    before=$(grep -ac CONTROL_UNIT_IDENTITY "$journal")
    http_port=$(free_port)
    "$morvane" --data-dir "$1" --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 >"$1.out" 2>"$1.err" &
    till_pid=$!
    pids+=("$till_pid")
    for _ in $(seq 400); do
        [ "$(grep -ac CONTROL_UNIT_IDENTITY "$journal")" -gt "$before" ] && break
        kill -0 "$till_pid" 2>/dev/null || fail "morvane did not start: $(cat "$1.err")"
        sleep 0.05
    done
    grep -qxF "Static client + config -> http://127.0.0.1:$http_port" "$1.out" ||
        fail "morvane did not start: $(cat "$1.err")"
}

# stop_till: the till killed as a stop would end it.
stop_till() { kill -KILL "$till_pid"; wait "$till_pid" 2>/dev/null || true; }

# sell_coffee: 25,00 on the coffee key.
sell_coffee() { key 202 >/dev/null; key 205 >/dev/null; key 5000 >/dev/null; }

# folder_state DIR: every file and folder below DIR with its kind, mode,
# size, time of change and digest, so that any write shows. The lock that
# keeps a second till out is taken before anything is read, and names the
# pid of the till that took it last: left out.
folder_state() {
    (cd "$1" && find . ! -path ./journal/.lock ! -path ./journal -printf '%p %y %m %s %T@\n' | sort &&
        find . -type f ! -path ./journal/.lock -print0 | sort -z | xargs -0 sha256sum)
}

# refused_start DIR WHAT PATTERN: the till refuses to start on DIR, ending
# with status 1 and a standard error line that matches PATTERN, and leaves
# every file and folder there as it was.
refused_start() {
    folder_state "$1" >"$1.before"
    http_port=$(free_port)
    status=0
    timeout 60 "$morvane" --data-dir "$1" --http "127.0.0.1:$http_port" --ws 127.0.0.1:0 \
        >"$1.refused.out" 2>"$1.refused.err" || status=$?
    [ "$status" = 1 ] || fail "$2: the start ended with $status: $(cat "$1.refused.err")"
    grep -qE "$3" "$1.refused.err" || fail "$2: no refusal: $(cat "$1.refused.err")"
    folder_state "$1" >"$1.after"
    diff "$1.before" "$1.after" >&2 || fail "$2: the refused start changed the data folder"
}

# expect_refused NAME LINE: a start on ./NAME refused for a journal that
# cannot be read whole, naming the journal file and saying LINE of it.
expect_refused() {
    local journal="$1/journal/journal_z000001.ndjson"
    refused_start "$1" "a damaged journal" '^Journalen kan inte läsas hel:$'
    grep -qxF "  Journalfilen $(realpath "$journal") $2" "$1.refused.err" ||
        grep -qxF "  Journalfilen $journal $2" "$1.refused.err" ||
        fail "the line is not named: $(cat "$1.refused.err")"
}

# expect_reason STATE REASON WHAT: the journal's question with the system's reason.
expect_reason() {
    [ "$(payload mode "$1")" = awaiting_confirmation ] || fail "$3: not asking: $1"
    [ "$(payload prompt "$1")" = "Försök igen? (Y/N)" ] || fail "$3: prompt: $1"
    [[ "$(payload last_error "$1")" == "Journalen kunde inte skrivas: "*": $2" ]] || fail "$3: last_error: $1"
}

fresh_data() {
    cp -r "$sample" "$1"
    rm -rf "$1/journal" "$1"/*.db
    mkdir "$1/journal"
}

echo "== read-only under the running till"
fresh_data ro
start_till ro
journal=ro/journal/journal_z000001.ndjson
grep -q CONTROL_UNIT_IDENTITY "$journal" || fail "no identity line: $(cat ro.err)"
mount --bind ro/journal ro/journal
mount -o remount,bind,ro ro/journal
key 202 >/dev/null
key 205 >/dev/null
asked=$(key 5000)
expect_reason "$asked" "Read-only file system" "after the group key"
grep -qE '^VARNING: Journalen kunde inte skrivas: .*journal_z000001\.ndjson: Read-only file system$' ro.err ||
    fail "no VARNING line: $(cat ro.err)"
expect_reason "$(state)" "Read-only file system" "a fresh state"
refused=$(key 211)
[ "$(payload last_error "$refused")" = "Svara Ja eller Nej på frågan först" ] || fail "cash while asking: $refused"
retried=$(key 300)
expect_reason "$retried" "Read-only file system" "Yes with the disk still read-only"
umount ro/journal
written=$(key 300)
[ "$(payload mode "$written")" = price ] || fail "Yes with the disk back: $written"
[ "$(payload last_error "$written")" = "<null>" ] || fail "Yes with the disk back: $written"
[ "$(jq -c '.payload.cart_lines' <<<"$written")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "the held line: $written"
[ "$(jq -r .event_type "$journal" | tr '\n' ' ')" = "CONTROL_UNIT_IDENTITY LINE_ADDED " ] ||
    fail "journal: $(cat "$journal")"
kill -KILL "$till_pid"; wait "$till_pid" 2>/dev/null || true  # the lock it holds keeps the mount busy until it is gone

echo "== full from the start"
fresh_data full
mount -t tmpfs -o size=64k tmpfs full/journal
dd if=/dev/zero of=full/journal/filler bs=4k 2>/dev/null || true
start_till full
grep -qE '^VARNING: Journalen kunde inte skrivas: .*journal_z000001\.ndjson: No space left on device$' full.err ||
    fail "no VARNING line at start-up: $(cat full.err)"
expect_reason "$(state)" "No space left on device" "the first state"
rm full/journal/filler
written=$(key 300)
[ "$(payload mode "$written")" = price ] || fail "Yes with room again: $written"
[ "$(jq -r .event_type full/journal/journal_z000001.ndjson)" = CONTROL_UNIT_IDENTITY ] ||
    fail "journal: $(cat full/journal/journal_z000001.ndjson)"
kill -KILL "$till_pid"; wait "$till_pid" 2>/dev/null || true  # the lock it holds keeps the mount busy until it is gone
umount full/journal

echo "== a journal line overwritten while the till was stopped"
fresh_data damaged
start_till damaged
sell_coffee
stop_till
journal=damaged/journal/journal_z000001.ndjson
[ "$(jq -r .event_type "$journal" | tr '\n' ' ')" = "CONTROL_UNIT_IDENTITY LINE_ADDED " ] ||
    fail "journal before the damage: $(cat "$journal")"
sed -i '1s/.*/#¤%\& skräp/' "$journal"
expect_refused damaged "rad 1 kan inte läsas."

echo "== a journal line deleted while the till was stopped"
fresh_data deleted
start_till deleted
sell_coffee
sell_coffee
sell_coffee
stop_till
journal=deleted/journal/journal_z000001.ndjson
[ "$(jq -r .event_type "$journal" | tr '\n' ' ')" = "CONTROL_UNIT_IDENTITY LINE_ADDED LINE_ADDED LINE_ADDED " ] ||
    fail "journal before the deletion: $(cat "$journal")"
sed -i 3d "$journal"  # the second sale
expect_refused deleted "saknar händelse 3 före rad 3."

echo "== a power cut's NUL bytes at the journal's end, then sales and restarts"
fresh_data cut
start_till cut
sell_coffee
stop_till
journal=cut/journal/journal_z000001.ndjson
head -c 300 /dev/zero >>"$journal"
cp "$journal" cut.before
for _ in 1 2; do
    restart_till cut
    sell_coffee
    stop_till
done
restart_till cut
[ "$(jq -c '[.payload.cart_lines[].amount_minor]' <<<"$(state)")" = '[2500,2500,2500]' ] ||
    fail "the open receipt after the restarts: $(state)"
stop_till
cut_at=$(stat -c %s cut.before)
cmp -s -n "$cut_at" cut.before "$journal" || fail "the journal before the NUL bytes changed"
[ "$(tail -c +$((cut_at + 1)) "$journal" | head -c 1 | od -An -c | tr -d ' ')" = '\n' ] ||
    fail "the line after the NUL bytes is not on a line of its own"
[ "$(tail -c +$((cut_at + 2)) "$journal" | jq -r '"\(.event_id) \(.event_type)"' | tr '\n' ',')" = \
    "3 CONTROL_UNIT_IDENTITY,4 LINE_ADDED,5 CONTROL_UNIT_IDENTITY,6 LINE_ADDED,7 CONTROL_UNIT_IDENTITY," ] ||
    fail "the lines after the NUL bytes: $(tail -c +$((cut_at + 2)) "$journal")"

echo "== receipt numbers counters.db handed out that the journal lacks"
fresh_data behind
start_till behind
sell_coffee
stop_till
sqlite3 behind/counters.db 'UPDATE till_counters SET next_receipt_number = 5'
refused_start behind "counters ahead of the journal" '^Journalen ligger efter counters\.db: kvittonummer 1 till 4 '

echo "PASS"
