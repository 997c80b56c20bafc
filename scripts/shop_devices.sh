# Sourced: start_shop_devices BUILD_DIR RUN_DIR starts the devices a till
# needs, without hardware, on the ports examples/data names:
#   - a simulated CleanCash control unit on one end of a socat pty pair, and
#     pellico's serial bridge on the other, at ws://127.0.0.1:8765/ws; the
#     unit keeps its count of signed receipts in RUN_DIR/control_unit_count;
#   - a receipt printer that is socat appending to RUN_DIR/printer.bin, behind
#     pellico's print server at http://127.0.0.1:8080, whose settings file
#     (RUN_DIR/printer_service.json), export archive (RUN_DIR/export) and
#     logo folder (RUN_DIR/assets) are in RUN_DIR too.
# Each process id is added to the array pids, the bridge's also stands in
# shop_bridge_pid and the unit's in shop_unit_pid; CONTROL_UNIT_OPTIONS, when
# set, are further options of the unit (such as "--silent-once SQ"); logs are appended to RUN_DIR/*.log, so a folder used again
# keeps what earlier runs left.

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
    rm -f "$run/cu" "$run/cu-far"
    # The logo folder is there before the first logo is uploaded.
    mkdir -p "$run/assets"
    socat pty,raw,echo=0,link="$run/cu" pty,raw,echo=0,link="$run/cu-far" &
    pids+=("$!")
    for _ in $(seq 100); do [ -e "$run/cu" ] && [ -e "$run/cu-far" ] && break; sleep 0.02; done
    "$build/tests/tools/control_unit_simulator" "$run/cu-far" --record "$run/control_unit.ndjson" \
        --count "$run/control_unit_count" ${CONTROL_UNIT_OPTIONS:-} >>"$run/control_unit.log" 2>&1 &
    shop_unit_pid=$!
    pids+=("$shop_unit_pid")
    "$build/pellico/pellico" --serial-only --serial-port "$run/cu" --ws 127.0.0.1:8765 \
        >>"$run/bridge.log" 2>&1 &
    shop_bridge_pid=$!
    pids+=("$shop_bridge_pid")

    socat -u TCP-LISTEN:9100,bind=127.0.0.1,reuseaddr,fork OPEN:"$run/printer.bin",creat,append &
    pids+=("$!")
    wait_for_port 9100
    "$build/pellico/pellico" --printer-only --http 127.0.0.1:8080 --net-printer 127.0.0.1:9100 \
        --config "$run/printer_service.json" --export-dir "$run/export" --asset-dir "$run/assets" \
        >>"$run/printer_service.log" 2>&1 &
    pids+=("$!")
    wait_for_port 8765
    wait_for_port 8080
}
