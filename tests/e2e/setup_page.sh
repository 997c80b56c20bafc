#!/usr/bin/env bash
# The setup page as staff meet it: pellico --printer-only with a settings file
# and socat as printers A and B, curl and headless Chromium as the browser.
# Inside a network namespace of its own with only loopback up.
#
# Usage: setup_page.sh PELLICO TOOLS_DIR FIXTURE BUILD_DIR
set -euo pipefail

pellico=$(realpath "$1")
tools=$(realpath "$2")
fixture=$(realpath "$3")
build=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../support/own_netns.sh"

source "$here/../support/listening.sh"
source "$here/../support/scratch_dir.sh"
hex() { od -An -tx1 -v "$@" | tr -d '\n' | sed 's/^ //; s/  */ /g' | tr 'a-f' 'A-F'; }
user() { printf 'kassa:%s' "$1"; }

base=127.0.0.1:18080
socat -u TCP-LISTEN:19101,bind=127.0.0.1,reuseaddr,fork OPEN:"$T/a.bin",creat,append &
pids+=("$!")
socat -u TCP-LISTEN:19102,bind=127.0.0.1,reuseaddr,fork OPEN:"$T/b.bin",creat,append &
printer_b=$!
pids+=("$printer_b")
wait_for 19101
wait_for 19102

start_pellico() {
    "$pellico" --printer-only --config "$T/p.json" --http "$base" --net-printer 127.0.0.1:19101 2>>"$T/pellico.err" &
    pellico_pid=$!
    pids+=("$pellico_pid")
    wait_for 18080
}
stop_pellico() {
    kill "$pellico_pid"
    wait "$pellico_pid" 2>/dev/null || true
    for _ in $(seq 100); do listening 18080 || return 0; sleep 0.05; done
    fail "pellico did not stop"
}

unset VEXO_INITIAL_PASSWORD_FILE
start_pellico
echo "== no initial password: the page is locked and says how to set one"
status=$(curl -s -o page.txt -w '%{http_code}' -u "$(user '')" "$base/setup")
[ "$status" = 401 ] || fail "no initial password, yet the page opened: $status"
grep -qF VEXO_INITIAL_PASSWORD_FILE page.txt || fail "the page does not say how to set a password: $(cat page.txt)"
grep -qF "/setup är låst" pellico.err || fail "no locked warning: $(cat pellico.err)"
stop_pellico

echo "== the installation's initial password opens the page"
initial="startlösen"
printf '%s\n' "$initial" >initial.txt
chmod 600 initial.txt
export VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt
start_pellico

echo "== save printer B and a new password"
curl -sf -u "$(user "$initial")" "$base/setup/config" >get.json || fail "GET /setup/config with the initial password"
jq '{settings: (.settings + {printer: "network", net_printer: "127.0.0.1:19102"}), new_password: "nytt lösen"}' \
    get.json >post.json
answer=$(curl -s -u "$(user "$initial")" -H 'Content-Type: application/json' --data-binary @post.json "$base/setup/config")
[ "$answer" = '{"saved":true,"restart_needed":false,"supervised":false}' ] || fail "save: $answer"
[ "$(stat -c %a p.json)" = 600 ] || fail "p.json mode $(stat -c %a p.json)"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u "$(user 'nytt lösen')" "$base/setup/config")" = 200 ] || fail "new password refused"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u "$(user "$initial")" "$base/setup/config")" = 401 ] || fail "old password still passes"
grep -qF "[Setup] inställningarna sparade i $T/p.json" pellico.err || fail "no saved line: $(cat pellico.err)"

echo "== the next print job lands at B"
answer=$(curl -s --data-binary @"$fixture" "$base/print_layout")
[ "$answer" = '{"success":true,"message":"printed successfully"}' ] || fail "print_layout: $answer"
for _ in $(seq 100); do [ -s b.bin ] && break; sleep 0.05; done
[ -s b.bin ] || fail "nothing reached B"
[ ! -s a.bin ] || fail "A got the job"

