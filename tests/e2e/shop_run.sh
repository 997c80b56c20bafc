#!/usr/bin/env bash
# scripts/run as a new shop meets it, on the built programs and a fresh run
# folder: a scripted day (a sale, cash, the receipt, the Z report) leaves the
# Z voucher and its SIE file in the printer service's export archive inside
# the run folder; nothing is created outside it; the printer service runs on
# a settings file there and the installation's initial password is made
# there once (mode 0600). A second run, after the first is stopped, keeps
# the first one's printer output, archive and logs, and the control unit
# goes on counting. Nothing under the run folder is readable by other users
# of the machine, not even what an earlier run left open, and every place
# README.md's table names is there: the logo folder, the control unit's
# record, every program's log (the till's too). TERM to the script, and
# Ctrl-C at the terminal it runs on, end every program it started within
# 10 s, and the script returns; so does an interrupt or TERM at any moment
# of start-up, to the script or its process group, when it began with the
# interrupt ignored, with status 130 or 143 and no till started; a till
# that refuses to start ends the script at once with the till's reason.
# Inside a network namespace of its own, so the fixed ports are free.
#
# Usage: shop_run.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/shop_run_setup.sh"
root=$T/run
http=http://127.0.0.1:8090

# Files of the repository that a run could add to: everything but the build
# folders and git's own (other tests may write there meanwhile).
repo_files() { (cd "$repo" && find . \( -path ./build -o -path ./.git \) -prune -o -print | sort); }
repo_before=$(repo_files)

shop_ports='sport = :8090 or sport = :8091 or sport = :8080 or sport = :8092 or sport = :8765 or sport = :9100'
# nothing_left SESSION WHAT: no process of the session is left and no port
# of the shop is held; what is left is killed and named.
nothing_left() {
    local left
    # An ended process not yet reaped by its new parent holds nothing.
    left=$(ps -o pid=,stat=,args= --sid "$1" | awk '$2 !~ /^Z/' || true)
    if [ -n "$left" ]; then
        kill -KILL $(awk '{ print $1 }' <<<"$left") 2>/dev/null || true
        fail "left running $2: $left"
    fi
    [ -z "$(ss -Hltn "$shop_ports")" ] || fail "ports still held $2: $(ss -Hltnp "$shop_ports")"
}

# start_shop LOG [DATA_DIR]: scripts/run in a session of its own, until the
# till answers. Should the test end first, the whole session goes with it.
start_shop() {
    VEXO_RUN_ROOT=$root VEXO_BUILD=$build setsid bash "$repo/scripts/run" ${2:-} >"$1" 2>&1 &
    shop=$!
    pids+=("-$shop")
    for _ in $(seq 600); do
        grep -qF "Till on " "$1" && return 0
        kill -0 "$shop" 2>/dev/null || break
        sleep 0.05
    done
    fail "the shop did not start: $(cat "$1")"
}
# stop_shop: TERM to the script alone; it returns within 10 s and leaves
# nothing of the shop running.
stop_shop() {
    kill -TERM "$shop"
    shop_returned "after TERM to scripts/run"
}
# shop_returned WHEN: scripts/run returns within 10 s and leaves nothing of the shop running.
shop_returned() {
    for _ in $(seq 200); do
        kill -0 "$shop" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$shop" 2>/dev/null && fail "scripts/run runs on 10 s $1"
    wait "$shop" || true
    nothing_left "$shop" "$1"
}
payload() { jq -r ".payload.$1 // \"<null>\"" <<<"$2"; }
# owner_and_group_only: no file or folder under the run folder is open to others.
owner_and_group_only() {
    local open
    open=$(find "$root" ! -type l -perm /o=rwx -printf '%m %p\n')
    [ -z "$open" ] || fail "readable by others: $open"
}
key() {
    curl -s --max-time 20 -H 'Content-Type: application/json' -d "{\"scancode\":$1,\"event_type\":\"make\"}" \
        "$http/key_press" >/dev/null
    curl -s --max-time 20 -H 'Content-Type: application/json' -d "{\"scancode\":$1,\"event_type\":\"break\"}" \
        "$http/key_press"
}
# keys CODE...: pressed in turn; fails on a message from the till.
keys() {
    local state
    for code in "$@"; do
        state=$(key "$code")
        [ "$(payload last_error "$state")" = "<null>" ] || fail "after key $code: $state"
    done
    last_state=$state
}
# until_file PATH: waits (bounded) for a file with something in it.
until_file() {
    for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done
    fail "no $1"
}

