# Sourced: start_shop_devices BUILD_DIR RUN_DIR starts the devices a till
# needs, without hardware, on the ports examples/data names:
#   - a simulated CleanCash control unit on one end of a socat pty pair, and
#     pellico's serial bridge on the other, at ws://127.0.0.1:8765/ws;
#   - a receipt printer that is socat writing to RUN_DIR/printer.bin, behind
#     pellico's print server at http://127.0.0.1:8080.
# Each process id is added to the array pids, the bridge's also stands in
# shop_bridge_pid; logs go to RUN_DIR.

# wait_for_port PORT: until something listens on it (about 20 s at most).
wait_for_port() {
    for _ in $(seq 400); do
        [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

start_shop_devices() {
    local build=$1 run=$2
    socat pty,raw,echo=0,link="$run/cu" pty,raw,echo=0,link="$run/cu-far" &
    pids+=("$!")
    for _ in $(seq 100); do [ -e "$run/cu" ] && [ -e "$run/cu-far" ] && break; sleep 0.02; done
    "$build/tests/tools/control_unit_simulator" "$run/cu-far" --record "$run/control_unit.ndjson" \
        >"$run/control_unit.log" 2>&1 &
    pids+=("$!")
    "$build/pellico/pellico" --serial-only --serial-port "$run/cu" --ws 127.0.0.1:8765 \
        >"$run/bridge.log" 2>&1 &
    shop_bridge_pid=$!
    pids+=("$shop_bridge_pid")

    socat -u TCP-LISTEN:9100,bind=127.0.0.1,reuseaddr,fork OPEN:"$run/printer.bin",creat,append &
    pids+=("$!")
    wait_for_port 9100
    "$build/pellico/pellico" --printer-only --http 127.0.0.1:8080 --net-printer 127.0.0.1:9100 \
        >"$run/printer_service.log" 2>&1 &
    pids+=("$!")
    wait_for_port 8765
    wait_for_port 8080
}
