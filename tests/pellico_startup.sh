#!/usr/bin/env bash
# The printer service from its command line: refusals, one-shot modes, the
# settings file made from the flags, and how each run mode ends. The default
# addresses bind 0.0.0.0, so everything runs inside a network namespace of
# its own with only loopback up: nothing reaches the real network, and every
# port is free.
#
# Usage: pellico_startup.sh PELLICO GOLDEN_DIR
set -euo pipefail

pellico=$(realpath "$1")
golden=$(realpath "$2")

source "$(dirname "$0")/support/own_netns.sh"
# Background jobs of a script ignore Ctrl-C unless job control is on.
set -m

source "$(dirname "$0")/support/scratch_dir.sh"

# run STATUS ARGS...: pellico ARGS must end with STATUS; output in $T/out, $T/err.
run() {
    local want=$1
    shift
    local got=0
    "$pellico" "$@" >"$T/out" 2>"$T/err" || got=$?
    [ "$got" -eq "$want" ] || fail "pellico $*: status $got, wanted $want; stderr: $(cat "$T/err")"
}

# has FILE TEXT: FILE holds TEXT as a whole line.
has() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line '$2':"$'\n'"$(cat "$1")"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$1 holds '$2'"; }

# start NAME ARGS...: pellico ARGS in the background, output in $T/NAME.out/.err.
start() {
    local name=$1
    shift
    "$pellico" "$@" >"$T/$name.out" 2>"$T/$name.err" &
    pid=$!
    pids+=("$pid")
}

listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# wait_for PORT...: every port has a listener (the run mode is set up).
wait_for() {
    for port in "$@"; do
        for _ in $(seq 400); do
            listening "$port" && break
            kill -0 "$pid" 2>/dev/null || fail "pellico ended before listening on $port"
            sleep 0.05
        done
        listening "$port" || fail "nothing listens on $port"
    done
    # The mode starts its wait right after its tasks; give it that moment.
    sleep 0.3
}

# interrupt: Ctrl-C to the last started pellico; $status is how it ended.
interrupt() {
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
}

echo "== refusals and one-shot modes"
run 2 --dialect epson
has "$T/err" 'okänd --dialect "epson" - använd "escpos" eller "star"'
run 2 --dialect ''
has "$T/err" 'okänd --dialect "" - använd "escpos" eller "star"'
run 2 --worldline /nope --dialect x
[[ "$(head -n1 "$T/err")" == "--worldline: /nope"* ]] || fail "worldline: $(cat "$T/err")"
run 2 --USB-LIST
run 2 --serial-baud 9600baud
run 0 -h
[ "$(head -n1 "$T/out")" = "pellico - USB ESC/POS printer + Serial<->WebSocket bridge" ] || fail "-h: $(cat "$T/out")"
run 0 --help
diff "$T/out" "$golden/help.txt" >/dev/null || fail "--help differs from the golden help"
run 1 --windows-printer-list
[ "$(cat "$T/err")" = 'Error: "skrivarköer finns bara på Windows"' ] || fail "windows list: $(cat "$T/err")"
run 0 --migrate-export --usb-list --config "$T/p.json"
[ ! -e "$T/p.json" ] || fail "--migrate-export wrote the settings file"
[ "$(cat "$T/out")" = "Inga platta filer att flytta i export." ] || fail "--migrate-export: $(cat "$T/out")"
run 2 --config "$T"
[[ "$(cat "$T/err")" == "--config: $T: "* ]] || fail "a folder as --config: $(cat "$T/err")"
run 2 --config "$T/missing/p.json"
[[ "$(cat "$T/err")" == "--config: $T/missing/"* ]] || fail "unsavable --config: $(cat "$T/err")"

echo "== a settings file made from the flags, then loaded"
printf 'hemligt 7391\n' >"$T/initial.txt"
chmod 600 "$T/initial.txt"
VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt start created --config "$T/p.json"
wait_for 8080 8765
has "$T/created.err" "Skapade $T/p.json från flaggorna"
has "$T/created.err" "Print server: http://0.0.0.0:8080 (inställningar: $T/p.json, /setup)"
has "$T/created.err" "  CleanCash bridge   -> ws://127.0.0.1:8765  (serial: /dev/ttyUSB0 @ 9600)"
has "$T/created.err" "Varning: inget lösenord är sparat - /setup öppnas med det första lösenordet från VEXO_INITIAL_PASSWORD_FILE tills ett nytt sparas"
lacks "$T/created.err" "hemligt 7391"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u 'kassa:hemligt 7391' http://127.0.0.1:8080/setup)" = 200 ] ||
    fail "the initial password did not open /setup"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u 'kassa:fel' http://127.0.0.1:8080/setup)" = 401 ] ||
    fail "a wrong password opened /setup"