echo "== the first run"
start_shop first.log
cat first.log
grep -qxF "Setup program: its API at http://127.0.0.1:8092 (no page of its own; the routes are in README.md)" first.log ||
    fail "no setup program line"
password_line="Initial password of the printer service's setup page and the setup program: in $root/initial_password"
grep -qxF "$password_line" first.log || fail "no password line"
[ "$(stat -c %a "$root/initial_password")" = 600 ] || fail "the password file is $(stat -c %a "$root/initial_password")"
password=$(head -n1 "$root/initial_password")
[ "${#password}" -ge 16 ] || fail "a short initial password: $password"
[ -s "$root/shop/printer_service.json" ] || fail "the printer service has no settings file"

echo "== a day: 25,00 kr on the coffee button, 100 kr cash, the receipt, the Z report"
for _ in $(seq 200); do grep -q "CleanCash kontrollenhet reachable" first.log && break; sleep 0.05; done
keys 202 205 5000
[ "$(jq -c .payload.cart_lines <<<"$last_state")" = '[{"group_name":"Kaffe","amount_minor":2500}]' ] ||
    fail "after the coffee button: $last_state"
keys 201 200 200 211
[ "$(jq -c .payload.customer_display.row2[0].text <<<"$last_state")" = '"75:00"' ] || fail "no change: $last_state"
keys 403 401
until_file "$root/shop/printer.bin"
archive=
for _ in $(seq 200); do
    archive=$(find "$root/shop/export" -name '*.si' 2>/dev/null | head -n1)
    [ -n "$archive" ] && [ -n "$(find "$(dirname "$archive")" -name '*.pdf')" ] && break
    sleep 0.05
done
[ -n "$archive" ] || fail "no SIE file in the archive: $(find "$root/shop" | head -n 40)"
[ -n "$(find "$(dirname "$archive")" -name '*.pdf')" ] || fail "no voucher PDF beside $archive"
grep -qa "#VER" "$archive" || fail "the archived SIE file has no voucher: $(head -c 400 "$archive")"
echo "the Z voucher is in $(dirname "$archive")"
printed=$(stat -c %s "$root/shop/printer.bin")
printed_sum=$(sha256sum <"$root/shop/printer.bin")
[ "$(cat "$root/shop/control_unit_count")" = 1 ] || fail "the control unit counted $(cat "$root/shop/control_unit_count")"
stop_shop
owner_and_group_only
for place in data/config shop/assets shop/control_unit.ndjson shop/till.log shop/sandrel.log \
    shop/printer_service.log shop/bridge.log shop/control_unit.log; do
    [ -e "$root/$place" ] || fail "no $place in the run folder"
done
grep -q "CleanCash kontrollenhet reachable" "$root/shop/till.log" || fail "the till's log: $(cat "$root/shop/till.log")"

echo "== nothing was created outside the run folder"
[ "$(repo_files)" = "$repo_before" ] || fail "the run added to the repository: $(diff <(echo "$repo_before") <(repo_files))"
[ "$(find . -mindepth 1 -maxdepth 1 ! -name run ! -name first.log | sort)" = "" ] ||
    fail "the run added to its working folder: $(ls)"

echo "== a second run keeps the first one's output and goes on counting"
first_archive=$(cd "$root/shop/export" && find . -type f | sort | xargs sha256sum)
# As an earlier scripts/run left them.
chmod o+r "$root/shop/printer.bin" "$root/data/config/logic_settings.json"
chmod o+rx "$root/shop"
start_shop second.log
owner_and_group_only
[ "$(head -n1 "$root/initial_password")" = "$password" ] || fail "the second run made a new password"
[ "$(head -c "$printed" "$root/shop/printer.bin" | sha256sum)" = "$printed_sum" ] ||
    fail "the first run's printer output is gone"
[ "$(cd "$root/shop/export" && find . -type f | sort | xargs sha256sum)" = "$first_archive" ] ||
    fail "the first run's archive changed"
[ "$(grep -c '^== scripts/run started' "$root/shop/printer_service.log")" = 2 ] ||
    fail "the printer service's log lost the first run: $(cat "$root/shop/printer_service.log")"