echo "== test page"
size=$(stat -c %s b.bin)
answer=$(curl -s -u "$(user 'nytt lösen')" -X POST "$base/setup/test")
[ "$answer" = '{"printed":true}' ] || fail "test page: $answer"
# socat may still be appending the job: wait until the capture stops growing.
last=-1 stable=0
for _ in $(seq 200); do
    now=$(stat -c %s b.bin)
    if [ "$now" -gt "$size" ] && [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
    [ "$stable" -ge 5 ] && break
    last=$now
    sleep 0.05
done
[ "$stable" -ge 5 ] || fail "the test page did not reach B"
tail -c +$((size + 1)) b.bin >test.bin
[ "$(head -c 9 test.bin | hex)" = "1B 40 1B 61 01 1D 76 30 00" ] || fail "test page starts $(head -c 16 test.bin | hex)"
"$tools/escpos_to_pbm" test.bin test.pbm
[ "$(zbarimg --raw -q --nodbus -Sbinary test.pbm)" = "https://kvitto.example.se/provutskrift" ] || fail "test page QR unreadable"
kill "$printer_b"
wait "$printer_b" 2>/dev/null || true
answer=$(curl -s -w ' %{http_code}' -u "$(user 'nytt lösen')" -X POST "$base/setup/test")
[[ "$answer" == '{"error":'*' 502' ]] || fail "test page without B: $answer"

echo "== the page in Chromium"
node "$here/setup_page.js" page "http://$base" 'nytt lösen' "$build/setup-page.png" || fail "browser"
[ -s "$build/setup-page.png" ] || fail "no screenshot"
[ "$(jq .feed p.json)" = 3 ] || fail "the form's save did not reach the file: $(cat p.json)"

echo "== restart without the service wrapper"
answer=$(curl -s -w ' %{http_code}' -u "$(user 'nytt lösen')" -X POST "$base/setup/restart")
[ "$answer" = '{"error":"pellico körs inte som Vexo-tjänst - starta om den för hand"} 409' ] || fail "restart: $answer"
kill -0 "$pellico_pid" || fail "pellico ended"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u "$(user 'nytt lösen')" "$base/setup/config")" = 200 ] || fail "not answering"
stop_pellico

start_supervised() {
    : >pellico.err
    VEXO_SERVICE= "$pellico" --printer-only --config "$T/p.json" --http "$base" 2>pellico.err &
    pellico_pid=$!
    pids+=("$pellico_pid")
    wait_for 18080
}
# ended_with STATUS: waits (bounded) for pellico's end and checks its status and log line.
ended_with() {
    for _ in $(seq 200); do kill -0 "$pellico_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pellico_pid" 2>/dev/null && fail "pellico still runs 10 s after the restart"
    local status=0
    wait "$pellico_pid" || status=$?
    [ "$status" = "$1" ] || fail "pellico ended with $status"
    grep -qxF "[Setup] startar om på begäran" pellico.err || fail "no restart line: $(cat pellico.err)"
}

echo "== restart under the service wrapper"
start_supervised
answer=$(curl -s -u "$(user 'nytt lösen')" -X POST "$base/setup/restart")
[ "$answer" = '{"restarting":true}' ] || fail "restart: $answer"
ended_with 0

echo "== restart under the service wrapper, with a job in flight"
python3 -c '
import socket, time
listener = socket.socket()
listener.bind(("127.0.0.1", 19103))
listener.listen(0)
filler = socket.create_connection(("127.0.0.1", 19103))
print("ready", flush=True)
time.sleep(120)
' >stalled.out &
pids+=("$!")
for _ in $(seq 100); do grep -q ready stalled.out && break; sleep 0.05; done
grep -q ready stalled.out || fail "the stalled printer did not start"
start_supervised
jq '{settings: (.settings + {net_printer: "127.0.0.1:19103"})}' <(curl -sf -u "$(user 'nytt lösen')" "$base/setup/config") >post.json
answer=$(curl -s -u "$(user 'nytt lösen')" -H 'Content-Type: application/json' --data-binary @post.json "$base/setup/config")
[ "$answer" = '{"saved":true,"restart_needed":false,"supervised":true}' ] || fail "save: $answer"
curl -s -o inflight.json -w '%{http_code}' --max-time 20 --data-binary @"$fixture" "$base/print_layout" >inflight.code &
inflight=$!
for _ in $(seq 100); do grep -qF "[PrintLayout] job received" pellico.err && break; sleep 0.05; done
grep -qF "[PrintLayout] job received" pellico.err || fail "the job did not start"
answer=$(curl -s -u "$(user 'nytt lösen')" -X POST "$base/setup/restart")
[ "$answer" = '{"restarting":true}' ] || fail "restart: $answer"
sleep 1
status=0
curl -s -o /dev/null --max-time 5 "$base/status" || status=$?
[ "$status" = 7 ] || fail "a connect 1 s after the restart's answer was not refused (curl $status)"
wait "$inflight" || true
[ "$(cat inflight.code)" = 500 ] || fail "the job in flight got $(cat inflight.code): $(cat inflight.json)"
ended_with 0
! grep -qF "jobb pågår fortfarande" pellico.err || fail "the job was cut off: $(cat pellico.err)"

echo "PASS"