cmp "$T/p.json" "$golden/settings_from_flags.json" || fail "the new settings file differs from the golden one"
[ "$(stat -c %a "$T/p.json")" = 600 ] || fail "settings file mode $(stat -c %a "$T/p.json")"
interrupt
[ "$status" -eq 0 ] || fail "interrupted services mode: status $status; $(cat "$T/created.err")"
has "$T/created.err" "Received interrupt, shutting down"

start loaded --config "$T/p.json"
wait_for 8080 8765
lacks "$T/loaded.err" "Skapade"
interrupt
[ "$status" -eq 0 ] || fail "second start: status $status; $(cat "$T/loaded.err")"
cmp "$T/p.json" "$golden/settings_from_flags.json" || fail "loading changed the settings file"

start star --dialect StarPRNT --printer-only --config "$T/star.json"
wait_for 8080
interrupt
[ "$status" -eq 0 ] || fail "StarPRNT: status $status; $(cat "$T/star.err")"
grep -qF '"dialect": "star"' "$T/star.json" || fail "StarPRNT was not taken as star: $(cat "$T/star.json")"
grep -qF '"enabled": true' "$T/star.json" && fail "--printer-only enabled a serial service"

echo "== all services, then Ctrl-C"
start all --asset-dir ./assets --export-dir /srv/export
wait_for 8080 8765
has "$T/all.err" "  Assets (logga)     -> $T/assets"
has "$T/all.err" "  Export (bokföring) -> /srv/export"
has "$T/all.err" "Starting all services:"
grep -qxE '\[Serial\] warning: open /dev/ttyUSB0: .+ \(will retry when clients connect\)' "$T/all.err" || fail "no hub warning: $(cat "$T/all.err")"
interrupt
[ "$status" -eq 0 ] || fail "all services: status $status; $(cat "$T/all.err")"
has "$T/all.err" "Received interrupt, shutting down"

echo "== the print server alone ends by the signal itself"
chmod 640 "$T/initial.txt"
VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt start printer --printer-only --drawer-status-log /tmp/drawer.log
wait_for 8080
has "$T/printer.err" "VEXO_INITIAL_PASSWORD_FILE: $T/initial.txt: kan läsas eller skrivas av andra än ägaren (läge 0640, kör chmod 600) - inget lösenord öppnar inställningarna"
has "$T/printer.err" "Varning: inget lösenord är sparat och inget första lösenord är givet (VEXO_INITIAL_PASSWORD_FILE) - /setup är låst tills password_sha256 skrivs i inställningsfilen"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u 'kassa:hemligt 7391' http://127.0.0.1:8080/setup)" = 401 ] ||
    fail "a group-readable password file opened /setup"
has "$T/printer.err" "[Drawer] --drawer-status-log is currently on ice (interface-claim conflict with print jobs) - ignored"
has "$T/printer.err" "Print server only: http://0.0.0.0:8080 (USB :)"
interrupt
[ "$status" -eq 130 ] || fail "print server only: status $status, wanted death by SIGINT"
lacks "$T/printer.err" "Received interrupt"

echo "== a taken HTTP port ends the default mode"
start holder --printer-only
holder=$pid
wait_for 8080
run 1
[[ "$(tail -n1 "$T/err")" == 'Error: "HTTP server error: '* ]] || fail "taken port: $(cat "$T/err")"
kill -TERM "$holder"
wait "$holder" || true

echo "== the other run modes"
start serial --serial-http --http 127.0.0.1:18080 --serial-port /dev/ttyS9 --serial-baud 38400 \
    --cleancash-serial-port /dev/ttyS8
wait_for 18080 8766
has "$T/serial.err" "Serial print server: http://127.0.0.1:18080 (printer: /dev/ttyS9 @ 38400)"
has "$T/serial.err" "  CleanCash bridge   -> ws://127.0.0.1:8766  (serial: /dev/ttyS8 @ 9600)"
interrupt
[ "$status" -eq 0 ] || fail "serial print server: status $status; $(cat "$T/serial.err")"
has "$T/serial.err" "Received interrupt, shutting down"

start bridge --serial-only --ws 127.0.0.1:18765
wait_for 18765
has "$T/bridge.err" "Serial bridge only: /dev/ttyUSB0 -> ws://127.0.0.1:18765"
interrupt
[ "$status" -eq 130 ] || fail "serial bridge only: status $status, wanted death by SIGINT"

start forwarder --serial-only --till-http http://127.0.0.1:8090 --device-type rfid
for _ in $(seq 200); do grep -qF "[Serial] warning" "$T/forwarder.err" && break; sleep 0.05; done
sleep 0.3
has "$T/forwarder.err" "Device forwarder only: /dev/ttyUSB0 -> http://127.0.0.1:8090/device_event (device_type: rfid)"
interrupt
[ "$status" -eq 0 ] || fail "device forwarder only: status $status; $(cat "$T/forwarder.err")"
has "$T/forwarder.err" "Received interrupt, shutting down"

echo "PASS"