for _ in $(seq 200); do grep -q "CleanCash kontrollenhet reachable" second.log && break; sleep 0.05; done
keys 201 200 5000 211 403
[ "$(cat "$root/shop/control_unit_count")" = 2 ] || fail "the control unit counted $(cat "$root/shop/control_unit_count")"
codes=$(cat "$root"/data/journal/*.ndjson | grep -ao 'SIMULATOR-[0-9]\{6\}-' | cut -c11-16 | sort -u | tr '\n' ' ')
[[ "$codes" == *"000001 000002 "* ]] || fail "the control codes of the two runs: $codes"

echo "== the programs end on the interrupt although they were started with it ignored"
# As a background job of this script, scripts/run and all it starts begin
# with the interrupt ignored, as the background jobs of any script do.
for program in morvane sandrel pellico; do
    for pid in $(pgrep -x -s "$shop" "$program"); do
        kill -INT "$pid"
        for _ in $(seq 200); do
            case $(ps -o stat= -p "$pid") in "" | Z*) break ;; esac
            sleep 0.05
        done
        case $(ps -o stat= -p "$pid") in "" | Z*) ;; *) fail "$program ($pid) runs on 10 s after the interrupt" ;; esac
    done
done
# With the till gone, scripts/run ends and stops the rest.
shop_returned "after its till ended"
[ "$(repo_files)" = "$repo_before" ] || fail "the second run added to the repository"

echo "== Ctrl-C at the terminal scripts/run runs on stops the shop"
session=$("$repo/tests/support/terminal_interrupt.py" terminal.log "Till on " 10 \
    env VEXO_RUN_ROOT="$root" VEXO_BUILD="$build" bash "$repo/scripts/run") ||
    fail "Ctrl-C: $(tail -n 20 terminal.log)"
nothing_left "$session" "after Ctrl-C"

echo "== an interrupt or TERM during start-up stops what was started and starts nothing more"
# scripts/run as a background job, as a supervisor or another script starts
# it: it begins with the interrupt ignored. Each row: the signal, whether it
# goes to the script's whole process group (as a terminal or a supervisor
# sends it) or to the script alone, and the line of start-up it follows.
while IFS='|' read -r signal whom moment; do
    till_lines=$(wc -l <"$root/shop/till.log")
    VEXO_RUN_ROOT=$root VEXO_BUILD=$build setsid bash "$repo/scripts/run" >start.log 2>&1 &
    shop=$!
    pids+=("-$shop")
    for _ in $(seq 1200); do
        grep -qF "$moment" start.log && break
        kill -0 "$shop" 2>/dev/null || break
        sleep 0.01
    done
    grep -qF "$moment" start.log || fail "scripts/run never printed \"$moment\": $(cat start.log)"
    if [ "$whom" = group ]; then kill -"$signal" -- "-$shop"; else kill -"$signal" "$shop"; fi
    when="after $signal to the $whom at \"$moment\""
    for _ in $(seq 200); do
        kill -0 "$shop" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$shop" 2>/dev/null && fail "scripts/run runs on 10 s $when: $(cat start.log)"
    status=0
    wait "$shop" || status=$?
    nothing_left "$shop" "$when"
    case $status in 130 | 143) ;; *) fail "scripts/run ended with $status $when: $(cat start.log)" ;; esac
    # The till writes its lines to its log from its first moment.
    [ "$(wc -l <"$root/shop/till.log")" = "$((till_lines + 1))" ] ||
        fail "a till was started $when: $(tail -n +$((till_lines + 1)) "$root/shop/till.log")"
    grep -F -e "Till on" -e "the till ended" -e "nothing answers" -e "nothing listens" start.log &&
        fail "scripts/run went on or failed $when: $(cat start.log)"
done <<'ROWS'
INT|group|Control unit:
INT|group|Printer service:
INT|script|Printer service:
TERM|script|Setup program:
ROWS

echo "== a till that refuses to start ends scripts/run at once, with its reason"
# The journal behind counters.db: its files gone, as README.md tells.
mv "$root/data/journal" journal.kept
mkdir "$root/data/journal"
VEXO_RUN_ROOT=$root VEXO_BUILD=$build setsid bash "$repo/scripts/run" >refused.log 2>&1 &
refused=$!
pids+=("-$refused")
for _ in $(seq 1200); do
    kill -0 "$refused" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$refused" 2>/dev/null && fail "scripts/run still runs 60 s on: $(cat refused.log)"
status=0
wait "$refused" || status=$?
[ "$status" != 0 ] || fail "scripts/run ended with 0: $(cat refused.log)"
grep -qF "Journalen ligger efter counters.db" refused.log || fail "no reason of the till's: $(cat refused.log)"
grep -qF "the till ended (status 1); its reason is above" refused.log ||
    fail "scripts/run did not say that the till ended: $(cat refused.log)"
grep -qF "nothing answers" refused.log && fail "scripts/run waited for the till: $(cat refused.log)"
nothing_left "$refused" "after the till refused"
echo "PASS"
