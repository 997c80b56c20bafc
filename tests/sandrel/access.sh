#!/usr/bin/env bash
# Who may reach the setup program: callers on this machine, the peer
# namespace as another machine with and without the password or the till
# key, and browsers led by another site's page.
#
# Usage: pair.sh -- access.sh SANDREL
set -euo pipefail

source "$(dirname "$0")/program.sh"

P=18092
shop=$T/shop
mkdir -p "$shop/config"
cp -r "$here/web_client_setup" "$shop/"
printf pw | sha256sum | cut -c1-64 >"$shop/config/sandrel_losen.txt"

start main --data-dir "$shop" --http "0.0.0.0:$P"
wait_for $P
key=$(till_key_of "$shop" main)
web=$here/web_client_setup

# remote PATH ARGS...: curl from the other machine; the whole answer, head included.
remote() {
    local path=$1
    shift
    ip netns exec "$VEXO_PEER_NETNS" curl -s -i --noproxy '*' --max-time 10 --path-as-is "$@" \
        "http://198.18.5.17:$P$path"
}
# local PATH ARGS...: the same from this machine.
local_() {
    local path=$1
    shift
    curl -s -i --noproxy '*' --max-time 10 --path-as-is "$@" "http://127.0.0.1:$P$path"
}
# body WHO PATH ARGS...: only the body.
body() {
    local who=$1 path=$2
    shift 2
    if [ "$who" = remote ]; then
        ip netns exec "$VEXO_PEER_NETNS" curl -s --noproxy '*' --max-time 10 --path-as-is "$@" "http://198.18.5.17:$P$path"
    else
        curl -s --noproxy '*' --max-time 10 --path-as-is "$@" "http://127.0.0.1:$P$path"
    fi
}
status() { head -n1 | tr -d '\r'; }
# expect WANT WHO PATH ARGS...: the status line's code is WANT ("!401": anything else).
expect() {
    local want=$1 who=$2 path=$3
    shift 3
    local got
    if [ "$who" = remote ]; then got=$(remote "$path" "$@" | status) || true; else got=$(local_ "$path" "$@" | status) || true; fi
    local code=${got#HTTP/1.1 }
    code=${code%% *}
    if [ "${want:0:1}" = "!" ]; then
        [ -n "$code" ] && [ "$code" != "${want:1}" ] || fail "$who $path $*: '$got', wanted anything but ${want:1}"
    else
        [ "$code" = "$want" ] || fail "$who $path $*: '$got', wanted $want"
    fi
}

echo "== the password lock"
remote / | cmp - "$here/fixtures/401.bin" || fail "the 401 answer differs: $(remote / | od -c | head)"
body remote / -u anyone:pw | cmp - "$web/index.html" || fail "anyone:pw did not get the index"
body remote / -u admin:pw | cmp - "$web/index.html" || fail "admin:pw did not get the index"
expect 401 remote / -u admin:wrong
expect 401 remote / -H "Authorization: Bearer $key"

echo "== the product register is open for reading"
expect '!401' remote /products/barcode/123
expect '!401' remote /products
expect 401 remote '/products?x=1'
expect 401 remote /products -X POST -d '{}'
expect 401 remote /productsx

echo "== the value-document register"
expect '!401' remote /vd/list/all -H "Authorization: Bearer $key"
expect 401 remote /vd/list/all -H "Authorization: Bearer ${key:1}"
expect 401 remote /vd/list/all -H "Authorization: bearer $key"
expect '!401' remote /vd/list/all -u admin:pw
expect 401 remote /vd/list/all

echo "== a refused register request makes no till key; one that passes does"
mv "$shop/config/kassanyckel.txt" "$T/kassanyckel.txt"
expect 401 remote /vd/list/all
expect 401 remote /vd/list/all -H "Authorization: Bearer $key"
expect 401 remote /vd/list/all -u admin:wrong
[ ! -e "$shop/config/kassanyckel.txt" ] || fail "a refused request made a till key"
expect '!401' remote /vd/list/all -u admin:pw
[ -s "$shop/config/kassanyckel.txt" ] || fail "a request with the password did not make the till key"
mv "$T/kassanyckel.txt" "$shop/config/kassanyckel.txt"

echo "== callers on this machine"
expect '!401' local /
expect '!401' local / --interface 127.0.0.5
expect 401 local / -H 'Origin: http://evil.example'
expect '!401' local / -H 'Origin: http://evil.example' -u admin:pw
expect 401 local / -H "Host: evil.example:$P"
expect '!401' local / -H "Host: evil.example:$P" -u admin:pw
expect '!401' local / -H "Origin: http://127.0.0.1:$P"
expect '!401' local / -H "Origin: http://localhost:$P" -H "Host: localhost:$P"

echo "== a form that another site's page posts carries the password in vain"
logo=$shop/config/receipt_logo.json
for who in remote local; do
    expect 401 $who /logo -X POST -u admin:pw -H 'Origin: http://evil.example' -H 'Content-Type: text/plain' \
        -d '{"enabled":true}'
    expect 401 $who /logo -X POST -u admin:pw -H 'Origin: null' -d '{"enabled":true}'
    [ ! -e "$logo" ] || fail "$who: a foreign page's post wrote $logo"
done
expect 200 remote /logo -X POST -u admin:pw -H "Origin: http://198.18.5.17:$P" -d '{"enabled":true}'
[ -e "$logo" ] || fail "the server's own page could not save"
rm "$logo"
expect 200 remote /logo -X POST -u admin:pw -d '{"enabled":true}'
[ -e "$logo" ] || fail "a post without Origin (a script) could not save"
expect '!401' remote / -u admin:pw -H 'Origin: http://evil.example'
expect '!401' remote /vd/list/all -X POST -H "Authorization: Bearer $key" -H 'Origin: http://evil.example' -d '{}'

echo "== static files and methods"
body remote /editor -u admin:pw | cmp - "$web/editor.html" || fail "/editor is not editor.html"
body remote '/app.js?v=2' -u admin:pw | cmp - "$web/app.js" || fail "/app.js?v=2 is not app.js"
expect 404 remote /../config/kassanyckel.txt -u admin:pw
expect 404 local /../config/kassanyckel.txt
expect 404 local /config/kassanyckel.txt
expect 404 local /nothing
for request in "/nothing -X DELETE" "/ -I"; do
    # shellcheck disable=SC2086
    answer=$(remote $request -u admin:pw) || fail "$request: curl failed"
    [ "$(status <<<"$answer")" = "HTTP/1.1 405 Method Not Allowed" ] || fail "$request: $answer"
    grep -qx $'Content-Type: text/plain\r' <<<"$answer" || fail "$request: $answer"
done
[ "$(body remote /nothing -X DELETE -u admin:pw)" = "Method Not Allowed" ] || fail "405 body"

echo "== without a digest no password opens the lock"
rm "$shop/config/sandrel_losen.txt"
expect 401 remote / -u admin:pw
expect '!401' local /
printf ' \n' >"$shop/config/sandrel_losen.txt"
expect 401 remote / -u admin:pw
expect 401 remote / -u admin:
expect '!401' local /
expect '!401' remote /vd/list/all -H "Authorization: Bearer $key"
body remote / | grep -qF "Inget lösenord är inställt" || fail "the 401 does not say how to set a password: $(body remote /)"
grep -qF VEXO_INITIAL_PASSWORD_FILE <(body remote /) || fail "the 401 does not name VEXO_INITIAL_PASSWORD_FILE"

echo "== the installation's initial password, while no digest is stored"
main_port=$P
P=38092
printf 'första lösen\n' >"$T/initial.txt"
chmod 600 "$T/initial.txt"
VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt start initial --data-dir "$shop" --http "0.0.0.0:$P"
wait_for $P
body remote / -u 'admin:första lösen' | cmp - "$web/index.html" || fail "the initial password did not open the lock"
expect 401 remote / -u admin:pw
! grep -qF "första lösen" "$T/initial.out" "$T/initial.err" || fail "the initial password was printed"
printf '%s\n' "$(printf 'annat' | sha256sum | cut -c1-64)" >"$shop/config/sandrel_losen.txt"
expect 401 remote / -u 'admin:första lösen'
expect 200 remote / -u admin:annat
printf ' \n' >"$shop/config/sandrel_losen.txt"

echo "== a machine that guesses waits, and the right password works after the wait"
for i in 1 2 3 4 5; do expect 401 remote / -u "admin:gissning$i"; done
answer=$(remote / -u admin:gissning6)
[ "$(status <<<"$answer")" = "HTTP/1.1 429 Too Many Requests" ] || fail "the sixth guess: $answer"
grep -qx $'Retry-After: 1\r' <<<"$answer" || fail "no Retry-After: 1: $answer"
expect 429 remote / -u 'admin:första lösen'
expect '!401' local /
sleep 1.1
body remote / -u 'admin:första lösen' | cmp - "$web/index.html" || fail "the right password after the wait"
expect 401 remote / -u admin:gissning7

echo "== a password file others can read opens nothing"
chmod 644 "$T/initial.txt"
P=38093
VEXO_INITIAL_PASSWORD_FILE=$T/initial.txt start open --data-dir "$shop" --http "0.0.0.0:$P"
wait_for $P
expect 401 remote / -u 'admin:första lösen'
grep -qxF "VEXO_INITIAL_PASSWORD_FILE: $T/initial.txt: kan läsas eller skrivas av andra än ägaren (läge 0644, kör chmod 600) - inget lösenord öppnar inställningarna" \
    "$T/open.err" || fail "no refusal of the file: $(cat "$T/open.err")"
P=$main_port

echo "== an IPv4 caller on a dual-stack listener is on this machine"
start v6 --data-dir "$shop" --http "[::]:28092"
wait_for 28092
[ "$(curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:28092/)" != 401 ] ||
    fail "::ffff:127.0.0.1 was refused"
[ "$(curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' 'http://[::1]:28092/')" != 401 ] ||
    fail "::1 was refused"

echo "== no output holds the key"
for f in "$T"/*.out "$T"/*.err; do
    ! grep -qF -- "$key" "$f" || fail "$f holds the till key"
done

echo "PASS"
