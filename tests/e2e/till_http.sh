# Sourced by the end-to-end scripts that drive the till program over HTTP at
# 127.0.0.1:$http_port with curl; jq reads its state messages.

# A loopback port that nobody listens on.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# payload KEY STATE: one field of a state message, "<null>" for null.
payload() { jq -r ".payload.$1 // \"<null>\"" <<<"$2"; }
# post_key SCANCODE make|break: the state the till answers.
post_key() {
    curl -s --max-time 20 -H 'Content-Type: application/json' \
        -d "{\"scancode\":$1,\"event_type\":\"$2\"}" "http://127.0.0.1:$http_port/key_press"
}
# key SCANCODE: pressed and released; the state after the release.
key() {
    post_key "$1" make >/dev/null
    post_key "$1" break
}
state() { curl -s --max-time 20 "http://127.0.0.1:$http_port/state"; }
