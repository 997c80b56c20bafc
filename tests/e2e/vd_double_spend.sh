#!/usr/bin/env bash
# One credit note, two tills, one register: the main till keeps values.db
# itself ("sqlite") and the setup program serves the same file as the
# register under /vd/, which the second till reaches over HTTP. Each till has
# its own simulated control unit behind pellico's serial bridge.
#   0. The second till's data folder is a copy of the main till's, its
#      identity file included, so both are "Kassa 1": the copy is the
#      newcomer. It says at start-up that its designation is taken and where
#      to change it, and is refused the note the first one pays with, whichever
#      till asks first, while the main till pays. Then it is given a
#      designation of its own, and the main till, started again, keeps its.
#   1. Twenty rounds: both tills ring up 25:00 and scan a fresh 100:00 note at
#      the same moment. Exactly one receipt is paid with it, the other till is
#      told why, and exactly one 75:00 remainder replaces the note.
#   2. The second till is killed after its control unit accepted the receipt
#      but before the register answered the redemption (the register is down
#      meanwhile); started again with the register back, it redeems the note
#      and issues the remainder, once. Meanwhile, past the time an older
#      till let a hold lapse after, the main till is still refused the note.
#   3. The second till is killed while its receipt holds a note and never
#      comes back: the main till is refused the note however long it waits,
#      until the operator releases the hold on the value documents page.
# Inside a network namespace of its own with only loopback up.
#
# Usage: vd_double_spend.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"
morvane=$build/src/bin/morvane/morvane
sandrel=$build/src/bin/sandrel/sandrel
vd_writer=$build/tests/tools/vd_writer
simulator=$build/tests/tools/control_unit_simulator

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"
source "$here/till_http.sh"

rounds=20
# A hold lapses by no clock; an older till let one lapse after
# "reservation_seconds", which is set short so that such a lapse would show.
hold_seconds=10

