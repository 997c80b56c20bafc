# Sourced by an editor's test script, inside its own network namespace, with
# $P set and the script's arguments SANDREL TILL_CONFIG_CHECK: starts the setup
# program on port $P over a copy of the sample data directory ($shop, its
# config folder $cfg) and gives the browser's requests through curl and the
# checks of what they wrote.
sandrel=$(realpath "$1")
check=$(realpath "$2")
here=$(realpath "$(dirname "$0")")
source "$here/../support/scratch_dir.sh"
source "$here/../support/listening.sh"

shop=$T/shop
cfg=$shop/config
cp -r "$here/../../examples/data" "$shop"
"$sandrel" --data-dir "$shop" --http "127.0.0.1:$P" >"$T/sandrel.out" 2>"$T/sandrel.err" &
pids+=($!)
wait_for $P

# call METHOD PATH [BODY]: sets $code and $body; every answer must be JSON.
call() {
    local method=$1 path=$2
    local args=(-s --noproxy '*' --max-time 10 --path-as-is -X "$method" -o "$T/body" -D "$T/head")
    [ $# -ge 3 ] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
    code=$(curl "${args[@]}" -w '%{http_code}' "http://127.0.0.1:$P$path") || fail "$method $path: curl $?"
    body=$(cat "$T/body")
}
# expect CODE BODY METHOD PATH [REQUEST BODY]: the exact answer, as application/json.
expect() {
    local want_code=$1 want_body=$2
    shift 2
    call "$@"
    [ "$code" = "$want_code" ] && [ "$body" = "$want_body" ] ||
        fail "$1 $2 ${3:-}: $code $body, wanted $want_code $want_body"
    grep -qi '^content-type: application/json' "$T/head" || fail "$1 $2: not JSON: $(cat "$T/head")"
}
# error TEXT: the body of an error answer with that text.
error() { jq -cn --arg e "$1" '{error: $e}'; }
ok='{"ok":true}'
till_ok() { "$check" "$shop" >"$T/check.out" || fail "the till refuses the files: $(cat "$T/check.out")"; }
# Content and inode of every file, to tell "nothing written" from a rewrite.
files_state() { (cd "$cfg" && for f in *.json; do echo "$f $(stat -c %i "$f") $(sha256sum <"$f")"; done); }
inode() { stat -c %i "$cfg/$1"; }
widget() { jq -c --arg id "$1" '.widgets[] | select(.id == $id)' "$cfg/panel_layout.json"; }
# edit FILE JQ-FILTER: a hand edit of a config file.
edit() { jq "$2" "$cfg/$1" >"$T/edited" && mv "$T/edited" "$cfg/$1"; }
# plain_at SCANCODE: the functions bound there without modifiers, in file order.
plain_at() {
    jq -c --argjson s "$1" '[.bindings[] | select(.scancode == $s and ((.modifiers // []) == []) and (.caps_lock != true)) | .function]' \
        "$cfg/key_bindings.json"
}
