# Sourced by a test script that needs a serial line: pty_pair DEVICE FAR joins
# two pseudo-terminals with socat (DEVICE for the program, FAR for the test),
# sets pty_pid and adds it to pids. Needs `fail` (scratch_dir.sh).
pty_pair() {
    socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" &
    pty_pid=$!
    pids+=("$pty_pid")
    for _ in $(seq 200); do [ -e "$1" ] && [ -e "$2" ] && return; sleep 0.02; done
    fail "socat made no pty pair"
}