# key_at PORT SCANCODE: pressed and released on the till at PORT; the state after.
key_at() {
    local state
    for event in make break; do
        state=$(curl -s --max-time 40 -H 'Content-Type: application/json' \
            -d "{\"scancode\":$2,\"event_type\":\"$event\"}" "http://127.0.0.1:$1/key_press")
    done
    printf '%s' "$state"
}
# ring_up PORT: 25:00 on the coffee button.
ring_up() { for k in 202 205 200 200 5000; do key_at "$1" "$k" >/dev/null; done; }
# scan PORT TEXT: the scanner reads TEXT at the till; the state after.
scan() {
    jq -cn --arg v "$2" '{device_type: "scanner", value: $v}' |
        curl -s --max-time 40 -H 'Content-Type: application/json' -d @- "http://127.0.0.1:$1/device_event"
}
# start_till_at NAME PORT: morvane on the data folder NAME, serving PORT.
start_till_at() {
    "$morvane" --data-dir "$1" --http "127.0.0.1:$2" --ws 127.0.0.1:0 >>"$1.out" 2>>"$1.err" &
    till_pid=$!
    pids+=("$till_pid")
    for _ in $(seq 400); do
        grep -qxF "Static client + config -> http://127.0.0.1:$2" "$1.out" && return
        sleep 0.05
    done
    fail "morvane $1 did not start: $(cat "$1.err")"
}
# wait_until SECONDS COMMAND...: until COMMAND succeeds, checked every 0.1 s.
wait_until() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}
sql() { sqlite3 -cmd ".timeout 10000" a/values.db "$1"; }
# payments_with NUMBER: PAYMENT lines of both tills that name credit note NUMBER.
payments_with() {
    cat a/journal/*.ndjson b/journal/*.ndjson |
        jq -s "[.[] | select(.event_type == \"PAYMENT\" and .value_document_number == $1)] | length"
}
journal_names() { grep -q "\"value_document_number\":$2," b/journal/*.ndjson; }
verified_receipt() {
    jq -e -s "any(.[]; .event_type == \"CONTROL_UNIT_VERIFICATION\" and .success == true and .receipt_number == $1)" \
        b/journal/*.ndjson >/dev/null
}
new_note() { "$vd_writer" codes a/values.db credit 10000 2026-12-17T10:00:00; }
# scan_a_new_note_at_both: a fresh 100:00 note ($number, $qr) scanned at both
# tills at the same moment on 25:00 sales; their states in scan_a.json and scan_b.json.
scan_a_new_note_at_both() {
    local codes
    codes=$(new_note)
    number=$(sed -n 1p <<<"$codes")
    qr=$(sed -n 2p <<<"$codes")
    ring_up "$port_a"
    ring_up "$port_b"
    scan "$port_a" "$qr" >scan_a.json &
    local scanning_a=$!
    scan "$port_b" "$qr" >scan_b.json &
    wait "$scanning_a" "$!"
}

echo "== the main till (a) with the register, the second till (b) on it"
for name in a b; do
    cp -r "$sample" "$name"
    rm -rf "$name/journal" "$name"/*.db
done
mkdir -p a/web_client_setup
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
socat pty,raw,echo=0,link="$T/cub" pty,raw,echo=0,link="$T/cub-far" &
pids+=("$!")
wait_until 5 test -e "$T/cub-far" || fail "no pty for b's control unit"
start_unit_b() {
    "$simulator" "$T/cub-far" >>unit_b.log 2>&1 &
    unit_b_pid=$!
    pids+=("$unit_b_pid")
}
start_unit_b
"$build/pellico/pellico" --serial-only --serial-port "$T/cub" --ws 127.0.0.1:8766 >bridge_b.log 2>&1 &
pids+=("$!")
wait_for_port 8766 || fail "b's bridge did not start"

register_port=$(free_port)
start_register() {
    "$sandrel" --data-dir a --http "127.0.0.1:$register_port" >>sandrel.out 2>>sandrel.err &
    sandrel_pid=$!
    pids+=("$sandrel_pid")
    wait_until 20 test -s a/config/kassanyckel.txt || fail "no till key: $(cat sandrel.err)"
    wait_for_port "$register_port" || fail "the register did not start: $(cat sandrel.err)"
}
start_register
key=$(cat a/config/kassanyckel.txt)

# Amounts are typed in öre, as this script's figures are.
jq ".amount_entry.decimal_places = 0 | .value_documents = {endpoint: \"sqlite\", reservation_seconds: $hold_seconds}" \
    "$sample/config/logic_settings.json" >a/config/logic_settings.json
jq --arg e "http://127.0.0.1:$register_port" --arg k "$key" \
    ".amount_entry.decimal_places = 0 | .value_documents = {endpoint: \$e, key: \$k, reservation_seconds: $hold_seconds}" \
    "$sample/config/logic_settings.json" >b/config/logic_settings.json
jq '.cleancash.websocketUrl = "ws://127.0.0.1:8766/ws"' "$sample/config/cleancash.json" >b/config/cleancash.json

port_a=$(free_port)
port_b=$(free_port)
start_till_at a "$port_a"
till_a_pid=$till_pid
# b's folder as a copy of a's, as far as the till's identity goes.
wait_until 20 test -s a/till_identity.json || fail "a made no identity: $(cat a.err)"
cp a/till_identity.json b/
start_till_at b "$port_b"
till_b_pid=$till_pid

echo "== both tills are Kassa 1: the second is told, and refused the note"
taken='Kassabeteckningen "Kassa 1" används redan av en annan kassa i tillgodoregistret - ge varje kassa en egen beteckning ("posId" i config/company_info.json)'
said_taken() { grep -qxF "$taken" b.err; }
wait_until 20 said_taken || fail "b did not say its designation is taken: $(cat b.err)"
scan_a_new_note_at_both
[ "$(payload last_error "$(cat scan_a.json)")" = "<null>" ] || fail "a was refused: $(cat scan_a.json)"
[ "$(payload last_error "$(cat scan_b.json)")" = "$taken" ] || fail "b says: $(payload last_error "$(cat scan_b.json)")"
jq -e --arg t "$taken" '[.. | strings] | index($t) != null' scan_b.json >/dev/null ||
    fail "b's display does not show it"
[ "$(payments_with "$number")" = 1 ] || fail "$(payments_with "$number") receipts name note $number"
[ "$(sql "select count(*), sum(amount_minor) from value_documents where replaces_number=$number")" = "1|7500" ] ||
    fail "remainders of $number: $(sql "select * from value_documents where replaces_number=$number")"
[ "$(payload last_error "$(key_at "$port_b" 211)")" = "<null>" ] || fail "b could not pay cash"
kill -KILL "$till_b_pid"
jq '.posId = "Kassa 2"' "$sample/config/company_info.json" >b/config/company_info.json
start_till_at b "$port_b"
till_b_pid=$till_pid
# The main till started again after the copy got its own designation still has its.
kill -KILL "$till_a_pid"
wait "$till_a_pid" || true
start_till_at a "$port_a"
! grep -qF "Kassabeteckningen" a.err || fail "a was refused its designation: $(cat a.err)"

echo "== $rounds rounds: both tills scan one 100:00 note at once on 25:00 sales"
refusals=()
for round in $(seq "$rounds"); do
    scan_a_new_note_at_both
    paid=$(payments_with "$number")
    [ "$paid" = 1 ] || fail "round $round: $paid receipts name note $number"
    [ "$(sql "select redeemed_at is not null from value_documents where doc_type='credit' and number=$number")" = 1 ] ||
        fail "round $round: note $number is not redeemed"
    [ "$(sql "select count(*), sum(amount_minor) from value_documents where replaces_number=$number")" = "1|7500" ] ||
        fail "round $round: remainders of $number: $(sql "select * from value_documents where replaces_number=$number")"
    # The till that lost was told why, and pays its receipt in cash.
    for till in a b; do
        error=$(payload last_error "$(cat scan_$till.json)")
        [ "$error" = "<null>" ] && continue
        [[ "$error" == "Tillgodokvittot används just nu i kassa "* || "$error" == *" är redan inlöst "* ]] ||
            fail "round $round: till $till says $error"
        refusals+=("$error")
        port=$([ "$till" = a ] && echo "$port_a" || echo "$port_b")
        cash=$(payload last_error "$(key_at "$port" 211)")
        [ "$cash" = "<null>" ] || fail "round $round: $till could not pay cash: $cash"
    done
done
[ "${#refusals[@]}" = "$rounds" ] || fail "${#refusals[@]} refusals in $rounds rounds"
echo "the losing till was told, for example: ${refusals[0]}"
# One remainder a round, and the one of the note a paid while both were Kassa 1.
[ "$(sql "select count(*) from value_documents where replaces_number is not null and amount_minor = 7500")" = "$((rounds + 1))" ] ||
    fail "remainders: $(sql "select count(*) from value_documents where replaces_number is not null")"

echo "== b is killed after its control unit accepted, before the register redeemed"
codes=$(new_note)
number=$(sed -n 1p <<<"$codes")
ring_up "$port_b"
# b's unit is stopped while the till asks it: the note is held and the
# PAYMENT written; the register goes before the unit answers, so that the
# redemption after the acceptance finds nobody to answer it.
kill -STOP "$unit_b_pid"
scan "$port_b" "$(sed -n 2p <<<"$codes")" >/dev/null &
pids+=("$!")
wait_until 20 journal_names b "$number" || fail "b journaled no payment with note $number"
kill -KILL "$sandrel_pid"
kill -CONT "$unit_b_pid"
receipt=$(jq -s "[.[] | select(.event_type == \"PAYMENT\" and .value_document_number == $number)][0].receipt_number" \
    b/journal/*.ndjson)
wait_until 20 verified_receipt "$receipt" || fail "b's receipt $receipt was not accepted"
kill -KILL "$till_b_pid"
[ "$(sql "select redeemed_at is null from value_documents where doc_type='credit' and number=$number")" = 1 ] ||
    fail "note $number was redeemed before b stopped"
start_register
# b's receipt may be signed: however long b is away, its hold stands.
sleep "$hold_seconds"
ring_up "$port_a"
refused=$(payload last_error "$(scan "$port_a" "$(sed -n 2p <<<"$codes")")")
[[ "$refused" == "Tillgodokvittot används just nu i kassa Kassa 2 (kvitto $receipt)"* ]] ||
    fail "a was not refused note $number held by b's signed receipt: $refused"
[ "$(payload last_error "$(key_at "$port_a" 211)")" = "<null>" ] || fail "a could not pay cash"
start_till_at b "$port_b"
till_b_pid=$till_pid
redeemed_on() { [ "$(sql "select redeemed_on_receipt from value_documents where doc_type='credit' and number=$1")" = "$2" ]; }
wait_until 20 redeemed_on "$number" "$receipt" ||
    fail "b did not redeem note $number at its start: $(sql "select * from value_documents where number=$number")"
remainder_of() { [ "$(sql "select count(*) || '|' || sum(amount_minor) from value_documents where replaces_number=$1")" = "1|7500" ]; }
wait_until 20 remainder_of "$number" ||
    fail "the remainder of $number: $(sql "select * from value_documents where replaces_number=$number")"

echo "== b is killed holding a note and never returns: the operator releases the hold"
codes=$(new_note)
number=$(sed -n 1p <<<"$codes")
qr=$(sed -n 2p <<<"$codes")
ring_up "$port_b"
ring_up "$port_a"
kill -STOP "$unit_b_pid"
scan "$port_b" "$qr" >/dev/null &
pids+=("$!")
wait_until 20 journal_names b "$number" || fail "b journaled no payment with note $number"
kill -KILL "$till_b_pid"
kill -CONT "$unit_b_pid"
refused=$(payload last_error "$(scan "$port_a" "$qr")")
[[ "$refused" == "Tillgodokvittot används just nu i kassa Kassa 2 (kvitto "* ]] || fail "a was not refused: $refused"
echo "a is told: $refused"
sleep "$hold_seconds"
refused=$(payload last_error "$(scan "$port_a" "$qr")")
[[ "$refused" == "Tillgodokvittot används just nu i kassa Kassa 2 (kvitto "* ]] ||
    fail "a was not refused after $hold_seconds s: $refused"
page() { curl -s --max-time 10 "$@"; }
page "http://127.0.0.1:$register_port/value_documents" >page.json
jq -e --argjson n "$number" '.documents[] | select(.type == "credit" and .number == $n) | .held_by.till == "Kassa 2"' \
    page.json >/dev/null || fail "the page does not show note $number held by Kassa 2: $(cat page.json)"
[ "$(page -X POST "http://127.0.0.1:$register_port/value_documents/credit/$number/release")" = '{"ok":true}' ] ||
    fail "the operator could not release note $number"
[ "$(payload last_error "$(scan "$port_a" "$qr")")" = "<null>" ] ||
    fail "a could not pay with note $number after the operator released it"
[ "$(sql "select count(*) from value_documents where replaces_number=$number and amount_minor = 7500")" = 1 ] ||
    fail "a's remainder of $number: $(sql "select * from value_documents where replaces_number=$number")"

echo "PASS"
